// Lock annotations that clang's thread-safety analysis checks (-Wthread-safety), and the annotated
// mutex and scoped lock the layers build their locks from. Usable from any thread.
//
// Under GCC the annotations expand to nothing; the clang build checks every field marked GUARDED_BY
// is touched only with its lock held, and every function marked REQUIRES is called only so.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TAVRIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVRIN_THREAD_ANNOTATION(x)
#endif

// A type that acts as a lock ("mutex" in the analysis' messages).
#define CAPABILITY(x) TAVRIN_THREAD_ANNOTATION(capability(x))
// A type whose life holds a lock (a scoped lock).
#define SCOPED_CAPABILITY TAVRIN_THREAD_ANNOTATION(scoped_lockable)
// A field read or written only with the lock held.
#define GUARDED_BY(x) TAVRIN_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) TAVRIN_THREAD_ANNOTATION(pt_guarded_by(x))
// A function called only with the locks held (and that leaves them held).
#define REQUIRES(...) TAVRIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function called only without the locks held (it takes them itself).
#define EXCLUDES(...) TAVRIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the locks and returns holding them.
#define ACQUIRE(...) TAVRIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that gives back locks its caller held.
#define RELEASE(...) TAVRIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that tries to take the lock and says so by returning the given value.
#define TRY_ACQUIRE(...) TAVRIN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that returns a reference to the lock it names.
#define RETURN_CAPABILITY(x) TAVRIN_THREAD_ANNOTATION(lock_returned(x))
// A function that checks at run time that the lock is held; the analysis then takes it as held.
#define ASSERT_CAPABILITY(x) TAVRIN_THREAD_ANNOTATION(assert_capability(x))
// A function the analysis does not look into (used only where the lock's use cannot be expressed).
#define NO_THREAD_SAFETY_ANALYSIS TAVRIN_THREAD_ANNOTATION(no_thread_safety_analysis)

// std::mutex with its operations declared to the analysis.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // The standard mutex underneath, for std::unique_lock alone (UniqueLock hands one to a condition
    // variable).
    std::mutex& native() RETURN_CAPABILITY(this) { return mutex_; }

private:
    std::mutex mutex_;
};

// Holds any lockable capability for the life of the scope, as std::lock_guard does.
template <typename Lockable>
class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(Lockable& lockable) ACQUIRE(lockable) : lockable_(lockable) { lockable_.lock(); }
    ~ScopedLock() RELEASE() { lockable_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lockable& lockable_;
};

// Holds a Mutex for the life of the scope like ScopedLock, and may let it go and take it again
// meanwhile, as std::unique_lock does. A condition variable waits with `native()`: the wait lets the
// mutex go and takes it back before it returns, so to the analysis the lock stays held across it.
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }

    // For std::condition_variable::wait and its timed forms.
    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

// std::recursive_mutex with its operations declared to the analysis. The analysis does not count
// holds: take it again only where the thread's earlier hold is out of the analysis' sight (a callback
// that comes back in).
class CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};
