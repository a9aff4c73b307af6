/*
 * Ties each NSThread object to the thread state the simulator keeps for a running thread. start()
 * spawns a machine thread that first stores its object in that state, so currentThread() inside
 * the block finds the same object. The mutex guards the fields and is never held while the block
 * runs.
 */
#include "Platform/Foundation/NSThread.hpp"

#include "Simulator/Runtime/Machine.hpp"

namespace {

// The calling thread's object, kept with what belongs to the machine thread (a fiber's own, under
// virtual time).
std::shared_ptr<NSThread> threadObject() {
    return std::static_pointer_cast<NSThread>(sim::currentThreadState().platformThread);
}

void setThreadObject(std::shared_ptr<NSThread> object, const sim::Machine* machine) {
    auto& state = sim::currentThreadState();
    state.platformThread = std::move(object);
    state.platformThreadMachine = machine;
}

} // namespace

std::shared_ptr<NSThread> NSThread::initWithBlock(std::function<void()> block) {
    return std::make_shared<NSThread>(std::move(block));
}

NSThread::NSThread(std::function<void()> block) : block_(std::move(block)) {}

std::shared_ptr<NSThread> NSThread::currentThread() {
    const auto* machine = sim::Machine::currentOrNull();
    std::shared_ptr<NSThread> object = threadObject();
    // An object made under another machine, or under none, does not count here and is replaced, so
    // name and quality suit the present machine.
    if (!object || sim::currentThreadState().platformThreadMachine != machine) {
        object = std::make_shared<NSThread>(nullptr);
        if (machine != nullptr && machine->isMainThread()) {
            object->setName("main");
            object->setQualityOfService(NSQualityOfServiceUserInteractive);
        }
        setThreadObject(object, machine);
    }
    return object;
}

bool NSThread::isMainThread() {
    return sim::Machine::current().isMainThread();
}

void NSThread::setName(std::string name) {
    const ScopedLock guard(mutex_);
    name_ = std::move(name);
}

std::string NSThread::name() const {
    const ScopedLock guard(mutex_);
    return name_;
}

void NSThread::setQualityOfService(NSQualityOfService quality) {
    const ScopedLock guard(mutex_);
    quality_ = quality;
}

NSQualityOfService NSThread::qualityOfService() const {
    const ScopedLock guard(mutex_);
    return quality_;
}

void NSThread::start() {
    std::string name;
    {
        const ScopedLock guard(mutex_);
        if (started_) {
            return;
        }
        started_ = true;
        // Set before the spawn, so isExecuting() is already true when start() returns. Testing and
        // setting started_ under one lock makes a second start() do nothing.
        executing_ = true;
        name = name_;
    }
    auto& machine = sim::Machine::current();
    // The running thread holds its object until the block has returned.
    machine.spawn(name, [self = shared_from_this(), &machine] {
        setThreadObject(self, &machine);
        std::function<void()> block;
        {
            const ScopedLock guard(self->mutex_);
            // Moved out under the lock and run outside it, because the block may call name() or
            // setName() on its own thread object.
            block = std::move(self->block_);
        }
        if (block) {
            block();
        }
        // Destroys the closure and its captures before finished_ is set, so whoever sees
        // isFinished() return true knows this copy has let go of them.
        block = nullptr;
        {
            const ScopedLock guard(self->mutex_);
            self->executing_ = false;
            self->finished_ = true;
        }
        // Gives up the thread state's reference to the object.
        setThreadObject(nullptr, nullptr);
    });
}

bool NSThread::isExecuting() const {
    const ScopedLock guard(mutex_);
    return executing_;
}

bool NSThread::isFinished() const {
    const ScopedLock guard(mutex_);
    return finished_;
}
