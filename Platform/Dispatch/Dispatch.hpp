// Grand Central Dispatch as the program uses it: the main queue, semaphores and signal sources.
// Any thread; handlers on the main queue run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class DispatchQueue;
class DispatchSemaphore;
class DispatchSource;
using dispatch_queue_t = std::shared_ptr<DispatchQueue>;
using dispatch_semaphore_t = std::shared_ptr<DispatchSemaphore>;
using dispatch_source_t = std::shared_ptr<DispatchSource>;
using dispatch_block_t = std::function<void()>;

// A moment on the uptime clock (which stops while the machine sleeps), in nanoseconds; NOW is the
// moment of the call that takes it, FOREVER waits without limit.
using dispatch_time_t = std::uint64_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~std::uint64_t{0};

// `delta` nanoseconds after `when`; FOREVER stays FOREVER.
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta);

// The serial queue that the main thread's run loop serves, in the common modes.
dispatch_queue_t dispatch_get_main_queue();
void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);

dispatch_semaphore_t dispatch_semaphore_create(long value);
// Returns non-zero when a waiter was woken.
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);
// Returns 0 once a count was taken, non-zero when `timeout` passed first.
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);

enum class dispatch_source_type_t { signal };
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_SIGNAL = dispatch_source_type_t::signal;

// A source for the signal number `handle`. As on macOS it receives the signal even when the signal's
// disposition is to ignore it; it starts suspended.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, std::uintptr_t handle,
                                         std::uintptr_t mask, const dispatch_queue_t& queue);
void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler);
void dispatch_resume(const dispatch_source_t& source);
void dispatch_source_cancel(const dispatch_source_t& source);
