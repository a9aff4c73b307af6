#include "Support/PropertyList.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Numbers of either storage compared exactly: long double holds every 64-bit integer.
bool numbersEqual(const PropertyList& a, const PropertyList& b) {
    const auto integerOf = [](const PropertyList& v) -> std::optional<std::int64_t> {
        if (const auto* i = v.integer()) {
            return *i;
        }
        if (const auto* flag = v.boolean()) {
            return *flag ? 1 : 0;
        }
        return std::nullopt;
    };
    const auto ai = integerOf(a);
    const auto bi = integerOf(b);
    if (ai && bi) {
        return *ai == *bi;
    }
    const long double ax = ai ? static_cast<long double>(*ai) : static_cast<long double>(*a.real());
    const long double bx = bi ? static_cast<long double>(*bi) : static_cast<long double>(*b.real());
    return ax == bx;
}

bool isNumeric(const PropertyList& v) {
    return v.isNumber() || v.isBoolean();
}

// Strings that `defaults read` prints without quotes.
bool needsQuotes(const std::string& text) {
    if (text.empty()) {
        return true;
    }
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '.' || c == '/' || c == '$' || c == ':' || c == '-';
        if (!plain) {
            return true;
        }
    }
    return false;
}

void appendQuoted(std::string& out, const std::string& text) {
    if (!needsQuotes(text)) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += '"';
}

void appendIndent(std::string& out, int indent) {
    out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

} // namespace

std::string shortestReal(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

std::optional<double> PropertyList::numberValue() const {
    if (const auto* i = integer()) {
        return static_cast<double>(*i);
    }
    if (const auto* r = real()) {
        return *r;
    }
    if (const auto* b = boolean()) {
        return *b ? 1.0 : 0.0;
    }
    return std::nullopt;
}

bool PropertyList::equalsItself() const {
    if (const auto* number = real()) {
        return !std::isnan(*number);
    }
    if (const auto* list = std::get_if<Shared<PropertyListArray>>(&value_)) {
        return list->equalsItself();
    }
    if (const auto* entries = std::get_if<Shared<PropertyListDictionary>>(&value_)) {
        return entries->equalsItself();
    }
    return true;
}

bool PropertyList::equalsItself(const PropertyListData& /*data*/) {
    return true;
}

bool PropertyList::equalsItself(const PropertyListArray& array) {
    return std::all_of(array.begin(), array.end(), [](const PropertyList& e) { return e.equalsItself(); });
}

bool PropertyList::equalsItself(const PropertyListDictionary& dictionary) {
    return std::all_of(dictionary.begin(), dictionary.end(),
                       [](const auto& entry) { return entry.second.equalsItself(); });
}

bool operator==(const PropertyList& a, const PropertyList& b) {
    if (isNumeric(a) && isNumeric(b)) {
        return numbersEqual(a, b);
    }
    return a.value_ == b.value_;
}

void PropertyList::describe(std::string& out, int indent, bool multiLine) const {
    switch (kind()) {
    case Kind::boolean:
        out += *boolean() ? "1" : "0";
        break;
    case Kind::integer:
        out += std::to_string(*integer());
        break;
    case Kind::real:
        out += shortestReal(*real());
        break;
    case Kind::string:
        appendQuoted(out, *string());
        break;
    case Kind::data: {
        out += '{';
        out += "length = " + std::to_string(data()->size()) + ", bytes = 0x";
        for (const auto byte : *data()) {
            std::array<char, 3> hex{};
            std::snprintf(hex.data(), hex.size(), "%02x", byte);
            out += hex.data();
        }
        out += '}';
        break;
    }
    case Kind::array: {
        out += '(';
        bool first = true;
        for (const auto& element : *array()) {
            out += first ? "" : ",";
            first = false;
            if (multiLine) {
                out += '\n';
                appendIndent(out, indent + 1);
            } else {
                out += ' ';
            }
            element.describe(out, indent + 1, multiLine);
        }
        if (multiLine && !array()->empty()) {
            out += '\n';
            appendIndent(out, indent);
        } else if (!array()->empty()) {
            out += ' ';
        }
        out += ')';
        break;
    }
    case Kind::dictionary: {
        out += '{';
        for (const auto& [key, element] : *dictionary()) {
            if (multiLine) {
                out += '\n';
                appendIndent(out, indent + 1);
            } else {
                out += ' ';
            }
            appendQuoted(out, key);
            out += " = ";
            element.describe(out, indent + 1, multiLine);
            out += ';';
        }
        if (multiLine && !dictionary()->empty()) {
            out += '\n';
            appendIndent(out, indent);
        } else if (!dictionary()->empty()) {
            out += ' ';
        }
        out += '}';
        break;
    }
    }
}

std::string PropertyList::description() const {
    std::string out;
    describe(out, 0, true);
    return out;
}

std::string PropertyList::compactDescription() const {
    std::string out;
    describe(out, 0, false);
    return out;
}

std::ostream& operator<<(std::ostream& out, const PropertyList& value) {
    return out << value.compactDescription();
}
