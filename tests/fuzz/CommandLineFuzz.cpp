/*
    Fuzz target: tavolinctl's command line, read as the program reads it before
    it runs anything: the words decoded from UTF-8, then the command, its
    operands, options and flags. No command runs and no port is touched.

    Input: the words of the command line after the program's name, each ended
    by a NUL byte (the last one may end with the input).

    Aborts when:
    - a word that is not UTF-8 is refused without a reason, or one that is
      UTF-8 is refused;
    - the words give neither a command (with what runs it) nor help, the
      version or a usage error with its text;
    - a command keeps an option without a value, a flag that is no option, or
      a value given to a flag;
    - the options of every invocation (--json, --quiet, --verbose before "--")
      are not taken as written;
    - reading the same words twice gives another answer.
*/

#include "cli/Tavolinctl.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    void check (bool condition, const char* what)
    {
        if (condition)
            return;

        std::fprintf (stderr, "command line: %s\n", what);
        std::abort();
    }

    bool sameAnswer (const cli::Invocation& a, const cli::Invocation& b)
    {
        return a.kind == b.kind && a.json == b.json && a.quiet == b.quiet && a.verbose == b.verbose
            && a.command == b.command && a.text == b.text && a.line.operands == b.line.operands
            && a.line.flags == b.line.flags && a.line.values == b.line.values;
    }

    bool isValidUtf8 (const std::string& word)
    {
        return juce::CharPointer_UTF8::isValidString (word.c_str(), (int) word.size() + 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using Kind = cli::Invocation::Kind;

    // The words as the system hands them to main: the program's name first.
    std::vector<std::string> words { "tavolinctl" };
    std::string word;

    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
        {
            words.push_back (word);
            word.clear();
        }
        else
        {
            word.push_back ((char) data[i]);
        }
    }

    if (! word.empty())
        words.push_back (word);

    std::vector<const char*> argv;
    bool allUtf8 = true;

    for (const auto& w : words)
    {
        argv.push_back (w.c_str());
        allUtf8 = allUtf8 && isValidUtf8 (w);
    }

    juce::StringArray decoded;
    juce::String error;
    const auto ok = cli::decodeUtf8Arguments ((int) argv.size(), argv.data(), decoded, error);

    check (ok == allUtf8, "a word was refused or taken against its UTF-8");

    if (! ok)
    {
        check (error.isNotEmpty(), "a word was refused without a reason");
        return 0;
    }

    check (decoded.size() == (int) words.size() - 1, "words were lost or made up");

    const auto invocation = cli::readCommandLine (decoded);

    switch (invocation.kind)
    {
        case Kind::command:
            check (invocation.command.isNotEmpty() && invocation.run != nullptr, "a command without what runs it");
            break;

        case Kind::help:
        case Kind::usageError:
            check (invocation.text.isNotEmpty(), "help or a usage error without its text");
            break;

        case Kind::version:
            check (invocation.text.startsWith ("tavolinctl "), "the version without the program's name");
            break;

        default:
            check (false, "neither a command nor a usage error");
    }

    if (invocation.kind == Kind::command)
    {
        for (const auto& flag : invocation.line.flags)
            check (flag.startsWith ("--") && invocation.line.values.count (flag) == 0, "a flag that is no option, or with a value");

        for (const auto& [name, values] : invocation.line.values)
        {
            check (name.startsWith ("--") && ! values.isEmpty(), "an option without a value");

            for (const auto& value : values)
                check (value.isNotEmpty(), "an empty value");
        }
    }

    // The options of every invocation, wherever they stand before "--".
    const auto end = decoded.indexOf ("--");
    const auto before = [&decoded, end] (const char* option)
    {
        const auto at = decoded.indexOf (option);
        return at >= 0 && (end < 0 || at < end);
    };

    check (invocation.json == before ("--json") && invocation.quiet == before ("--quiet")
               && invocation.verbose == before ("--verbose"),
           "the options of every invocation were not taken as written");

    check (sameAnswer (invocation, cli::readCommandLine (decoded)), "the same words gave another answer");
    return 0;
}
