/*
 * Builds longer reads out of single readSome calls, ending either when the line falls quiet or
 * when a byte count or deadline is reached.
 */
#include "PseudoTerminal.h"

#include <algorithm>
#include <chrono>

void PseudoTerminal::write (const std::string& text)
{
    write (std::vector<uint8_t> (text.begin(), text.end()));
}

std::vector<uint8_t> PseudoTerminal::readAvailable (int timeoutMs, int quietMs)
{
    std::vector<uint8_t> result;
    int wait = timeoutMs;

    for (;;)
    {
        uint8_t chunk[512];
        const auto n = readSome (chunk, sizeof (chunk), wait);

        if (n <= 0)
            return result;

        result.insert (result.end(), chunk, chunk + n);
        // After the first bytes only the gap counts, so a steady sender can hold this loop beyond
        // timeoutMs.
        wait = quietMs;
    }
}

std::vector<uint8_t> PseudoTerminal::readExactly (size_t count, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    std::vector<uint8_t> result;

    while (result.size() < count)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

        if (left <= 0)
            break;

        uint8_t chunk[512];
        // Never asks for more than is missing, so later bytes stay for the next call: for 600, at
        // most 512 first, then 88.
        const auto n = readSome (chunk, std::min (sizeof (chunk), count - result.size()), (int) left);

        if (n <= 0)
            break;

        result.insert (result.end(), chunk, chunk + n);
    }

    return result;
}
