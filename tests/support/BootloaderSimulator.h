/*
    A stand-in for a microcontroller's ROM bootloader on the far side of a serial
    line: it speaks the bootloader's USART protocol on the master side of a
    pseudo-terminal, whose slave path the code under test opens.

    Understood: synchronisation (0x7F), Get, Get Version, Get ID, Read Memory,
    Write Memory, Go and Extended Erase (numbered pages and the special codes
    0xFFFF, 0xFFFE, 0xFFFD). Like the chip, it stays synchronised from its
    first 0x7F until a reset (powerCycle) or Go, across any number of runs of
    a client: a 0x7F then is the first byte of a command, the byte after it
    completes the pair, and 0x7F 0x7F, being no command, is refused with 0x1F. The flash starts erased (0xFF); writes clear bits
    like real flash does, so writing over data that was not erased shows, and
    they must start on a word-aligned address and be a whole number of 32-bit
    words long, or they are refused. The flash is laid out in pages of 16, 16,
    16, 16, 64 and then 128 KB. It can be read-protected (Read Memory is then
    refused), and it can have weak cells that keep a wrong byte.
*/

#pragma once

#include "PseudoTerminal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BootloaderSimulator
{
public:
    /** A step that can be made to answer with a refusal (0x1F). */
    enum class Step
    {
        none,
        sync,           // the answer to 0x7F
        get,            // the Get command
        erase,          // the final acknowledgement of Extended Erase
        writeCommand,   // Write Memory: command stage
        writeAddress,   //               address stage
        writeData,      //               data stage
        read,           // Read Memory: command stage
        go              // Go: command stage
    };

    struct Options
    {
        /** Bytes take their real time on the line: 57600 baud, 11 bits a byte. */
        bool pacedAtLineSpeed = false;

        /** How long Extended Erase waits before its final acknowledgement. */
        int eraseAckDelayMs = 0;

        /** Extended Erase waits for releaseErase() before its final
            acknowledgement, so that a test can look at a run under way. */
        bool eraseHeld = false;

        /** The answer to the first 0x7F is held back until this many more bytes
            have come, as a late answer is on a slow line. */
        int syncAnswerHeldForBytes = 0;

        /** Never answers anything. */
        bool silent = false;

        /** Answers nothing more once this many writes have been acknowledged,
            as a board that loses power or its line mid-way (never when negative). */
        int silentAfterWrites = -1;

        /** This step is answered with 0x1F ... */
        Step refuse = Step::none;

        /** ... this many times (then normally), or always when negative, ... */
        int refuseCount = -1;

        /** ... after answering it normally this many times. */
        int acceptFirst = 0;

        /** Replaces the count byte of the Get reply (and sends that many bytes). */
        int getCountOverride = -1;

        /** Whether the Get reply lists Read Memory (0x11). */
        bool offersReadMemory = true;

        /** Read protection: every Read Memory is refused at its command stage. */
        bool readProtected = false;

        /** Flash cells that keep this byte whatever is written to them. */
        std::map<uint32_t, uint8_t> weakCells;
    };

    explicit BootloaderSimulator (Options options);
    BootloaderSimulator();
    ~BootloaderSimulator();

    /** The device path the code under test opens. */
    const std::string& getSlavePath() const    { return pty.getSlavePath(); }

    /** Lets the code under test open the line again (PseudoTerminal::resetLineSettings). */
    void resetLineSettings()                    { pty.resetLineSettings(); }

    //==============================================================================
    static constexpr uint32_t flashBase = 0x08000000;
    static constexpr uint32_t flashSize = 1024 * 1024;
    static constexpr uint32_t ramBase = 0x20000000;
    static constexpr uint32_t ramSize = 128 * 1024;

    /** The name of the simulator's own thread. */
    static constexpr const char* threadName = "BootSimulator";

    /** The time of one byte on the line at 57600 baud, 11 bits a byte, in microseconds. */
    static constexpr double byteTimeMicroseconds = 11.0 * 1000000.0 / 57600.0;

    //==============================================================================
    /** Like a reset with BOOT0 set: waits for synchronisation again. Flash is
        kept. Nothing else makes the simulator forget its synchronisation but Go. */
    void powerCycle();

    /** A copy of flash contents. */
    std::vector<uint8_t> readFlash (uint32_t address, size_t length);

    /** Fills part of the flash as if it had been programmed before. */
    void fillFlash (uint32_t address, const std::vector<uint8_t>& bytes);

    /** Every byte the client has sent, in order. */
    std::vector<uint8_t> getReceivedBytes();
    size_t getNumReceivedBytes();

    /** Every byte this side has sent. */
    size_t getNumSentBytes();

    int getNumSyncs();
    int getNumWrites();       // acknowledged Write Memory commands
    int getNumReads();        // answered Read Memory commands
    int getNumRefusedWrites();
    int getNumErases();       // acknowledged Extended Erase commands

    /** With Options::eraseHeld: true while an erase waits for releaseErase(),
        which lets it (and every later one) go on. */
    bool isHoldingErase() const     { return holdingErase; }
    void releaseErase()             { eraseReleased = true; }
    std::vector<int> getErasedPages();

    /** The addresses of the Go commands obeyed, in order. */
    std::vector<uint32_t> getGoAddresses();

    /** How long the client took, on average and in all, from the end of a reply
        to its next bytes on the line (its own reaction time, the pty included). */
    struct ClientResponses { int count = 0; double totalMs = 0; };
    ClientResponses getClientResponses();

    /** Waits (without spinning) until the client has sent at least count bytes. */
    bool waitForReceivedBytes (size_t count, int timeoutMs);

    /** Waits until every byte the client has written so far has crossed the
        paced line: none left in the pseudo-terminal, none read but not yet
        taken. What a client wrote before it ended may still be on its way
        (as on a real line); after this wait, nothing more can come from it. */
    bool waitUntilLineIsQuiet (int timeoutMs);

private:
    using Clock = std::chrono::steady_clock;

    void serve();
    bool nextByte (uint8_t& byte);
    bool awaitPending (size_t count);
    bool nextBytes (std::vector<uint8_t>& bytes, size_t count);
    void send (const std::vector<uint8_t>& bytes);
    bool refuses (Step step);
    bool restingFor (int milliseconds);

    bool handleGet();
    bool handleReadMemory();
    bool handleWriteMemory();
    bool handleExtendedErase();
    bool handleGo();

    /** Reads an address and its checksum; true when it is sound and in memory. */
    bool takeAddress (uint32_t& address);

    /** takeAddress(), then its answer: ACK, or 0x1F for an unsound address or
        a refused step. */
    bool readAddress (uint32_t& address, Step refusalStep);
    uint8_t* memoryAt (uint32_t address, size_t length);
    void erasePage (int page);

    //==============================================================================
    PseudoTerminal pty;
    const Options options;

    std::mutex lock;                    // guards everything below up to the thread
    std::condition_variable received;
    std::vector<uint8_t> flash, ram;
    std::vector<uint8_t> receivedLog;
    size_t arrivedCount = 0;            // bytes read from the pseudo-terminal
    size_t sentCount = 0;
    int syncs = 0, writes = 0, reads = 0, erases = 0, refusals = 0, refusedWrites = 0, stepUses = 0;
    std::vector<int> erasedPages;
    std::vector<uint32_t> goAddresses;
    ClientResponses responses;

    // Used by the serving thread only.
    std::deque<std::pair<uint8_t, Clock::time_point>> pending;
    Clock::time_point receiveLineFreeAt, sendLineFreeAt;
    bool synchronised = false;
    Clock::time_point replyDoneAt;

    std::atomic<bool> stopRequested { false }, resetRequested { false };
    std::atomic<bool> holdingErase { false }, eraseReleased { false };
    std::thread thread;
};
