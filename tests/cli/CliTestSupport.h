/*
    What the tavolinctl tests share: a command line run in-process with its two
    output streams caught, on a port list and a settings folder of the test's
    own, and the built program run as a child process.
*/

#pragma once

#include "cli/Tavolinctl.h"

#include <juce_core/juce_core.h>

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace clitest
{

/** A stream buffer that keeps what is written to it; threads may write at once. */
class Catcher : public std::streambuf
{
public:
    std::string text()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return caught;
    }

protected:
    int_type overflow (int_type c) override
    {
        if (c != traits_type::eof())
        {
            const std::lock_guard<std::mutex> sl (lock);
            caught.push_back ((char) c);
        }

        return c;
    }

    std::streamsize xsputn (const char* s, std::streamsize count) override
    {
        const std::lock_guard<std::mutex> sl (lock);
        caught.append (s, (size_t) count);
        return count;
    }

private:
    std::mutex lock;
    std::string caught;
};

/** What one command line printed, and how it ended. */
struct Outcome
{
    int exitCode = -1;
    juce::String out, err;

    juce::var json() const      { return juce::JSON::parse (out); }
};

//==============================================================================
/** tavolinctl in-process, on ports and a settings folder that the test sets. */
class Cli
{
public:
    using Ports = std::vector<std::pair<juce::String, juce::String>>;   // (base name, device path)

    Cli()
    {
        settings.createDirectory();
        environment.settingsFolder = settings;
        environment.listPorts = [this]
        {
            const std::lock_guard<std::mutex> sl (portsLock);
            juce::StringPairArray list (true);

            for (const auto& port : ports)
                list.set (port.first, port.second);

            return list;
        };
    }

    ~Cli()
    {
        settings.deleteRecursively();
    }

    void setPorts (Ports newPorts)
    {
        const std::lock_guard<std::mutex> sl (portsLock);
        ports = std::move (newPorts);
    }

    /** Runs "tavolinctl WORDS..." and returns what it printed. */
    Outcome run (const juce::StringArray& words)
    {
        Catcher out, err;
        std::ostream outStream (&out), errStream (&err);
        environment.out = &outStream;
        environment.err = &errStream;

        Outcome outcome;
        outcome.exitCode = cli::run (words, environment);

        environment.out = &std::cout;
        environment.err = &std::cerr;
        outcome.out = juce::String::fromUTF8 (out.text().c_str());
        outcome.err = juce::String::fromUTF8 (err.text().c_str());
        return outcome;
    }

    cli::Environment environment;
    juce::File settings { juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("tavolinctl-settings", {}, false) };

private:
    std::mutex portsLock;
    Ports ports;
};

//==============================================================================
/** The built program as a child process through the shell, with no display and
    the given home folder; shellCommand may redirect its streams ("$0" is the
    program, the arguments $1 and on). The shell's timeout ends it after
    timeoutSeconds. The process's output is what the program wrote to the
    streams the command did not redirect. */
inline bool startProgram (juce::ChildProcess& process, const juce::String& shellCommand, const juce::StringArray& arguments,
                          const juce::File& home, int timeoutSeconds = 60)
{
    juce::StringArray command { "timeout", juce::String (timeoutSeconds),
                                "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home.getFullPathName(),
                                "/bin/sh", "-c", shellCommand, TAVOLINCTL_PROGRAM };
    command.addArray (arguments);
    return process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
}

/** A home folder of a test's own, removed at the end. */
struct TemporaryHome
{
    TemporaryHome()     { folder.createDirectory(); }
    ~TemporaryHome()    { folder.deleteRecursively(); }

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("tavolinctl-home", {}, false) };
};

/** Runs the built program as startProgram() does and waits for its end. Returns
    its exit code (the shell's 124 when it was ended after timeoutSeconds), and
    what it wrote to the streams it did not redirect in output. */
inline int runProgram (const juce::String& shellCommand, const juce::StringArray& arguments, juce::String& output,
                       int timeoutSeconds = 60)
{
    TemporaryHome home;
    juce::ChildProcess process;
    int exitCode = -1;

    if (startProgram (process, shellCommand, arguments, home.folder, timeoutSeconds))
    {
        // The output ends when the program does; timeout ends it at the latest.
        output = process.readAllProcessOutput();

        if (process.waitForProcessToFinish (10000))
            exitCode = (int) process.getExitCode();
    }

    return exitCode;
}

} // namespace clitest
