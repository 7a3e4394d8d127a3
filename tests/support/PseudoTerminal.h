/*
    A pseudo-terminal pair that stands in for a USB serial adapter: the code under
    test opens the slave side by its path, the test drives the master side.

    On Linux the pair is the test's own. Under Wine the line broker of the Windows
    tests (tests/windows/host/PtyLines.cpp, named by TAVOLIN_LINE_BROKER) makes it:
    the slave is reached through a Wine COM port, whose name getSlavePath()
    gives, and the master side through a TCP connection to the broker.
*/

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined (_WIN32)
namespace juce { class StreamingSocket; }
#endif

class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();

    /** The device path the code under test opens. */
    const std::string& getSlavePath() const    { return slavePath; }

   #if ! defined (_WIN32)
    int getMasterDescriptor() const            { return masterFd; }
   #endif

    /** Writes all bytes to the master side (what the board sends). */
    void write (const std::vector<uint8_t>& bytes);
    void write (const std::string& text);

    /** Writes all bytes to the master side; false, with the rest lost as on a
        real line, when the line takes nothing (nobody listens, or it was hung up). */
    bool writeAll (const uint8_t* data, size_t size);

    /** Reads what has arrived on the master side, at most size bytes, waiting at
        most timeoutMs for the first. Returns the count read, 0 when nothing came,
        or -1 when nothing can come now: no program holds the slave side open, or
        the line was hung up. */
    int readSome (uint8_t* dest, size_t size, int timeoutMs);

    /** Reads what has arrived on the master side (what the program sent), waiting
        at most timeoutMs for the first byte and then until no more comes for quietMs. */
    std::vector<uint8_t> readAvailable (int timeoutMs = 1000, int quietMs = 50);

    /** Reads until exactly count bytes have arrived or timeoutMs has passed. */
    std::vector<uint8_t> readExactly (size_t count, int timeoutMs = 2000);

    /** True while the code under test holds the slave side open. */
    bool isSlaveOpen() const;

    /** Closes the master side: to the code under test the adapter has gone away. */
    void hangUp();

    /** Puts the slave side's line settings back as they were when the pair was
        made (raw, at a speed no program uses), so that the code under test can
        open it again. A pseudo-terminal that once took the board's line setting
        refuses that setting on the next open unless something changes between;
        the speed is what changes here. Call it while nobody holds the slave open. */
    void resetLineSettings();

private:
   #if defined (_WIN32)
    std::unique_ptr<juce::StreamingSocket> master;
   #else
    int masterFd = -1;
   #endif
    std::string slavePath;
};
