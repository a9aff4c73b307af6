#include "Simulator/Runtime/Fibers.hpp"

#include "Simulator/Runtime/HostWait.hpp"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIN_FIBERS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIN_FIBERS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TAVRIN_FIBERS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRIN_FIBERS_TSAN 1
#endif
#endif

#if defined(TAVRIN_FIBERS_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(TAVRIN_FIBERS_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace sim {

namespace {

// Where a switched-out stack goes on from. On x86-64 a switch saves and restores only what a call
// must keep (the callee-saved registers and the floating-point control words) on the stack it
// leaves; elsewhere it is the C library's context, whose switch also saves the signal mask (a system
// call each time).
#if defined(__x86_64__)

extern "C" void tavrinSwitchFiberStack(void** from, void* to);
asm(R"(
    .text
    .p2align 4
    .globl tavrinSwitchFiberStack
    .hidden tavrinSwitchFiberStack
    .type tavrinSwitchFiberStack, @function
tavrinSwitchFiberStack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size tavrinSwitchFiberStack, .-tavrinSwitchFiberStack
)");

struct Context {
    void* stackPointer = nullptr;
};

// A fresh stack whose first switch "returns" into `entry`, as if called, with every saved register
// zero and the control words at their defaults.
void prepare(Context& context, void* low, std::size_t size, void (*entry)()) {
    auto top = (reinterpret_cast<std::uintptr_t>(low) + size) & ~std::uintptr_t{15};
    auto* slots = reinterpret_cast<std::uint64_t*>(top - 72);
    slots[0] = 0x037F'0000'1F80ULL; // MXCSR in the low half, the x87 control word above it
    for (int i = 1; i <= 6; ++i) {
        slots[i] = 0; // r15, r14, r13, r12, rbx, rbp
    }
    slots[7] = reinterpret_cast<std::uint64_t>(entry);
    slots[8] = 0; // the entry's own return address: it never returns
    context.stackPointer = slots;
}

void switchTo(Context& from, Context& to) {
    tavrinSwitchFiberStack(&from.stackPointer, to.stackPointer);
}

#else

} // namespace
} // namespace sim

#include <ucontext.h>

namespace sim {
namespace {

struct Context {
    ucontext_t context{};
};

void prepare(Context& context, void* low, std::size_t size, void (*entry)()) {
    getcontext(&context.context);
    context.context.uc_stack.ss_sp = low;
    context.context.uc_stack.ss_size = size;
    context.context.uc_link = nullptr;
    makecontext(&context.context, entry, 0);
}

void switchTo(Context& from, Context& to) {
    swapcontext(&from.context, &to.context);
}

#endif

} // namespace

struct Fiber {
    FiberCarrier* carrier = nullptr;
    Context context;
    void* mapping = nullptr; // the stack with its guard page below it
    std::size_t mappingSize = 0;
    void* stack = nullptr; // the stack's lowest byte, above the guard page
    std::size_t stackSize = 0;
    std::function<void()> body;
    ThreadState state;
    // Changed under the carrier's lock, and by a hand-over without it: whoever turns it from true to
    // false lets the fiber run (only one can).
    std::atomic<bool> parked = false;
    bool ended = false; // under the carrier's lock
#if defined(TAVRIN_FIBERS_ASAN)
    void* fakeStack = nullptr;
#endif
#if defined(TAVRIN_FIBERS_TSAN)
    void* sanitizerFiber = nullptr;
#endif

    Fiber() = default;
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;
    ~Fiber() {
        if (mapping != nullptr) {
#if defined(TAVRIN_FIBERS_ASAN)
            // The memory may be mapped again for something else: it must not keep this stack's
            // marks, nor be looked through for pointers any more.
            __lsan_unregister_root_region(stack, stackSize);
            __asan_unpoison_memory_region(stack, stackSize);
#endif
            munmap(mapping, mappingSize);
        }
    }
};

struct FiberCarrier::Home {
    Context context;
#if defined(TAVRIN_FIBERS_ASAN)
    void* fakeStack = nullptr;
    const void* bottom = nullptr;
    std::size_t size = 0;
#endif
#if defined(TAVRIN_FIBERS_TSAN)
    void* sanitizerFiber = nullptr;
#endif
};

namespace {

// A fiber's stack: as much as a host thread gets, reserved but taken from memory only as it is used,
// with a guard page below it so that an overflow stops the process as on a host thread.
constexpr std::size_t stackBytes = 8 * 1024 * 1024;

// The fiber running on this host thread (a carrier's), if any.
thread_local Fiber* runningFiber = nullptr;

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "simulated machine: %s\n", message);
    std::abort();
}

} // namespace

// The first frame of every fiber.
struct FiberEntry {
    static void enter() {
        Fiber& fiber = *runningFiber;
        FiberCarrier& carrier = *fiber.carrier;
        carrier.finishOut(fiber);
        {
            std::function<void()> body = std::move(fiber.body);
            fiber.body = nullptr;
            [&body]() noexcept { body(); }();
        }
        fiber.state = ThreadState{};
        {
            const ScopedLock guard(carrier.mutex_);
            fiber.ended = true;
        }
        carrier.returned_ = &fiber;
        // The last switch: this stack is never come back to.
#if defined(TAVRIN_FIBERS_ASAN)
        __sanitizer_start_switch_fiber(nullptr, carrier.home_->bottom, carrier.home_->size);
#endif
#if defined(TAVRIN_FIBERS_TSAN)
        __tsan_switch_to_fiber(carrier.home_->sanitizerFiber, 0);
#endif
        switchTo(fiber.context, carrier.home_->context);
        fail("a fiber came back after it ended");
    }
};

namespace {

void enterFiber() {
    FiberEntry::enter();
}

} // namespace

ThreadState& currentThreadState() {
    thread_local ThreadState own;
    Fiber* const fiber = runningFiber;
    return fiber != nullptr ? fiber->state : own;
}

Fiber* currentFiber() {
    return runningFiber;
}

void parkFiber(Fiber& fiber, const std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    FiberCarrier& carrier = *fiber.carrier;
    {
        const ScopedLock guard(carrier.mutex_);
        if (word.load(std::memory_order_acquire) != expected) {
            return;
        }
        fiber.parked.store(true, std::memory_order_release);
    }
    // Whoever lets it go meanwhile queues it: it runs again only once the carrier has switched back
    // to its own context, which happens here.
    carrier.switchOut(fiber);
}

void yieldFiber(Fiber& fiber) {
    FiberCarrier& carrier = *fiber.carrier;
    {
        const ScopedLock guard(carrier.mutex_);
        if (carrier.runnable_.empty()) {
            return;
        }
        carrier.letRun(fiber);
    }
    carrier.switchOut(fiber);
}

bool prepareHandOver(Fiber& fiber, Fiber& next, const std::atomic<std::uint32_t>& word,
                     std::uint32_t expected) {
    FiberCarrier& carrier = *fiber.carrier;
    if (&next == &fiber || next.carrier != &carrier) {
        return false;
    }
    // No lock of the carrier's: `word` changes only under a lock the caller holds, and of the hand-over
    // and a host thread letting `next` go at once only one takes it off the parked. A fiber let go by
    // another host thread just after the look at the queue runs once `next` gives up the carrier.
    if (word.load(std::memory_order_acquire) != expected ||
        carrier.runnableCount_.load(std::memory_order_acquire) != 0 ||
        !next.parked.exchange(false, std::memory_order_acq_rel)) {
        return false;
    }
    fiber.parked.store(true, std::memory_order_release);
    return true;
}

void handOver(Fiber& fiber, Fiber& next) {
    FiberCarrier& carrier = *fiber.carrier;
    runningFiber = &next;
    carrier.switchedFrom_ = &fiber;
#if defined(TAVRIN_FIBERS_ASAN)
    __sanitizer_start_switch_fiber(&fiber.fakeStack, next.stack, next.stackSize);
#endif
#if defined(TAVRIN_FIBERS_TSAN)
    __tsan_switch_to_fiber(next.sanitizerFiber, 0);
#endif
    switchTo(fiber.context, next.context);
    carrier.finishOut(fiber);
}

void unparkFiber(Fiber& fiber) {
    FiberCarrier& carrier = *fiber.carrier;
    bool rouse = false;
    {
        const ScopedLock guard(carrier.mutex_);
        if (!fiber.parked.exchange(false, std::memory_order_acq_rel)) {
            return;
        }
        carrier.letRun(fiber);
        rouse = std::exchange(carrier.idle_, false);
        if (rouse) {
            carrier.idleWord_.fetch_add(1, std::memory_order_release);
        }
    }
    if (rouse) {
        wakeOn(carrier.idleWord_);
    }
}

FiberCarrier::FiberCarrier() : home_(std::make_unique<Home>()) {
    thread_ = std::thread([this] { run(); });
}

FiberCarrier::~FiberCarrier() {
    close();
    join();
}

void FiberCarrier::letRun(Fiber& fiber) {
    runnable_.push_back(&fiber);
    runnableCount_.store(runnable_.size(), std::memory_order_release);
}

bool FiberCarrier::start(std::function<void()>& body) {
    bool rouse = false;
    {
        const ScopedLock guard(mutex_);
        if (closed_) {
            return false;
        }
        Fiber* fiber = nullptr;
        if (!ended_.empty()) {
            fiber = ended_.back();
            ended_.pop_back();
        } else {
            auto made = std::make_unique<Fiber>();
            const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            made->mappingSize = stackBytes + page;
            void* mapped = mmap(nullptr, made->mappingSize, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
            if (mapped == MAP_FAILED) {
                fail("cannot map a stack for a machine thread");
            }
            made->mapping = mapped;
            mprotect(mapped, page, PROT_NONE);
            made->stack = static_cast<char*>(mapped) + page;
            made->stackSize = stackBytes;
#if defined(TAVRIN_FIBERS_ASAN)
            // The leak check looks through host threads' stacks for pointers, not through memory
            // mapped by hand: what a fiber holds on its stack (a parked one at exit, say) is not lost.
            __lsan_register_root_region(made->stack, made->stackSize);
#endif
            made->carrier = this;
            fiber = made.get();
            fibers_.push_back(std::move(made));
        }
        fiber->body = std::move(body);
        fiber->ended = false;
        fiber->parked.store(false, std::memory_order_relaxed);
#if defined(TAVRIN_FIBERS_ASAN)
        // A stack used before keeps the marks of the frames it had when its fiber ended.
        __asan_unpoison_memory_region(fiber->stack, fiber->stackSize);
#endif
        prepare(fiber->context, fiber->stack, fiber->stackSize, &enterFiber);
#if defined(TAVRIN_FIBERS_TSAN)
        fiber->sanitizerFiber = __tsan_create_fiber(0);
#endif
        ++live_;
        letRun(*fiber);
        rouse = std::exchange(idle_, false);
        if (rouse) {
            idleWord_.fetch_add(1, std::memory_order_release);
        }
    }
    if (rouse) {
        wakeOn(idleWord_);
    }
    return true;
}

void FiberCarrier::close() {
    bool rouse = false;
    {
        const ScopedLock guard(mutex_);
        closed_ = true;
        rouse = std::exchange(idle_, false);
        if (rouse) {
            idleWord_.fetch_add(1, std::memory_order_release);
        }
    }
    if (rouse) {
        wakeOn(idleWord_);
    }
}

void FiberCarrier::join() {
    if (thread_.joinable() && !isCarrierThread()) {
        thread_.join();
    }
}

void FiberCarrier::run() {
    pthread_setname_np(pthread_self(), "machine");
#if defined(TAVRIN_FIBERS_TSAN)
    home_->sanitizerFiber = __tsan_get_current_fiber();
#endif
    mutex_.lock();
    for (;;) {
        if (runnable_.empty()) {
            if (closed_ && live_ == 0) {
                break;
            }
            idle_ = true;
            const std::uint32_t seen = idleWord_.load(std::memory_order_relaxed);
            mutex_.unlock();
            sleepOn(idleWord_, seen);
            mutex_.lock();
            idle_ = false;
            continue;
        }
        Fiber* const fiber = runnable_.front();
        runnable_.pop_front();
        runnableCount_.store(runnable_.size(), std::memory_order_release);
        mutex_.unlock();
        Fiber* const back = switchInto(*fiber);
        mutex_.lock();
        if (back->ended) {
#if defined(TAVRIN_FIBERS_TSAN)
            __tsan_destroy_fiber(back->sanitizerFiber);
            back->sanitizerFiber = nullptr;
#endif
            --live_;
            ended_.push_back(back);
        }
    }
    mutex_.unlock();
}

Fiber* FiberCarrier::switchInto(Fiber& fiber) {
    runningFiber = &fiber;
    switchedFrom_ = nullptr;
#if defined(TAVRIN_FIBERS_ASAN)
    __sanitizer_start_switch_fiber(&home_->fakeStack, fiber.stack, fiber.stackSize);
#endif
#if defined(TAVRIN_FIBERS_TSAN)
    __tsan_switch_to_fiber(fiber.sanitizerFiber, 0);
#endif
    switchTo(home_->context, fiber.context);
#if defined(TAVRIN_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(home_->fakeStack, nullptr, nullptr);
#endif
    runningFiber = nullptr;
    return returned_;
}

void FiberCarrier::switchOut(Fiber& fiber) {
    returned_ = &fiber;
#if defined(TAVRIN_FIBERS_ASAN)
    __sanitizer_start_switch_fiber(&fiber.fakeStack, home_->bottom, home_->size);
#endif
#if defined(TAVRIN_FIBERS_TSAN)
    __tsan_switch_to_fiber(home_->sanitizerFiber, 0);
#endif
    switchTo(fiber.context, home_->context);
    finishOut(fiber);
}

void FiberCarrier::finishOut([[maybe_unused]] Fiber& fiber) {
    // Back on the fiber's stack: the carrier's own stack is where the next switch out goes, learnt
    // when the switch came from there (another fiber's stack tells nothing of it).
#if defined(TAVRIN_FIBERS_ASAN)
    if (switchedFrom_ == nullptr) {
        __sanitizer_finish_switch_fiber(fiber.fakeStack, &home_->bottom, &home_->size);
    } else {
        __sanitizer_finish_switch_fiber(fiber.fakeStack, nullptr, nullptr);
    }
#endif
}

} // namespace sim
