#include "ControlMessages.h"

namespace controlmsg
{

namespace
{
    /** The payload's size (code and data) of a message handed out with count
        bytes, or -1 when the count is not that of a message, or the message is
        not of the expected code. */
    int payloadSizeOf (const juce::uint8* message, int count, int expectedCode)
    {
        if (message == nullptr || count <= 0 || count > maxMessageCount || message[0] != expectedCode)
            return -1;

        return juce::jmax (1, count - bytesAfterPayload);
    }
}

//==============================================================================
Frame makeFrame (juce::uint8 code, std::initializer_list<juce::uint8> data)
{
    if ((int) data.size() > maxDataSize)
        return {};

    Frame frame { startByte, syncByte, (juce::uint8) (framingBytes + 1 + (int) data.size()), code };
    frame.insert (frame.end(), data.begin(), data.end());
    frame.push_back (endByte);
    return frame;
}

juce::uint8 lowByte (int value)     { return (juce::uint8) (value & 0xff); }
juce::uint8 highByte (int value)    { return (juce::uint8) ((value >> 8) & 0xff); }

//==============================================================================
std::optional<VersionReply> decodeVersion (const juce::uint8* message, int count)
{
    const auto size = payloadSizeOf (message, count, RSP_VERSION);

    if (size < 0)
        return {};

    // The text runs from the byte after the code up to the first zero byte, and
    // never beyond the payload.
    VersionReply reply;

    for (int i = 1; i < size && message[i] != 0; ++i)
        reply.text += (juce::juce_wchar) message[i];

    return reply;
}

std::optional<SystemInfoReply> decodeSystemInfo (const juce::uint8* message, int count)
{
    // The code, the voice count (1 byte) and the track count (2 bytes); further
    // bytes are not looked at.
    if (payloadSizeOf (message, count, RSP_SYS_INFO) < 4)
        return {};

    SystemInfoReply reply;
    reply.voices = message[1];
    reply.tracks = message[2] | (message[3] << 8);
    return reply;
}

std::optional<StatusReply> decodeStatus (const juce::uint8* message, int count)
{
    const auto size = payloadSizeOf (message, count, RSP_STATUS);

    if (size < 0)
        return {};

    // Whole two-byte entries after the code; an odd last byte is not one.
    StatusReply reply;
    reply.playingVoices = (size - 1) / 2;

    for (int i = 0; i < reply.playingVoices; ++i)
        reply.tracks.push_back (message[1 + 2 * i] | (message[2 + 2 * i] << 8));

    return reply;
}

} // namespace controlmsg
