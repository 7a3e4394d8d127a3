# The GUI-free core: serial ports, the board's control link, and the firmware file
# reader with the bootloader client. It needs only JUCE's core and events modules.
# The main build and the fuzz targets' own clang build both compile this list.
set (TAVOLIN_CORE_SOURCES
    serial/Serial.h
    serial/SerialLink.h
    serial/linux_Serial.cpp
    serial/SerialStreams.cpp
    serial/SerialConnection.h
    serial/SerialConnection.cpp
    control/TriggerSettings.h
    control/Communicator.h
    control/Communicator.cpp
    flasher/FirmwareImage.h
    flasher/FirmwareImage.cpp
    flasher/Downloader.h
    flasher/Downloader.cpp)
