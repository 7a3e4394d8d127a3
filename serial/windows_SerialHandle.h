/*
    The Win32 handle of an open port, kept in SerialPort's int descriptor field.
    Kernel handles keep their meaning when truncated to 32 bits and sign-extended
    back (Windows shares them that way between 32- and 64-bit programs), and
    INVALID_HANDLE_VALUE becomes -1, the closed value.
*/

#pragma once

#include <windows.h>

#include <cstdint>

namespace windowsSerial
{
    inline int descriptorFromHandle (HANDLE handle) noexcept
    {
        return (int) (std::intptr_t) handle;
    }

    inline HANDLE handleFromDescriptor (int descriptor) noexcept
    {
        return (HANDLE) (std::intptr_t) descriptor;
    }
}
