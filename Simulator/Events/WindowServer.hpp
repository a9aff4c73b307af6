// The window server: the session's one input queue, its event taps, and the applications that receive
// what passes them. Any thread may post events and create, enable or ask about taps; the queue is
// served by the window server's own thread, never by the poster, and a tap's receiver runs on the
// thread whose run loop holds the source of the tap's port.
#pragma once

#include "Support/ThreadSafety.hpp"

#include "Simulator/Events/Event.hpp"
#include "Simulator/Runtime/MachPort.hpp"
#include "Simulator/Runtime/Scheduler.hpp"
#include "Simulator/System/Workspace.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

// Where a new tap goes among the session taps: before all others or after them.
enum class TapPlacement { headInsert, tailAppend };
// An active tap holds each event until it answers, and may change or drop it; a listen-only tap gets
// a copy and holds nothing.
enum class TapListening { active, listenOnly };

// Hardware that makes events over time, such as a mouse moving for seconds: each event is made when
// the clock reaches it, on the window server's thread, so that a long movement never waits on the
// input queue event by event. Called on the window server's thread only.
class InputStream {
public:
    virtual ~InputStream() = default;
    // The uptime of the next event, nanoseconds; none while the stream has nothing to send.
    virtual std::optional<std::int64_t> nextTime() = 0;
    // Makes the event due at `nextTime()` into `event`, now that the clock has reached it.
    virtual void take(Event& event) = 0;
};

class WindowServer {
public:
    // Runs on the tap's thread with the event, or with a notification whose type is one of the
    // tap-disabled types. An active tap may change the event in place; true passes it, false drops it.
    // What a listen-only tap answers, and the answer to a notification, are not used.
    using TapReceiver = std::function<bool(Event&)>;
    // Runs on the window server's thread for every event an application receives.
    using DeliveryObserver = std::function<void(const std::string& application, const Event& event)>;
    // Names the key of a key event for its recv line (the layouts know what a key types); runs on the
    // window server's thread.
    using KeyNamer = std::function<KeyName(std::uint16_t keyCode, std::uint64_t flags)>;

    struct Receipt {
        std::string application; // bundle identifier
        Event event;
    };

    explicit WindowServer(Machine& machine);
    ~WindowServer();
    WindowServer(const WindowServer&) = delete;
    WindowServer& operator=(const WindowServer&) = delete;

    // Puts an event on the input queue: now, or when the uptime clock reaches `uptimeNanoseconds`
    // (hardware that reports over time). Events leave the queue in time order, equal times in posting
    // order. Never waits, so a tap's callback may post.
    void post(const Event& event);
    void postAt(std::int64_t uptimeNanoseconds, const Event& event);
    // Adds a stream, or says that a stream already added has more to send: its events join the
    // queue's in time order, the next one at equal times as if posted now and each later one as if
    // posted when the one before it left.
    void stream(const std::shared_ptr<InputStream>& stream);
    // An event the program posts (CGEventPost): it needs the Accessibility permission, and without it
    // the event is discarded and counted. True when it was put on the queue.
    bool postFromProgram(const Event& event);
    std::uint64_t discardedPosts() const;

    // A session tap for the event types of `mask` (bit 1 << type), enabled at once; none when an
    // active tap is asked for without the Accessibility permission, or a listen-only one without Input
    // Monitoring. The tap lives until its port is invalidated.
    std::shared_ptr<MachPort> createTap(TapPlacement placement, TapListening listening, std::uint64_t mask,
                                        TapReceiver receiver);
    // A port that is not a live tap's is ignored, and reads as not enabled.
    void setTapEnabled(const MachPort& port, bool enabled);
    bool isTapEnabled(const MachPort& port) const;
    // The user's input disables every enabled active tap, as secure text entry does; each is told so
    // with the tap-disabled-by-user-input notification. Returns how many were disabled.
    std::size_t disableTapsForUserInput();
    // The next callback of every enabled active tap counts as slower than the tap timeout: its answer
    // is not used, its event goes on as it came, and the tap is disabled by timeout and told so.
    // Returns how many taps will be.
    std::size_t slowNextCallbacks();

    // Active taps that are enabled, would get events (their Accessibility permission not revoked) and
    // listen for events of `type`: what a test reads to know whether the program's tap is live.
    std::size_t liveActiveTaps(std::uint32_t type) const;

    // Whether the program may have an active tap: its Accessibility permission.
    bool accessibilityGranted() const;

    // Where the pointer is, in global points from the top left of the main display: the HID event
    // system's cursor, which the mouse's reports move.
    void setPointerLocation(double x, double y);
    std::pair<double, double> pointerLocation() const;

    // What the applications received, in order of delivery, pointer motion aside: as far as the
    // machine's record keeps deliveries (reading fails loudly beyond it, or when it keeps none).
    std::vector<Event> received(const std::string& bundleIdentifier) const;
    std::vector<Receipt> receipts() const;
    void clearReceipts();
    // Deliveries are kept as the record asks and written to the transcript as recv lines (pointer
    // motion neither) unless switched off (for runs of a million events). The observer sees every
    // delivery either way.
    void setKeepsReceipts(bool keeps);
    void setDeliveryObserver(DeliveryObserver observer);
    // Key events' recv lines name their key and modifiers from now on: "keyDown key=33
    // flags=0x100000 ([ with command)". Without a namer they give the numbers alone.
    void setKeyNamer(KeyNamer namer);

private:
    struct Message;
    struct Tap;
    struct Pending {
        std::int64_t due = 0; // uptime nanoseconds
        std::uint64_t order = 0;
        Event* event = nullptr;
        std::uint64_t sleeps = 0; // the machine's sleeps when it was posted
    };
    struct Stream {
        std::shared_ptr<InputStream> source;
        std::optional<std::int64_t> next; // uptime nanoseconds
        std::uint64_t order = 0;
        bool ask = true;           // its next time is to be found (off the lock, on the server's thread)
        std::uint64_t changes = 0; // how often it was said to have more
        std::uint64_t sleeps = 0;  // the machine's sleeps when its next time was found
    };

    void serve();
    // Finds the next times of the streams that were asked; false when none was. The scheduler's mutex
    // is held on entry and on return, and let go meanwhile.
    bool askStreams() REQUIRES(scheduler_.mutex());
    // Whether a tap events pass listens for the event's type (the window server's thread).
    bool tapped(const Event& event) const;
    // Passes one event through the taps; false when one dropped it. The scheduler's mutex is held on
    // entry and on return, and let go while an active tap's answer is awaited.
    // `event` may be replaced by other storage on the way (when a tap keeps it).
    bool passTaps(Event*& event) REQUIRES(scheduler_.mutex());
    bool offer(Tap& tap, Event*& event) REQUIRES(scheduler_.mutex());
    Event* takeEvent();                       // the scheduler's mutex is held
    void release(Tap& tap, Message* message); // the scheduler's mutex is held
    void notify(Tap& tap, std::uint32_t notification) REQUIRES(scheduler_.mutex());
    void revoke(); // Accessibility was taken away
    // What a tap's thread does with the messages of the tap's port (see MessageReceiver): `receive` and
    // `reply` with the scheduler's mutex held, `handle` with it let go.
    bool receive(Tap& tap) REQUIRES(scheduler_.mutex());
    void handle(Tap& tap);
    bool reply(Tap& tap) REQUIRES(scheduler_.mutex());
    void remove(const std::shared_ptr<Tap>& tap);
    // Whether delivering the event is kept or observed: a delivery that is neither does nothing.
    bool noticed(const Event& event) const;
    void deliver(const Event& event);
    Tap* findTap(const MachPort& port) const; // the scheduler's mutex is held

    Machine& machine_;
    Scheduler& scheduler_;
    Workspace& workspace_;

    // Guarded by the scheduler's mutex: the queue, the taps and every message between them.
    WaitPoint wait_;                     // the window server's thread waits here for input
    WaitPoint answer_{WaitKind::answer}; // and here for an active tap's answer
    std::vector<Pending> queue_;         // a heap, earliest first
    std::vector<std::unique_ptr<Event>> eventStore_;
    std::vector<Event*> freeEvents_;
    std::vector<Stream> streams_;
    std::vector<std::shared_ptr<Tap>> taps_; // in the order events pass them
    bool tapsChanged_ = true;                // since the window server's thread copied them
    std::uint64_t discardedPosts_ = 0;

    // The window server's thread alone.
    std::vector<std::shared_ptr<Tap>> passing_; // the taps events pass, copied when they change
    std::vector<std::shared_ptr<Tap>> retired_; // the copy before, let go outside the lock
    std::vector<std::pair<std::shared_ptr<InputStream>, std::uint64_t>> asking_; // reused
    std::vector<std::optional<std::int64_t>> times_; // what the streams asked answered, reused
    // The windows and the frontmost application as the workspace last changed them, copied when it
    // did, so that a delivery names its application by reference to them, without a lock or a copy.
    WorkspaceFront front_;
    std::uint64_t frontChanges_ = 0;
    Event unchanged_; // the event as it came to the active tap it waits for

    void checkKept() const REQUIRES(receiptsMutex_);

    mutable Mutex receiptsMutex_;
    const std::size_t keep_; // deliveries the machine's record keeps
    std::vector<Receipt> receipts_ GUARDED_BY(receiptsMutex_);
    std::size_t missed_ GUARDED_BY(receiptsMutex_) = 0;
    DeliveryObserver observer_ GUARDED_BY(receiptsMutex_);
    // Whether deliveries are kept and whether there is an observer: written under the lock; read
    // without it by every delivery, which locks nothing unless observed when it keeps nothing (pointer
    // motion, or any event while deliveries are not kept).
    std::atomic<bool> keeps_ = true;
    std::atomic<bool> observed_ = false;
    KeyNamer keyNamer_ GUARDED_BY(receiptsMutex_);
};

} // namespace sim
