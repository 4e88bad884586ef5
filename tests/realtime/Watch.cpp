/*
 * Replaces the global allocation operators and, with glibc and no sanitizer, the C allocator and
 * the locking, waiting and writing calls, so that each call is noted before it is forwarded. The
 * notes go into two thread-local totals, which grow only while the calling thread's armed count is
 * non-zero. A Watch raises that count, remembers both totals and reports the difference, so the
 * audio thread's figures exclude work other threads do meanwhile. Both operator new and malloc end
 * in the raw functions, which count nothing, so a request is counted once.
 */
#include "Watch.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // GCC announces these sanitizers with macros, Clang through __has_feature. That test is nested
 // below because a compiler without __has_feature could not parse its arguments.
 #define VORLEN_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define VORLEN_SANITIZED 1
 #endif
#endif

#if ! defined(VORLEN_SANITIZED) && defined(__GLIBC__)
 // Needs glibc for the __libc_ names and RTLD_NEXT. Left undefined elsewhere, it reads as 0 in the
 // #if tests below.
 #define VORLEN_WRAPS_LIBRARY 1
 #include <dlfcn.h>
 #include <pthread.h>
 #include <sched.h>
 #include <semaphore.h>
 #include <time.h>
 #include <unistd.h>
#endif

namespace
{
// Plain thread-locals of the executable: reading them allocates nothing.
thread_local int armed = 0;
// Running totals that are never set back: a watch subtracts its starting value, so an inner watch
// leaves an outer one's result intact.
thread_local long heapCalls = 0;
thread_local long blockingCalls = 0;

inline void countHeap() noexcept
{
    if (armed != 0)
        ++heapCalls;
}

inline void countBlocking() noexcept
{
    if (armed != 0)
        ++blockingCalls;
}
} // namespace

#if VORLEN_WRAPS_LIBRARY
extern "C"
{
// glibc's own allocator under its second names, so the wrappers below can count and forward.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);
}

namespace
{
// Goes straight to glibc rather than through the malloc below, which would count an operator new a
// second time: one new and one delete must give 2, not 4.
void* rawAllocate (size_t n) noexcept { return __libc_malloc (n); }
void* rawAllocateAligned (size_t align, size_t n) noexcept { return __libc_memalign (align, n); }
void rawRelease (void* p) noexcept { __libc_free (p); }

// The next definition of a library function: glibc's.
template <typename Fn>
Fn next (const char* name) noexcept
{
    // RTLD_NEXT searches only the objects after this one. A plain lookup could find the wrapper
    // itself, which would then call itself without end.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C"
{
void* malloc (size_t n)
{
    countHeap();
    return __libc_malloc (n);
}

void* calloc (size_t count, size_t n)
{
    countHeap();
    return __libc_calloc (count, n);
}

// Counts one call whatever it does: growing in place, moving the block, or allocating afresh for a
// null pointer.
void* realloc (void* p, size_t n)
{
    countHeap();
    return __libc_realloc (p, n);
}

void free (void* p)
{
    // Freeing null does no heap work, so it is not counted.
    if (p != nullptr)
        countHeap();
    __libc_free (p);
}
} // extern "C"

// The locks, waits and writes forward to the definition after this binary's
// (glibc's), looked up at the first call: a library's start-up may call one
// before this file's statics exist. glibc's lookup takes no lock through them.
#define VORLEN_FORWARD(ret, name, params, args)                                           \
    namespace                                                                             \
    {                                                                                     \
    using name##_fn = ret (*) params;                                                     \
    std::atomic<name##_fn> real_##name { nullptr };                                       \
    }                                                                                     \
    extern "C" ret name params                                                            \
    {                                                                                     \
        countBlocking();                                                                  \
        auto fn = real_##name.load (std::memory_order_relaxed);                           \
        if (fn == nullptr)                                                                \
            real_##name.store (fn = next<name##_fn> (#name), std::memory_order_relaxed);  \
        return fn args;                                                                   \
    }                                                                                     \
    namespace                                                                             \
    {                                                                                     \
    /* Looked up before main as well, so no lookup falls inside a watch. */               \
    const bool resolved_##name = (real_##name.store (next<name##_fn> (#name)), true);    \
    }

// Each use defines a pointer to the real function, the counting wrapper and a start-up lookup. The
// try variants count even when they fail to get the lock. Unlocking is not wrapped, so a lock and
// unlock pair adds 1.
VORLEN_FORWARD (int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
VORLEN_FORWARD (int, pthread_mutex_trylock, (pthread_mutex_t* m), (m))
VORLEN_FORWARD (int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l))
VORLEN_FORWARD (int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l))
VORLEN_FORWARD (int, pthread_rwlock_tryrdlock, (pthread_rwlock_t* l), (l))
VORLEN_FORWARD (int, pthread_rwlock_trywrlock, (pthread_rwlock_t* l), (l))
VORLEN_FORWARD (int, pthread_mutex_timedlock, (pthread_mutex_t* m, const struct timespec* t), (m, t))
VORLEN_FORWARD (int, pthread_mutex_clocklock, (pthread_mutex_t* m, clockid_t c, const struct timespec* t), (m, c, t))
VORLEN_FORWARD (int, pthread_rwlock_timedrdlock, (pthread_rwlock_t* l, const struct timespec* t), (l, t))
VORLEN_FORWARD (int, pthread_rwlock_timedwrlock, (pthread_rwlock_t* l, const struct timespec* t), (l, t))
VORLEN_FORWARD (int, pthread_rwlock_clockrdlock, (pthread_rwlock_t* l, clockid_t c, const struct timespec* t), (l, c, t))
VORLEN_FORWARD (int, pthread_rwlock_clockwrlock, (pthread_rwlock_t* l, clockid_t c, const struct timespec* t), (l, c, t))
VORLEN_FORWARD (int, pthread_spin_lock, (pthread_spinlock_t* l), (l))
VORLEN_FORWARD (int, pthread_spin_trylock, (pthread_spinlock_t* l), (l))
VORLEN_FORWARD (int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
VORLEN_FORWARD (int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
VORLEN_FORWARD (int, pthread_cond_clockwait, (pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const struct timespec* t), (c, m, k, t))
VORLEN_FORWARD (int, sem_wait, (sem_t* s), (s))
VORLEN_FORWARD (int, sem_timedwait, (sem_t* s, const struct timespec* t), (s, t))
VORLEN_FORWARD (int, sem_clockwait, (sem_t* s, clockid_t c, const struct timespec* t), (s, c, t))
VORLEN_FORWARD (int, sched_yield, (), ())
VORLEN_FORWARD (int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
VORLEN_FORWARD (int, usleep, (useconds_t u), (u))
VORLEN_FORWARD (ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
#undef VORLEN_FORWARD

#else
namespace
{
void* rawAllocate (size_t n) noexcept { return std::malloc (n); }
// aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100 bytes
// at alignment 64 become (100 + 63) / 64 * 64 = 128.
void* rawAllocateAligned (size_t align, size_t n) noexcept { return std::aligned_alloc (align, (n + align - 1) / align * align); }
void rawRelease (void* p) noexcept { std::free (p); }
} // namespace
#endif

namespace
{
// Counts before trying, so a failed request counts too. Size 0 becomes 1 because malloc (0) may
// return null, which would look like a failure here, while operator new must return a real
// pointer.
void* allocate (std::size_t size)
{
    countHeap();
    if (void* p = rawAllocate (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    countHeap();
    if (void* p = rawAllocateAligned (static_cast<std::size_t> (align), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Serves plain and aligned blocks alike, since free accepts both. Null is passed on uncounted, as
// in free.
void release (void* p) noexcept
{
    if (p != nullptr)
        countHeap();
    rawRelease (p);
}
} // namespace

void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    // The nothrow form must return null on failure, so the exception stops here; the attempt has
    // already been counted.
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
// The sizes and alignments handed to the delete forms are not needed: the allocator finds the
// block from its pointer.
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace vorlen::realtime
{
// Arming is a count, not a flag: with two nested watches it goes 1, 2, 1, and counting goes on
// until the outer one ends. A Watch must be read and destroyed on the thread that made it, since
// the totals and the armed count belong to that thread.
Watch::Watch() noexcept : heapAtStart (::heapCalls), blockingAtStart (::blockingCalls) { ++armed; }
Watch::~Watch() { --armed; }
// The leading :: picks the thread's total; without it the name would mean this member function.
long Watch::heapCalls() const noexcept { return ::heapCalls - heapAtStart; }
long Watch::blockingCalls() const noexcept { return ::blockingCalls - blockingAtStart; }

// Lets a test drop expectations that depend on the wrapped C functions, such as a counted mutex
// lock, where only the operators count.
bool countsLibraryCalls() noexcept
{
#if VORLEN_WRAPS_LIBRARY
    return true;
#else
    return false;
#endif
}
} // namespace vorlen::realtime
