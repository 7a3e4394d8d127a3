/*
 * Acts as a serial flash bootloader on a pseudo-terminal, with flash and RAM held in vectors. One
 * serving thread queues incoming bytes in pending with their arrival times, waits for 0x7F, then
 * reads pairs of command and complement and runs the matching handler, which pulls its arguments
 * through nextBytes() and replies through send(). Memory contents, logs and counters are shared
 * with the test under lock, while pending and the line timing belong to the serving thread. Stop
 * and reset are only requests: the waits for input and the rests give up when they see one, and
 * serve() then acts on it.
 */
#include "BootloaderSimulator.h"

#include <algorithm>

#include <pthread.h>

#if defined (__linux__)
 #include <sys/ioctl.h>
 #include <sys/prctl.h>
#endif

namespace
{
    constexpr uint8_t ack = 0x79;
    constexpr uint8_t nack = 0x1f;

    /** Bootloader version 3.1 and the commands it offers, as Get reports them. */
    const std::vector<uint8_t> getReply { 0x31, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x63, 0x73, 0x82, 0x92 };

    /** The product id that Get ID reports. */
    constexpr uint8_t productIdHigh = 0x04, productIdLow = 0x13;

    /** How often the serving thread looks at its stop and reset requests. */
    constexpr int pollSliceMs = 20;

    // An empty list gives 0, and results of separate parts can be XORed together, as the erase
    // command does with its count and page bytes.
    uint8_t xorOf (const std::vector<uint8_t>& bytes)
    {
        uint8_t x = 0;

        for (auto b : bytes)
            x ^= b;

        return x;
    }

    /** First address and size of a flash page: four of 16 KB, one of 64 KB, then 128 KB. */
    std::pair<uint32_t, uint32_t> pageExtent (int page)
    {
        // Addresses are offsets from the start of flash, and page must be 0 to numPages - 1. Page
        // 3 gives 48 KB with size 16 KB, page 5 starts at 128 KB, and page 11 starts at 896 KB.
        constexpr uint32_t k = 1024;

        if (page < 4)
            return { (uint32_t) page * 16 * k, 16 * k };

        if (page == 4)
            return { 64 * k, 64 * k };

        return { 128 * k + (uint32_t) (page - 5) * 128 * k, 128 * k };
    }

    // Four pages of 16 KB, one of 64 KB and seven of 128 KB: 1024 KB in total.
    constexpr int numPages = 12;
}

//==============================================================================
BootloaderSimulator::BootloaderSimulator()
    : BootloaderSimulator (Options())
{
}

// Flash starts erased, at 0xff, so a first write can store whatever bytes it likes, weak cells
// aside. The line timers are set before the thread starts, because the thread uses them without a
// lock.
BootloaderSimulator::BootloaderSimulator (Options opts)
    : options (opts),
      flash (flashSize, 0xff),
      ram (ramSize, 0)
{
    receiveLineFreeAt = sendLineFreeAt = Clock::now();
    thread = std::thread ([this] { serve(); });
}

BootloaderSimulator::~BootloaderSimulator()
{
    // The thread notices this within about one poll slice while it waits or rests; a reply being
    // sent is finished first.
    stopRequested = true;
    thread.join();
}

//==============================================================================
void BootloaderSimulator::powerCycle()
{
    // Just a request: serve() does the reset, so pending stays in the hands of its thread. Flash,
    // RAM, logs and counters survive it.
    resetRequested = true;
}

// Takes an absolute address; the whole range must lie inside flash.
std::vector<uint8_t> BootloaderSimulator::readFlash (uint32_t address, size_t length)
{
    std::lock_guard<std::mutex> sl (lock);
    const auto offset = address - flashBase;
    return { flash.begin() + offset, flash.begin() + offset + length };
}

// Copies straight into the array, so unlike a write command it can turn 0 bits back into 1,
// ignores weak cells and is not counted. The range must lie inside flash.
void BootloaderSimulator::fillFlash (uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> sl (lock);
    std::copy (bytes.begin(), bytes.end(), flash.begin() + (address - flashBase));
}

// Holds the bytes the serving thread has taken from its queue, not those still waiting there.
std::vector<uint8_t> BootloaderSimulator::getReceivedBytes()
{
    std::lock_guard<std::mutex> sl (lock);
    return receivedLog;
}

size_t BootloaderSimulator::getNumReceivedBytes()
{
    std::lock_guard<std::mutex> sl (lock);
    return receivedLog.size();
}

size_t BootloaderSimulator::getNumSentBytes()
{
    std::lock_guard<std::mutex> sl (lock);
    return sentCount;
}

int BootloaderSimulator::getNumSyncs()
{
    std::lock_guard<std::mutex> sl (lock);
    return syncs;
}

int BootloaderSimulator::getNumWrites()
{
    std::lock_guard<std::mutex> sl (lock);
    return writes;
}

int BootloaderSimulator::getNumReads()
{
    std::lock_guard<std::mutex> sl (lock);
    return reads;
}

// Counts only misaligned flash writes; those refused for a bad checksum, a bad address or by the
// options are not included.
int BootloaderSimulator::getNumRefusedWrites()
{
    std::lock_guard<std::mutex> sl (lock);
    return refusedWrites;
}

// Counts commands, not pages: erasing everything adds 1 here and 12 entries to the erased pages.
int BootloaderSimulator::getNumErases()
{
    std::lock_guard<std::mutex> sl (lock);
    return erases;
}

std::vector<int> BootloaderSimulator::getErasedPages()
{
    std::lock_guard<std::mutex> sl (lock);
    return erasedPages;
}

std::vector<uint32_t> BootloaderSimulator::getGoAddresses()
{
    std::lock_guard<std::mutex> sl (lock);
    return goAddresses;
}

BootloaderSimulator::ClientResponses BootloaderSimulator::getClientResponses()
{
    std::lock_guard<std::mutex> sl (lock);
    return responses;
}

bool BootloaderSimulator::waitForReceivedBytes (size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> sl (lock);
    return received.wait_for (sl, std::chrono::milliseconds (timeoutMs),
                              [&] { return receivedLog.size() >= count; });
}

bool BootloaderSimulator::waitUntilLineIsQuiet (int timeoutMs)
{
    // Bytes waiting in the pseudo-terminal wake nobody here, so the wait looks
    // at the line again after each slice.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    // Held while both conditions are tested; wait_for() releases it during each slice so that the
    // serving thread can go on logging bytes.
    std::unique_lock<std::mutex> sl (lock);

    for (;;)
    {
        int waiting = 0;

       #if defined (__linux__)
        if (::ioctl (pty.getMasterDescriptor(), FIONREAD, &waiting) != 0)
            waiting = 0;
       #endif

        // Quiet needs both: nothing left to read from the terminal, and each byte already read
        // also taken from the queue. Off Linux only the second is tested.
        if (waiting == 0 && receivedLog.size() == arrivedCount)
            return true;

        if (Clock::now() >= deadline)
            return false;

        received.wait_for (sl, std::chrono::milliseconds (pollSliceMs));
    }
}

//==============================================================================
void BootloaderSimulator::serve()
{
    // Named, so that measurements can tell this thread from the client's.
    pthread_setname_np (pthread_self(), threadName);

   #if defined (__linux__)
    // Pacing sleeps of a fifth of a millisecond: ask the kernel not to round them up.
    ::prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
   #endif

    while (! stopRequested)
    {
        // Exchanging clears the request as it is read, so one raised after this point causes
        // another reset on a later pass.
        if (resetRequested.exchange (false))
        {
            synchronised = false;

            {
                std::lock_guard<std::mutex> sl (lock);
                // The dropped bytes will not reach receivedLog, so they leave the count too. With
                // 10 arrived and 6 taken, it falls to 6; otherwise waitUntilLineIsQuiet() could
                // not succeed again.
                arrivedCount -= pending.size();
            }

            pending.clear();
        }

        uint8_t byte = 0;

        if (! nextByte (byte))
            continue;

        // The byte has been taken and logged but gets no answer. With silentAfterWrites at 2, the
        // second write is still acknowledged, as this is tested only between commands.
        if (options.silent || (options.silentAfterWrites >= 0 && getNumWrites() >= options.silentAfterWrites))
            continue;

        if (! synchronised)
        {
            // Until synchronised, everything but 0x7F is line noise.
            if (byte != 0x7f)
                continue;

            // A refused sync leaves synchronised false, so the client can try again with another
            // 0x7F.
            if (refuses (Step::sync))
            {
                send ({ nack });
                continue;
            }

            {
                std::lock_guard<std::mutex> sl (lock);
                ++syncs;
            }

            synchronised = true;

            // A late answer: the client has sent more by the time it comes.
            if (options.syncAnswerHeldForBytes > 0 && ! awaitPending ((size_t) options.syncAnswerHeldForBytes))
                continue;

            // The bytes waited for are still in pending, and the next passes read them as
            // commands.
            send ({ ack });
            continue;
        }

        // Synchronised: every byte starts a command, a 0x7F too; the next byte
        // must be its complement, or the pair is refused.
        uint8_t complement = 0;

        if (! nextByte (complement))
            continue;

        // 0x31 needs 0xCE after it, since the two XOR to 0xff. A repeated 0x7F 0x7F gives 0 and is
        // refused here.
        if ((uint8_t) (byte ^ complement) != 0xff)
        {
            send ({ nack });
            continue;
        }

        switch (byte)
        {
            case 0x00:
                handleGet();
                break;

            case 0x01:
                send ({ ack, 0x31, 0x00, 0x00, ack });
                break;

            case 0x02:
                send ({ ack, 0x01, productIdHigh, productIdLow, ack });
                break;

            case 0x11:
                handleReadMemory();
                break;

            case 0x21:
                handleGo();
                break;

            case 0x31:
                handleWriteMemory();
                break;

            case 0x44:
                handleExtendedErase();
                break;

            // Codes that Get lists but no case handles, such as 0x63, end here as well.
            default:
                send ({ nack });
                break;
        }
    }
}

bool BootloaderSimulator::handleGet()
{
    if (refuses (Step::get))
    {
        send ({ nack });
        return false;
    }

    auto offered = getReply;

    // Starts after the version byte, which is not a command. Only the list changes:
    // handleReadMemory() does not look at this option.
    if (! options.offersReadMemory)
        offered.erase (std::remove (offered.begin() + 1, offered.end(), (uint8_t) 0x11), offered.end());

    std::vector<uint8_t> reply { ack };

    // The override announces a count of its own and sends one byte more than that, starting with
    // the version. A count of 3 sends 4 bytes; a count of 20 sends 21, wrapping round to the
    // version after the twelfth when the list is full.
    if (options.getCountOverride >= 0)
    {
        reply.push_back ((uint8_t) options.getCountOverride);

        for (int i = 0; i <= options.getCountOverride; ++i)
            reply.push_back (offered[(size_t) i % offered.size()]);
    }
    else
    {
        // The count leaves out the version byte: the full list of 12 entries is announced as 11,
        // and the reply is 15 bytes with its count and two acknowledgements.
        reply.push_back ((uint8_t) (offered.size() - 1));
        reply.insert (reply.end(), offered.begin(), offered.end());
    }

    reply.push_back (ack);
    send (reply);
    return true;
}

// Answers in three stages, each of which the client waits for: the command, the address, then the
// length, whose acknowledgement is sent together with the data. When input ends through a stop or
// reset, it returns without a further answer.
bool BootloaderSimulator::handleReadMemory()
{
    if (options.readProtected || refuses (Step::read))
    {
        send ({ nack });
        return false;
    }

    send ({ ack });

    uint32_t address = 0;

    if (! readAddress (address, Step::none))
        return false;

    std::vector<uint8_t> lengthBytes;

    if (! nextBytes (lengthBytes, 2))
        return false;

    // The byte holds the length less one, so 0x00 reads 1 byte and 0xff reads 256.
    const size_t length = (size_t) lengthBytes[0] + 1;

    // The address stage tested a single byte; here the whole range has to fit, now that the length
    // is known.
    if ((uint8_t) (lengthBytes[0] ^ lengthBytes[1]) != 0xff || memoryAt (address, length) == nullptr)
    {
        send ({ nack });
        return false;
    }

    std::vector<uint8_t> reply { ack };

    {
        // The contents need the lock, as fillFlash() may change them from the test's thread.
        std::lock_guard<std::mutex> sl (lock);
        auto* source = memoryAt (address, length);
        reply.insert (reply.end(), source, source + length);
        ++reads;
    }

    send (reply);
    return true;
}

bool BootloaderSimulator::handleWriteMemory()
{
    if (refuses (Step::writeCommand))
    {
        send ({ nack });
        return false;
    }

    send ({ ack });

    uint32_t address = 0;

    if (! readAddress (address, Step::writeAddress))
        return false;

    std::vector<uint8_t> lengthByte, data, checksum;

    if (! nextBytes (lengthByte, 1))
        return false;

    const size_t length = (size_t) lengthByte[0] + 1;

    // Data and checksum are taken in full before a refusal, or the leftovers would be read as
    // commands.
    if (! nextBytes (data, length) || ! nextBytes (checksum, 1))
        return false;

    // Covers the length byte too: length 0x03 with data 01 02 03 04 gives 0x07.
    const auto expected = (uint8_t) (lengthByte[0] ^ xorOf (data));

    // The checksum is tested first, so a damaged block does not use up one of the refusals set in
    // the options.
    if (checksum[0] != expected || refuses (Step::writeData))
    {
        send ({ nack });
        return false;
    }

    bool stored = false;

    {
        std::lock_guard<std::mutex> sl (lock);

        // Looks at the first byte only; memoryAt() below rejects a block that runs past the end.
        const bool inFlash = address >= flashBase && address < flashBase + flashSize;

        // Flash takes whole 32-bit words from word-aligned addresses only.
        if (inFlash && (address % 4 != 0 || length % 4 != 0))
        {
            ++refusedWrites;
        }
        else if (auto* target = memoryAt (address, length))
        {
            if (inFlash)
            {
                // Programming flash can only clear bits; a weak cell keeps its own byte.
                for (size_t i = 0; i < length; ++i)
                {
                    const auto weak = options.weakCells.find (address + (uint32_t) i);
                    // Writing 0x3C over 0xF0 leaves 0x30, so a page that was not erased first
                    // shows up as wrong data on reading back.
                    target[i] = weak != options.weakCells.end() ? weak->second : (uint8_t) (target[i] & data[i]);
                }
            }
            else
            {
                std::copy (data.begin(), data.end(), target);
            }

            ++writes;
            stored = true;
        }
    }

    send ({ stored ? ack : nack });
    return stored;
}

bool BootloaderSimulator::handleExtendedErase()
{
    send ({ ack });

    std::vector<uint8_t> countBytes;

    if (! nextBytes (countBytes, 2))
        return false;

    // Sent high byte first. Below 0xfff0 it is the number of pages less one, two bytes each:
    // erasing page 2 alone sends 00 00 00 02 and the checksum 02.
    const int code = (countBytes[0] << 8) | countBytes[1];
    std::vector<int> pages;
    uint8_t expected = xorOf (countBytes);

    if (code >= 0xfff0)
    {
        // Special erase: 0xFFFF everything, 0xFFFE the first bank, 0xFFFD the second.
        if (code == 0xffff || code == 0xfffe)
            for (int p = 0; p < (code == 0xffff ? numPages : 8); ++p)
                pages.push_back (p);

        if (code == 0xfffd)
            for (int p = 8; p < numPages; ++p)
                pages.push_back (p);
    }
    else
    {
        std::vector<uint8_t> pageBytes;

        if (! nextBytes (pageBytes, (size_t) (code + 1) * 2))
            return false;

        expected ^= xorOf (pageBytes);

        for (size_t i = 0; i < pageBytes.size(); i += 2)
            pages.push_back ((pageBytes[i] << 8) | pageBytes[i + 1]);
    }

    std::vector<uint8_t> checksum;

    if (! nextBytes (checksum, 1))
        return false;

    // One page out of range refuses the whole command before anything is erased. Codes 0xfff0 to
    // 0xfffc select no pages and are refused by the next test.
    const bool pagesValid = std::all_of (pages.begin(), pages.end(), [] (int p) { return p < numPages; });
    const bool specialValid = code < 0xfff0 || code >= 0xfffd;

    if (checksum[0] != expected || ! pagesValid || ! specialValid)
    {
        send ({ nack });
        return false;
    }

    // Done before the delay, the hold and the refusal below, so flash is already blank if the
    // client gives up waiting or gets a refusal.
    for (auto p : pages)
        erasePage (p);

    if (options.eraseAckDelayMs > 0 && ! restingFor (options.eraseAckDelayMs))
        return false;

    if (options.eraseHeld)
    {
        holdingErase = true;

        // Looks for the release once per slice. A stop or reset ends the hold without an answer,
        // and both ways out clear holdingErase.
        while (! eraseReleased)
        {
            if (! restingFor (pollSliceMs))
            {
                holdingErase = false;
                return false;
            }
        }

        holdingErase = false;
    }

    if (refuses (Step::erase))
    {
        send ({ nack });
        return false;
    }

    {
        std::lock_guard<std::mutex> sl (lock);
        ++erases;
    }

    send ({ ack });
    return true;
}

bool BootloaderSimulator::handleGo()
{
    if (refuses (Step::go))
    {
        send ({ nack });
        return false;
    }

    send ({ ack });

    uint32_t address = 0;

    // Uses takeAddress() rather than readAddress(), which would send the acknowledgement before
    // the address is noted.
    if (! takeAddress (address))
    {
        send ({ nack });
        return false;
    }

    // Noted before the acknowledgement, which is all the client waits for.
    {
        std::lock_guard<std::mutex> sl (lock);
        goAddresses.push_back (address);
    }

    send ({ ack });

    // The application now runs; the bootloader is gone until the next reset.
    synchronised = false;
    return true;
}

//==============================================================================
bool BootloaderSimulator::takeAddress (uint32_t& address)
{
    std::vector<uint8_t> bytes;

    if (! nextBytes (bytes, 5))
        return false;

    // High byte first: 08 00 40 00 gives 0x08004000 with checksum 0x48. The output is set even if
    // the checksum fails, so callers must go by the result.
    address = ((uint32_t) bytes[0] << 24) | ((uint32_t) bytes[1] << 16) | ((uint32_t) bytes[2] << 8) | bytes[3];
    const auto expected = (uint8_t) (bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3]);

    return bytes[4] == expected && memoryAt (address, 1) != nullptr;
}

bool BootloaderSimulator::readAddress (uint32_t& address, Step refusalStep)
{
    auto ok = takeAddress (address);

    // Step::none has to be ruled out before the call: refuses() compares with options.refuse and
    // would take it as a match when that is none too. A bad address does not count as a use of the
    // step.
    if (ok && refusalStep != Step::none && refuses (refusalStep))
        ok = false;

    send ({ ok ? ack : nack });
    return ok;
}

// Returns nullptr unless the whole range fits in one memory. It takes no lock itself; callers hold
// it while they touch the bytes.
uint8_t* BootloaderSimulator::memoryAt (uint32_t address, size_t length)
{
    if (address >= flashBase && address - flashBase + length <= flashSize)
        return flash.data() + (address - flashBase);

    if (address >= ramBase && address - ramBase + length <= ramSize)
        return ram.data() + (address - ramBase);

    return nullptr;
}

// Takes lock itself, so it must not be called with it held. A page named twice in one command is
// listed twice.
void BootloaderSimulator::erasePage (int page)
{
    const auto extent = pageExtent (page);
    std::lock_guard<std::mutex> sl (lock);
    std::fill (flash.begin() + extent.first, flash.begin() + extent.first + extent.second, (uint8_t) 0xff);
    erasedPages.push_back (page);
}

// Each call for the chosen step counts as a use, so call it once per attempt and without holding
// lock. With acceptFirst 2 and refuseCount 1, uses 1 and 2 pass, the third is refused and later
// ones pass; a negative refuseCount refuses them from the third on.
bool BootloaderSimulator::refuses (Step step)
{
    if (options.refuse != step)
        return false;

    std::lock_guard<std::mutex> sl (lock);

    if (++stepUses <= options.acceptFirst)
        return false;

    if (options.refuseCount >= 0 && refusals >= options.refuseCount)
        return false;

    ++refusals;
    return true;
}

// Sleeps in slices so that a stop or reset is seen soon. False means it was interrupted; the
// request stays set for serve() to handle.
bool BootloaderSimulator::restingFor (int milliseconds)
{
    const auto until = Clock::now() + std::chrono::milliseconds (milliseconds);

    while (Clock::now() < until)
    {
        if (stopRequested || resetRequested)
            return false;

        std::this_thread::sleep_for (std::min (std::chrono::duration_cast<Clock::duration> (until - Clock::now()),
                                               std::chrono::duration_cast<Clock::duration> (std::chrono::milliseconds (pollSliceMs))));
    }

    return true;
}

//==============================================================================
bool BootloaderSimulator::nextByte (uint8_t& byte)
{
    if (! awaitPending (1))
        return false;

    const auto next = pending.front();
    pending.pop_front();

    // Waits for the byte's own arrival time, so a chunk read at once is still handed out at line
    // speed.
    if (options.pacedAtLineSpeed)
        std::this_thread::sleep_until (next.second);

    byte = next.first;

    {
        std::lock_guard<std::mutex> sl (lock);
        receivedLog.push_back (byte);
    }

    received.notify_all();
    return true;
}

// Fills pending to at least count bytes without taking them out. False means a stop or reset came
// first.
bool BootloaderSimulator::awaitPending (size_t count)
{
    while (pending.size() < count)
    {
        if (stopRequested || resetRequested)
            return false;

        uint8_t chunk[512];
        const auto n = pty.readSome (chunk, sizeof (chunk), pollSliceMs);

        if (n == 0)
            continue;

        if (n < 0)
        {
            // The slave side closed (a hang-up) until the client opens it: rest a slice.
            std::this_thread::sleep_for (std::chrono::milliseconds (pollSliceMs));
            continue;
        }

        const auto now = Clock::now();

        {
            std::lock_guard<std::mutex> sl (lock);
            arrivedCount += (size_t) n;
        }

        // The default time point means no reply is being timed. Only the first bytes after a reply
        // count as the client's response, so the mark is cleared here until send() sets it again.
        if (replyDoneAt != Clock::time_point())
        {
            std::lock_guard<std::mutex> sl (lock);
            ++responses.count;
            responses.totalMs += std::chrono::duration<double, std::milli> (now - replyDoneAt).count();
            replyDoneAt = {};
        }

        const auto byteTime = std::chrono::duration_cast<Clock::duration> (
            std::chrono::duration<double, std::micro> (byteTimeMicroseconds));

        for (int i = 0; i < n; ++i)
        {
            // Paced: a byte is here only once its bits have crossed the line.
            auto arrival = now;

            if (options.pacedAtLineSpeed)
            {
                // Bytes queue up behind one another: at 100 microseconds each, three read at time
                // 0 arrive at 100, 200 and 300, while one read at 1000 on an idle line arrives at
                // 1100.
                arrival = std::max (now, receiveLineFreeAt) + byteTime;
                receiveLineFreeAt = arrival;
            }

            pending.emplace_back (chunk[i], arrival);
        }
    }

    return true;
}

bool BootloaderSimulator::nextBytes (std::vector<uint8_t>& bytes, size_t count)
{
    // Starts from empty, so old contents are lost; after a false result the vector may hold only
    // part of the bytes.
    bytes.clear();

    while (bytes.size() < count)
    {
        uint8_t b = 0;

        if (! nextByte (b))
            return false;

        bytes.push_back (b);
    }

    return true;
}

void BootloaderSimulator::send (const std::vector<uint8_t>& bytes)
{
    if (options.pacedAtLineSpeed)
    {
        const auto byteTime = std::chrono::duration_cast<Clock::duration> (
            std::chrono::duration<double, std::micro> (byteTimeMicroseconds));

        // The bytes of one reply follow each other on the line without a gap:
        // each is due one byte time after the one before, however late this
        // thread wakes up to hand it over.
        sendLineFreeAt = std::max (Clock::now(), sendLineFreeAt);

        for (auto b : bytes)
        {
            // Each byte reaches the other side when its last bit has been sent.
            sendLineFreeAt += byteTime;
            // Sleeping until a fixed time rather than for a duration keeps late wake-ups from
            // adding up over a long reply.
            std::this_thread::sleep_until (sendLineFreeAt);
            pty.write (std::vector<uint8_t> { b });
        }
    }
    else
    {
        pty.write (bytes);
    }

    // Taken after the last byte has been written, so the time measured for the client does not
    // include the sending.
    replyDoneAt = Clock::now();

    std::lock_guard<std::mutex> sl (lock);
    sentCount += bytes.size();
}
