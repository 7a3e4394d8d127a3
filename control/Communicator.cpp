#include "Communicator.h"

#include <cmath>
#include <vector>

using controlmsg::highByte;
using controlmsg::lowByte;

namespace
{
    /** The pause between the version request and the system information request. */
    constexpr int deviceInfoPauseMs = 200;

    /** The number of trigger inputs; trigger indices run from 0 to numTriggers - 1. */
    constexpr int numTriggers = 16;
}

//==============================================================================
void FrameReceiver::reset()
{
    // A message still waiting from an earlier opening is the reader's to take;
    // the buffer is only cleared when none waits.
    if (! isMsgReady())
        std::fill (std::begin (msgBuffer), std::end (msgBuffer), (juce::uint8) 0);

    rxState = 0;
}

bool FrameReceiver::isMsgReady() const
{
    return msgReady.load (std::memory_order_acquire);
}

int FrameReceiver::getMessage (juce::uint8* dst) const
{
    // The buffer belongs to the receiving thread while no message waits.
    if (dst == nullptr || ! isMsgReady())
        return 0;

    const int n = msgBuffer[0];

    if (n > controlmsg::maxMessageCount)
        return 0;

    std::copy (msgBuffer + 1, msgBuffer + 1 + n, dst);
    return n;
}

void FrameReceiver::clearMsgReady()
{
    msgReady.store (false, std::memory_order_release);
}

bool FrameReceiver::feed (juce::uint8 b)
{
    // The buffer holds the waiting message until the reader has taken it.
    if (isMsgReady())
    {
        jassertfalse;
        return false;
    }

    switch (rxState)
    {
        case 0:
            if (b == controlmsg::startByte)
                rxState = 1;
            return false;

        case 1:
            rxState = (b == controlmsg::syncByte) ? 2 : 0;
            return false;

        case 2:
            // Lengths below the shortest frame are dropped here as well: their end
            // index would lie behind the current one and swallow the next bytes.
            if (b < controlmsg::minFrameLength || b > controlmsg::maxFrameLength)
            {
                rxState = 0;
                return false;
            }

            rxEnd = b - 1;
            msgBuffer[0] = (juce::uint8) controlmsg::messageCountFor (b);
            rxState = 3;
            return false;

        default:
            break;
    }

    if (rxState != rxEnd)
    {
        msgBuffer[rxState - 2] = b;
        ++rxState;
        return false;
    }

    rxState = 0;

    if (b != controlmsg::endByte)
        return false;

    // The count handed out covers bytes after the payload; they must not hold
    // what an earlier, longer frame left there.
    std::fill_n (msgBuffer + rxEnd - 2, controlmsg::bytesAfterPayload, (juce::uint8) 0);
    msgReady.store (true, std::memory_order_release);
    return true;
}

//==============================================================================
Communicator::Communicator()
    : juce::Thread ("Communicator Thread")
{
}

Communicator::~Communicator()
{
    // The owner normally closes the port first; if it did not, the streams must
    // still not be deleted under the running thread.
    closePort();
}

//==============================================================================
bool Communicator::openPort (const juce::String& path)
{
    if (portOpen)
        closePort();

    if (! connection.open (path, SerialPortConfig::boardLineSetting()))
        return false;

    portOpen = true;
    startThread();
    return true;
}

void Communicator::closePort()
{
    signalThreadShouldExit();

    if (auto* input = connection.getInputStream())
        input->wakeWaiter();

    stopThread (2000);

    connection.close();
    portOpen = false;
}

bool Communicator::isPortOpen()
{
    return portOpen;
}

SerialPort::OpenError Communicator::getOpenError()
{
    return connection.getOpenError();
}

bool Communicator::isPortLost()
{
    return portOpen && connection.isDeviceLost();
}

int Communicator::getState() const
{
    return state.load (std::memory_order_acquire);
}

bool Communicator::isMsgReady() const
{
    return receiver.isMsgReady();
}

int Communicator::getMessage (juce::uint8* dst)
{
    return receiver.getMessage (dst);
}

void Communicator::clearMsgReady()
{
    receiver.clearMsgReady();

    // The receiving thread may hold bytes that arrived while the message waited.
    if (auto* input = connection.getInputStream())
        input->wakeWaiter();
}

controlmsg::Message Communicator::takeMessage()
{
    controlmsg::Message message;
    message.count = receiver.getMessage (message.bytes);

    if (message.count > 0)
        clearMsgReady();

    return message;
}

bool Communicator::waitForMessage (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // The event stays signalled for a message completed between the check and
    // the wait, so none is missed.
    while (! isMsgReady())
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0)
            return false;

        messageArrived.wait ((int) std::ceil (remaining));
    }

    return true;
}

bool Communicator::waitUntilSent (int timeoutMs)
{
    return isLinkOpen() && connection.getOutputStream()->waitUntilWritten (timeoutMs);
}

juce::uint64 Communicator::getBytesReceived() const
{
    return bytesReceived.load (std::memory_order_acquire);
}

//==============================================================================
void Communicator::run()
{
    receiver.reset();
    state.store (1, std::memory_order_release);
    sendChangeMessage();

    auto* inputStream = connection.getInputStream();

    // Bytes taken from the port and not yet framed: they wait behind a message
    // that the listener has not taken yet, and are framed in order once it has.
    std::vector<juce::uint8> held;
    size_t nextHeld = 0;

    auto frameHeldBytes = [&]
    {
        while (nextHeld < held.size() && ! receiver.isMsgReady())
        {
            if (receiver.feed (held[nextHeld++]))
            {
                messageArrived.signal();
                sendChangeMessage();
            }
        }

        if (nextHeld == held.size())
        {
            held.clear();
            nextHeld = 0;
        }
    };

    while (! threadShouldExit())
    {
        // Woken by arriving bytes, by clearMsgReady() and by closePort(), which
        // asks the thread to end first: with nothing of these it sleeps.
        frameHeldBytes();

        if (! inputStream->waitForBytes (1, -1))
            continue;

        const auto available = (int) inputStream->getTotalLength();
        const auto start = held.size();
        held.resize (start + (size_t) available);
        const auto count = inputStream->read (held.data() + start, available);
        held.resize (start + (size_t) juce::jmax (0, count));

        frameHeldBytes();
        bytesReceived.fetch_add ((juce::uint64) juce::jmax (0, count), std::memory_order_release);
    }

    state.store (0, std::memory_order_release);
    sendChangeMessage();
}

//==============================================================================
bool Communicator::isLinkOpen() const
{
    return portOpen && connection.getOutputStream() != nullptr;
}

bool Communicator::sendFrame (const controlmsg::Frame& frame)
{
    if (! isLinkOpen() || frame.empty())
        return false;

    return connection.getOutputStream()->write (frame.data(), frame.size());
}

bool Communicator::getDeviceInfo()
{
    if (! isLinkOpen())
        return false;

    sendFrame (controlmsg::makeFrame (controlmsg::MSG_GET_VERSION));
    juce::Thread::sleep (deviceInfoPauseMs);
    return sendFrame (controlmsg::makeFrame (controlmsg::MSG_GET_SYS_INFO));
}

bool Communicator::getDeviceStatus()
{
    return sendFrame (controlmsg::makeFrame (controlmsg::MSG_GET_STATUS));
}

bool Communicator::stopAll()
{
    return sendFrame (controlmsg::makeFrame (controlmsg::MSG_STOP_ALL));
}

bool Communicator::volume (int gain)
{
    const auto gain16 = (int) (juce::int16) gain;
    return sendFrame (controlmsg::makeFrame (controlmsg::MSG_VOLUME, { lowByte (gain16), highByte (gain16) }));
}

bool Communicator::controlTrack (int code, int track)
{
    if (track > controlmsg::maxTrack)
        return false;

    return sendFrame (controlmsg::makeFrame (controlmsg::MSG_CONTROL_TRACK,
                                             { lowByte (code), lowByte (track), highByte (track) }));
}

bool Communicator::setTrigger (const TRIGGER_SETTINGS* settings, int trigger)
{
    if (settings == nullptr || trigger >= numTriggers)
        return false;

    const auto& s = *settings;
    return sendFrame (controlmsg::makeFrame (controlmsg::MSG_SET_TRIGGER,
                                             { lowByte (trigger),
                                               lowByte (s.interfaceType),
                                               (juce::uint8) (s.invert ? 1 : 0),
                                               lowByte (s.triggerType),
                                               (juce::uint8) (s.retrigger ? 1 : 0),
                                               (juce::uint8) (s.polyphonic ? 1 : 0),
                                               lowByte (s.function),
                                               lowByte (s.volume),
                                               lowByte (s.lowTrack), highByte (s.lowTrack),
                                               lowByte (s.highTrack), highByte (s.highTrack) }));
}
