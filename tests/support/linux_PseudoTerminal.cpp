/*
    The pseudo-terminal pair on Linux: the test holds the master side itself.
*/

#include "PseudoTerminal.h"

#include <cerrno>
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

bool PseudoTerminal::writeAll (const uint8_t* data, size_t size)
{
    size_t done = 0;

    while (done < size)
    {
        const auto n = ::write (masterFd, data + done, size - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        done += (size_t) n;
    }

    return true;
}

int PseudoTerminal::readSome (uint8_t* dest, size_t size, int timeoutMs)
{
    pollfd p { masterFd, POLLIN, 0 };
    const int ready = ::poll (&p, 1, timeoutMs);

    if (ready == 0 || (ready < 0 && errno == EINTR))
        return 0;

    // A hang-up without data: no program has the slave side open.
    if (ready < 0 || (p.revents & POLLIN) == 0)
        return -1;

    const auto n = ::read (masterFd, dest, size);
    return n > 0 ? (int) n : -1;
}

bool PseudoTerminal::isSlaveOpen() const
{
    // The master side reports a hang-up only while no one has the slave open.
    pollfd p { masterFd, POLLIN, 0 };
    ::poll (&p, 1, 0);
    return (p.revents & POLLHUP) == 0;
}

void PseudoTerminal::hangUp()
{
    if (masterFd >= 0)
    {
        ::close (masterFd);
        masterFd = -1;
    }
}
