/*
 * Keeps one cached answer per thread: markAudioThread fills it, asking JUCE only when nothing is
 * known under the present MessageManager, and isCurrent answers false from it without calling the
 * manager.
 */
#include "MessageThread.h"

namespace
{
    enum class Verdict
    {
        unknown,
        notMessageThread,   // JUCE said no while manager lived
        messageThread       // the message thread when it first processed audio: ask JUCE
    };

    struct ThreadVerdict
    {
        Verdict verdict = Verdict::unknown;
        // Compared by address only and never called through, since the manager it names may be
        // gone.
        const juce::MessageManager* manager = nullptr;
    };

    thread_local ThreadVerdict thisThread;
}

namespace MessageThread
{
    bool isCurrent() noexcept
    {
        const auto* manager = juce::MessageManager::getInstanceWithoutCreating();

        if (manager == nullptr)
            return false;

        // A verdict reached under another manager does not count; JUCE is asked again.
        if (thisThread.verdict == Verdict::notMessageThread && thisThread.manager == manager)
            return false;

        return manager->isThisTheMessageThread();
    }

    void markAudioThread() noexcept
    {
        const auto* manager = juce::MessageManager::getInstanceWithoutCreating();

        if (manager == nullptr || (thisThread.verdict != Verdict::unknown && thisThread.manager == manager))
            return;

        thisThread.verdict = manager->isThisTheMessageThread() ? Verdict::messageThread : Verdict::notMessageThread;
        thisThread.manager = manager;
    }
}
