/*
    A bootloader on an adapter that is pulled out: it acknowledges every step of
    a flashing run of two four-byte blocks up to a chosen one, and there closes
    its side of the line instead of answering. Or, for an adapter whose driver
    only lets reads time out once it has gone, it falls silent there and keeps
    the line open. Runs on a thread of its own.
*/

#pragma once

#include "support/PseudoTerminal.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace faulttest
{

/** The steps of a run, in order; none: the bootloader is never pulled out. */
enum class Step { sync, get, eraseCommand, erasePages, writeCommand, writeAddress, writeData,
                  readCommand, readAddress, readData, none };

/** What the client sees at the step: a line that hangs up, or one that falls silent. */
enum class Unplugging { hangsUp, fallsSilent };

class UnpluggingBootloader
{
public:
    UnpluggingBootloader (Step step, int recordIndex, Unplugging howToUnplug = Unplugging::hangsUp)
        : unplugAt (step), unplugRecord (recordIndex), how (howToUnplug)
    {
    }

    ~UnpluggingBootloader()
    {
        stop = true;

        if (thread.joinable())
            thread.join();
    }

    /** Starts answering; call it once the client holds the line open, since
        until then the line reads as hung up. */
    void start()
    {
        thread = std::thread ([this] { serve(); });
    }

    const std::string& getSlavePath() const    { return pty.getSlavePath(); }
    bool hasUnplugged() const                  { return unplugged; }

private:
    /** Takes count bytes from the line; false when stopped. */
    bool take (size_t count, std::vector<uint8_t>* bytes = nullptr)
    {
        size_t got = 0;

        while (got < count)
        {
            if (stop)
                return false;

            uint8_t buffer[256];
            const auto n = pty.readSome (buffer, std::min (sizeof (buffer), count - got), 50);

            if (n == 0)
                continue;

            if (n < 0)
                return false;

            got += (size_t) n;

            if (bytes != nullptr)
                bytes->insert (bytes->end(), buffer, buffer + n);
        }

        return true;
    }

    /** Takes a step's bytes; then either unplugs or answers. */
    bool step (Step s, size_t count, int record, const std::vector<uint8_t>& answer, std::vector<uint8_t>* bytes = nullptr)
    {
        if (! take (count, bytes))
            return false;

        if (s == unplugAt && (record < 0 || record == unplugRecord))
        {
            if (how == Unplugging::hangsUp)
                pty.hangUp();

            unplugged = true;
            return false;
        }

        pty.write (answer);
        return true;
    }

    void serve()
    {
        const std::vector<uint8_t> ack { 0x79 };

        // Get: the version and one command, Read Memory, and the closing ACK.
        if (! step (Step::sync, 1, -1, ack)
             || ! step (Step::get, 2, -1, { 0x79, 0x01, 0x31, 0x11, 0x79 })
             || ! step (Step::eraseCommand, 2, -1, ack)
             || ! step (Step::erasePages, 11, -1, ack))
            return;

        // Two blocks of four bytes, written and then read back.
        std::vector<uint8_t> written[2];

        for (int record = 0; record < 2; ++record)
        {
            if (! step (Step::writeCommand, 2, record, ack)
                 || ! step (Step::writeAddress, 5, record, ack)
                 || ! step (Step::writeData, 1 + 4 + 1, record, ack, &written[record]))
                return;
        }

        for (int record = 0; record < 2; ++record)
        {
            std::vector<uint8_t> reply { 0x79 };
            reply.insert (reply.end(), written[record].begin() + 1, written[record].begin() + 5);

            if (! step (Step::readCommand, 2, record, ack)
                 || ! step (Step::readAddress, 5, record, ack)
                 || ! step (Step::readData, 2, record, reply))
                return;
        }
    }

    PseudoTerminal pty;
    const Step unplugAt;
    const int unplugRecord;
    const Unplugging how;
    std::atomic<bool> stop { false }, unplugged { false };
    std::thread thread;
};

} // namespace faulttest
