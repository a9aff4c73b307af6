// The fields of a machine file's JSON objects, each read with what it must hold. Every refusal names
// the field by its path ("devices[0].rate"), says what was expected and what was found:
//   devices[0].rate must be a whole number between 125 and 8000 reports a second, not 4294968296
// Numbers are checked against the range of what they set before they are narrowed. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sim::driver {

// A field that does not hold what it must; the message is the whole refusal.
class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value for a message: itself as JSON (control characters escaped), cut when it is long, or the
// kind of a list or an object.
std::string found(const nlohmann::json& value);

// What is wrong with a text as JSON, with the line and column where it goes wrong; none when it is
// one JSON value (blanks around it allowed).
std::optional<std::string> jsonProblem(std::string_view text);

// One JSON object of a machine file. Each reader gives none when the field is absent and throws a
// FieldError when it holds something else than it must.
class Fields {
public:
    // Fails unless `value` is an object whose fields are all among `known`. `objectPath` names the object
    // ("devices[0]"), empty for the file's own object.
    Fields(const nlohmann::json& value, std::string objectPath,
           std::initializer_list<std::string_view> known);

    bool has(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    // Any text without control characters.
    std::optional<std::string> text(std::string_view key) const;
    // A name or identifier: a text that is not empty and has no control characters. Required.
    std::string identifier(std::string_view key) const;
    // The same, or null for none.
    std::optional<std::string> identifierOrNull(std::string_view key) const;
    // The element `index` of a list of identifiers at `listPath`.
    static std::string identifierIn(const nlohmann::json& list, std::size_t index,
                                    const std::string& listPath);
    // One of the texts `choices`.
    std::optional<std::string> choice(std::string_view key,
                                      std::initializer_list<std::string_view> choices) const;
    // A whole number from `least` to `most`; `unit` follows the range in the message.
    template <std::integral Integer>
    std::optional<Integer> whole(std::string_view key, Integer least, Integer most,
                                 std::string_view unit = {}) const {
        const auto value = wholeNumber(key, least, most, unit);
        return value ? std::optional<Integer>(static_cast<Integer>(*value)) : std::nullopt;
    }
    std::optional<std::int64_t> wholeNumber(std::string_view key, std::int64_t least, std::int64_t most,
                                            std::string_view unit = {}) const;
    // A number (whole or not) from `least` to `most`.
    std::optional<double> number(std::string_view key, double least, double most,
                                 std::string_view unit = {}) const;
    // A list, as it is; its elements are read by the caller.
    const nlohmann::json* list(std::string_view key) const;
    // An object whose fields are all among `known`.
    std::optional<Fields> object(std::string_view key, std::initializer_list<std::string_view> known) const;

    // The path of a field: "devices[0].rate".
    std::string path(std::string_view key) const;
    // Refuses the field: "<path> must be <expected>, not <what it holds>", or when it is absent
    // "<path> is missing; it must be <expected>".
    [[noreturn]] void fail(std::string_view key, std::string_view expected) const;

private:
    const nlohmann::json& value_;
    std::string path_;
};

} // namespace sim::driver
