/*
 * Runs the program on a thread of its own while the calling thread feeds it commands. The
 * constructor starts that thread and blocks until the main run loop has fulfilled `ready_`; by
 * then `session_` is set and commands may run. `end` shuts the machine down, then fulfils
 * `release_` and joins.
 */
#include "Explorer/Launch.hpp"

#include "Platform/AppKit/NSApplication.hpp"
#include "Simulator/Driver/Commands.hpp"
#include "Tavrin/AppDelegate.hpp"

namespace explore {

Launch::Launch(sim::MachineSettings settings) {
    auto ready = ready_.get_future();
    main_ = std::thread([this, settings = std::move(settings)]() mutable {
        auto release = release_.get_future();
        {
            // The session makes this thread the machine's main thread, as the `tavrin` program's own.
            sim::driver::Session session(sim::driver::Options{}, std::move(settings));
            session.machine().transcript().setSink(nullptr);
            session.divertOutput([](std::string_view) {});
            session_ = &session;
            auto& machine = session.machine();
            NSApplication& application = NSApplication::sharedApplication();
            application.setDelegate(std::make_shared<AppDelegate>());
            application.setActivationPolicy(NSApplicationActivationPolicyAccessory);
            // Runs once launching has finished, as the driver starts then.
            machine.mainRunLoop()->perform([this] { ready_.set_value(); });
            application.run();
            quit_.store(true);
            // The main run loop keeps turning after the program has quit, until `end` shuts the
            // machine down.
            while (!machine.scheduler().isShutDown()) {
                machine.mainRunLoop()->run(sim::defaultMode);
            }
            // `session_` points at an object on this thread's stack, so the scope must last until
            // `shutdown` has returned in `end`.
            release.wait();
        }
    });
    ready.wait();
    session_->machine().settle();
}

Launch::~Launch() {
    end();
}

void Launch::end() {
    // The destructor calls this again; a second `set_value` would throw.
    if (ended_) {
        return;
    }
    ended_ = true;
    session_->machine().shutdown();
    release_.set_value();
    main_.join();
}

void Launch::execute(const std::string& line) {
    auto words = sim::driver::splitWords(line);
    const auto* command = sim::driver::findCommand(words.front());
    if (command == nullptr) {
        throw sim::driver::CommandError("unknown command " + words.front());
    }
    sim::driver::Invocation invocation{*session_, session_->machine(), std::move(words), 0};
    command->run(invocation);
    session_->machine().settle();
}

} // namespace explore
