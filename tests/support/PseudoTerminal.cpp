#include "PseudoTerminal.h"

#include <chrono>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    masterFd = ::posix_openpt (O_RDWR | O_NOCTTY);

    if (masterFd < 0 || ::grantpt (masterFd) != 0 || ::unlockpt (masterFd) != 0)
        throw std::runtime_error ("cannot create a pseudo-terminal");

    slavePath = ::ptsname (masterFd);

    // Make the slave raw from the start, so nothing written before the code
    // under test opens it is echoed or changed.
    resetLineSettings();
}

void PseudoTerminal::resetLineSettings()
{
    const int slave = ::open (slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);

    if (slave >= 0)
    {
        termios t {};
        ::tcgetattr (slave, &t);
        ::cfmakeraw (&t);
        ::cfsetspeed (&t, B9600);
        ::tcsetattr (slave, TCSANOW, &t);
        ::close (slave);
    }
}

PseudoTerminal::~PseudoTerminal()
{
    hangUp();
}

void PseudoTerminal::write (const std::vector<uint8_t>& bytes)
{
    size_t done = 0;

    while (done < bytes.size())
    {
        const auto n = ::write (masterFd, bytes.data() + done, bytes.size() - done);

        if (n <= 0)
        {
            pollfd p { masterFd, POLLOUT, 0 };

            if (::poll (&p, 1, 1000) <= 0)
                throw std::runtime_error ("pseudo-terminal write stalled");

            continue;
        }

        done += (size_t) n;
    }
}

void PseudoTerminal::write (const std::string& text)
{
    write (std::vector<uint8_t> (text.begin(), text.end()));
}

std::vector<uint8_t> PseudoTerminal::readAvailable (int timeoutMs, int quietMs)
{
    std::vector<uint8_t> result;
    int wait = timeoutMs;

    for (;;)
    {
        pollfd p { masterFd, POLLIN, 0 };

        if (::poll (&p, 1, wait) <= 0 || (p.revents & POLLIN) == 0)
            return result;

        uint8_t chunk[512];
        const auto n = ::read (masterFd, chunk, sizeof (chunk));

        if (n <= 0)
            return result;

        result.insert (result.end(), chunk, chunk + n);
        wait = quietMs;
    }
}

std::vector<uint8_t> PseudoTerminal::readExactly (size_t count, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    std::vector<uint8_t> result;

    while (result.size() < count)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

        if (left <= 0)
            break;

        pollfd p { masterFd, POLLIN, 0 };

        if (::poll (&p, 1, (int) left) <= 0 || (p.revents & POLLIN) == 0)
            break;

        uint8_t chunk[512];
        const auto n = ::read (masterFd, chunk, std::min (sizeof (chunk), count - result.size()));

        if (n <= 0)
            break;

        result.insert (result.end(), chunk, chunk + n);
    }

    return result;
}

void PseudoTerminal::hangUp()
{
    if (masterFd >= 0)
    {
        ::close (masterFd);
        masterFd = -1;
    }
}
