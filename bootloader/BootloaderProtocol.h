/*
    The microcontroller's ROM bootloader as its serial line speaks it: the
    synchronisation byte, Get, Extended Erase, Write Memory, Read Memory and Go,
    each command as its code and the code's complement, addresses most
    significant byte first with their checksum, and the acknowledgement (0x79)
    or refusal (0x1F) that answers every stage.

    A plain object over an open serial connection: it has no thread of its own
    and runs on the caller's, each command from its first byte to its last
    answer. It keeps nothing between commands but what the Get reply listed.
*/

#pragma once

#include "serial/SerialConnection.h"

#include <functional>

namespace bootloader
{

//==============================================================================
class BootloaderProtocol
{
public:
    /** Every wait for the bootloader, in milliseconds: its own figures. */
    struct Waits
    {
        int syncWaitMs = 250;       // for the answer to each synchronisation byte ...
        int syncAttempts = 51;      // ... tried this many times
        int getWaitMs = 250;        // for each part of the Get reply
        int commandAckMs = 500;     // command and address stages
        int dataAckMs = 1000;       // the data stage of a write
        int eraseAckMs = 30000;     // the erase's final acknowledgement
        int readDataMs = 1000;      // the acknowledgement and the bytes of a read
    };

    /** What came back for a command: its acknowledgement, its refusal, or
        nothing (anything else counts as nothing). */
    enum class Answer { ack, refused, none };

    /** Speaks over the connection's streams, which must stay open while it is
        used. shouldStop is asked at every wait and before every write: once it
        says true, nothing more is sent and every wait ends at once with
        nothing. */
    BootloaderProtocol (SerialConnection& connection, const Waits& waits, std::function<bool()> shouldStop);

    //==============================================================================
    /** Synchronises with the bootloader and lists its commands (Get): ack once
        they are listed, refused when the bootloader answered but did not list
        them, none when nothing answered (or the line went away). */
    Answer connect();

    /** The Get reply listed Read Memory. */
    bool canReadMemory() const noexcept     { return readMemoryListed; }

    /** Extended Erase of the pages 0 to numPages - 1. commandAnswered tells
        whether the bootloader answered the command itself (so that a failure
        came while the pages were erased). */
    Answer extendedErase (int numPages, bool& commandAnswered);

    /** Write Memory of count (1 to 256) bytes at address. */
    Answer writeMemory (juce::uint32 address, const juce::uint8* data, int count);

    /** Read Memory of count (1 to 256) bytes from address into dest. */
    Answer readMemory (juce::uint32 address, int count, juce::uint8* dest);

    /** Go: the bootloader takes the stack pointer and the reset handler from
        the vector table at address and runs the firmware. */
    Answer go (juce::uint32 address);

    /** The exclusive-or of the first length bytes: every checksum of the protocol. */
    static unsigned char calcChecksum (const unsigned char* data, int length);

    /** The most bytes that one Write Memory or Read Memory carries. */
    static constexpr int maxDataSize = 256;

private:
    //==============================================================================
    enum class Command : juce::uint8
    {
        get = 0x00,
        readMemory = 0x11,
        go = 0x21,
        writeMemory = 0x31,
        extendedErase = 0x44
    };

    enum class GetResult { listed, refused, failed };

    bool listCommands (bool earlierBytesMayBeRefused);
    GetResult getCommands (bool refusalsMayComeFirst);

    /** Empties the receive buffer. */
    void flushReceiver();

    /** Waits for and takes exactly count bytes; false (taking nothing) when they
        have not all arrived within timeoutMs, or when asked to stop. */
    bool readBytes (unsigned char* buffer, int count, int timeoutMs);

    /** A command's code and its complement. */
    void sendCode (Command command);

    /** The command stage: the command's code and its complement, and the
        bootloader's answer to them. */
    Answer sendCommand (Command command);

    /** The command stage, then, once it is acknowledged, the address stage. */
    Answer sendCommandAt (Command command, juce::uint32 address);
    void send (std::initializer_list<juce::uint8> bytes);
    void send (const juce::uint8* bytes, int count);
    Answer awaitAnswer (int timeoutMs);
    Answer sendAddress (juce::uint32 address);

    bool stopped() const;

    //==============================================================================
    SerialConnection& connection;
    SerialPortInputStream* const inputStream;
    SerialPortOutputStream* const outputStream;
    const Waits waits;
    const std::function<bool()> shouldStop;
    bool readMemoryListed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootloaderProtocol)
};

} // namespace bootloader
