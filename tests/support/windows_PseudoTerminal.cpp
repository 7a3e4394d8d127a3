/*
    The pseudo-terminal pair under Wine: the line broker on the machine that runs
    Wine (tests/windows/host/PtyLines.cpp) makes it and links a Wine COM port to
    its slave side; this side holds the master through a TCP connection to the
    broker, which carries the line's bytes both ways.
*/

#include "PseudoTerminal.h"

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace
{
    /** How long a request to the broker may take. */
    constexpr int brokerTimeoutMs = 10000;

    int brokerPort()
    {
        const auto port = juce::SystemStats::getEnvironmentVariable ("TAVOLIN_LINE_BROKER", {}).getIntValue();

        if (port <= 0)
            throw std::runtime_error ("no line broker: TAVOLIN_LINE_BROKER names none (run the test through run_under_wine.sh)");

        return port;
    }

    std::unique_ptr<juce::StreamingSocket> connectToBroker()
    {
        auto socket = std::make_unique<juce::StreamingSocket>();

        if (! socket->connect ("127.0.0.1", brokerPort(), brokerTimeoutMs))
            throw std::runtime_error ("the line broker does not answer");

        return socket;
    }

    /** Sends one request line and returns the broker's one-line answer. */
    std::string ask (juce::StreamingSocket& socket, const std::string& request)
    {
        const auto line = request + "\n";

        if (socket.write (line.data(), (int) line.size()) != (int) line.size())
            throw std::runtime_error ("the line broker took no request");

        std::string answer;

        for (;;)
        {
            if (socket.waitUntilReady (true, brokerTimeoutMs) != 1)
                throw std::runtime_error ("the line broker did not answer " + request);

            char c = 0;

            if (socket.read (&c, 1, false) != 1)
                throw std::runtime_error ("the line broker closed on " + request);

            if (c == '\n')
                return answer;

            answer += c;
        }
    }

    /** A request on a connection of its own. */
    std::string ask (const std::string& request)
    {
        return ask (*connectToBroker(), request);
    }
}

//==============================================================================
PseudoTerminal::PseudoTerminal()
    : master (connectToBroker())
{
    // The answer is the COM port that leads to the slave; from here on the
    // connection is the master side.
    slavePath = ask (*master, "open");

    if (slavePath.rfind ("COM", 0) != 0)
        throw std::runtime_error ("the line broker made no line: " + slavePath);
}

PseudoTerminal::~PseudoTerminal()
{
    hangUp();
}

void PseudoTerminal::resetLineSettings()
{
    ask ("reset " + slavePath);
}

void PseudoTerminal::write (const std::vector<uint8_t>& bytes)
{
    if (! writeAll (bytes.data(), bytes.size()))
        throw std::runtime_error ("pseudo-terminal write failed");
}

bool PseudoTerminal::writeAll (const uint8_t* data, size_t size)
{
    if (master == nullptr)
        return false;

    return size == 0 || master->write (data, (int) size) == (int) size;
}

int PseudoTerminal::readSome (uint8_t* dest, size_t size, int timeoutMs)
{
    if (master == nullptr)
        return -1;

    const auto ready = master->waitUntilReady (true, timeoutMs);

    if (ready == 0)
        return 0;

    // The broker closes the connection only when the line has gone.
    const auto n = ready > 0 ? master->read (dest, (int) size, false) : -1;
    return n > 0 ? n : -1;
}

bool PseudoTerminal::isSlaveOpen() const
{
    return ask ("held " + slavePath) == "yes";
}

void PseudoTerminal::hangUp()
{
    // The broker closes the master side when the connection ends.
    master = nullptr;
}
