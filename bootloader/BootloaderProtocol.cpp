#include "BootloaderProtocol.h"

#include <cmath>

namespace bootloader
{

namespace
{
    constexpr juce::uint8 ack = 0x79;
    constexpr juce::uint8 nack = 0x1f;

    /** The byte that synchronises the bootloader with the line's speed. */
    constexpr juce::uint8 syncByte = 0x7f;

    /** The largest command count of a Get reply that is taken. */
    constexpr int maxGetCount = 64;
}

//==============================================================================
BootloaderProtocol::BootloaderProtocol (SerialConnection& serialConnection, const Waits& waitsToUse,
                                        std::function<bool()> stopRequested)
    : connection (serialConnection),
      inputStream (serialConnection.getInputStream()),
      outputStream (serialConnection.getOutputStream()),
      waits (waitsToUse),
      shouldStop (std::move (stopRequested))
{
}

bool BootloaderProtocol::stopped() const
{
    return shouldStop != nullptr && shouldStop();
}

//==============================================================================
BootloaderProtocol::Answer BootloaderProtocol::connect()
{
    readMemoryListed = false;
    flushReceiver();
    bool answered = false;

    // A reply that comes after its wait is seen by the next attempt.
    for (int attempts = 1; attempts <= waits.syncAttempts; ++attempts)
    {
        if (stopped() || connection.isDeviceLost())
            return Answer::none;

        send ({ syncByte });
        unsigned char reply = 0;

        if (! readBytes (&reply, 1, waits.syncWaitMs))
            continue;

        answered = true;

        // When the answer came late, 0x7F was sent again before it arrived, and
        // the bootloader took the later ones as commands.
        if (reply == ack)
            return listCommands (attempts > 1) ? Answer::ack : Answer::refused;

        // A bootloader that was synchronised already (by an earlier run, or
        // before the flasher was started again without a reset of the board)
        // takes 0x7F as the first byte of a command and refuses the pair that
        // the next one completes: it now waits for a command. If the Get finds
        // no bootloader after all, synchronisation goes on.
        if (reply == nack && listCommands (true))
            return Answer::ack;
    }

    return answered ? Answer::refused : Answer::none;
}

BootloaderProtocol::Answer BootloaderProtocol::extendedErase (int numPages, bool& commandAnswered)
{
    jassert (numPages >= 1 && numPages <= 128);

    const auto commandAnswer = sendCommand (Command::extendedErase);
    commandAnswered = commandAnswer != Answer::none;

    if (commandAnswer != Answer::ack)
        return commandAnswer;

    // The number of pages less one, then each page's number from 0 up: each
    // as two bytes, the more significant first.
    unsigned char pages[2 * (128 + 1)] = {};
    const auto size = 2 * (numPages + 1);

    const auto putWord = [&pages] (int index, int value)
    {
        pages[2 * index] = (unsigned char) (value >> 8);
        pages[2 * index + 1] = (unsigned char) value;
    };

    putWord (0, numPages - 1);

    for (int page = 0; page < numPages; ++page)
        putWord (page + 1, page);

    send (pages, size);

    const auto checksum = calcChecksum (pages, size);
    flushReceiver();
    send ({ checksum });

    return awaitAnswer (waits.eraseAckMs);
}

BootloaderProtocol::Answer BootloaderProtocol::writeMemory (juce::uint32 address, const juce::uint8* data, int count)
{
    jassert (count >= 1 && count <= maxDataSize);

    if (const auto answer = sendCommandAt (Command::writeMemory, address); answer != Answer::ack)
        return answer;

    // Data stage: N - 1, the N data bytes and the checksum of all of them, in
    // one write so that the stage goes out in one piece.
    flushReceiver();

    unsigned char frame[maxDataSize + 2] = {};
    frame[0] = (unsigned char) (count - 1);
    std::copy (data, data + count, frame + 1);
    frame[count + 1] = calcChecksum (frame, count + 1);
    send (frame, count + 2);

    return awaitAnswer (waits.dataAckMs);
}

BootloaderProtocol::Answer BootloaderProtocol::readMemory (juce::uint32 address, int count, juce::uint8* dest)
{
    jassert (count >= 1 && count <= maxDataSize);

    if (const auto answer = sendCommandAt (Command::readMemory, address); answer != Answer::ack)
        return answer;

    // N - 1 and its complement, then ACK and the N bytes.
    flushReceiver();
    send ({ (juce::uint8) (count - 1), (juce::uint8) ~(count - 1) });

    if (const auto answer = awaitAnswer (waits.readDataMs); answer != Answer::ack)
        return answer;

    return readBytes (dest, count, waits.readDataMs) ? Answer::ack : Answer::none;
}

BootloaderProtocol::Answer BootloaderProtocol::go (juce::uint32 address)
{
    return sendCommandAt (Command::go, address);
}

unsigned char BootloaderProtocol::calcChecksum (const unsigned char* data, int length)
{
    unsigned char checksum = 0;

    for (int i = 0; i < length; ++i)
        checksum ^= data[i];

    return checksum;
}

//==============================================================================
bool BootloaderProtocol::listCommands (bool earlierBytesMayBeRefused)
{
    // The bootloader refuses each pair of the surplus 0x7F bytes with a NACK,
    // and a last odd one waits for a second byte. Those NACKs may come before
    // the Get's answer.
    const auto got = getCommands (earlierBytesMayBeRefused);

    if (got != GetResult::refused || ! earlierBytesMayBeRefused)
        return got == GetResult::listed;

    // Refused: a 0x7F still waiting for its second byte took the Get's first
    // one, and the Get's second byte (0xFF) now waits in its place. One more
    // byte makes that a whole command, which the bootloader refuses; it then
    // waits for a command again, and the Get is sent once more.
    flushReceiver();
    send ({ 0x00 });

    unsigned char refusal = 0;
    readBytes (&refusal, 1, waits.getWaitMs);

    return getCommands (true) == GetResult::listed;
}

BootloaderProtocol::GetResult BootloaderProtocol::getCommands (bool refusalsMayComeFirst)
{
    // Get: ACK, a count N, the bootloader version, N command codes and ACK.
    // N bytes must come; the last command code and the closing ACK are taken
    // too when they follow, so that no late byte of this reply can pass for
    // the answer to the next command.
    flushReceiver();
    sendCode (Command::get);

    unsigned char reply[maxGetCount + 1] = {};

    // The ACK and the count come within one wait; NACKs before the ACK are
    // passed over where they may answer earlier bytes.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + waits.getWaitMs;
    const auto remainingWait = [deadline]
    {
        return juce::jmax (0, (int) std::ceil (deadline - juce::Time::getMillisecondCounterHiRes()));
    };

    bool refused = false;

    for (int i = 0; i <= waits.syncAttempts; ++i)
    {
        if (! readBytes (reply, 1, remainingWait()))
            return refused ? GetResult::refused : GetResult::failed;

        if (reply[0] == ack)
            break;

        if (reply[0] != nack)
            return GetResult::failed;

        refused = true;

        if (! refusalsMayComeFirst)
            return GetResult::refused;
    }

    if (reply[0] != ack || ! readBytes (reply + 1, 1, remainingWait()))
        return GetResult::failed;

    const int count = reply[1];

    if (count > maxGetCount)
        return GetResult::failed;

    if (! readBytes (reply, count, waits.getWaitMs))
        return GetResult::failed;

    const auto received = readBytes (reply + count, 1, waits.getWaitMs) ? count + 1 : count;

    for (int i = 1; i < received; ++i)
        if (reply[i] == (juce::uint8) Command::readMemory)
            readMemoryListed = true;

    if (received > count)
    {
        unsigned char closing = 0;
        readBytes (&closing, 1, waits.getWaitMs);
    }

    return GetResult::listed;
}

//==============================================================================
void BootloaderProtocol::flushReceiver()
{
    if (inputStream == nullptr)
        return;

    unsigned char discard[64];

    while (! inputStream->isExhausted())
        inputStream->read (discard, (int) sizeof (discard));
}

bool BootloaderProtocol::readBytes (unsigned char* buffer, int count, int timeoutMs)
{
    if (count <= 0)
        return true;

    if (inputStream == nullptr)
        return false;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (inputStream->getTotalLength() < count)
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        // A device that has gone away sends nothing more: the step fails at once.
        if (remaining <= 0 || stopped() || inputStream->isDeviceLost())
            return false;

        inputStream->waitForBytes (count, (int) std::ceil (remaining));
    }

    return inputStream->read (buffer, count) == count;
}

void BootloaderProtocol::send (std::initializer_list<juce::uint8> bytes)
{
    send (bytes.begin(), (int) bytes.size());
}

void BootloaderProtocol::sendCode (Command command)
{
    const auto code = (juce::uint8) command;
    send ({ code, (juce::uint8) ~code });
}

BootloaderProtocol::Answer BootloaderProtocol::sendCommand (Command command)
{
    flushReceiver();
    sendCode (command);
    return awaitAnswer (waits.commandAckMs);
}

BootloaderProtocol::Answer BootloaderProtocol::sendCommandAt (Command command, juce::uint32 address)
{
    const auto answer = sendCommand (command);
    return answer == Answer::ack ? sendAddress (address) : answer;
}

void BootloaderProtocol::send (const juce::uint8* bytes, int count)
{
    // Nothing more goes to the bootloader once it has been asked to stop.
    if (outputStream != nullptr && count > 0 && ! stopped())
        outputStream->write (bytes, (size_t) count);
}

BootloaderProtocol::Answer BootloaderProtocol::awaitAnswer (int timeoutMs)
{
    unsigned char reply = 0;

    if (! readBytes (&reply, 1, timeoutMs))
        return Answer::none;

    return reply == ack ? Answer::ack : reply == nack ? Answer::refused : Answer::none;
}

BootloaderProtocol::Answer BootloaderProtocol::sendAddress (juce::uint32 address)
{
    // Most significant byte first, and the checksum of the four
    unsigned char frame[5] = { (unsigned char) (address >> 24), (unsigned char) (address >> 16),
                               (unsigned char) (address >> 8), (unsigned char) address, 0 };
    frame[4] = calcChecksum (frame, 4);
    flushReceiver();
    send (frame, 5);

    return awaitAnswer (waits.commandAckMs);
}

} // namespace bootloader
