#include "Simulator/Events/WindowServer.hpp"

#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/Runtime/Machine.hpp"
#include "Simulator/System/Privacy.hpp"
#include "Simulator/System/Workspace.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// How many messages may wait for one tap's thread; beyond it a listen-only tap misses copies and an
// active tap is passed by (its thread has stopped serving its port).
constexpr std::size_t tapQueueLimit = 4096;

// A first-in, first-out queue that keeps its storage, so that a steady stream allocates nothing.
template <typename T>
class Ring {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    void push(T value) {
        if (count_ == slots_.size()) {
            grow();
        }
        slots_[(head_ + count_) % slots_.size()] = value;
        ++count_;
    }
    T pop() {
        T value = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return value;
    }
    // Moves every value, first in first, to the end of `into`.
    void popAll(std::vector<T>& into) {
        for (std::size_t i = 0; i < count_; ++i) {
            into.push_back(slots_[(head_ + i) % slots_.size()]);
        }
        head_ = 0;
        count_ = 0;
    }

private:
    void grow() {
        std::vector<T> bigger(std::max<std::size_t>(8, slots_.size() * 2));
        for (std::size_t i = 0; i < count_; ++i) {
            bigger[i] = slots_[(head_ + i) % slots_.size()];
        }
        slots_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

bool isKeyEvent(std::uint32_t type) {
    return type == eventType::keyDown || type == eventType::keyUp || type == eventType::flagsChanged;
}

bool isMotion(std::uint32_t type) {
    return type == eventType::mouseMoved || type == eventType::leftMouseDragged ||
           type == eventType::rightMouseDragged || type == eventType::otherMouseDragged;
}

} // namespace

// One event (or notification) on its way to a tap's thread.
struct WindowServer::Message {
    // What the tap's thread works on: an active tap works on the window server's own event, which
    // waits meanwhile; a listen-only tap and a notification on `copy`.
    Event* event = nullptr;
    Event copy;
    // The window server's event, left with the tap's thread when the wait ended without an answer;
    // it goes back to the window server once that thread is done with it.
    Event* handedOver = nullptr;
    bool awaited = false;  // an active tap's event: the window server waits for the answer
    bool answered = false; // the tap's thread has answered
    bool passes = true;    // the answer
    // The window server no longer waits (time-out, tap gone, shutdown). Written under the lock; read
    // without it by the tap's thread just before it handles the message.
    std::atomic<bool> abandoned = false;
};

// A session tap, and what receives the messages of its port on the tap's thread.
struct WindowServer::Tap final : MessageReceiver {
    explicit Tap(WindowServer& owner) : server(owner) {}

    // The analysis cannot see that the run loop's scheduler is the window server's.
    bool receive(Scheduler& /*scheduler*/) override NO_THREAD_SAFETY_ANALYSIS {
        return server.receive(*this);
    }
    void handle() override { server.handle(*this); }
    bool reply(Scheduler& /*scheduler*/) override NO_THREAD_SAFETY_ANALYSIS { return server.reply(*this); }

    WindowServer& server;
    TapListening listening = TapListening::active;
    std::uint64_t mask = 0;
    TapReceiver receiver;
    std::shared_ptr<MachPort> port;

    // Guarded by the scheduler's mutex.
    bool enabled = true;
    std::atomic<bool> removed = false; // read without the lock by the tap's thread between messages
    bool revoked = false;              // an active tap whose Accessibility permission was taken away
    bool slowNext = false;             // its next callback counts as slower than the tap timeout
    bool disabledBySystem = false;     // disabled by the window server, not by the program
    Ring<Message*> queue;
    std::vector<Message*> spare;
    std::vector<std::unique_ptr<Message>> messages; // every message made for this tap

    // The tap's thread alone: the messages it took from `queue` at once, what became of each one it
    // handled (`skipped`, or the receiver's answer), both keeping their storage from wake-up to
    // wake-up, and the first handled message whose answer is not given yet.
    enum class Outcome : std::uint8_t { skipped, drops, passes };
    std::vector<Message*> taken;
    std::vector<Outcome> outcomes;
    std::size_t settled = 0;

    Message* take() {
        if (spare.empty()) {
            messages.push_back(std::make_unique<Message>());
            spare.reserve(messages.size());
            return messages.back().get();
        }
        Message* message = spare.back();
        spare.pop_back();
        return message;
    }
};

namespace {

// The input queue is a heap with the earliest event on top, equal times in posting order.
struct Later {
    template <typename Pending>
    bool operator()(const Pending& a, const Pending& b) const {
        return a.due > b.due || (a.due == b.due && a.order > b.order);
    }
};

} // namespace

WindowServer::WindowServer(Machine& machine)
    : machine_(machine), scheduler_(machine.scheduler()), workspace_(machine.part<Workspace>()),
      keep_(machine.settings().record.deliveries) {
    machine_.part<Privacy>().addObserver([this](Permission permission, bool granted) {
        if (permission == Permission::accessibility && !granted) {
            revoke();
        }
    });
    // A window server made while the machine shuts down has nothing left to serve.
    if (!scheduler_.isShutDown()) {
        machine_.spawn("WindowServer", [this] { serve(); });
    }
}

WindowServer::~WindowServer() {
    // The thread has ended with the machine. Ports the program still holds must not reach back here.
    for (const auto& tap : taps_) {
        tap->port->setReceiver({});
    }
}

void WindowServer::post(const Event& event) {
    postAt(scheduler_.uptimeNow(), event);
}

void WindowServer::postAt(std::int64_t uptimeNanoseconds, const Event& event) {
    const ScopedLock guard(scheduler_.mutex());
    Event* slot = takeEvent();
    *slot = event;
    queue_.push_back(Pending{uptimeNanoseconds, scheduler_.nextOrder(), slot, scheduler_.sleeps()});
    std::push_heap(queue_.begin(), queue_.end(), Later{});
    scheduler_.wake(wait_);
}

void WindowServer::stream(const std::shared_ptr<InputStream>& stream) {
    const ScopedLock guard(scheduler_.mutex());
    auto found = std::find_if(streams_.begin(), streams_.end(),
                              [&](const Stream& entry) { return entry.source == stream; });
    if (found == streams_.end()) {
        streams_.push_back(Stream{stream, std::nullopt, 0, true, 0});
        found = streams_.end() - 1;
    } else if (found->next) {
        return; // what it has more comes after what it sends now
    }
    found->ask = true;
    found->order = scheduler_.nextOrder();
    ++found->changes;
    scheduler_.wake(wait_);
}

bool WindowServer::askStreams() {
    asking_.clear();
    for (const auto& entry : streams_) {
        if (entry.ask) {
            asking_.emplace_back(entry.source, entry.changes);
        }
    }
    if (asking_.empty()) {
        return false;
    }
    scheduler_.mutex().unlock();
    // What a stream computes for its next event (a hand's motion through a pause) is its own work:
    // nobody waits on the lock for it.
    times_.clear();
    for (const auto& [source, changes] : asking_) {
        times_.push_back(source->nextTime());
    }
    scheduler_.mutex().lock();
    for (std::size_t i = 0; i < asking_.size(); ++i) {
        for (auto& entry : streams_) {
            // A stream said to have more while it was asked is asked again.
            if (entry.source == asking_[i].first && entry.changes == asking_[i].second) {
                entry.next = times_[i];
                entry.ask = false;
                entry.sleeps = scheduler_.sleeps();
            }
        }
    }
    asking_.clear();
    return true;
}

bool WindowServer::postFromProgram(const Event& event) {
    if (!accessibilityGranted()) {
        const ScopedLock guard(scheduler_.mutex());
        ++discardedPosts_;
        return false;
    }
    post(event);
    return true;
}

std::uint64_t WindowServer::discardedPosts() const {
    const ScopedLock guard(scheduler_.mutex());
    return discardedPosts_;
}

void WindowServer::revoke() {
    const auto behaviour = machine_.settings().revokedTap;
    if (behaviour == RevokedTapBehaviour::keepsRunning) {
        return;
    }
    const ScopedLock guard(scheduler_.mutex());
    for (const auto& tap : taps_) {
        if (tap->listening != TapListening::active) {
            continue;
        }
        // Either way the program's active taps are of no use any more: they either stay silent (no
        // notification lets the program enable them again) or hold every event until they time out.
        tap->revoked = true;
        if (behaviour == RevokedTapBehaviour::stops) {
            tap->enabled = false;
        }
    }
}

Event* WindowServer::takeEvent() {
    if (freeEvents_.empty()) {
        eventStore_.push_back(std::make_unique<Event>());
        freeEvents_.reserve(eventStore_.size());
        return eventStore_.back().get();
    }
    Event* event = freeEvents_.back();
    freeEvents_.pop_back();
    return event;
}

void WindowServer::release(Tap& tap, Message* message) {
    if (message->handedOver != nullptr) {
        freeEvents_.push_back(message->handedOver);
    }
    message->event = nullptr;
    message->handedOver = nullptr;
    message->awaited = false;
    message->answered = false;
    message->passes = true;
    message->abandoned = false;
    tap.spare.push_back(message);
}

void WindowServer::serve() {
    AdaptiveLock lock(scheduler_.mutex());
    for (;;) {
        if (scheduler_.isShutDown()) {
            return;
        }
        if (askStreams()) {
            continue;
        }
        // The earliest of the queue and the streams; equal times in posting order.
        bool any = !queue_.empty();
        std::int64_t due = any ? queue_.front().due : 0;
        std::uint64_t order = any ? queue_.front().order : 0;
        Stream* from = nullptr;
        for (auto& entry : streams_) {
            if (entry.next && (!any || *entry.next < due || (*entry.next == due && entry.order < order))) {
                any = true;
                due = *entry.next;
                order = entry.order;
                from = &entry;
            }
        }
        if (!any) {
            if (scheduler_.block(wait_) == WakeReason::shutdown) {
                return;
            }
            continue;
        }
        if (scheduler_.readClock(ClockKind::uptime) < due) {
            const Deadline at{ClockKind::uptime, due};
            if (scheduler_.block(wait_, at, order) == WakeReason::shutdown) {
                return;
            }
            continue;
        }
        // A sleeping Mac's devices send nothing: what comes due while it sleeps, or was sent before it
        // last fell asleep (a gesture's momentum), goes nowhere.
        const bool slept = scheduler_.asleepNow() ||
                           (from != nullptr ? from->sleeps : queue_.front().sleeps) != scheduler_.sleeps();
        // The event passes the taps there are as it leaves the queue; the list is copied again only
        // when they changed, and the taps it held go outside the lock.
        if (tapsChanged_) {
            tapsChanged_ = false;
            retired_.swap(passing_);
            passing_.assign(taps_.begin(), taps_.end());
        }
        // While another user's session is in front, its own input goes there: this session's taps
        // and applications get none of it.
        const bool deliverable = !slept && workspace_.isSessionActive();
        bool passes = deliverable;
        Event* event = nullptr;
        InputStream* source = nullptr; // streams stay for the life of the window server
        std::size_t sourceIndex = 0;
        std::uint64_t sourceChanges = 0;
        if (from != nullptr) {
            event = takeEvent();
            source = from->source.get();
            sourceIndex = static_cast<std::size_t>(from - streams_.data());
            sourceChanges = from->changes;
            // The stream's next event counts as posted now, after this one. It is asked for below,
            // off the lock like this one, once this one is delivered.
            from->next.reset();
            from->ask = false;
            from->order = scheduler_.nextOrder();
            lock.unlock();
            source->take(*event);
            if (deliverable && tapped(*event)) {
                lock.lock();
                passes = passTaps(event);
                lock.unlock();
            }
        } else {
            event = queue_.front().event;
            std::pop_heap(queue_.begin(), queue_.end(), Later{});
            queue_.pop_back();
            // Taken from the queue and offered to the taps in one hold of the lock; the tap's answer
            // comes back in a hold of its thread's, which goes on here. A delivery that is neither kept
            // nor observed does nothing, and the turn ends in that same hold.
            if (deliverable && tapped(*event)) {
                passes = passTaps(event);
            }
            if ((!passes || !noticed(*event)) && retired_.empty()) {
                freeEvents_.push_back(event);
                continue;
            }
            lock.unlock();
        }
        if (passes) {
            deliver(*event);
        }
        // A tap no longer listed goes here, outside every lock.
        retired_.clear();
        std::optional<std::int64_t> next;
        if (source != nullptr) {
            next = source->nextTime();
        }
        lock.lock();
        freeEvents_.push_back(event);
        if (source != nullptr) {
            Stream& entry = streams_[sourceIndex];
            if (entry.changes == sourceChanges) {
                entry.next = next;
                entry.sleeps = scheduler_.sleeps();
            } else {
                // Said to have more meanwhile: asked again.
                entry.ask = true;
            }
        }
    }
}

bool WindowServer::tapped(const Event& event) const {
    return event.type < 64 && std::any_of(passing_.begin(), passing_.end(), [&](const auto& tap) {
               return (tap->mask & (std::uint64_t{1} << event.type)) != 0;
           });
}

bool WindowServer::passTaps(Event*& event) {
    for (const auto& tap : passing_) {
        if (!offer(*tap, event)) {
            return false;
        }
    }
    return true;
}

bool WindowServer::offer(Tap& tap, Event*& event) {
    if (event->type >= 64 || (tap.mask & (std::uint64_t{1} << event->type)) == 0) {
        return true;
    }
    const bool active = tap.listening == TapListening::active;
    if (tap.removed || !tap.enabled || tap.queue.size() >= tapQueueLimit) {
        return true;
    }
    if (active) {
        // Kept to pass the event on as it came should the tap not answer in time.
        unchanged_ = *event;
    }
    Message* message = tap.take();
    if (active) {
        message->event = event;
    } else {
        message->copy = *event;
        message->event = &message->copy;
    }
    message->awaited = active;
    // A tap's thread woken for the messages already queued takes this one with them: it takes every
    // message there is before it lets its wake-up go. The port is signalled in the same hold of the
    // lock that queued the message (the wait for the answer below too), unless its source is not made
    // yet: then once the lock is let go, for the port's own lock comes before the scheduler's.
    const bool wake = tap.queue.empty();
    tap.queue.push(message);
    if (wake && !tap.port->signalHeld(scheduler_)) {
        scheduler_.mutex().unlock();
        tap.port->signal();
        scheduler_.mutex().lock();
    }
    if (!active) {
        return true;
    }

    // The event waits for the tap's answer, at most the tap time-out. A tap whose Accessibility was
    // revoked (as macOS does it) is still called, but its answer is not taken: the event waits the
    // whole time-out. A callback made slow on purpose counts as too slow as soon as it answers.
    const bool slow = tap.slowNext;
    tap.slowNext = false;
    const bool answerCounts =
        !slow && !(tap.revoked && machine_.settings().revokedTap == RevokedTapBehaviour::timesOut);
    const Deadline limit{ClockKind::continuous, scheduler_.readClock(ClockKind::continuous) +
                                                    machine_.settings().tapTimeoutNanoseconds};
    const std::uint64_t order = scheduler_.nextOrder();
    // The wait ended without an answer that counts: the event goes on as it came. A tap's thread that
    // has not answered keeps the event it may still be working on, and the event goes on in other
    // storage.
    const auto giveUp = [&] {
        if (message->answered) {
            *event = unchanged_;
            release(tap, message);
            return;
        }
        message->abandoned = true;
        message->handedOver = event;
        event = takeEvent();
        *event = unchanged_;
    };
    // Too slow: the tap is disabled and told so; whatever the callback does later is not used.
    // The lambda lets the held lock go, which the analysis cannot follow into it.
    const auto timedOut = [&]() NO_THREAD_SAFETY_ANALYSIS {
        giveUp();
        tap.enabled = false;
        tap.disabledBySystem = true;
        notify(tap, eventType::tapDisabledByTimeout);
        scheduler_.mutex().unlock();
        // Said before the tap hears of it, so the line comes before the program's answer to it.
        machine_.report(LineKind::system,
                        "event tap disabled: its callback took longer than the tap timeout");
        tap.port->signal();
        scheduler_.mutex().lock();
        return true;
    };
    for (;;) {
        if (message->answered && answerCounts) {
            // The tap changed the event in place.
            const bool passes = message->passes;
            release(tap, message);
            return passes;
        }
        if (message->answered && slow) {
            return timedOut();
        }
        if (tap.removed) {
            // The tap went away while it held the event: the event goes on.
            giveUp();
            return true;
        }
        const auto reason = scheduler_.block(answer_, limit, order);
        if (reason == WakeReason::shutdown) {
            giveUp();
            return false;
        }
        if (reason == WakeReason::deadline && (!message->answered || !answerCounts)) {
            return timedOut();
        }
    }
}

void WindowServer::notify(Tap& tap, std::uint32_t notification) {
    if (tap.queue.size() >= tapQueueLimit) {
        return;
    }
    Message* message = tap.take();
    message->copy = Event(notification);
    message->copy.timestampNanoseconds = scheduler_.readClock(ClockKind::uptime);
    message->event = &message->copy;
    tap.queue.push(message);
}

// One wake-up of the tap's thread takes every message queued for it under one hold of the lock (the
// hold in which its run loop found the port signalled) and handles them outside it, in order, so that
// under a backlog the cost of a wake-up is shared. An answer the window server waits for is given as
// soon as its event is handled, in the hold the run loop takes back, which also takes, once those taken
// are through, what was queued meanwhile. A message the window server stopped waiting for before its
// turn came is not handled, and a tap removed meanwhile handles no more.
bool WindowServer::receive(Tap& tap) {
    tap.taken.clear();
    tap.outcomes.clear();
    tap.settled = 0;
    return reply(tap);
}

void WindowServer::handle(Tap& tap) {
    using Outcome = Tap::Outcome;
    while (tap.outcomes.size() < tap.taken.size() && !tap.removed.load(std::memory_order_acquire)) {
        Message* message = tap.taken[tap.outcomes.size()];
        if (message->abandoned.load(std::memory_order_acquire)) {
            tap.outcomes.push_back(Outcome::skipped);
            continue;
        }
        tap.outcomes.push_back(tap.receiver(*message->event) ? Outcome::passes : Outcome::drops);
        if (message->awaited) {
            break;
        }
    }
}

bool WindowServer::reply(Tap& tap) {
    using Outcome = Tap::Outcome;
    for (; tap.settled < tap.outcomes.size(); ++tap.settled) {
        Message* message = tap.taken[tap.settled];
        const Outcome outcome = tap.outcomes[tap.settled];
        if (outcome != Outcome::skipped && message->awaited && !message->abandoned) {
            message->passes = outcome == Outcome::passes;
            message->answered = true;
            scheduler_.wake(answer_);
        } else {
            release(tap, message);
        }
    }
    if (tap.removed) {
        return false;
    }
    if (tap.outcomes.size() == tap.taken.size()) {
        tap.taken.clear();
        tap.outcomes.clear();
        tap.settled = 0;
        if (tap.queue.empty()) {
            return false;
        }
        tap.queue.popAll(tap.taken);
    }
    return true;
}

std::shared_ptr<MachPort> WindowServer::createTap(TapPlacement placement, TapListening listening,
                                                  std::uint64_t mask, TapReceiver receiver) {
    if (listening == TapListening::active && !accessibilityGranted()) {
        return nullptr;
    }
    // Listening to the user's input is what Input Monitoring grants.
    if (listening == TapListening::listenOnly &&
        !machine_.part<Privacy>().isGranted(Permission::inputMonitoring)) {
        return nullptr;
    }
    auto port = std::make_shared<MachPort>(scheduler_);
    auto tap = std::make_shared<Tap>(*this);
    tap->listening = listening;
    tap->mask = mask;
    tap->receiver = std::move(receiver);
    tap->port = port;
    const std::weak_ptr<Tap> weak = tap;
    port->setReceiver(weak);
    port->onInvalidate([this, weak] {
        if (const auto live = weak.lock()) {
            remove(live);
        }
    });
    const ScopedLock guard(scheduler_.mutex());
    if (placement == TapPlacement::headInsert) {
        taps_.insert(taps_.begin(), std::move(tap));
    } else {
        taps_.push_back(std::move(tap));
    }
    tapsChanged_ = true;
    return port;
}

void WindowServer::remove(const std::shared_ptr<Tap>& tap) {
    const ScopedLock guard(scheduler_.mutex());
    if (tap->removed) {
        return;
    }
    tap->removed = true;
    tap->enabled = false;
    std::erase(taps_, tap);
    tapsChanged_ = true;
    // The window server may be waiting for this tap's answer.
    scheduler_.wake(answer_);
}

WindowServer::Tap* WindowServer::findTap(const MachPort& port) const {
    for (const auto& tap : taps_) {
        if (tap->port.get() == &port) {
            return tap.get();
        }
    }
    return nullptr;
}

void WindowServer::setTapEnabled(const MachPort& port, bool enabled) {
    bool again = false;
    {
        const ScopedLock guard(scheduler_.mutex());
        Tap* tap = findTap(port);
        if (tap == nullptr) {
            return;
        }
        // A tap that stopped when its permission was revoked stays off.
        const bool stopped = tap->revoked && machine_.settings().revokedTap == RevokedTapBehaviour::stops;
        again = enabled && !stopped && !tap->enabled && tap->disabledBySystem;
        tap->enabled = enabled && !stopped;
        tap->disabledBySystem = tap->disabledBySystem && !tap->enabled;
    }
    if (again) {
        machine_.report(LineKind::system, "event tap enabled again by the program");
    }
}

bool WindowServer::isTapEnabled(const MachPort& port) const {
    const ScopedLock guard(scheduler_.mutex());
    const Tap* tap = findTap(port);
    return tap != nullptr && tap->enabled;
}

std::size_t WindowServer::liveActiveTaps(std::uint32_t type) const {
    const std::lock_guard guard(scheduler_.mutex());
    std::size_t live = 0;
    for (const auto& tap : taps_) {
        if (tap->listening == TapListening::active && tap->enabled && !tap->removed && !tap->revoked &&
            (tap->mask & (std::uint64_t{1} << type)) != 0) {
            ++live;
        }
    }
    return live;
}

std::size_t WindowServer::disableTapsForUserInput() {
    std::vector<std::shared_ptr<MachPort>> told;
    {
        const ScopedLock guard(scheduler_.mutex());
        for (const auto& tap : taps_) {
            if (tap->listening == TapListening::active && tap->enabled) {
                tap->enabled = false;
                tap->disabledBySystem = true;
                notify(*tap, eventType::tapDisabledByUserInput);
                told.push_back(tap->port);
            }
        }
    }
    if (!told.empty()) {
        machine_.report(LineKind::system, "event tap disabled by the user's input");
    }
    for (const auto& port : told) {
        port->signal();
    }
    return told.size();
}

std::size_t WindowServer::slowNextCallbacks() {
    const ScopedLock guard(scheduler_.mutex());
    std::size_t marked = 0;
    for (const auto& tap : taps_) {
        if (tap->listening == TapListening::active && tap->enabled) {
            tap->slowNext = true;
            ++marked;
        }
    }
    return marked;
}

bool WindowServer::accessibilityGranted() const {
    return machine_.part<Privacy>().isGranted(Permission::accessibility);
}

void WindowServer::setPointerLocation(double x, double y) {
    machine_.part<HIDEventSystem>().moveCursorTo(x, y);
}

std::pair<double, double> WindowServer::pointerLocation() const {
    return machine_.part<HIDEventSystem>().cursorLocation();
}

bool WindowServer::noticed(const Event& event) const {
    // Pointer motion comes thousands of times a second: it is neither kept nor written to the
    // transcript; the driver tells what moved it (its summary of a hand's movement) instead.
    return (!isMotion(event.type) && keeps_.load(std::memory_order_acquire)) ||
           observed_.load(std::memory_order_acquire);
}

void WindowServer::deliver(const Event& event) {
    // A delivery nobody notices takes no lock and names no application.
    if (!noticed(event)) {
        return;
    }
    // Keys go to the application in front (the desktop's keys to Finder); pointer and wheel events to
    // the one whose window is under the pointer where the event happened. The name is the window
    // server's copy of the workspace's, referred to, not made anew for every event.
    static const std::string finder = "com.apple.finder";
    workspace_.frontSince(frontChanges_, front_);
    const std::string* owner = isKeyEvent(event.type) ? (front_.frontmost ? &*front_.frontmost : nullptr)
                                                      : front_.windows.ownerNameAt(event.x, event.y);
    const std::string& application = owner != nullptr ? *owner : finder;
    const bool motion = isMotion(event.type);
    bool keeps = false;
    KeyName key;
    {
        const ScopedLock guard(receiptsMutex_);
        keeps = keeps_.load(std::memory_order_relaxed);
        if (keeps && !motion && keep_ > 0) {
            if (receipts_.size() < keep_) {
                receipts_.push_back(Receipt{application, event});
            } else {
                ++missed_;
            }
        }
        if (keeps && !motion) {
            const auto keyCode = event.integerField(eventField::keyboardKeycode);
            if (keyNamer_ && isKeyEvent(event.type) && keyCode >= 0 && keyCode <= 0xFFFF) {
                key = keyNamer_(static_cast<std::uint16_t>(keyCode), event.flags);
            }
        }
        if (observer_) {
            observer_(application, event);
        }
    }
    if (keeps && !motion && machine_.transcript().listened()) {
        machine_.report(LineKind::recv, application + " " + describe(event, key));
    }
}

void WindowServer::checkKept() const {
    if (keep_ == 0) {
        std::fprintf(stderr, "simulated machine: the window server keeps no deliveries (ask for them in "
                             "the machine settings' record)\n");
        std::abort();
    }
    if (missed_ > 0) {
        std::fprintf(stderr,
                     "simulated machine: the window server kept its first %zu deliveries and missed %zu "
                     "more (ask for more in the machine settings' record)\n",
                     keep_, missed_);
        std::abort();
    }
}

std::vector<Event> WindowServer::received(const std::string& bundleIdentifier) const {
    const ScopedLock guard(receiptsMutex_);
    checkKept();
    std::vector<Event> events;
    for (const auto& receipt : receipts_) {
        if (receipt.application == bundleIdentifier) {
            events.push_back(receipt.event);
        }
    }
    return events;
}

std::vector<WindowServer::Receipt> WindowServer::receipts() const {
    const ScopedLock guard(receiptsMutex_);
    checkKept();
    return receipts_;
}

void WindowServer::clearReceipts() {
    const ScopedLock guard(receiptsMutex_);
    receipts_.clear();
    missed_ = 0;
}

void WindowServer::setKeepsReceipts(bool keeps) {
    const ScopedLock guard(receiptsMutex_);
    keeps_.store(keeps, std::memory_order_release);
}

void WindowServer::setDeliveryObserver(DeliveryObserver observer) {
    const ScopedLock guard(receiptsMutex_);
    observed_.store(static_cast<bool>(observer), std::memory_order_release);
    observer_ = std::move(observer);
}

void WindowServer::setKeyNamer(KeyNamer namer) {
    const ScopedLock guard(receiptsMutex_);
    keyNamer_ = std::move(namer);
}

} // namespace sim
