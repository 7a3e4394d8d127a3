/*
    The serial lines of the in-process Windows tests, which run under Wine: each
    line is a pseudo-terminal whose slave side a Wine COM port leads to (the
    code under test opens it), and whose master side the test program holds
    through a TCP connection to this program (the test's simulated board or
    bootloader talks on it).

        pty_lines DOSDEVICES_FOLDER

    Prints the TCP port it listens on (on 127.0.0.1) on the first line, then
    serves until it is sent SIGTERM or SIGINT. With TAVOLIN_PTY_LINES_TRACE
    naming a path, it writes to that path followed by "." and its process id
    every move of bytes on every line (time, port, direction, the bytes in
    hex), for finding where a byte stopped.
    Requests, one line each:

        open         makes a line and answers with its COM port's name, "COM100"
                     and up; the connection then carries the line's bytes both
                     ways, as the master side of a pseudo-terminal does. Ending
                     the connection closes the master side: to the code under
                     test the adapter has gone away.
        held COMn    "yes" while another program holds the line's slave side
                     open, else "no" (on a connection of its own).
        reset COMn   puts the slave's line settings back to raw at 9600 baud
                     (a speed no program uses), so that the board's line setting
                     is taken again on the next open; "ok".

    A COM port is a link named comN in the Wine prefix's dosdevices folder,
    made when its line is opened and removed when it is closed.

    This program keeps each slave side open itself, so that the master side never
    reports a hang-up while the code under test has the port closed.

    Built for the machine that runs Wine, not for Windows.
*/

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
    volatile std::sig_atomic_t stopRequested = 0;

    void requestStop (int)
    {
        stopRequested = 1;
    }

    /** Bytes queued for one side beyond which the other side is not read. */
    constexpr size_t maxQueued = 1 << 16;

    struct Line
    {
        int master = -1, slave = -1, connection = -1;
        std::string port, slavePath, link;
        std::vector<unsigned char> toMaster, toConnection;

        ~Line()
        {
            // The master first: everyone who holds the slave sees the hang-up.
            if (master >= 0)      ::close (master);
            if (slave >= 0)       ::close (slave);
            if (connection >= 0)  ::close (connection);
            if (! link.empty())   ::unlink (link.c_str());
        }
    };

    std::string dosDevices;
    int nextPortNumber = 100;
    FILE* trace = nullptr;

    /** One line of the trace, when there is one: what happened on a line's port. */
    void traceEvent (const std::string& port, const char* what, const unsigned char* bytes = nullptr, long count = 0)
    {
        if (trace == nullptr)
            return;

        timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        std::fprintf (trace, "%ld.%06ld %s %s", (long) now.tv_sec, now.tv_nsec / 1000, port.c_str(), what);

        if (bytes != nullptr)
            std::fprintf (trace, " %ld:", count);

        for (long i = 0; i < count && bytes != nullptr; ++i)
            std::fprintf (trace, " %02x", bytes[i]);

        std::fprintf (trace, "\n");
        std::fflush (trace);
    }
    std::vector<std::unique_ptr<Line>> lines;

    void setNonBlocking (int fd)
    {
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
    }

    void makeRaw (int fd)
    {
        termios settings {};
        ::tcgetattr (fd, &settings);
        ::cfmakeraw (&settings);
        ::cfsetspeed (&settings, B9600);
        ::tcsetattr (fd, TCSANOW, &settings);
    }

    /** Reads one request line; empty when none comes within two seconds. */
    std::string readRequest (int connection)
    {
        std::string request;

        for (;;)
        {
            pollfd wait { connection, POLLIN, 0 };

            if (::poll (&wait, 1, 2000) <= 0)
                return {};

            char c = 0;

            if (::read (connection, &c, 1) != 1)
                return {};

            if (c == '\n')
                return request;

            request += c;
        }
    }

    void answer (int connection, const std::string& text)
    {
        const auto line = text + "\n";
        (void) ! ::write (connection, line.data(), line.size());
    }

    Line* findLine (const std::string& port)
    {
        for (auto& line : lines)
            if (line->port == port)
                return line.get();

        return nullptr;
    }

    /** True when a process other than this one has the file open. */
    bool heldByAnotherProcess (const std::string& path)
    {
        const auto self = std::to_string (::getpid());
        bool held = false;

        if (auto* proc = ::opendir ("/proc"))
        {
            while (auto* process = ::readdir (proc))
            {
                const std::string pid = process->d_name;

                if (held || pid == self || pid.find_first_not_of ("0123456789") != std::string::npos)
                    continue;

                const auto fdFolder = "/proc/" + pid + "/fd";

                if (auto* fds = ::opendir (fdFolder.c_str()))
                {
                    while (auto* fd = ::readdir (fds))
                    {
                        char target[256] = {};
                        const auto n = ::readlink ((fdFolder + "/" + fd->d_name).c_str(), target, sizeof (target) - 1);

                        if (n > 0 && path == target)
                            held = true;
                    }

                    ::closedir (fds);
                }
            }

            ::closedir (proc);
        }

        return held;
    }

    /** Makes a line for the connection that asked for it; false when none could be made. */
    bool openLine (int connection)
    {
        auto line = std::make_unique<Line>();
        line->master = ::posix_openpt (O_RDWR | O_NOCTTY);

        if (line->master < 0 || ::grantpt (line->master) != 0 || ::unlockpt (line->master) != 0)
            return false;

        line->slavePath = ::ptsname (line->master);
        line->slave = ::open (line->slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);

        if (line->slave < 0)
            return false;

        makeRaw (line->slave);
        setNonBlocking (line->master);

        const auto number = std::to_string (nextPortNumber++);
        line->port = "COM" + number;
        const auto link = dosDevices + "/com" + number;
        ::unlink (link.c_str());

        if (::symlink (line->slavePath.c_str(), link.c_str()) != 0)
            return false;

        line->link = link;
        answer (connection, line->port);
        traceEvent (line->port, ("opened on " + line->slavePath).c_str());

        setNonBlocking (connection);
        const int noDelay = 1;
        ::setsockopt (connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof (noDelay));
        line->connection = connection;
        lines.push_back (std::move (line));
        return true;
    }

    void serveRequest (int connection)
    {
        const auto request = readRequest (connection);

        if (request == "open")
        {
            if (openLine (connection))
                return;

            answer (connection, "error: no line could be made");
        }
        else if (request.rfind ("held ", 0) == 0 || request.rfind ("reset ", 0) == 0)
        {
            auto* line = findLine (request.substr (request.find (' ') + 1));

            if (line == nullptr)
                answer (connection, "error: no such line");
            else if (request[0] == 'h')
                answer (connection, heldByAnotherProcess (line->slavePath) ? "yes" : "no");
            else
            {
                makeRaw (line->slave);
                answer (connection, "ok");
            }
        }
        else
        {
            answer (connection, "error: unknown request");
        }

        ::close (connection);
    }

    /** Writes what is queued for one side of a line (the test program's
        connection, or the master side), as much as it takes now; false when
        the connection is gone. */
    bool flush (Line& line, bool isSocket)
    {
        const auto fd = isSocket ? line.connection : line.master;
        auto& queued = isSocket ? line.toConnection : line.toMaster;

        while (! queued.empty())
        {
            const auto n = isSocket ? ::send (fd, queued.data(), queued.size(), MSG_NOSIGNAL)
                                    : ::write (fd, queued.data(), queued.size());

            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return true;

            if (n <= 0)
            {
                // A line that takes nothing loses the bytes, as a real one does.
                traceEvent (line.port, isSocket ? "dropped (test program)" : "dropped (slave)", queued.data(),
                            (long) queued.size());
                queued.clear();
                return ! isSocket;
            }

            traceEvent (line.port, isSocket ? "to test program" : "to slave", queued.data(), (long) n);
            queued.erase (queued.begin(), queued.begin() + n);
        }

        return true;
    }

    /** Moves a line's bytes after a poll; false when the test program has let the line go. */
    bool serveLine (Line& line, short masterEvents, short connectionEvents)
    {
        unsigned char buffer[4096];

        if ((masterEvents & POLLIN) != 0)
        {
            const auto n = ::read (line.master, buffer, sizeof (buffer));

            if (n > 0)
            {
                line.toConnection.insert (line.toConnection.end(), buffer, buffer + n);
                traceEvent (line.port, "from slave", buffer, (long) n);
            }
        }

        if ((connectionEvents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            const auto n = ::recv (line.connection, buffer, sizeof (buffer), 0);

            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            {
                traceEvent (line.port, "let go by the test program");
                return false;
            }

            if (n > 0)
            {
                line.toMaster.insert (line.toMaster.end(), buffer, buffer + n);
                traceEvent (line.port, "from test program", buffer, (long) n);
            }
        }

        // Bytes written to the slave side while nobody reads them stay in the
        // pseudo-terminal, as they would in an adapter.
        flush (line, false);
        return flush (line, true);
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: pty_lines DOSDEVICES_FOLDER\n");
        return 2;
    }

    dosDevices = argv[1];

    if (const auto* tracePath = std::getenv ("TAVOLIN_PTY_LINES_TRACE"))
        trace = std::fopen ((std::string (tracePath) + "." + std::to_string (::getpid())).c_str(), "w");

    struct sigaction action {};
    action.sa_handler = requestStop;
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);
    ::signal (SIGPIPE, SIG_IGN);

    const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    if (listener < 0 || ::bind (listener, (sockaddr*) &address, sizeof (address)) != 0
         || ::listen (listener, 16) != 0 || ::getsockname (listener, (sockaddr*) &address, &length) != 0)
    {
        std::perror ("pty_lines: listening");
        return 1;
    }

    std::printf ("%d\n", (int) ntohs (address.sin_port));
    std::fflush (stdout);

    while (stopRequested == 0)
    {
        std::vector<pollfd> waits { { listener, POLLIN, 0 } };

        for (auto& line : lines)
        {
            const short toMaster = line->toMaster.empty() ? 0 : POLLOUT;
            const short toConnection = line->toConnection.empty() ? 0 : POLLOUT;
            waits.push_back ({ line->master, (short) ((line->toConnection.size() < maxQueued ? POLLIN : 0) | toMaster), 0 });
            waits.push_back ({ line->connection, (short) ((line->toMaster.size() < maxQueued ? POLLIN : 0) | toConnection), 0 });
        }

        // Wakes for bytes and requests, and now and then to notice a stop request.
        if (::poll (waits.data(), waits.size(), 500) <= 0)
            continue;

        for (size_t i = lines.size(); i-- > 0;)
            if (! serveLine (*lines[i], waits[1 + 2 * i].revents, waits[2 + 2 * i].revents))
                lines.erase (lines.begin() + (long) i);

        if ((waits[0].revents & POLLIN) != 0)
        {
            const int connection = ::accept (listener, nullptr, nullptr);

            if (connection >= 0)
                serveRequest (connection);
        }
    }

    lines.clear();
    ::close (listener);
    return 0;
}
