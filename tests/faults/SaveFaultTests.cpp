/*
    InitFileMaker saving when the file system says no: a folder that is mounted
    read-only, a disk that is full, and a folder standing where the file should
    go. In each case the file that was there before must be left as it was, no
    half-written file may be left behind, and the window must say
    "  >Init file could not be saved!".

    Tests run as root, where permissions do not stop writes, so the faults are
    made with mounts. The message thread (this program's main thread) moves into
    a mount namespace of its own first, so nothing is mounted for anyone else;
    where that is not allowed the tests skip.
*/

#include "initmaker/MainComponent.h"
#include "support/Controls.h"
#include "support/FakePortList.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace initmaker;

namespace
{
    const char* const failureLine = "  >Init file could not be saved!";
    const char* const oldContent = "#BAUD 9600\r\nthe old file\r\n";

    /** Moves the calling thread into a private mount namespace, once. Mounts made
        afterwards on this thread are seen by nobody else. */
    bool enterPrivateMountNamespace (juce::String& why)
    {
        static const juce::String failure = []() -> juce::String
        {
            if (::unshare (CLONE_NEWNS) != 0)
                return "unshare: " + juce::String (std::strerror (errno));

            if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return "making / private: " + juce::String (std::strerror (errno));

            return {};
        }();

        why = failure;
        return failure.isEmpty();
    }

    /** A small tmpfs on a fresh folder, unmounted and removed at the end. */
    struct SmallDisk
    {
        explicit SmallDisk (const char* options)
        {
            folder.createDirectory();
            mounted = ::mount ("tavolin-faults", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options) == 0;

            if (! mounted)
                error = std::strerror (errno);
        }

        ~SmallDisk()
        {
            if (mounted)
                ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);

            folder.deleteRecursively();
        }

        /** Makes the whole disk read-only, as a read-only bind mount of a folder is. */
        bool makeReadOnly()
        {
            return ::mount (nullptr, folder.getFullPathName().toRawUTF8(), nullptr,
                            MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        }

        /** Fills the disk until not one byte more fits. */
        bool fill()
        {
            const auto path = folder.getChildFile ("filler").getFullPathName();
            const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

            if (fd == -1)
                return false;

            const std::vector<char> block (4096, 'x');

            for (size_t size = block.size(); size > 0; size /= 2)
                while (::write (fd, block.data(), size) == (ssize_t) size) {}

            const bool full = ::write (fd, block.data(), 1) == -1 && errno == ENOSPC;
            ::close (fd);
            return full;
        }

        juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("tavolin-faults-", "", false) };
        bool mounted = false;
        juce::String error;
    };

    juce::String fileText (const juce::File& f)
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        return bytes.toString();
    }

    class SavingUnderFaults : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            juce::String why;

            if (! enterPrivateMountNamespace (why))
                GTEST_SKIP() << "no private mount namespace here (" << why << ")";

            component = std::make_unique<MainComponent> (FakePortList().lister(), juce::File());
        }

        void TearDown() override
        {
            component = nullptr;
        }

        juce::String logLine()
        {
            return testui::logText (*component);
        }

        std::unique_ptr<MainComponent> component;
    };
}

//==============================================================================
TEST_F (SavingUnderFaults, TheOldFileSurvivesAndTheFailureIsShown)
{
    enum class Fault { readOnlyFolder, diskFull, directoryAtTarget };

    struct Case { const char* name; Fault fault; };

    const Case cases[] =
    {
        { "read-only folder",    Fault::readOnlyFolder },
        { "disk full",           Fault::diskFull },
        { "directory at target", Fault::directoryAtTarget },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        SmallDisk disk ("size=64k,mode=0755");
        ASSERT_TRUE (disk.mounted) << disk.error;

        auto target = disk.folder.getChildFile ("tavolini.ini");

        if (c.fault == Fault::directoryAtTarget)
        {
            ASSERT_TRUE (target.createDirectory());
            ASSERT_TRUE (target.getChildFile ("kept.txt").replaceWithText (oldContent));
        }
        else
        {
            ASSERT_TRUE (target.replaceWithText (oldContent, false, false, nullptr));
        }

        if (c.fault == Fault::readOnlyFolder)
        {
            ASSERT_TRUE (disk.makeReadOnly()) << std::strerror (errno);
        }

        if (c.fault == Fault::diskFull)
        {
            ASSERT_TRUE (disk.fill());
        }

        testui::find<juce::Label> (*component, "log").setText ("", juce::dontSendNotification);

        EXPECT_FALSE (component->save (target));
        EXPECT_EQ (logLine(), failureLine);

        if (c.fault == Fault::directoryAtTarget)
        {
            EXPECT_TRUE (target.isDirectory());
            EXPECT_EQ (fileText (target.getChildFile ("kept.txt")), oldContent);
        }
        else
        {
            EXPECT_EQ (fileText (target), oldContent);
        }

        // Nothing half written is left beside the file.
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (disk.folder, false, "*",
                                                                juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        names.removeString ("filler");
        names.sort (false);
        EXPECT_EQ (names, juce::StringArray ("tavolini.ini"));
    }
}

TEST_F (SavingUnderFaults, OnceTheFaultIsGoneTheSameFileIsSaved)
{
    SmallDisk disk ("size=64k,mode=0755");
    ASSERT_TRUE (disk.mounted) << disk.error;

    auto target = disk.folder.getChildFile ("tavolini.ini");
    ASSERT_TRUE (target.replaceWithText (oldContent, false, false, nullptr));
    ASSERT_TRUE (disk.fill());

    EXPECT_FALSE (component->save (target));
    EXPECT_EQ (logLine(), failureLine);
    EXPECT_EQ (fileText (target), oldContent);

    ASSERT_TRUE (disk.folder.getChildFile ("filler").deleteFile());

    EXPECT_TRUE (component->save (target));
    EXPECT_TRUE (fileText (target).startsWith ("********"));
    EXPECT_TRUE (fileText (target).endsWith ("-->\r\n"));
}

TEST_F (SavingUnderFaults, AFailedSaveKeepsTheChangesSoQuittingStillAsks)
{
    SmallDisk disk ("size=64k,mode=0755");
    ASSERT_TRUE (disk.mounted) << disk.error;

    auto target = disk.folder.getChildFile ("tavolini.ini");
    ASSERT_TRUE (target.replaceWithText (oldContent, false, false, nullptr));
    ASSERT_TRUE (component->openFile (target));

    int quits = 0;
    component->quitProgram = [&quits] { ++quits; };
    testui::find<juce::ToggleButton> (*component, "amp").setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (disk.fill());

    // Save, and Save in the question before quitting: both fail, and the
    // changes, the file and the program are all still there. Save is enabled
    // once the window has heard that the document has a file.
    ASSERT_TRUE (waitUntil ([&] { return testui::find<juce::Button> (*component, "save").isEnabled(); }));
    testui::click (*component, "save");
    EXPECT_TRUE (waitUntil ([&] { return logLine() == failureLine; }));
    EXPECT_EQ (fileText (target), oldContent);
    EXPECT_TRUE (component->getDocument().hasChangedSinceSaved());
    EXPECT_EQ (component->getDocument().getFile(), target);

    EXPECT_FALSE (component->mayQuitNow());
    auto* question = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getName(), "Save changes to tavolini.ini?");

    testui::find<juce::Label> (*component, "log").setText ("", juce::dontSendNotification);
    question->triggerButtonClick ("Save");
    EXPECT_TRUE (waitUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    EXPECT_EQ (logLine(), failureLine);
    EXPECT_EQ (quits, 0);
    EXPECT_EQ (fileText (target), oldContent);
    EXPECT_TRUE (component->getDocument().hasChangedSinceSaved());
}
