#include <gtest/gtest.h>
#include <thread>
#include "parameters/MessageThread.h"

namespace
{
    /** Runs work on a new thread and waits for it. */
    template <typename Work>
    void onOtherThread (Work&& work)
    {
        std::thread thread (std::forward<Work> (work));
        thread.join();
    }
}

// A thread that processes audio is answered without JUCE once JUCE has said no; the message
// thread stays the message thread when it processes audio itself (an offline render).
TEST (MessageThreadTest, AnswersAsJuceDoesOnEveryThread)
{
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    MessageThread::markAudioThread();
    EXPECT_TRUE (MessageThread::isCurrent()) << "rendering on the message thread";

    onOtherThread ([]
    {
        EXPECT_FALSE (MessageThread::isCurrent()) << "before the mark";

        for (int block = 0; block < 3; ++block)
        {
            MessageThread::markAudioThread();
            EXPECT_FALSE (MessageThread::isCurrent()) << "block " << block;
        }
    });

    EXPECT_TRUE (MessageThread::isCurrent());
}

// The message thread moves (JUCE's VST3 wrapper on Linux hands it to the host's UI thread and
// back): a thread that is not marked follows JUCE's answer both ways.
TEST (MessageThreadTest, FollowsTheMessageThreadWhenItMoves)
{
    auto* manager = juce::MessageManager::getInstance();
    MessageThread::markAudioThread();   // this thread is the message thread: not marked

    onOtherThread ([manager]
    {
        manager->setCurrentThreadAsMessageThread();
        EXPECT_TRUE (MessageThread::isCurrent()) << "the thread that took the message thread over";
    });

    EXPECT_FALSE (MessageThread::isCurrent()) << "the thread it was taken from";

    manager->setCurrentThreadAsMessageThread();
    EXPECT_TRUE (MessageThread::isCurrent());
}
