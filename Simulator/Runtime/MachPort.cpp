/*
 * Carries signals from any thread to a run-loop source that may not exist yet. Once source() has
 * published one through madeSource_, a signal reaches it without mutex_; before that, the lock
 * decides between a source just made and pendingSignal_, which source() later plays back.
 * Invalidation flips valid_ under the same lock but calls out only after releasing it.
 */
#include "Simulator/Runtime/MachPort.hpp"

namespace sim {

bool MachPort::isValid() const {
    return valid_.load(std::memory_order_acquire);
}

void MachPort::invalidate() {
    std::shared_ptr<RunLoopSource> source;
    std::vector<std::function<void()>> hooks;
    {
        const ScopedLock guard(mutex_);
        if (!valid_) {
            return;
        }
        valid_.store(false, std::memory_order_release);
        source = source_;
        hooks.swap(invalidationHooks_);
    }
    // Called with mutex_ released, so the source and the hooks can call back into the port without
    // blocking on its lock.
    if (source) {
        source->invalidate();
    }
    for (const auto& hook : hooks) {
        hook();
    }
}

void MachPort::onInvalidate(std::function<void()> hook) {
    const ScopedLock guard(mutex_);
    invalidationHooks_.push_back(std::move(hook));
}

void MachPort::setReceiver(std::weak_ptr<MessageReceiver> receiver) {
    const ScopedLock guard(mutex_);
    receiver_ = std::move(receiver);
    if (source_) {
        source_->setReceiver(receiver_);
    }
}

void MachPort::signal() {
    if (!valid_.load(std::memory_order_acquire)) {
        return;
    }
    if (RunLoopSource* const made = madeSource_.load(std::memory_order_acquire)) {
        made->signal();
        return;
    }
    std::shared_ptr<RunLoopSource> source;
    {
        const ScopedLock guard(mutex_);
        // Checked again because invalidate() may have run since the first look; relaxed is enough,
        // as valid_ is written under this mutex.
        if (!valid_.load(std::memory_order_relaxed)) {
            return;
        }
        source = source_;
        if (!source) {
            // A flag, not a count: three signals before the source exists become one when source()
            // makes it.
            pendingSignal_ = true;
        }
    }
    if (source) {
        source->signal();
    }
}

bool MachPort::signalHeld(Scheduler& /*scheduler*/) {
    if (!valid_.load(std::memory_order_acquire)) {
        return true;
    }
    RunLoopSource* const made = madeSource_.load(std::memory_order_acquire);
    if (made == nullptr) {
        return false;
    }
    made->signalHeld();
    return true;
}

std::shared_ptr<RunLoopSource> MachPort::source(std::int64_t order) {
    const ScopedLock guard(mutex_);
    if (!source_) {
        source_ = std::make_shared<RunLoopSource>(scheduler_, order);
        source_->setReceiver(receiver_);
        // Published only after the receiver is set, because from here on signal() can reach the
        // source without the lock.
        madeSource_.store(source_.get(), std::memory_order_release);
        // A source first asked for after invalidation is still returned, already invalidated, and
        // not as null.
        if (!valid_.load(std::memory_order_relaxed)) {
            source_->invalidate();
        } else if (pendingSignal_) {
            pendingSignal_ = false;
            source_->signal();
        }
    }
    return source_;
}

std::shared_ptr<RunLoop> MachPort::runLoop() const {
    const ScopedLock guard(mutex_);
    return source_ ? source_->runLoop() : nullptr;
}

} // namespace sim
