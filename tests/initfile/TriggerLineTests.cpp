/*
    Trigger lines written, read and recognised, without a window.
*/

#include "initfile/TriggerLine.h"

#include <gtest/gtest.h>

using namespace initfile;

namespace
{
    // Function 1 writes no track range, so a line built from these settings ends in ", ,"; a test
    // that needs a range sets both tracks through withFunction.
    TRIGGER_SETTINGS defaults()
    {
        TRIGGER_SETTINGS s;
        s.interfaceType = 1;
        s.invert = false;
        s.triggerType = 1;
        s.retrigger = true;
        s.polyphonic = true;
        s.function = 1;
        s.volume = 0;
        return s;
    }

    // Starts from defaults() and replaces only the function, its tracks and the volume, so
    // withFunction (2, 1, 16) gives a line that differs from the default one just in "2, 0, 1, 16"
    // at its end.
    TRIGGER_SETTINGS withFunction (int function, int low = 0, int high = 0, int volume = 0)
    {
        auto s = defaults();
        s.function = function;
        s.lowTrack = low;
        s.highTrack = high;
        s.volume = volume;
        return s;
    }

    // Every field but polyphonic differs from defaults(), so a builder that wrote a default in
    // place of the setting would show in the expected line.
    TRIGGER_SETTINGS randomExample()
    {
        TRIGGER_SETTINGS s;
        s.interfaceType = 2;
        s.invert = true;
        s.triggerType = 2;
        s.retrigger = false;
        s.polyphonic = true;
        s.function = 4;
        s.volume = -6;
        s.lowTrack = 20;
        s.highTrack = 35;
        return s;
    }
}

//==============================================================================
TEST (TriggerLine, ReadsIntegersByTheNumberRule)
{
    // Leading blanks and one minus sign are taken, a plus sign is not, and reading stops at the
    // first character that is no digit: "1 2" gives 1. Text without digits gives 0, so a caller
    // can't tell it from a written 0. Too many digits stop at the largest int instead of wrapping
    // round.
    const struct { const char* text; int value; } cases[] = {
        { "12", 12 }, { "  7", 7 }, { "\t-3,", -3 }, { "05,", 5 }, { "", 0 }, { ",", 0 },
        { "+4", 0 }, { "abc", 0 }, { "-", 0 }, { "999x", 999 }, { "1 2", 1 },
        { "99999999999999999999", std::numeric_limits<int>::max() }
    };

    for (auto& c : cases)
        EXPECT_EQ (readInteger (c.text), c.value) << "text \"" << c.text << "\"";
}

TEST (TriggerLine, WritesLinesForSettings)
{
    // The trigger number is padded to two digits and flags are written as 1 or 0. Functions 2, 4,
    // 5 and 7 write their tracks here; 1, 8 and 9 write a lone comma in their place, even when
    // tracks are set. The volumes -20 and 10 are the ends of the range.
    const struct { int number; TRIGGER_SETTINGS settings; const char* line; } cases[] = {
        { 1,  defaults(),                   "#TRIG 01, 1, 0, 1, 1, 1, 1, 0, ,\r\n" },
        { 2,  withFunction (2, 1, 16),      "#TRIG 02, 1, 0, 1, 1, 1, 2, 0, 1, 16\r\n" },
        { 12, randomExample(),              "#TRIG 12, 2, 1, 2, 0, 1, 4, -6, 20, 35\r\n" },
        { 10, defaults(),                   "#TRIG 10, 1, 0, 1, 1, 1, 1, 0, ,\r\n" },
        { 16, withFunction (1, 0, 0, -20),  "#TRIG 16, 1, 0, 1, 1, 1, 1, -20, ,\r\n" },
        { 9,  withFunction (8, 0, 0, 10),   "#TRIG 09, 1, 0, 1, 1, 1, 8, 10, ,\r\n" },
        { 3,  withFunction (9, 4, 7),       "#TRIG 03, 1, 0, 1, 1, 1, 9, 0, ,\r\n" },     // no range for Volume Dn
        { 4,  withFunction (7, 5, 5),       "#TRIG 04, 1, 0, 1, 1, 1, 7, 0, 5, 5\r\n" },
        { 5,  withFunction (5, 999, 999),   "#TRIG 05, 1, 0, 1, 1, 1, 5, 0, 999, 999\r\n" },
    };

    for (auto& c : cases)
    {
        const auto line = TriggerLine::build (c.number, c.settings);
        EXPECT_EQ (line, juce::String (c.line));
        // The difference of the two lengths is the number of commas. It is nine with a range or
        // without one, since the lone comma stands in for the one between the tracks; fields are
        // read by position, so the count must not vary.
        EXPECT_EQ (line.removeCharacters ("\r\n").length() - line.removeCharacters ("\r\n,").length(), 9) << c.line;
    }
}

TEST (TriggerLine, RangeErrorsGiveNoLine)
{
    // These functions all take a range, which must run from 1 to 999 with High not below Low;
    // equal tracks are fine, as 5 to 5 is above. A range that breaks this gives an empty string,
    // not a line with the range left out.
    const struct { int function, low, high; } cases[] = {
        { 2, 0, 0 },        // empty Low field
        { 3, 0, 16 },       // Low of "000"
        { 4, 5, 4 },        // High below Low
        { 5, 1000, 1000 },
        { 7, -1, 5 },
    };

    for (auto& c : cases)
        EXPECT_TRUE (TriggerLine::build (1, withFunction (c.function, c.low, c.high)).isEmpty())
            << c.function << " " << c.low << " " << c.high;
}

//==============================================================================
TEST (TriggerLine, ReadsWrittenLinesBack)
{
    const auto fields = TriggerLine::parse ("#TRIG 03, 2, 1, 2, 0, 0, 5, -3, 7, 9\r\n");
    // ASSERT rather than EXPECT, because the lines below dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE (fields.has_value());
    EXPECT_EQ (fields->triggerNumber, 3);
    EXPECT_EQ (fields->interfaceType, 2);
    EXPECT_EQ (fields->invert, true);
    EXPECT_EQ (fields->triggerType, 2);
    EXPECT_EQ (fields->retrigger, false);
    EXPECT_EQ (fields->polyphonic, false);
    EXPECT_EQ (fields->function, 5);
    EXPECT_EQ (fields->volume, -3);
    EXPECT_EQ (fields->lowText, juce::String ("7"));
    EXPECT_EQ (fields->highText, juce::String ("9"));

    // Without a range the lone comma and the empty token read as 0: the fields are emptied.
    const auto normal = TriggerLine::parse ("#TRIG 01, 1, 0, 1, 1, 1, 1, 0, ,\r\n");
    ASSERT_TRUE (normal.has_value());
    // Empty text is a value here, not a missing one: nullopt would compare unequal to it. A line
    // too short to reach the track fields leaves them unset instead.
    EXPECT_EQ (normal->lowText, juce::String());
    EXPECT_EQ (normal->highText, juce::String());
}

TEST (TriggerLine, ReadsFieldsByPosition)
{
    // A doubled space after the first comma shifts every value one field later.
    const auto shifted = TriggerLine::parse ("#TRIG 04,  2, 1, 2, 0, 1, 4, -6, 20, 35\r\n");
    // Each single blank ends a token, so the second blank makes an empty token where the interface
    // code belongs. The last value, 35, is pushed past the High field and is not read at all.
    ASSERT_TRUE (shifted.has_value());
    EXPECT_EQ (shifted->triggerNumber, 4);
    EXPECT_EQ (shifted->interfaceType, std::nullopt);      // empty token reads 0: ignored
    EXPECT_EQ (shifted->invert, true);                     // the interface code 2
    EXPECT_EQ (shifted->triggerType, 1);                   // the invert flag 1
    EXPECT_EQ (shifted->retrigger, true);                  // the type 2
    EXPECT_EQ (shifted->polyphonic, false);                // the re-trigger flag 0
    EXPECT_EQ (shifted->function, 1);                      // the polyphonic flag 1
    EXPECT_EQ (shifted->volume, 4);                        // the function 4
    EXPECT_EQ (shifted->lowText, juce::String());          // -6
    EXPECT_EQ (shifted->highText, juce::String ("20"));

    // Only the keyword and the number: nothing else is set.
    const auto bare = TriggerLine::parse ("#TRIG 5");
    ASSERT_TRUE (bare.has_value());
    EXPECT_EQ (bare->triggerNumber, 5);
    // Each optional is tested for presence, not for its value, so an invert flag read as false
    // would fail this too.
    EXPECT_FALSE (bare->interfaceType || bare->invert || bare->triggerType || bare->retrigger
                   || bare->polyphonic || bare->function || bare->volume || bare->lowText || bare->highText);

    // Out-of-range values are dropped one by one.
    const auto outOfRange = TriggerLine::parse ("#TRIG 06, 3, 0, 0, 1, 1, 12, 11, 1000, 0\r\n");
    // A bad value doesn't refuse the line: the trigger number 6 still comes back. Codes and volume
    // outside their range stay unset, such as 11 where 10 is the highest volume, while the tracks
    // 1000 and 0 become empty text.
    ASSERT_TRUE (outOfRange.has_value());
    EXPECT_EQ (outOfRange->interfaceType, std::nullopt);
    EXPECT_EQ (outOfRange->triggerType, std::nullopt);
    EXPECT_EQ (outOfRange->function, std::nullopt);
    EXPECT_EQ (outOfRange->volume, std::nullopt);
    EXPECT_EQ (outOfRange->lowText, juce::String());
    EXPECT_EQ (outOfRange->highText, juce::String());
}

TEST (TriggerLine, RefusesLinesThatAreNotTriggerLines)
{
    // The keyword is matched by case and needs a blank after it, and a number from 1 to 16 must
    // follow; "#TRIG " and "#TRIG #" have no digits to read.
    for (auto* line : { "#TRIG05, 1, 0, 1, 1, 1, 1, 0, ,\r\n", "#TRIG 17, 1, 0, 1, 1, 1, 1, 0, ,\r\n",
                        "#TRIG -1, 1\r\n", "#trig 05, 1\r\n", "#BAUD 9600\r\n", "#TRIG ", "#TRIG #", "" })
        EXPECT_FALSE (TriggerLine::parse (line).has_value()) << line;
}

TEST (TriggerLine, FindsTriggerNumbers)
{
    // Gives -1 both for other lines and for numbers outside 1 to 16, so a result above 0 is enough
    // to know a trigger line. The number may end the line, as in "#TRIG 3".
    const struct { const char* line; int number; } cases[] = {
        { "#TRIG 07, 1, 0, 1, 1, 1, 1, 0, ,\r\n", 7 },
        { "#TRIG 16, 1, 0, 1, 1, 1, 2, 0, 1, 16\r\n", 16 },
        { "#TRIG 20, 1, 0, 1, 1, 1, 1, 0, ,\r\n", -1 },
        { "#TRIG 00, 1\r\n", -1 },
        { "#TRIG 3", 3 },
        { "#BAUD 9600\r\n", -1 },
        { "#TRIG05, 1\r\n", -1 },
        { "********", -1 },
    };

    for (auto& c : cases)
        EXPECT_EQ (TriggerLine::getTriggerNum (c.line), c.number) << c.line;
}

TEST (TriggerLine, ReadsLinesOfAMegabyte)
{
    // A file of up to 1 MB opens, and its one line may be all of it: read in
    // one pass, not a pass for each character of it.
    const auto megabyte = [] (const juce::String& piece) { return juce::String::repeatedString (piece, 1000000 / piece.length()); };

    // The million nines read as the largest int, which is above 999 and so out of range. In the
    // second line the token "03,1" gives 3, as reading stops at the comma, and the doubled blanks
    // make empty tokens that don't count as out of range. The run of T before the 4 is passed
    // over, and the x token reads as 0.
    const struct { const char* name; juce::String line; int number; bool outOfRange; } cases[] = {
        { "a long track number", "#TRIG 02, 1, 0, 1, 1, 1, 2, 0, 1, " + megabyte ("9"), 2, true },
        { "blanks in a row", "#TRIG 03," + megabyte ("1  "), 3, false },
        { "keyword characters in a row", "#TRIG " + megabyte ("T") + "4, 1, 0, 1, 1, 1, 1, 0, ,", 4, false },
        { "a long last token", "#TRIG 05, 1, 0, 1, 1, 1, 1, 0, , " + megabyte ("x"), 5, false },
    };

    for (auto& c : cases)
    {
        const auto fields = TriggerLine::parse (c.line);
        ASSERT_TRUE (fields.has_value()) << c.name;
        EXPECT_EQ (fields->triggerNumber, c.number) << c.name;
        EXPECT_EQ (TriggerLine::getTriggerNum (c.line), c.number) << c.name;
        EXPECT_EQ (TriggerLine::hasValueOutOfRange (c.line), c.outOfRange) << c.name;
        // A trigger number can be read from each line, yet none has the form that build writes, so
        // being readable must not be taken for reading as written.
        EXPECT_FALSE (TriggerLine::readsAsWritten (c.line)) << c.name;
    }
}
