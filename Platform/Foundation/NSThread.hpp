// Threads with a name and a quality of service. Create and start on any thread; `currentThread` tells
// the calling thread's own object.
#pragma once

#include "Support/ThreadSafety.hpp"

#include <functional>
#include <memory>
#include <string>

enum NSQualityOfService : int {
    NSQualityOfServiceUserInteractive = 0x21,
    NSQualityOfServiceUserInitiated = 0x19,
    NSQualityOfServiceUtility = 0x11,
    NSQualityOfServiceBackground = 0x09,
    NSQualityOfServiceDefault = -1,
};

class NSThread : public std::enable_shared_from_this<NSThread> {
public:
    // A thread that runs `block` once started (the initWithBlock: initializer).
    static std::shared_ptr<NSThread> initWithBlock(std::function<void()> block);
    // The calling thread's object; threads not started as NSThreads get one on first use.
    static std::shared_ptr<NSThread> currentThread();
    static bool isMainThread();

    explicit NSThread(std::function<void()> block);
    NSThread(const NSThread&) = delete;
    NSThread& operator=(const NSThread&) = delete;

    // The full name is kept; the host's thread name may be shorter.
    void setName(std::string name);
    std::string name() const;
    void setQualityOfService(NSQualityOfService quality);
    NSQualityOfService qualityOfService() const;

    void start();
    bool isExecuting() const;
    bool isFinished() const;

private:
    mutable Mutex mutex_;
    std::function<void()> block_ GUARDED_BY(mutex_);
    std::string name_ GUARDED_BY(mutex_);
    NSQualityOfService quality_ GUARDED_BY(mutex_) = NSQualityOfServiceDefault;
    bool started_ GUARDED_BY(mutex_) = false;
    bool executing_ GUARDED_BY(mutex_) = false;
    bool finished_ GUARDED_BY(mutex_) = false;
};
