#include "Simulator/Runtime/MachPort.hpp"

namespace sim {

bool MachPort::isValid() const {
    const ScopedLock guard(mutex_);
    return valid_;
}

void MachPort::invalidate() {
    std::shared_ptr<RunLoopSource> source;
    std::vector<std::function<void()>> hooks;
    {
        const ScopedLock guard(mutex_);
        if (!valid_) {
            return;
        }
        valid_ = false;
        source = source_;
        hooks.swap(invalidationHooks_);
    }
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

void MachPort::setReceiver(std::function<void()> receiver) {
    auto shared = receiver ? std::make_shared<const std::function<void()>>(std::move(receiver)) : nullptr;
    const ScopedLock guard(mutex_);
    receiver_ = std::move(shared);
}

void MachPort::signal() {
    std::shared_ptr<RunLoopSource> source;
    {
        const ScopedLock guard(mutex_);
        if (!valid_) {
            return;
        }
        source = source_;
        if (!source) {
            pendingSignal_ = true;
        }
    }
    if (source) {
        source->signal();
    }
}

std::shared_ptr<RunLoopSource> MachPort::source(std::int64_t order) {
    const ScopedLock guard(mutex_);
    if (!source_) {
        source_ = std::make_shared<RunLoopSource>(scheduler_, order, [this] {
            std::shared_ptr<const std::function<void()>> receiver;
            {
                const ScopedLock inner(mutex_);
                receiver = receiver_;
            }
            if (receiver) {
                (*receiver)();
            }
        });
        if (!valid_) {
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
