/*
    The COM port of the Windows tests that run with a loopback line: its far end,
    a pseudo-terminal on the machine that runs Wine, sends back every byte. The
    port's name comes in TAVOLIN_TEST_COM_PORT; tests that need the port are
    skipped without it.
*/

#pragma once

#include "serial/Serial.h"

#include <gtest/gtest.h>

#include <memory>

inline juce::String testPortName()
{
    return juce::SystemStats::getEnvironmentVariable ("TAVOLIN_TEST_COM_PORT", {});
}

#define REQUIRE_TEST_PORT()                                             \
    if (testPortName().isEmpty())                                       \
        GTEST_SKIP() << "no COM port with a loopback (TAVOLIN_TEST_COM_PORT)"

/** An open port on the loopback line with the board's line setting. */
inline std::unique_ptr<SerialPort> openTestPort()
{
    return std::make_unique<SerialPort> (testPortName(), SerialPortConfig::boardLineSetting());
}
