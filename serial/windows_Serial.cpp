/*
    SerialPort on Windows: ports are found in the registry's serial device map,
    told apart by the device information (SetupAPI), and driven through the
    Win32 communications functions, with overlapped I/O so that the streams'
    threads can be woken while they wait for the device.
*/

#include "Serial.h"
#include "windows_SerialHandle.h"
#include "windows_SerialPortList.h"

#include <initguid.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

namespace
{
    using serialPlatform::isAscii;
    using serialPlatform::report;

    /** A port that another program holds is refused with "access denied" on
        Windows: ports are never shared. */
    SerialPort::OpenError openErrorFor (DWORD error)
    {
        switch (error)
        {
            case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME:
                return SerialPort::OpenError::notFound;
            case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION:
                return SerialPort::OpenError::busy;
            default:
                return SerialPort::OpenError::failed;
        }
    }


    /** Raw mode: binary, no parity checking or replacement, no software or
        hardware flow control, DTR and RTS on, errors do not stop the line. */
    void makeRaw (DCB& dcb)
    {
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fAbortOnError = FALSE;
    }

    bool readCommState (HANDLE handle, DCB& dcb)
    {
        dcb = {};
        dcb.DCBlength = sizeof (DCB);
        return ::GetCommState (handle, &dcb) != 0;
    }

    /** Splits "HKEY_LOCAL_MACHINE\\a\\b" into its root key and the rest. */
    HKEY rootKeyOf (const juce::String& keyPath, juce::String& subKey)
    {
        const auto root = keyPath.upToFirstOccurrenceOf ("\\", false, false);
        subKey = keyPath.fromFirstOccurrenceOf ("\\", false, false);

        if (root == "HKEY_LOCAL_MACHINE" || root == "HKLM")
            return HKEY_LOCAL_MACHINE;

        if (root == "HKEY_CURRENT_USER" || root == "HKCU")
            return HKEY_CURRENT_USER;

        return nullptr;
    }
}

//==============================================================================
namespace windowsSerial
{
    namespace
    {
        /** A text property of a device in a device information set; empty when it has none. */
        juce::String registryProperty (HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property)
        {
            WCHAR text[512] = {};
            DWORD type = 0;

            if (! ::SetupDiGetDeviceRegistryPropertyW (set, &info, property, &type, reinterpret_cast<PBYTE> (text),
                                                       sizeof (text) - sizeof (WCHAR), nullptr)
                 || type != REG_SZ)
                return {};

            return juce::String (text).trim();
        }

        /** The product name a USB device gave on its bus (Windows 7 and later). */
        juce::String busReportedDescription (HDEVINFO set, SP_DEVINFO_DATA& info)
        {
            WCHAR text[512] = {};
            DEVPROPTYPE type = 0;

            if (! ::SetupDiGetDevicePropertyW (set, &info, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                               reinterpret_cast<PBYTE> (text), sizeof (text) - sizeof (WCHAR), nullptr, 0)
                 || type != DEVPROP_TYPE_STRING)
                return {};

            return juce::String (text).trim();
        }

        /** The "PortName" value of a device's own key: its COM name. */
        juce::String portNameOf (HDEVINFO set, SP_DEVINFO_DATA& info)
        {
            const auto key = ::SetupDiOpenDevRegKey (set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);

            if (key == INVALID_HANDLE_VALUE)
                return {};

            WCHAR name[256] = {};
            DWORD size = sizeof (name) - sizeof (WCHAR);
            DWORD type = 0;
            const auto status = ::RegQueryValueExW (key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE> (name), &size);
            ::RegCloseKey (key);

            return status == ERROR_SUCCESS && type == REG_SZ ? juce::String (name).trim() : juce::String();
        }

        /** The device's instance ID, then each parent's, up to the root. */
        juce::StringArray instanceIdChain (DEVINST node)
        {
            juce::StringArray ids;

            for (int depth = 0; depth < 32; ++depth)
            {
                WCHAR id[MAX_DEVICE_ID_LEN + 1] = {};

                if (::CM_Get_Device_IDW (node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
                    break;

                ids.add (juce::String (id));
                DEVINST parent = 0;

                if (::CM_Get_Parent (&parent, node, 0) != CR_SUCCESS)
                    break;

                node = parent;
            }

            return ids;
        }
    }

    std::vector<ComDevice> listComDevices()
    {
        std::vector<ComDevice> devices;
        const auto set = ::SetupDiGetClassDevsW (&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);

        if (set == INVALID_HANDLE_VALUE)
            return devices;

        SP_DEVINFO_DATA info {};
        info.cbSize = sizeof (info);

        for (DWORD index = 0; ::SetupDiEnumDeviceInfo (set, index, &info); ++index)
        {
            ComDevice device;
            device.portName = portNameOf (set, info);

            // A printer port (LPT) or a device without a port name has no COM port.
            if (! device.portName.startsWithIgnoreCase ("COM"))
                continue;

            device.instanceIds = instanceIdChain (info.DevInst);
            device.busDescription = busReportedDescription (set, info);
            device.manufacturer = registryProperty (set, info, SPDRP_MFG);
            device.friendlyName = registryProperty (set, info, SPDRP_FRIENDLYNAME);
            devices.push_back (device);
        }

        ::SetupDiDestroyDeviceInfoList (set);
        return devices;
    }

    juce::StringPairArray listComPorts (const juce::String& keyPath, const std::vector<ComDevice>& devices)
    {
        juce::StringPairArray result (true);

        juce::String subKey;
        auto* root = rootKeyOf (keyPath, subKey);
        HKEY key = nullptr;

        if (root == nullptr
            || ::RegOpenKeyExW (root, subKey.toWideCharPointer(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return result;

        juce::StringArray names;

        for (DWORD index = 0;; ++index)
        {
            WCHAR valueName[256];
            DWORD valueNameLength = (DWORD) juce::numElementsInArray (valueName);
            WCHAR data[256] = {};
            DWORD dataSize = sizeof (data) - sizeof (WCHAR); // leaves room for a terminating zero
            DWORD type = 0;

            const auto status = ::RegEnumValueW (key, index, valueName, &valueNameLength, nullptr,
                                                 &type, reinterpret_cast<LPBYTE> (data), &dataSize);

            if (status == ERROR_NO_MORE_ITEMS)
                break;

            // A value too long for the buffers is no COM name; the others are still listed.
            if (status != ERROR_SUCCESS || type != REG_SZ)
                continue;

            const auto name = juce::String (data).trim();

            if (name.isNotEmpty() && isAscii (name))
                names.addIfNotAlreadyThere (name, true);
        }

        ::RegCloseKey (key);

        // COM2 before COM10
        names.sortNatural();

        for (const auto& name : names)
            result.set (baseNameFor (name, devices), name);

        return result;
    }

    juce::String devicePathFor (const juce::String& portName)
    {
        if (portName.startsWith ("\\\\.\\"))
            return portName;

        return "\\\\.\\" + portName;
    }
}

//==============================================================================
juce::StringPairArray SerialPort::getSerialPortPaths()
{
    return windowsSerial::listComPorts (windowsSerial::serialCommKey, windowsSerial::listComDevices());
}

juce::StringPairArray SerialPort::getSerialPortPaths (const juce::File&, const juce::String&)
{
    // Windows has no device folders; its ports are in the registry.
    return getSerialPortPaths();
}

UsbDeviceDetails SerialPort::getUsbDetails (const juce::String& path)
{
    const auto name = path.startsWith ("\\\\.\\") ? path.substring (4) : path;

    for (const auto& device : windowsSerial::listComDevices())
        if (device.portName.equalsIgnoreCase (name))
            return windowsSerial::usbDetailsOf (device);

    return {};
}

UsbDeviceDetails SerialPort::getUsbDetails (const juce::String& path, const juce::File&)
{
    return getUsbDetails (path);
}

//==============================================================================
bool SerialPort::open (const juce::String& newPath)
{
    path = newPath;
    openError = OpenError::failed;

    // No sharing: nobody else can open the port while it is held here.
    auto handle = ::CreateFileW (windowsSerial::devicePathFor (path).toWideCharPointer(),
                                 GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        openError = openErrorFor (::GetLastError());
        report ("SerialPort::open : open() failed");
        return false;
    }

    fd = windowsSerial::descriptorFromHandle (handle);

    DCB dcb;

    if (! readCommState (handle, dcb))
    {
        report ("SerialPort::open : can't get port settings to set timeouts");
        close();
        return false;
    }

    makeRaw (dcb);

    // No read time-out: a read returns once it has the bytes it asks for, so
    // the reader asks for the bytes the driver holds already, or for one
    // (windows_SerialStreams.cpp), and its stream's stop event ends the wait.
    // A read that timed out could lose a byte under Wine, which may take a byte
    // that arrives just as the time-out ends and still report none. (Wine also
    // never ends a read under the time-outs meant to return what has arrived,
    // interval and multiplier at MAXDWORD.)
    COMMTIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    // No write time-out: a write ends when the device has taken the bytes (Wine
    // waits out a write's whole time-out even then). Deleting the output stream
    // cancels a write that a stalled line holds up.
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;

    if (! ::SetCommState (handle, &dcb) || ! ::SetCommTimeouts (handle, &timeouts))
    {
        report ("SerialPort::open : can't set port settings (timeouts)");
        close();
        return false;
    }

    ::PurgeComm (handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    openError = OpenError::none;
    return true;
}

bool SerialPort::applyConfig (const SerialPortConfig& config)
{
    const auto handle = windowsSerial::handleFromDescriptor (fd);
    DCB dcb;

    if (! readCommState (handle, dcb))
        return false;

    makeRaw (dcb);
    dcb.BaudRate = config.bps;

    if (config.databits >= 5 && config.databits <= 8)
        dcb.ByteSize = (BYTE) config.databits;
    else
        dcb.ByteSize = 8;

    switch (config.parity)
    {
        case SerialPortConfig::SERIALPORT_PARITY_NONE:
            dcb.Parity = NOPARITY;
            break;
        case SerialPortConfig::SERIALPORT_PARITY_ODD:
            dcb.Parity = ODDPARITY;
            break;
        case SerialPortConfig::SERIALPORT_PARITY_EVEN:
            dcb.Parity = EVENPARITY;
            break;
        default:
            break;
    }

    switch (config.stopbits)
    {
        case SerialPortConfig::STOPBITS_1:
            dcb.StopBits = ONESTOPBIT;
            break;
        case SerialPortConfig::STOPBITS_2:
            dcb.StopBits = TWOSTOPBITS;
            break;
        default:
            break;
    }

    switch (config.flowcontrol)
    {
        case SerialPortConfig::FLOWCONTROL_HARDWARE:
            dcb.fOutxCtsFlow = TRUE;
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
            break;
        case SerialPortConfig::FLOWCONTROL_XONXOFF:
            dcb.fOutX = TRUE;
            dcb.fInX = TRUE;
            break;
        case SerialPortConfig::FLOWCONTROL_NONE:
        default:
            break;
    }

    return ::SetCommState (handle, &dcb) != FALSE;
}

bool SerialPort::readConfig (SerialPortConfig& config)
{
    DCB dcb;

    if (! readCommState (windowsSerial::handleFromDescriptor (fd), dcb))
        return false;

    config.bps = (juce::uint32) dcb.BaudRate;
    config.databits = (juce::uint32) dcb.ByteSize;

    switch (dcb.Parity)
    {
        case ODDPARITY:   config.parity = SerialPortConfig::SERIALPORT_PARITY_ODD; break;
        case EVENPARITY:  config.parity = SerialPortConfig::SERIALPORT_PARITY_EVEN; break;
        case MARKPARITY:  config.parity = SerialPortConfig::SERIALPORT_PARITY_MARK; break;
        case SPACEPARITY: config.parity = SerialPortConfig::SERIALPORT_PARITY_SPACE; break;
        case NOPARITY:
        default:          config.parity = SerialPortConfig::SERIALPORT_PARITY_NONE; break;
    }

    switch (dcb.StopBits)
    {
        case TWOSTOPBITS:  config.stopbits = SerialPortConfig::STOPBITS_2; break;
        case ONE5STOPBITS: config.stopbits = SerialPortConfig::STOPBITS_1ANDHALF; break;
        case ONESTOPBIT:
        default:           config.stopbits = SerialPortConfig::STOPBITS_1; break;
    }

    if (dcb.fOutX || dcb.fInX)
        config.flowcontrol = SerialPortConfig::FLOWCONTROL_XONXOFF;
    else if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        config.flowcontrol = SerialPortConfig::FLOWCONTROL_HARDWARE;
    else
        config.flowcontrol = SerialPortConfig::FLOWCONTROL_NONE;

    return true;
}

void SerialPort::close()
{
    if (fd != -1)
    {
        ::CloseHandle (windowsSerial::handleFromDescriptor (fd));
        fd = -1;
    }
}
