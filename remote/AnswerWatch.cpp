/*
 * Keeps two lists of reply codes, those still awaited and those whose time ran out, and a single
 * timer that moves codes from the first to the second.
 */
#include "AnswerWatch.h"

namespace remote
{

AnswerWatch::~AnswerWatch()
{
    stopTimer();
}

void AnswerWatch::await (std::initializer_list<int> replyCodes)
{
    // A reply that comes from now on answers the new request.
    overdue.clear();

    for (auto code : replyCodes)
        awaited.addIfNotAlreadyThere (code);

    startTimer (timeoutMs);
}

bool AnswerWatch::replyCame (int replyCode)
{
    awaited.removeAllInstancesOf (replyCode);

    if (awaited.isEmpty())
        stopTimer();

    if (! overdue.contains (replyCode))
        return false;

    overdue.removeAllInstancesOf (replyCode);
    return true;
}

void AnswerWatch::cancel()
{
    awaited.clear();
    overdue.clear();
    stopTimer();
}

void AnswerWatch::timerCallback()
{
    // cancel() empties both lists, so the missing codes are copied first and put back as overdue.
    const auto notCome = awaited;
    cancel();
    overdue = notCome;

    if (onNoAnswer != nullptr)
        onNoAnswer();
}

} // namespace remote
