/*
    The board's control messages: the frame that carries each of them in both
    directions, the message codes, building an outgoing frame, and decoding the
    three replies the programs read (version, system information, status).

    Frame: 0xF0 0xAA, the length L of the whole frame (these three bytes and the
    end byte included), the message code, L - 5 data bytes, 0x55. There is no
    checksum and no escaping; multi-byte numbers are little-endian.
*/

#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <optional>
#include <vector>

namespace controlmsg
{
    constexpr juce::uint8 startByte = 0xF0;
    constexpr juce::uint8 syncByte = 0xAA;
    constexpr juce::uint8 endByte = 0x55;

    /** The bytes of a frame besides its message code and data: start, sync,
        length and end byte. */
    constexpr int framingBytes = 4;

    /** The shortest and longest frames the board and the receiver take: a frame
        with nothing after the start, sync and length bytes but its end byte, and
        one whose length byte says 31. */
    constexpr int minFrameLength = 4;
    constexpr int maxFrameLength = 31;

    /** The most data bytes one frame carries after its message code. */
    constexpr int maxDataSize = maxFrameLength - framingBytes - 1;

    enum MessageCode
    {
        MSG_GET_VERSION = 0x01,
        MSG_GET_SYS_INFO = 0x02,
        MSG_CONTROL_TRACK = 0x03,
        MSG_STOP_ALL = 0x04,
        MSG_VOLUME = 0x05,
        MSG_SET_TRIGGER = 0x06,
        MSG_GET_STATUS = 0x07,

        RSP_VERSION = 0x81,
        RSP_SYS_INFO = 0x82,
        RSP_STATUS = 0x83
    };

    /** The highest track number a track control message may carry. */
    constexpr int maxTrack = 999;

    /** The output gain the board is set to, in whole dB. */
    constexpr int minGainDb = -80;
    constexpr int maxGainDb = 10;

    //==============================================================================
    using Frame = std::vector<juce::uint8>;

    /** The whole frame for a message: F0 AA L code data... 55, with L counted
        here. Empty (nothing to send) when the data do not fit one frame. */
    Frame makeFrame (juce::uint8 code, std::initializer_list<juce::uint8> data = {});

    juce::uint8 lowByte (int value);
    juce::uint8 highByte (int value);

    //==============================================================================
    /** A received message is handed out as its payload (the message code, then
        the data) followed by this many zero bytes, and counted with them: the
        count is L - 2 for a frame of length L. */
    constexpr int bytesAfterPayload = 2;

    /** The count a received frame of the given length is handed out with. */
    constexpr int messageCountFor (int frameLength)     { return frameLength - framingBytes + bytesAfterPayload; }

    /** The most bytes a received message is handed out with; a copy needs room for this many. */
    constexpr int maxMessageCount = maxFrameLength;

    /** One received message as the link hands it out. */
    struct Message
    {
        juce::uint8 bytes[maxMessageCount] {};
        int count = 0;
    };

    //==============================================================================
    /** Version reply (0x81): the firmware version, ASCII text. */
    struct VersionReply
    {
        juce::String text;
    };

    /** System information reply (0x82): what the board can play. */
    struct SystemInfoReply
    {
        int voices = 0;     // stereo voices
        int tracks = 0;     // WAV tracks
    };

    /** Status reply (0x83): two bytes for each playing voice follow the code,
        the number of the track it plays (little-endian). */
    struct StatusReply
    {
        int playingVoices = 0;
        std::vector<int> tracks;    // one for each playing voice, in the reply's order
    };

    /** Each decoder takes a message as the link hands it out (code first, count
        bytes) and gives nothing for a message of another code, a count outside
        1 to maxMessageCount, or a reply too short for what it must hold. */
    std::optional<VersionReply> decodeVersion (const juce::uint8* message, int count);
    std::optional<SystemInfoReply> decodeSystemInfo (const juce::uint8* message, int count);
    std::optional<StatusReply> decodeStatus (const juce::uint8* message, int count);
}
