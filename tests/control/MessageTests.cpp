/*
    Building frames and decoding the board's replies, without a link: each row
    is the bytes of one frame or one message as the link hands it out.
*/

#include "ControlTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    /** A reply as the link hands it out: the payload, then the zero bytes that
        the count covers. */
    Bytes handedOut (const Bytes& payload)
    {
        // A lone code 0x81 becomes 0x81, 0, 0 with a count of 3, the smallest count a real reply
        // has.
        return payload + Bytes ((size_t) controlmsg::bytesAfterPayload, 0);
    }

    /** Data bytes 1, 2, 3 ... count. */
    Bytes counting (int count)
    {
        Bytes data;

        for (int i = 1; i <= count; ++i)
            data.push_back ((juce::uint8) i);

        return data;
    }
}

TEST (ControlMessages, FramesCarryTheirLengthCodeAndData)
{
    struct Case
    {
        const char* name;
        controlmsg::Frame frame;
        // Empty where makeFrame must refuse the data instead of cutting it short.
        Bytes expected;
    };

    // The length byte counts the whole frame: 5 without data, 7 with two data bytes, 31 with the
    // full 26. Data equal to framing bytes goes out unchanged, since the length and not the first
    // 0x55 tells where the frame ends.
    const Case cases[] = {
        { "no data",               controlmsg::makeFrame (0x01),                     { 0xF0, 0xAA, 0x05, 0x01, 0x55 } },
        { "two data bytes",        controlmsg::makeFrame (0x05, { 0xF6, 0xFF }),      { 0xF0, 0xAA, 0x07, 0x05, 0xF6, 0xFF, 0x55 } },
        { "framing bytes as data", controlmsg::makeFrame (0x03, { 0xF0, 0xAA, 0x55 }), { 0xF0, 0xAA, 0x08, 0x03, 0xF0, 0xAA, 0x55, 0x55 } },
        { "the longest frame",     controlmsg::makeFrame (0x09, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26 }),
          Bytes { 0xF0, 0xAA, 31, 0x09 } + counting (controlmsg::maxDataSize) + Bytes { 0x55 } },
        { "a byte too many",       controlmsg::makeFrame (0x09, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27 }),
          {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.frame, c.expected) << c.name;
}

TEST (ControlMessages, VersionText)
{
    struct Case
    {
        const char* name;
        Bytes message;
        // Given apart from the message's size, so that a row can claim a count that does not fit
        // its bytes.
        int count;
        // No value means that the message is not a version reply at all; an empty string is a
        // version reply without text.
        std::optional<juce::String> text;
    };

    // The text may use only count - 2 bytes, code included. For "not beyond the payload" that is 5
    // - 2 = 3, the code and "ab", as 'c' and 'd' stand where the zero bytes belong. The last row
    // really has 40 bytes starting with the right code, so only its count of 32 can be the reason
    // for refusing it.
    const Case cases[] = {
        { "a version",                 handedOut ({ 0x81, 'v', '1', '.', '0', '0' }), 8, juce::String ("v1.00") },
        { "ends at the first zero",    handedOut ({ 0x81, 'v', '2', 0, 'x' }),       7, juce::String ("v2") },
        { "no text",                   handedOut ({ 0x81 }),                          3, juce::String() },
        { "not beyond the payload",    { 0x81, 'a', 'b', 'c', 'd' },                  5, juce::String ("ab") },
        { "another code",              handedOut ({ 0x82, 'v' }),                     4, std::nullopt },
        { "count 0",                   handedOut ({ 0x81, 'v' }),                     0, std::nullopt },
        { "count beyond a message",    Bytes (40, 0x81),                              32, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto reply = controlmsg::decodeVersion (c.message.data(), c.count);
        // Stops the test on a mismatch, so that *c.text below is read only when the row has a
        // text.
        ASSERT_EQ (reply.has_value(), c.text.has_value()) << c.name;

        if (reply)
        {
            EXPECT_EQ (reply->text, *c.text) << c.name;
        }
    }
}

TEST (ControlMessages, SystemInformation)
{
    struct Case
    {
        const char* name;
        Bytes payload;
        bool decoded;
        int voices, tracks;
    };

    // The track count is two bytes, low byte first: 0x10, 0x02 is 0x0210 = 528. Without the high
    // byte the reply must be refused by its count, because the zero that follows the payload would
    // otherwise pass for it and give 16 tracks.
    const Case cases[] = {
        { "14 voices, 528 tracks",     { 0x82, 0x0E, 0x10, 0x02 },       true,  14, 528 },
        { "unsigned values",           { 0x82, 0xFF, 0xFF, 0xFF },       true,  255, 65535 },
        { "further bytes ignored",     { 0x82, 0x01, 0x02, 0x00, 0x77 }, true,  1, 2 },
        { "no track count's high byte", { 0x82, 0x0E, 0x10 },            false, 0, 0 },
        { "no data",                   { 0x82 },                         false, 0, 0 },
        { "another code",              { 0x83, 0x0E, 0x10, 0x02 },       false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto message = handedOut (c.payload);
        const auto reply = controlmsg::decodeSystemInfo (message.data(), (int) message.size());
        ASSERT_EQ (reply.has_value(), c.decoded) << c.name;

        if (reply)
        {
            EXPECT_EQ (reply->voices, c.voices) << c.name;
            EXPECT_EQ (reply->tracks, c.tracks) << c.name;
        }
    }
}

TEST (ControlMessages, PlayingVoicesFollowTheStatusReplysLength)
{
    // n is the count the link hands out: 3 for the code alone.
    const std::pair<int, int> cases[] = { { 3, 0 }, { 4, 0 }, { 5, 1 }, { 6, 1 }, { 9, 3 }, { 29, 13 }, { 31, 14 },
                                          { 2, 0 }, { 1, 0 } };

    for (const auto& [n, playing] : cases)
    {
        // The count alone sets the number of voices: (n - 3) / 2 rounded down, so 9 gives 3 and 6
        // gives 1. The filler is not zero, so a decoder that looked for a terminator would
        // miscount. Counts of 1 and 2 are still accepted, with no voices.
        Bytes message ((size_t) n, 0x5a);
        message[0] = 0x83;
        const auto reply = controlmsg::decodeStatus (message.data(), n);
        ASSERT_TRUE (reply.has_value()) << "n = " << n;
        EXPECT_EQ (reply->playingVoices, playing) << "n = " << n;
    }

    // Each entry is the track its voice plays, the low byte first; an odd last byte is none.
    const Bytes playing { 0x83, 12, 0, 0x2c, 0x01, 0xe7, 0x03, 0x07, 0, 0 };
    // Ten bytes less the two trailing zeros and the code leave seven: 12, 0x012c = 300, 0x03e7 =
    // 999, and a single 0x07 that makes no pair.
    const auto reply = controlmsg::decodeStatus (playing.data(), (int) playing.size());
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->tracks, (std::vector<int> { 12, 300, 999 }));

    // A valid status reply, so the refusals below come from the count or the null pointer and not
    // from the code.
    const Bytes status { 0x83, 0, 0, 0, 0 };
    EXPECT_FALSE (controlmsg::decodeStatus (status.data(), 0).has_value());
    // The array is only five bytes long, so the count has to be refused before any byte past them
    // is read.
    EXPECT_FALSE (controlmsg::decodeStatus (status.data(), controlmsg::maxMessageCount + 1).has_value());
    EXPECT_FALSE (controlmsg::decodeStatus (nullptr, 5).has_value());
}

TEST (ControlMessages, ARepliedFrameIsHandedOutWithTheCountTheDecodersTake)
{
    // Through the real receiver: the frame's length and the count agree.
    FrameReceiver receiver;
    receiver.reset();

    const auto frame = controlmsg::makeFrame (0x82, { 0x0E, 0x10, 0x02 });
    bool complete = false;

    for (auto b : frame)
        complete = receiver.feed (b);

    // Holds what feed returned for the last byte, so the message must be complete exactly when the
    // closing 0x55 goes in.
    ASSERT_TRUE (complete);

    controlmsg::Message message;
    message.count = receiver.getMessage (message.bytes);
    // The frame has 8 bytes. Its two start bytes, length and end byte drop out and two zero bytes
    // are added: 8 - 4 + 2 = 6.
    EXPECT_EQ (message.count, controlmsg::messageCountFor ((int) frame.size()));

    const auto reply = controlmsg::decodeSystemInfo (message.bytes, message.count);
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->voices, 14);
    EXPECT_EQ (reply->tracks, 528);
}
