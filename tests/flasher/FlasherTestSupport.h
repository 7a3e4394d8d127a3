/*
    What the flasher tests share: Intel HEX text written the way a toolchain's
    objcopy writes it, temporary files, the bytes the bootloader commands put on
    the line, short time-outs, a run driven to its end, and the one way tests
    reach the flasher window's controls.
*/

#pragma once

#include "app/Controls.h"
#include "app/LogPanel.h"
#include "bootloader/Downloader.h"
#include "support/BootloaderSimulator.h"
#include "support/Controls.h"
#include "support/FakePortList.h"
#include "support/TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <mutex>
#include <random>

namespace flashertest
{

/** One Intel HEX record with a correct checksum, in upper case. */
inline juce::String hexRecord (int type, int address, const std::vector<uint8_t>& data)
{
    int sum = (int) data.size() + ((address >> 8) & 0xff) + (address & 0xff) + type;
    juce::String line = ":" + juce::String::toHexString ((int) data.size()).paddedLeft ('0', 2)
                            + juce::String::toHexString (address & 0xffff).paddedLeft ('0', 4)
                            + juce::String::toHexString (type).paddedLeft ('0', 2);

    for (auto b : data)
    {
        line += juce::String::toHexString ((int) b).paddedLeft ('0', 2);
        sum += b;
    }

    return (line + juce::String::toHexString ((0x100 - (sum & 0xff)) & 0xff).paddedLeft ('0', 2)).toUpperCase();
}

inline std::vector<uint8_t> randomBytes (size_t count, unsigned seed)
{
    std::mt19937 random (seed);
    std::vector<uint8_t> bytes (count);

    for (auto& b : bytes)
        b = (uint8_t) random();

    return bytes;
}

//==============================================================================
/** Bytes at 32-bit addresses, as a toolchain's linker lays out an image. */
using Memory = std::map<uint32_t, uint8_t>;

inline void place (Memory& memory, uint32_t address, const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        memory[address + (uint32_t) i] = bytes[i];
}

/** How objcopy -O ihex writes a file. */
struct HexStyle
{
    int recordSize = 16;
    juce::String lineEnd = "\r\n";
    bool lowerCase = false;
    bool startRecord = true;        // type 05 with the entry point
};

/** Intel HEX as objcopy writes it: a type 04 record before the first data
    record and wherever the upper 16 address bits change, data records of up to
    recordSize bytes that never cross a 64 KB boundary and break at gaps, a
    type 05 start record, and the type 01 end record. */
inline juce::String objcopyHex (const Memory& memory, HexStyle style = {})
{
    juce::StringArray lines;
    int upper = -1;
    auto it = memory.begin();

    while (it != memory.end())
    {
        const auto start = it->first;
        std::vector<uint8_t> data;

        while (it != memory.end() && it->first == start + data.size() && (int) data.size() < style.recordSize
               && (it->first >> 16) == (start >> 16))
        {
            data.push_back (it->second);
            ++it;
        }

        if ((int) (start >> 16) != upper)
        {
            upper = (int) (start >> 16);
            lines.add (hexRecord (4, 0, { (uint8_t) (upper >> 8), (uint8_t) upper }));
        }

        lines.add (hexRecord (0, (int) (start & 0xffff), data));
    }

    if (style.startRecord && ! memory.empty())
    {
        const auto entry = memory.begin()->first | 1u;
        lines.add (hexRecord (5, 0, { (uint8_t) (entry >> 24), (uint8_t) (entry >> 16), (uint8_t) (entry >> 8), (uint8_t) entry }));
    }

    lines.add (":00000001FF");
    const auto text = lines.joinIntoString (style.lineEnd) + style.lineEnd;
    return style.lowerCase ? text.toLowerCase() : text;
}

//==============================================================================
/** The line bytes of the bootloader's sync, Get and erase of pages 0 to 3. */
inline std::vector<uint8_t> connectAndEraseBytes()
{
    return { 0x7f, 0x00, 0xff, 0x44, 0xbb, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x03 };
}

inline std::vector<uint8_t> addressFrame (uint32_t address)
{
    const auto a = std::vector<uint8_t> { (uint8_t) (address >> 24), (uint8_t) (address >> 16), (uint8_t) (address >> 8), (uint8_t) address };
    return { a[0], a[1], a[2], a[3], (uint8_t) (a[0] ^ a[1] ^ a[2] ^ a[3]) };
}

/** The line bytes of one Write Memory of data to address. */
inline std::vector<uint8_t> writeBytes (uint32_t address, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes { 0x31, 0xce };
    const auto frame = addressFrame (address);
    bytes.insert (bytes.end(), frame.begin(), frame.end());
    bytes.push_back ((uint8_t) (data.size() - 1));
    uint8_t checksum = (uint8_t) (data.size() - 1);

    for (auto b : data)
    {
        bytes.push_back (b);
        checksum ^= b;
    }

    bytes.push_back (checksum);
    return bytes;
}

/** The line bytes of one Read Memory of count bytes from address. */
inline std::vector<uint8_t> readBytes (uint32_t address, size_t count)
{
    std::vector<uint8_t> bytes { 0x11, 0xee };
    const auto frame = addressFrame (address);
    bytes.insert (bytes.end(), frame.begin(), frame.end());
    bytes.push_back ((uint8_t) (count - 1));
    bytes.push_back ((uint8_t) ~(count - 1));
    return bytes;
}

inline std::vector<uint8_t> concat (std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;

    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());

    return all;
}

//==============================================================================
/** Time-outs for tests. A simulated board answers within microseconds, so
    these run out only where nothing answers; they are still long enough that a
    loaded machine never makes an answer late. Tests count attempts and bytes
    instead of measuring waits. */
inline bootloader::Downloader::Timing shortTiming()
{
    bootloader::Downloader::Timing t;
    t.syncWaitMs = 2000;
    t.getWaitMs = 2000;
    t.commandAckMs = 2000;
    t.dataAckMs = 2000;
    t.eraseAckMs = 3000;
    t.readDataMs = 2000;
    return t;
}

/** For a board that never answers: all 51 synchronisation attempts, each short.
    (With a board that answers, a short wait could see a late answer taken for
    the next attempt's.) */
inline bootloader::Downloader::Timing silentBoardTiming()
{
    auto t = shortTiming();
    t.syncWaitMs = 20;
    return t;
}

//==============================================================================
/** A temporary file that is deleted at the end of the test. */
struct TempHexFile
{
    explicit TempHexFile (const juce::String& text)
    {
        file.replaceWithText (text, false, false, nullptr);
    }

    juce::TemporaryFile temp { ".hex" };
    juce::File file { temp.getFile() };
};

//==============================================================================
/** A Downloader with short time-outs on a simulator's port, with the state
    codes of its runs recorded. */
struct Rig
{
    explicit Rig (BootloaderSimulator::Options options = {}, bootloader::Downloader::Timing timing = shortTiming())
        : simulator (options)
    {
        downloader.setTiming (timing);
        downloader.stateObserver = [this] (int code)
        {
            const std::lock_guard<std::mutex> sl (lock);
            states.push_back (code);
        };
    }

    ~Rig()
    {
        downloader.closePort();
    }

    bool open()     { return downloader.openPort (simulator.getSlavePath()); }

    /** Runs once with the given file and returns the final code (-1 if none came).
        The bound only stops a run that hangs: under Wine, whose COM port takes
        each byte read back through its server, 20 KB take more than 30 s. */
    int runWith (const juce::File& file, int timeoutMs = 120000)
    {
        downloader.setFile (file);
        clearStates();
        downloader.takeReports();

        if (! downloader.startRun())
            return -1;

        waitUntil ([this] { return ! downloader.isRunInProgress(); }, timeoutMs);
        return bootloader::Downloader::isFinalState (downloader.getState()) ? downloader.getState() : -1;
    }

    std::vector<int> getStates()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return states;
    }

    void clearStates()
    {
        const std::lock_guard<std::mutex> sl (lock);
        states.clear();
    }

    BootloaderSimulator simulator;
    bootloader::Downloader downloader;
    std::mutex lock;
    std::vector<int> states;
};

//==============================================================================
/** The flasher window's controls, found among its children by component ID. */
struct WindowProbe
{
    explicit WindowProbe (juce::Component& windowToSearch) : window (windowToSearch) {}

    template <typename ControlType>
    ControlType& find (const juce::String& componentID) const
    {
        return testui::find<ControlType> (window, componentID);
    }

    juce::Label& portCaption() const           { return find<juce::Label> ("portCaption"); }
    juce::TextButton& quitButton() const       { return find<juce::TextButton> ("quit"); }
    juce::ComboBox& portCombo() const          { return find<juce::ComboBox> ("portCombo"); }
    juce::TextEditor& fileNameBox() const      { return find<juce::TextEditor> ("fileName"); }
    juce::TextButton& browseButton() const     { return find<juce::TextButton> ("browse"); }
    app::LogPanel& logPanel() const            { return find<app::LogPanel> ("log"); }
    juce::TextButton& programButton() const    { return find<juce::TextButton> ("program"); }
    juce::TextButton& helpButton() const       { return find<juce::TextButton> ("help"); }
    juce::HyperlinkButton& firmwareLink() const { return find<juce::HyperlinkButton> ("firmwareLink"); }
    app::ProgressBar& progressBar() const      { return find<app::ProgressBar> ("progressBar"); }
    juce::Label& reasonLabel() const           { return find<juce::Label> ("reason"); }

    juce::String log() const                   { return logPanel().getText(); }

    /** The outcome the bar shows at the end of a run (also its tooltip). */
    juce::String barOutcome() const            { return progressBar().getTooltip(); }

    /** True while the bar looks at the clock: JUCE's own polling (its timer, a
        private base of it) or the bar's climb to a value given. */
    bool barPolls() const
    {
        auto& bar = progressBar();
        return ((juce::Timer*) static_cast<juce::ProgressBar*> (&bar))->isTimerRunning() || bar.isClimbing();
    }

    /** The text the bar draws on itself, as its look is asked to draw it. */
    juce::String barText() const
    {
        struct Reader : public juce::LookAndFeel_V4
        {
            void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int, int, double, const juce::String& text) override
            {
                drawn = text;
            }

            juce::String drawn;
        };

        Reader reader;
        auto& bar = progressBar();
        bar.setLookAndFeel (&reader);
        juce::Image image (juce::Image::ARGB, juce::jmax (1, bar.getWidth()), juce::jmax (1, bar.getHeight()), true);
        juce::Graphics g (image);
        bar.paintEntireComponent (g, false);
        bar.setLookAndFeel (nullptr);
        return reader.drawn;
    }

    /** Clicks a control at once, as the toolkit does on the message thread
        when the button is released; a disabled or hidden button fails the
        test, as in testui::click. */
    void click (juce::Button& button) const
    {
        testui::requireClickable (window, button);

        if (auto* listener = dynamic_cast<juce::Button::Listener*> (&window))
            listener->buttonClicked (&button);
    }

    juce::Component& window;
};

} // namespace flashertest
