/*
    The port chooser with the bootloader client: an adapter pulled out while a
    flashing run waits for the erase, whose time-out is 30 s. The chooser sees
    the lost line and closes the port; the run must end at once with the erase's
    failure code.
*/

#include "FaultTestSupport.h"
#include "UnpluggingBootloader.h"
#include "app/PortChooser.h"
#include "bootloader/Downloader.h"
#include "flasher/FlasherTestSupport.h"

#include <gtest/gtest.h>

TEST (ChooserWithDownloader, AnAdapterPulledOutDuringTheEraseEndsTheRunAtOnce)
{
    flashertest::TempHexFile hex (flashertest::hexRecord (0, 0x0010, { 1, 2, 3, 4 }) + "\n:00000001FF\n");
    // Pulled out once it has taken the erase's page list, instead of answering.
    faulttest::UnpluggingBootloader bootloader (faulttest::Step::erasePages, -1);
    FakePortList ports ({ { "usbserial-a", bootloader.getSlavePath() } });

    juce::ComboBox combo;
    app::LogPanel log;
    bootloader::Downloader downloader;
    app::PortChooser chooser (combo, log, downloader, nullptr, ports.lister(), juce::File());
    chooser.fillAndOpenFirst();
    ASSERT_TRUE (downloader.isPortOpen());

    bootloader.start();
    downloader.setFile (hex.file);
    ASSERT_TRUE (downloader.startRun());

    ASSERT_TRUE (waitUntil ([&] { return bootloader.hasUnplugged(); }, 20000));
    const auto pulledAt = juce::Time::getMillisecondCounterHiRes();

    ASSERT_TRUE (waitUntil ([&] { return ! downloader.isRunInProgress(); }, 20000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - pulledAt, 2000.0);
    EXPECT_EQ (downloader.getState(), bootloader::Downloader::EraseFailed);

    // The chooser then finds the port lost at its next look and closes it.
    EXPECT_TRUE (waitUntil ([&] { return ! downloader.isPortOpen(); }, 5000));
    EXPECT_FALSE (downloader.isThreadRunning());
    EXPECT_EQ (log.getText(), "  >COM port lost!");
}
