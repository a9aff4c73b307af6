/*
 * Renders os_log format strings to text and sends finished messages to the machine's log. The
 * renderer walks the format once, copies plain text and rebuilds each numeric conversion as a
 * printf directive for a single argument. Arguments are used up from left to right, by a '*' as
 * well as by a conversion, and small helpers convert whatever type an argument holds to the one
 * that is needed.
 */
#include "Platform/OSLog/OSLog.hpp"

#include "Simulator/Runtime/Machine.hpp"

#include <array>
#include <cstdio>

namespace {

// A double loses its fraction, so 2.9 reads as 2, and text reads as 0.
std::int64_t asSigned(const OSLogArgument& argument) {
    if (const auto* value = std::get_if<std::int64_t>(&argument)) {
        return *value;
    }
    if (const auto* value = std::get_if<std::uint64_t>(&argument)) {
        return static_cast<std::int64_t>(*value);
    }
    if (const auto* value = std::get_if<double>(&argument)) {
        return static_cast<std::int64_t>(*value);
    }
    return 0;
}

// Unsigned values are taken directly; the rest go through asSigned and wrap, so -1 under %u
// becomes 18446744073709551615.
std::uint64_t asUnsigned(const OSLogArgument& argument) {
    if (const auto* value = std::get_if<std::uint64_t>(&argument)) {
        return *value;
    }
    return static_cast<std::uint64_t>(asSigned(argument));
}

double asDouble(const OSLogArgument& argument) {
    if (const auto* value = std::get_if<double>(&argument)) {
        return *value;
    }
    // Converted straight from unsigned, because by way of asSigned a value above the int64 maximum
    // would come out negative.
    if (const auto* value = std::get_if<std::uint64_t>(&argument)) {
        return static_cast<double>(*value);
    }
    return static_cast<double>(asSigned(argument));
}

std::string_view asText(const OSLogArgument& argument) {
    if (const auto* value = std::get_if<std::string_view>(&argument)) {
        return *value;
    }
    return {};
}

// Compares whole items between commas, with the spaces around them removed: "public" is found in
// "bool, public" but not in "nonpublic".
bool hasAnnotation(std::string_view annotations, std::string_view word) {
    std::size_t start = 0;
    while (start <= annotations.size()) {
        // Without a further comma, find gives npos and min turns it into the size. The last item
        // then sets start to size + 1, which ends the loop.
        const auto end = std::min(annotations.find(',', start), annotations.size());
        auto item = annotations.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        while (!item.empty() && item.back() == ' ') {
            item.remove_suffix(1);
        }
        if (item == word) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// printf with a conversion that was checked to be one of ours.
template <typename Value>
void appendFormatted(std::string& out, const std::string& directive, Value value) {
    std::array<char, 128> buffer{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(buffer.data(), buffer.size(), directive.c_str(), value);
#pragma GCC diagnostic pop
    // snprintf returns the length the full text would have had, so the append is capped at the 127
    // characters that fit before the terminating null: a width of 200 still gives 127. A negative
    // result adds nothing.
    if (length > 0) {
        out.append(buffer.data(), std::min(static_cast<std::size_t>(length), buffer.size() - 1));
    }
}

} // namespace

std::string os_log_render(std::string_view format, std::span<const OSLogArgument> arguments) {
    std::string out;
    std::size_t next = 0;
    const auto take = [&]() -> OSLogArgument {
        if (next < arguments.size()) {
            return arguments[next++];
        }
        // The integer 0 serves every conversion, since asText reads a number as empty text.
        return std::int64_t{0};
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t j = i + 1;
        std::string_view annotations;
        if (j < format.size() && format[j] == '{') {
            const auto close = format.find('}', j);
            if (close == std::string_view::npos) {
                // Without a closing brace the rest of the format is copied as it stands, percent
                // sign included, and rendering ends.
                out.append(format.substr(i));
                break;
            }
            annotations = format.substr(j + 1, close - j - 1);
            j = close + 1;
        }
        // Flags, width, precision.
        std::string directive = "%";
        while (j < format.size() &&
               std::string_view("-+ #0123456789.*").find(format[j]) != std::string_view::npos) {
            if (format[j] == '*') {
                // The '*' takes its argument before the value does: "%*d" with 5 and 42 becomes
                // the directive "%5lld" and prints 42 padded to five characters.
                directive += std::to_string(asSigned(take()));
            } else {
                directive += format[j];
            }
            ++j;
        }
        // Length modifiers are read and dropped: arguments arrive at full width.
        while (j < format.size() && std::string_view("hlqjzt").find(format[j]) != std::string_view::npos) {
            ++j;
        }
        if (j >= format.size()) {
            // The format ended before a conversion character, so a trailing "%" as in "50%" is
            // kept as text.
            out.append(format.substr(i));
            break;
        }
        const char conversion = format[j];
        // Moves to the conversion character, which the loop's ++i then steps past; start still
        // marks the percent sign for the default case.
        i = j;
        switch (conversion) {
        case 'd':
        case 'i': {
            const auto value = asSigned(take());
            // The bool annotations replace the number altogether, so flags and width have no
            // effect on them.
            if (hasAnnotation(annotations, "bool")) {
                out += value != 0 ? "true" : "false";
            } else if (hasAnnotation(annotations, "BOOL")) {
                out += value != 0 ? "YES" : "NO";
            } else {
                // The dropped length modifier is replaced by "ll" to match the long long passed:
                // "%ld" and "%d" both run as "%lld".
                appendFormatted(out, directive + "lld", static_cast<long long>(value));
            }
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            appendFormatted(out, directive + "ll" + conversion,
                            static_cast<unsigned long long>(asUnsigned(take())));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            appendFormatted(out, directive + conversion, asDouble(take()));
            break;
        case 'c':
            out += static_cast<char>(asSigned(take()));
            break;
        case 's':
        case '@': {
            const auto text = asText(take());
            // Dynamic strings are private unless the format says public, as the unified log shows them.
            if (hasAnnotation(annotations, "public")) {
                out.append(text);
            } else {
                out += "<private>";
            }
            break;
        }
        default:
            // An unknown conversion is copied from its percent sign through its letter, and the
            // letter takes no argument.
            out.append(format.substr(start, j - start + 1));
            break;
        }
    }
    return out;
}

void os_log_write(const OSLog& log, OSLogType type, std::string message) {
    sim::Machine::current().log(type == OSLogType::debug ? sim::LineKind::debug : sim::LineKind::info,
                                log.subsystem(), log.category(), std::move(message));
}
