#pragma once

// What the audio thread must never do, counted per thread: this binary
// replaces the global allocator (operator new and delete, and where no
// sanitizer owns them malloc, calloc, realloc and free) and wraps the calls
// that take a lock or wait (the pthread mutex, rwlock, spin lock, condition and
// semaphore waits, sched_yield, sleeps and write), counting those a thread
// makes while it holds a Watch. Calls made by a module the process loads
// (a plug-in as a host loads it) are counted too.

namespace vorlen::realtime
{
class Watch
{
public:
    Watch() noexcept;
    ~Watch();
    Watch (const Watch&) = delete;
    Watch& operator= (const Watch&) = delete;

    long heapCalls() const noexcept;     // allocations and releases
    long blockingCalls() const noexcept; // locks taken or tried, waits, sleeps, yields, writes

private:
    long heapAtStart, blockingAtStart;
};

// False where a sanitizer's runtime owns malloc and the lock functions: there
// only operator new and delete are counted.
bool countsLibraryCalls() noexcept;
} // namespace vorlen::realtime
