/*
    SerialPort on Linux: ports are found in sysfs and driven through the POSIX
    terminal interface.
*/

#include "Serial.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
    using serialPlatform::report;

    /** The last name in the path that the symbolic link at path (relative to
        the folder dirFd) holds, or an empty string when it is not a link. */
    juce::String linkTargetName (int dirFd, const juce::String& path)
    {
        char target[PATH_MAX];
        auto length = ::readlinkat (dirFd, path.toRawUTF8(), target, sizeof (target));

        if (length <= 0)
            return {};

        while (length > 1 && target[length - 1] == '/')
            --length;

        return juce::String::fromUTF8 (target, (int) length).fromLastOccurrenceOf ("/", false, false);
    }

    /** Whether a name of the tty class folder can be a port: not hidden, and
        plain ASCII, which every program and the config record can carry. */
    bool isPortName (const char* name)
    {
        if (name[0] == '.' || name[0] == 0)
            return false;

        for (auto* c = name; *c != 0; ++c)
            if ((unsigned char) *c > 127)
                return false;

        return true;
    }

    /** The names in a folder that isPortName accepts; none when it is missing. */
    std::set<juce::String> namesIn (const juce::File& folder)
    {
        std::set<juce::String> names;

        if (auto* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
        {
            while (auto* entry = ::readdir (dir))
                if (isPortName (entry->d_name))
                    names.insert (entry->d_name);

            ::closedir (dir);
        }

        return names;
    }

    /** The terminal interface speaks of speeds as B-constants; the config record in baud. */
    juce::uint32 speedToBaud (speed_t speed)
    {
        struct Entry { speed_t speed; juce::uint32 baud; };

        static const Entry table[] =
        {
            { B0, 0 },             { B50, 50 },           { B75, 75 },           { B110, 110 },
            { B134, 134 },         { B150, 150 },         { B200, 200 },         { B300, 300 },
            { B600, 600 },         { B1200, 1200 },       { B1800, 1800 },       { B2400, 2400 },
            { B4800, 4800 },       { B9600, 9600 },       { B19200, 19200 },     { B38400, 38400 },
            { B57600, 57600 },     { B115200, 115200 },   { B230400, 230400 },   { B460800, 460800 },
            { B500000, 500000 },   { B576000, 576000 },   { B921600, 921600 },   { B1000000, 1000000 },
            { B1152000, 1152000 }, { B1500000, 1500000 }, { B2000000, 2000000 }, { B2500000, 2500000 },
            { B3000000, 3000000 }, { B3500000, 3500000 }, { B4000000, 4000000 }
        };

        for (const auto& e : table)
            if (e.speed == speed)
                return e.baud;

        return (juce::uint32) speed;
    }

    /** The path with every link and ".." resolved, or empty when it does not lead anywhere. */
    juce::String realPathOf (const char* path)
    {
        char resolved[PATH_MAX];
        return ::realpath (path, resolved) != nullptr ? juce::String::fromUTF8 (resolved) : juce::String();
    }

    SerialPort::OpenError openErrorFor (int error)
    {
        switch (error)
        {
            case ENOENT: case ENODEV: case ENXIO: case ENOTDIR:  return SerialPort::OpenError::notFound;
            case EBUSY:                                         return SerialPort::OpenError::busy;
            case EACCES: case EPERM: case EROFS:                return SerialPort::OpenError::accessDenied;
            default:                                            return SerialPort::OpenError::failed;
        }
    }

}

//==============================================================================
juce::StringPairArray SerialPort::getSerialPortPaths()
{
    return getSerialPortPaths (juce::File ("/sys/class/tty"), "/dev");
}

juce::StringPairArray SerialPort::getSerialPortPaths (const juce::File& ttyClassFolder,
                                                      const juce::String& deviceFolder)
{
    // The windows list the ports again about once a second, so the listing reads
    // the folders itself and asks only what tells a port: whether a device is
    // behind the tty, then what kind of device. JUCE's directory iterator would
    // also look up every entry's type, size, times and write access.
    juce::StringPairArray result (true);

    auto* folder = ::opendir (ttyClassFolder.getFullPathName().toRawUTF8());

    if (folder == nullptr)
        return result;

    const auto folderFd = ::dirfd (folder);

    // A tty without a device behind it is a virtual console or a pseudo-terminal.
    // The kernel keeps those in devices/virtual/tty, so most ttys need no question.
    const auto virtualTtys = namesIn (ttyClassFolder.getSiblingFile ("../devices/virtual/tty"));
    juce::StringArray names;

    while (auto* entry = ::readdir (folder))
    {
        if (! isPortName (entry->d_name))
            continue;

        const juce::String name (entry->d_name);

        if (virtualTtys.count (name) == 0 && ::faccessat (folderFd, (name + "/device").toRawUTF8(), F_OK, 0) == 0)
            names.add (name);
    }

    // ttyUSB2 before ttyUSB10
    names.sortNatural();

    for (const auto& name : names)
    {
        const auto path = deviceFolder + "/" + name;

        // A usb-serial adapter's tty hangs below the usb-serial bus; a CDC-ACM
        // device's tty belongs to a USB interface that the cdc_acm driver serves.
        if (linkTargetName (folderFd, name + "/device/subsystem") == "usb-serial")
            result.set ("usbserial-" + name, path);
        else if (linkTargetName (folderFd, name + "/device/driver") == "cdc_acm")
            result.set ("usbmodem-" + name, path);
        else
            result.set (name, path);
    }

    ::closedir (folder);
    return result;
}

UsbDeviceDetails SerialPort::getUsbDetails (const juce::String& path)
{
    return getUsbDetails (path, juce::File ("/sys/class/tty"));
}

UsbDeviceDetails SerialPort::getUsbDetails (const juce::String& path, const juce::File& ttyClassFolder)
{
    UsbDeviceDetails details;

    // A link such as /dev/serial/by-id/... names the tty it leads to.
    const auto resolved = realPathOf (path.toRawUTF8());
    const auto ttyName = (resolved.isNotEmpty() ? resolved : path).fromLastOccurrenceOf ("/", false, false);

    if (ttyName.isEmpty())
        return details;

    // The tty's device is a USB interface (or a usb-serial port below one); the
    // USB device itself, with the ids, is the first folder above it that has them.
    auto folder = juce::File (realPathOf (ttyClassFolder.getChildFile (ttyName).getChildFile ("device").getFullPathName().toRawUTF8()));

    for (int depth = 0; depth < 6 && folder.getFullPathName().length() > 1; ++depth, folder = folder.getParentDirectory())
    {
        if (! folder.getChildFile ("idVendor").existsAsFile())
            continue;

        const auto read = [&folder] (const char* name)
        {
            return folder.getChildFile (name).loadFileAsString().trim();
        };

        details.vendorId = read ("idVendor");
        details.productId = read ("idProduct");
        details.serialNumber = read ("serial");
        details.manufacturer = read ("manufacturer");
        details.product = read ("product");
        break;
    }

    return details;
}

//==============================================================================
bool SerialPort::open (const juce::String& newPath)
{
    path = newPath;
    openError = OpenError::failed;

    fd = ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK);

    if (fd == -1)
    {
        openError = openErrorFor (errno);
        report ("SerialPort::open : open() failed");
        return false;
    }

    // TIOCEXCL keeps other users out, but not root; the lock keeps out every
    // other open of the same device, from this process or any other.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        openError = errno == EWOULDBLOCK ? OpenError::busy : OpenError::failed;
        ::close (fd);
        fd = -1;
        report ("SerialPort::open : open() failed");
        return false;
    }

    if (::ioctl (fd, TIOCEXCL) == -1)
        report ("SerialPort::open : ioctl error, non critical");

    // The descriptor stays non-blocking: the streams' threads wait for the device
    // with poll(), and a write straight from a caller must never wait for it.
    if (::fcntl (fd, F_SETFL, O_NONBLOCK) == -1)
    {
        report ("SerialPort::open : fcntl error");
        close();
        return false;
    }

    termios options {};

    if (::tcgetattr (fd, &options) == -1)
    {
        report ("SerialPort::open : can't get port settings to set timeouts");
        close();
        return false;
    }

    ::cfmakeraw (&options);
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 5;

    if (::tcsetattr (fd, TCSANOW, &options) == -1)
    {
        report ("SerialPort::open : can't set port settings (timeouts)");
        close();
        return false;
    }

    requestLowLatency();
    openError = OpenError::none;
    return true;
}

void SerialPort::requestLowLatency()
{
    // USB adapters such as FTDI's hold received bytes back for up to their
    // latency timer (16 ms by default) unless asked not to. Best effort: a
    // device without the setting keeps working as it is, and nothing is reported.
    serial_struct info {};

    if (::ioctl (fd, TIOCGSERIAL, &info) == 0)
    {
        info.flags |= ASYNC_LOW_LATENCY;

        if (::ioctl (fd, TIOCSSERIAL, &info) == 0)
        {
            lowLatency = LowLatency::granted;
            return;
        }
    }

    lowLatency = LowLatency::unsupported;
}

bool SerialPort::applyConfig (const SerialPortConfig& config)
{
    termios options {};
    ::cfmakeraw (&options);
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 5;
    options.c_cflag |= (CREAD | CLOCAL);

    ::cfsetspeed (&options, (speed_t) config.bps);

    switch (config.databits)
    {
        case 5:  options.c_cflag = (options.c_cflag & ~(tcflag_t) CSIZE) | CS5; break;
        case 6:  options.c_cflag = (options.c_cflag & ~(tcflag_t) CSIZE) | CS6; break;
        case 7:  options.c_cflag = (options.c_cflag & ~(tcflag_t) CSIZE) | CS7; break;
        case 8:  options.c_cflag = (options.c_cflag & ~(tcflag_t) CSIZE) | CS8; break;
        default: break;
    }

    switch (config.parity)
    {
        case SerialPortConfig::SERIALPORT_PARITY_NONE:
            break;
        case SerialPortConfig::SERIALPORT_PARITY_ODD:
            options.c_cflag |= (PARENB | PARODD);
            break;
        case SerialPortConfig::SERIALPORT_PARITY_EVEN:
            options.c_cflag |= PARENB;
            break;
        default:
            break;
    }

    switch (config.stopbits)
    {
        case SerialPortConfig::STOPBITS_1:
            break;
        case SerialPortConfig::STOPBITS_2:
            options.c_cflag |= CSTOPB;
            break;
        default:
            break;
    }

    switch (config.flowcontrol)
    {
        case SerialPortConfig::FLOWCONTROL_HARDWARE:
            options.c_cflag |= CRTSCTS;
            break;
        case SerialPortConfig::FLOWCONTROL_XONXOFF:
            options.c_iflag |= (IXON | IXOFF);
            break;
        case SerialPortConfig::FLOWCONTROL_NONE:
        default:
            break;
    }

    return ::tcsetattr (fd, TCSANOW, &options) != -1;
}

bool SerialPort::readConfig (SerialPortConfig& config)
{
    termios options {};

    if (::tcgetattr (fd, &options) == -1)
        return false;

    config = configFromTermios (&options);
    return true;
}

SerialPortConfig SerialPort::configFromTermios (const void* termiosSettings)
{
    const auto& options = *static_cast<const termios*> (termiosSettings);
    SerialPortConfig config;

    config.bps = juce::jmax (speedToBaud (::cfgetispeed (&options)), speedToBaud (::cfgetospeed (&options)));

    switch (options.c_cflag & CSIZE)
    {
        case CS5: config.databits = 5; break;
        case CS6: config.databits = 6; break;
        case CS7: config.databits = 7; break;
        default:  config.databits = 8; break;
    }

    if ((options.c_cflag & PARENB) == 0)
        config.parity = SerialPortConfig::SERIALPORT_PARITY_NONE;
    else if ((options.c_cflag & PARODD) != 0)
        config.parity = SerialPortConfig::SERIALPORT_PARITY_ODD;
    else
        config.parity = SerialPortConfig::SERIALPORT_PARITY_EVEN;

    config.stopbits = (options.c_cflag & CSTOPB) != 0 ? SerialPortConfig::STOPBITS_2
                                                      : SerialPortConfig::STOPBITS_1;

    if ((options.c_iflag & (IXON | IXOFF)) != 0)
        config.flowcontrol = SerialPortConfig::FLOWCONTROL_XONXOFF;
    else if ((options.c_cflag & CRTSCTS) != 0)
        config.flowcontrol = SerialPortConfig::FLOWCONTROL_HARDWARE;
    else
        config.flowcontrol = SerialPortConfig::FLOWCONTROL_NONE;

    return config;
}

void SerialPort::close()
{
    if (fd != -1)
    {
        ::close (fd);
        fd = -1;
    }
}
