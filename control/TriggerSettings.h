/*
    The settings of one of the board's 16 trigger inputs, and the code tables of
    its three coded fields with the texts the windows show for each code.
*/

#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The settings of one trigger input, without its trigger number.

    The trigger number (1 to 16) travels beside the record: as the first field of
    an init file's trigger line, and as the trigger index (number minus 1) in the
    trigger settings control message. A record lives on its user's stack for the
    length of one call.
*/
struct TRIGGER_SETTINGS
{
    juce::int32 interfaceType = 0;  // hardware interface code, triggercodes::InterfaceType
    bool invert = false;            // the input is inverted
    juce::int32 triggerType = 0;    // triggercodes::TriggerType
    bool retrigger = false;         // re-triggers are allowed
    bool polyphonic = false;        // polyphonic play
    juce::int32 function = 0;       // triggercodes::Function, 1 to 9
    juce::int32 volume = 0;         // trigger volume in dB, -20 to 10
    juce::int32 lowTrack = 0;       // first track of the range, 1 to 999; 0 when not set
    juce::int32 highTrack = 0;      // last track of the range, 1 to 999; 0 when not set
};

//==============================================================================
/** The codes of the record's coded fields. Codes start at 1 and are the item ids
    of the combo boxes that offer them: fill a combo with
    `combo.addItemList (triggercodes::getFunctionTexts(), 1)` and the item id
    chosen is the code to store.
*/
namespace triggercodes
{
    enum InterfaceType
    {
        INTERFACE_CONTACT_CLOSURE = 1,
        INTERFACE_ACTIVE = 2
    };

    enum TriggerType
    {
        TRIGGER_EDGE = 1,
        TRIGGER_LEVEL = 2
    };

    enum Function
    {
        FUNCTION_NORMAL = 1,
        FUNCTION_NEXT = 2,
        FUNCTION_PREVIOUS = 3,
        FUNCTION_RANDOM = 4,
        FUNCTION_PAUSE = 5,
        FUNCTION_RESUME = 6,
        FUNCTION_STOP = 7,
        FUNCTION_VOLUME_UP = 8,
        FUNCTION_VOLUME_DN = 9
    };

    //==============================================================================
    /** The texts shown for each code; the text at index i belongs to code i + 1. */
    inline constexpr const char* interfaceTypeTexts[] = { "Contact Closure", "Active (3.3V / 5V)" };
    inline constexpr const char* triggerTypeTexts[]   = { "Edge", "Level" };
    inline constexpr const char* functionTexts[]      = { "Normal", "Next", "Previous", "Random", "Pause",
                                                          "Resume", "Stop", "Volume Up", "Volume Dn" };

    inline constexpr int numInterfaceTypes = (int) (sizeof (interfaceTypeTexts) / sizeof (interfaceTypeTexts[0]));
    inline constexpr int numTriggerTypes   = (int) (sizeof (triggerTypeTexts) / sizeof (triggerTypeTexts[0]));
    inline constexpr int numFunctions      = (int) (sizeof (functionTexts) / sizeof (functionTexts[0]));

    inline juce::StringArray getInterfaceTypeTexts()    { return juce::StringArray (interfaceTypeTexts, numInterfaceTypes); }
    inline juce::StringArray getTriggerTypeTexts()      { return juce::StringArray (triggerTypeTexts, numTriggerTypes); }
    inline juce::StringArray getFunctionTexts()         { return juce::StringArray (functionTexts, numFunctions); }

    /** The settings a trigger starts from, and the trigger panel shows until
        they are changed: a contact closure, not inverted, edge triggered, with
        re-triggers, polyphonic, the Normal function at 0 dB, no track range. */
    inline TRIGGER_SETTINGS defaultSettings()
    {
        TRIGGER_SETTINGS s;
        s.interfaceType = INTERFACE_CONTACT_CLOSURE;
        s.invert = false;
        s.triggerType = TRIGGER_EDGE;
        s.retrigger = true;
        s.polyphonic = true;
        s.function = FUNCTION_NORMAL;
        s.volume = 0;
        return s;
    }

    /** True for the functions that play from a track range (lowTrack to highTrack):
        Next, Previous, Random, Pause, Resume and Stop. */
    inline constexpr bool isRangeFunction (int functionCode)
    {
        return functionCode >= FUNCTION_NEXT && functionCode <= FUNCTION_STOP;
    }
}
