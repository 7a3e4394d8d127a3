/*
    A pseudo-terminal whose far end sends back every byte it receives: the serial
    line that the Windows tests open through a Wine COM port. Prints the slave's
    path on the first line, then echoes until it is sent SIGTERM or SIGINT.

    Receiving the eight bytes "HANG UP!" in a row makes it close the line and
    end, as a USB serial adapter that is pulled out goes away: the program
    under test then finds its port's device gone.

    Built for the machine that runs Wine, not for Windows.
*/

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{
    volatile std::sig_atomic_t stopRequested = 0;

    constexpr char hangUpRequest[] = "HANG UP!";
    constexpr size_t hangUpLength = sizeof (hangUpRequest) - 1;

    void requestStop (int)
    {
        stopRequested = 1;
    }

    bool writeAll (int fd, const unsigned char* data, ssize_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, (size_t) size);

            if (written < 0)
            {
                if (errno == EINTR || errno == EAGAIN)
                {
                    pollfd wait { fd, POLLOUT, 0 };
                    ::poll (&wait, 1, 200);
                    continue;
                }

                return false;
            }

            data += written;
            size -= written;
        }

        return true;
    }
}

int main()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);

    const int master = ::posix_openpt (O_RDWR | O_NOCTTY);

    if (master < 0 || ::grantpt (master) != 0 || ::unlockpt (master) != 0)
    {
        std::perror ("pty_loopback: posix_openpt");
        return 1;
    }

    const char* slavePath = ::ptsname (master);

    // The slave stays open here too, so that the master reads no hang-up before
    // the program under test has opened it, or after it has closed it.
    const int slave = ::open (slavePath, O_RDWR | O_NOCTTY);

    if (slave < 0)
    {
        std::perror ("pty_loopback: open slave");
        return 1;
    }

    termios settings {};
    ::tcgetattr (slave, &settings);
    ::cfmakeraw (&settings);
    ::tcsetattr (slave, TCSANOW, &settings);

    std::printf ("%s\n", slavePath);
    std::fflush (stdout);

    unsigned char buffer[4096];
    size_t hangUpMatched = 0;      // bytes of the hang-up request received so far, in a row

    while (stopRequested == 0)
    {
        // Wakes for bytes, and now and then to notice a stop request.
        pollfd wait { master, POLLIN, 0 };

        if (::poll (&wait, 1, 200) <= 0)
            continue;

        const auto count = ::read (master, buffer, sizeof (buffer));

        if (count <= 0)
            continue;

        for (ssize_t i = 0; i < count && hangUpMatched < hangUpLength; ++i)
            hangUpMatched = buffer[i] == (unsigned char) hangUpRequest[hangUpMatched] ? hangUpMatched + 1
                                                                                      : (buffer[i] == (unsigned char) hangUpRequest[0] ? 1 : 0);

        if (hangUpMatched == hangUpLength)
            break;

        if (! writeAll (master, buffer, count))
            break;
    }

    ::close (slave);
    ::close (master);
    return 0;
}
