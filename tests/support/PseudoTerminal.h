/*
    A pseudo-terminal pair that stands in for a USB serial adapter: the code under
    test opens the slave side by its path, the test drives the master side.
*/

#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();

    /** The device path the code under test opens. */
    const std::string& getSlavePath() const    { return slavePath; }
    int getMasterDescriptor() const            { return masterFd; }

    /** Writes all bytes to the master side (what the board sends). */
    void write (const std::vector<uint8_t>& bytes);
    void write (const std::string& text);

    /** Reads what has arrived on the master side (what the program sent), waiting
        at most timeoutMs for the first byte and then until no more comes for quietMs. */
    std::vector<uint8_t> readAvailable (int timeoutMs = 1000, int quietMs = 50);

    /** Reads until exactly count bytes have arrived or timeoutMs has passed. */
    std::vector<uint8_t> readExactly (size_t count, int timeoutMs = 2000);

    /** Closes the master side: to the code under test the adapter has gone away. */
    void hangUp();

    /** Puts the slave side's line settings back as they were when the pair was
        made (raw, at a speed no program uses), so that the code under test can
        open it again. A pseudo-terminal that once took the board's line setting
        refuses that setting on the next open unless something changes between;
        the speed is what changes here. Call it while nobody holds the slave open. */
    void resetLineSettings();

private:
    int masterFd = -1;
    std::string slavePath;
};
