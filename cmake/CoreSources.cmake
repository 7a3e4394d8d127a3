# The GUI-free core: numbers read from text and the suite's version, serial
# ports, the board's control link, the init file's format, and the bootloader's
# engine (the firmware file reader, the bootloader protocol and the flashing
# run). It needs only
# JUCE's core and events modules.
# The main build and the fuzz targets' own clang build both compile this list.
set (TAVOLIN_CORE_SOURCES
    common/Numbers.h
    common/Numbers.cpp
    common/Version.h
    common/Version.cpp
    serial/Serial.h
    serial/SerialLink.h
    serial/Adapters.h
    serial/Adapters.cpp
    serial/SerialConnection.h
    serial/SerialConnection.cpp
    serial/Serial.cpp
    serial/SerialStreams.cpp
    control/TriggerSettings.h
    control/ControlMessages.h
    control/ControlMessages.cpp
    control/Communicator.h
    control/Communicator.cpp
    initfile/FileBytes.h
    initfile/FileBytes.cpp
    initfile/Directives.h
    initfile/Directives.cpp
    initfile/TriggerLine.h
    initfile/TriggerLine.cpp
    bootloader/FirmwareImage.h
    bootloader/FirmwareImage.cpp
    bootloader/BootloaderProtocol.h
    bootloader/BootloaderProtocol.cpp
    bootloader/Downloader.h
    bootloader/Downloader.cpp
    bootloader/RunState.h
    bootloader/RunState.cpp)

# The serial layer's device access has one implementation per platform.
if (WIN32)
    list (APPEND TAVOLIN_CORE_SOURCES serial/windows_Serial.cpp serial/windows_SerialStreams.cpp)
else()
    list (APPEND TAVOLIN_CORE_SOURCES serial/linux_Serial.cpp serial/linux_SerialStreams.cpp)
endif()
