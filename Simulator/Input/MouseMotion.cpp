/*
 * Feeds a mouse's counts to the window server as timed reports that it pulls one by one. `move`
 * checks its input and wraps it in a steady stretch; `play` queues a stretch on its device's
 * stream and hands that stream to the window server. From then on `nextTime` finds when the next
 * report is due, and `take` sends it, fills the event and tells the stretch how the pointer moved.
 * Each `take` needs a `nextTime` before it that returned a time. One lock guards the map of
 * streams and each stream has another for its queue; the two are not held together here.
 */
#include "Simulator/Input/MouseMotion.hpp"

#include "Support/ThreadSafety.hpp"

#include "Simulator/Events/Event.hpp"
#include "Simulator/Events/WindowServer.hpp"
#include "Simulator/HID/Devices.hpp"
#include "Simulator/HID/HIDEventSystem.hpp"
#include "Simulator/HID/HIDManagers.hpp"
#include "Simulator/Runtime/Machine.hpp"

#include <cstdlib>
#include <deque>

namespace sim {

// One mouse's reports as the window server takes them: the stretches played on it, in order.
class MouseMotion::Stream : public InputStream {
public:
    Stream(MouseMotion& owner, std::uint64_t deviceId) : owner_(owner), deviceId_(deviceId) {}

    void add(std::unique_ptr<ReportStretch> stretch) {
        const ScopedLock guard(mutex_);
        stretches_.push_back(std::move(stretch));
    }

    // Asking again without a `take` gives the same time, since the report found stays in
    // `pending_`. A stretch that is over is dropped and the loop asks the one behind it, so none
    // comes back only when the queue is empty.
    std::optional<std::int64_t> nextTime() override {
        while (!pending_) {
            if (current_ == nullptr) {
                const ScopedLock guard(mutex_);
                if (stretches_.empty()) {
                    return std::nullopt;
                }
                current_ = stretches_.front().get();
            }
            // Only this thread takes stretches off: `current_` stays while it is asked.
            pending_ = current_->next();
            if (!pending_) {
                current_ = nullptr;
                // Declared before the guard and so destroyed after it: the stretch's destructor
                // runs with the lock released.
                std::unique_ptr<ReportStretch> done;
                const ScopedLock guard(mutex_);
                done = std::move(stretches_.front());
                stretches_.pop_front();
            }
        }
        return pending_->uptimeNanoseconds;
    }

    void take(Event& event) override {
        const CountsReport report = *pending_;
        // Emptied so that the following `nextTime` asks the stretch again.
        pending_.reset();
        const PointerMotion motion = owner_.send(deviceId_, report, event);
        current_->sent(report, motion);
    }

private:
    MouseMotion& owner_;
    const std::uint64_t deviceId_;
    Mutex mutex_;
    std::deque<std::unique_ptr<ReportStretch>> stretches_ GUARDED_BY(mutex_);
    // The window server's thread alone: the report `nextTime` found and the stretch it came from (the
    // front one), so that a report takes no lock of the stretches.
    std::optional<CountsReport> pending_;
    ReportStretch* current_ = nullptr;
};

namespace {

// The same counts, report after report.
class SteadyReports : public ReportStretch {
public:
    SteadyReports(int dx, int dy, int count, std::int64_t start, std::int64_t interval,
                  std::shared_ptr<MovementProgress<MovementSummary>> progress)
        : dx_(dx), dy_(dy), left_(count), next_(start), interval_(interval), progress_(std::move(progress)) {}

    // Does not advance by itself; until `sent` is called it gives the same report.
    std::optional<CountsReport> next() override {
        if (left_ == 0) {
            return std::nullopt;
        }
        return CountsReport{next_, dx_, dy_};
    }

    void sent(const CountsReport& /*report*/, const PointerMotion& motion) override {
        // Three reports from time 0 at an interval of 8,000,000 go out at 0, 8,000,000 and
        // 16,000,000; then `left_` is 0 and `next` gives none.
        --left_;
        next_ += interval_;
        progress_->update([&](MovementSummary& total) {
            total.pointsX += motion.deltaX;
            total.pointsY += motion.deltaY;
            total.x = motion.x;
            total.y = motion.y;
        });
    }

private:
    const int dx_;
    const int dy_;
    int left_;
    std::int64_t next_;
    const std::int64_t interval_;
    const std::shared_ptr<MovementProgress<MovementSummary>> progress_;
};

} // namespace

MouseMotion::MouseMotion(Machine& machine)
    : machine_(machine), hid_(machine.part<HIDEventSystem>()), windowServer_(machine.part<WindowServer>()),
      managers_(machine.part<HIDManagers>()) {}

MouseMotion::~MouseMotion() = default;

std::optional<std::string>
MouseMotion::move(const std::string& device, int dx, int dy, int count,
                  std::shared_ptr<const MovementProgress<MovementSummary>>* progress) {
    const auto found = machine_.part<DeviceRegistry>().find(device);
    if (!found) {
        return noDeviceNamed(machine_.part<DeviceRegistry>(), device);
    }
    if (found->description.kind == DeviceKind::trackpad) {
        return "\"" + device + "\" is a trackpad, which moves the pointer by gestures, not counts";
    }
    if (std::abs(dx) > maximumCountsPerReport || std::abs(dy) > maximumCountsPerReport) {
        return "counts a report must be between -4096 and 4096";
    }
    if (count < 1 || count > maximumReports) {
        return "COUNT must be between 1 and 100000 reports";
    }
    // Rounded down to whole nanoseconds: 125 Hz gives 8,000,000, 300 Hz gives 3,333,333.
    const std::int64_t interval = 1'000'000'000 / found->description.pollingHz;
    MovementSummary start;
    start.reports = count;
    // Counts a full interval for the last report too: 1000 reports at 125 Hz make 8 s, though the
    // last is due at 7.992 s.
    start.nanoseconds = count * interval;
    // Until the first report goes out, a reader of the progress sees the pointer where it is now.
    const auto [x, y] = hid_.cursorLocation();
    start.x = x;
    start.y = y;
    auto made = std::make_shared<MovementProgress<MovementSummary>>(start);
    // Set only once the checks have passed; after an error the caller's pointer is unchanged.
    if (progress != nullptr) {
        *progress = made;
    }
    // The ballistics are applied report by report in order, each as its report goes out.
    play(found->id, std::make_unique<SteadyReports>(dx, dy, count, machine_.scheduler().uptimeNow(), interval,
                                                    std::move(made)));
    return std::nullopt;
}

void MouseMotion::play(std::uint64_t deviceId, std::unique_ptr<ReportStretch> stretch) {
    std::shared_ptr<Stream> stream;
    {
        // Covers only the lookup; the stream is shared, so it can be used after the lock is
        // released.
        const ScopedLock guard(mutex_);
        auto& entry = streams_[deviceId];
        if (!entry) {
            entry = std::make_shared<Stream>(*this, deviceId);
        }
        stream = entry;
    }
    // Queued before the stream is handed over, so that the window server finds the stretch when it
    // asks.
    stream->add(std::move(stretch));
    windowServer_.stream(stream);
}

PointerMotion MouseMotion::send(std::uint64_t deviceId, const CountsReport& report, Event& event) {
    const auto motion = hid_.pointerMotion(deviceId, report.dx, report.dy);
    event.reset(eventType::mouseMoved);
    // The time the report was due, which the HID managers are given as well, along with the raw
    // counts rather than the moved points.
    event.timestampNanoseconds = report.uptimeNanoseconds;
    event.setDoubleField(eventField::mouseDeltaX, motion.deltaX);
    event.setDoubleField(eventField::mouseDeltaY, motion.deltaY);
    event.x = motion.x;
    event.y = motion.y;
    managers_.deliver(HIDInputReport{deviceId, report.uptimeNanoseconds, report.dx, report.dy, 0, 0});
    return motion;
}

} // namespace sim
