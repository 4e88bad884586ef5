// The framework's plug-in message thread as the VST3 module builds it (Debian's
// header with the project's pinned patch, which waits instead of polling):
// started and stopped again and again while other threads post messages, and
// handed to another thread and back as a host with its own run loop does.
// Stopping it must never hang, and no message may be lost. The sanitizer
// builds have no plug-in formats, so the header is built here on its own.

#include <juce_events/juce_events.h>

#if defined(VORLEN_PATCHED_MESSAGE_THREAD)

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include VORLEN_PATCHED_MESSAGE_THREAD
#include <juce_events/native/juce_linux_EventLoopInternal.h>

std::vector<int> juce::MessageThread::registeredFds()
{
    return LinuxEventLoopInternal::getRegisteredFds();
}

#ifdef None
 #undef None
#endif
#ifdef Bool
 #undef Bool
#endif
#ifdef Status
 #undef Status
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Runs on the current thread until every message posted so far has run, or a
// generous limit passes; true if they all ran.
bool allDelivered (const std::atomic<int>& posted, const std::atomic<int>& delivered)
{
    const auto end = Clock::now() + std::chrono::seconds (20);
    while (delivered.load() < posted.load())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The test's main thread is the framework's message thread again afterwards.
struct GivesTheMessageThreadBack
{
    ~GivesTheMessageThreadBack() { juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread(); }
};

// One thread for the tests that start and stop it, stopped when each is done
// and never ended: ending one stops the framework's dispatch for good in a
// process that keeps the framework alive, as this one does.
juce::MessageThread& sharedThread()
{
    static auto* thread = new juce::MessageThread();
    return *thread;
}
} // namespace

TEST (MessageThread, StartsAndStopsWhileMessagesArrive)
{
    GivesTheMessageThreadBack back;
    std::atomic<int> posted { 0 }, delivered { 0 };
    std::atomic<bool> stop { false };
    std::thread poster ([&] {
        while (! stop.load() && posted.load() < 20000)
        {
            ++posted;
            juce::MessageManager::callAsync ([&delivered] { ++delivered; });
            std::this_thread::yield();
        }
    });

    auto& thread = sharedThread();
    if (! thread.isRunning())
        thread.start();
    for (int n = 0; n < 200; ++n)
    {
        thread.stop();
        EXPECT_FALSE (thread.isRunning());
        thread.start();
        EXPECT_TRUE (thread.isRunning());
    }
    stop = true;
    poster.join();
    EXPECT_TRUE (allDelivered (posted, delivered)) << delivered.load() << " of " << posted.load();
    thread.stop();
}

// A host with its own run loop: the module stops the thread and makes the
// host's thread the message thread while a window is open, then starts the
// thread again; messages posted meanwhile run on whichever owns the loop.
TEST (MessageThread, HandedToTheHostsLoopAndBack)
{
    GivesTheMessageThreadBack back;
    std::atomic<int> posted { 0 }, delivered { 0 };
    auto& thread = sharedThread();
    for (int n = 0; n < 50; ++n)
    {
        thread.stop();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        ++posted;
        juce::MessageManager::callAsync ([&delivered] { ++delivered; });
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        EXPECT_EQ (delivered.load(), posted.load());

        thread.start();
        ++posted;
        juce::MessageManager::callAsync ([&delivered] { ++delivered; });
        EXPECT_TRUE (allDelivered (posted, delivered));
    }
    thread.stop();
}

// Made and ended as instances come and go; last here, since ending one stops
// the framework's dispatch for good in this process: only the first thread's
// messages are counted.
TEST (MessageThread, MadeAndEndedAgainAndAgain)
{
    GivesTheMessageThreadBack back;
    std::atomic<int> posted { 0 }, delivered { 0 };
    {
        juce::MessageThread first;
        for (int n = 0; n < 100; ++n)
        {
            ++posted;
            juce::MessageManager::callAsync ([&delivered] { ++delivered; });
        }
        EXPECT_TRUE (allDelivered (posted, delivered)) << delivered.load() << " of " << posted.load();
    }
    for (int n = 0; n < 100; ++n)
    {
        juce::MessageThread thread;
        juce::MessageManager::callAsync ([] {});
    }
}


#endif
