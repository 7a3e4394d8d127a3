#include "AnswerWatch.h"

namespace remote
{

AnswerWatch::~AnswerWatch()
{
    stopTimer();
}

void AnswerWatch::await (std::initializer_list<int> replyCodes)
{
    for (auto code : replyCodes)
        awaited.addIfNotAlreadyThere (code);

    startTimer (timeoutMs);
}

void AnswerWatch::replyCame (int replyCode)
{
    awaited.removeAllInstancesOf (replyCode);

    if (awaited.isEmpty())
        stopTimer();
}

void AnswerWatch::cancel()
{
    awaited.clear();
    stopTimer();
}

void AnswerWatch::timerCallback()
{
    cancel();

    if (onNoAnswer != nullptr)
        onNoAnswer();
}

} // namespace remote
