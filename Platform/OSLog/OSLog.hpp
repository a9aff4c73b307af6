// The unified logging system: loggers with a subsystem and a category, and messages written with
// os_log format strings. Any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

class OSLog {
public:
    OSLog(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

enum class OSLogType { info, debug };

// One argument of a message, as the format's conversion will read it.
using OSLogArgument = std::variant<std::int64_t, std::uint64_t, double, std::string_view>;

// The message as the log shows it: `%{public}s` is the text, `%s` without `public` is "<private>",
// `%{bool}d` is true or false (`%{BOOL}d` YES or NO), `%ld`, `%d`, `%u`, `%x` and `%.3f`-like
// conversions as printf writes them, `%%` a percent sign. A missing argument reads as 0 or the
// empty text.
std::string os_log_render(std::string_view format, std::span<const OSLogArgument> arguments);

// Sends one rendered message to the log.
void os_log_write(const OSLog& log, OSLogType type, std::string message);

namespace oslog_detail {

template <typename T>
OSLogArgument argument(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_enum_v<T> || std::signed_integral<T>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::unsigned_integral<T>) {
        return static_cast<std::uint64_t>(value);
    } else if constexpr (std::floating_point<T>) {
        return static_cast<double>(value);
    } else {
        return std::string_view(value);
    }
}

template <typename... Arguments>
void write(const OSLog& log, OSLogType type, std::string_view format, const Arguments&... arguments) {
    const OSLogArgument list[] = {argument(arguments)..., OSLogArgument{std::int64_t{0}}};
    os_log_write(log, type, os_log_render(format, std::span(list, sizeof...(Arguments))));
}

} // namespace oslog_detail

template <typename... Arguments>
void os_log_info(const OSLog& log, std::string_view format, const Arguments&... arguments) {
    oslog_detail::write(log, OSLogType::info, format, arguments...);
}

template <typename... Arguments>
void os_log_debug(const OSLog& log, std::string_view format, const Arguments&... arguments) {
    oslog_detail::write(log, OSLogType::debug, format, arguments...);
}
