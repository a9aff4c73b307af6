/*
 * Compares property list values, prints them in the style of `defaults read`, and converts dates
 * to and from ISO 8601 text. Printing walks a value recursively and appends to one string, with
 * strings and dates handled by the helpers in the unnamed namespace. Dates are seconds from 2001
 * and pass through day counts from 1970, which one pair of functions turns into calendar fields
 * and back. Text is read one UTF-8 character at a time, so that control characters and stray bytes
 * come out as visible escapes.
 */
#include "Support/PropertyList.hpp"

#include "Support/Utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Numbers of either storage compared exactly: long double holds every 64-bit integer.
bool numbersEqual(const PropertyList& a, const PropertyList& b) {
    const auto* aLarge = a.largeInteger();
    const auto* bLarge = b.largeInteger();
    if (aLarge != nullptr || bLarge != nullptr) {
        // A large integer equals only itself and the real of its value.
        if (aLarge != nullptr && bLarge != nullptr) {
            return *aLarge == *bLarge;
        }
        // Null when the other side is an integer or a boolean, which makes the two unequal.
        const auto* other = aLarge != nullptr ? b.real() : a.real();
        return other != nullptr && static_cast<long double>(*other) ==
                                       static_cast<long double>(aLarge != nullptr ? *aLarge : *bLarge);
    }
    // A boolean counts as 1 or 0, so true equals the integer 1 and, further down, the real 1.0.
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
    // At least one side is a real here. Both values must be numeric, which the caller checks
    // first: anything else would dereference a null pointer.
    const long double ax = ai ? static_cast<long double>(*ai) : static_cast<long double>(*a.real());
    const long double bx = bi ? static_cast<long double>(*bi) : static_cast<long double>(*b.real());
    return ax == bx;
}

bool isNumeric(const PropertyList& v) {
    return v.isNumber() || v.isBoolean();
}

// A control character, or a byte that does not begin a character of UTF-8, as printed in place of
// itself: \033 for a C0 control or DEL, \U0085 for a C1 control, \xff for a stray byte.
void appendEscapedCode(std::string& out, std::optional<std::uint32_t> code, std::string_view bytes) {
    std::array<char, 16> escaped{};
    if (!code) {
        for (const char byte : bytes) {
            // The cast keeps a byte such as 0xff from being sign-extended where char is signed,
            // which would print eight digits instead of two.
            std::snprintf(escaped.data(), escaped.size(), "\\x%02x", static_cast<unsigned char>(byte));
            out += escaped.data();
        }
    } else if (*code < 0x80) {
        std::snprintf(escaped.data(), escaped.size(), "\\%03o", static_cast<unsigned>(*code));
        out += escaped.data();
    } else {
        std::snprintf(escaped.data(), escaped.size(), "\\U%04X", static_cast<unsigned>(*code));
        out += escaped.data();
    }
}

// Strings that `defaults read` prints without quotes.
bool needsQuotes(const std::string& text) {
    // Without quotes an empty string would leave nothing to see in the output.
    if (text.empty()) {
        return true;
    }
    for (const char c : text) {
        // One character outside this set puts the whole string in quotes: com.apple.finder prints
        // bare, while "a b" is quoted because of the space.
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
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        // The call moves `at` past what it read, so the bytes from `start` to `at` are this one
        // character or the stray bytes.
        const auto code = nextUtf8(text, at);
        // Bytes that are no character take the value U+FFFD only to reach the default case. There
        // the empty `code` tells them from a real U+FFFD, which is copied as it is.
        switch (code.value_or(0xFFFD)) {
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
            if (!code || isControlCharacter(*code)) {
                appendEscapedCode(out, code, std::string_view(text).substr(start, at - start));
            } else {
                out.append(text, start, at - start);
            }
        }
    }
    out += '"';
}

// A moment broken into the fields of the proleptic Gregorian calendar, in UTC.
struct CivilTime {
    std::int64_t year = 0;
    unsigned month = 1;
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so that the leap day is the last day of a year and shifts no
    // later month. January and February therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: year -1 falls in era -1, which keeps the year of the era
    // between 0 and 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days before the month, counted from March, plus the day. For 1 May the month index is 2, and
    // (153 * 2 + 2) / 5 = 61, the days of March and April.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 the sum is 4 * 146097 + 135080 = 719468, which gives 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

CivilTime civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The corrections take out leap days before dividing by 365. Day 1460 is the leap day ending
    // the fourth year: (1460 - 1) / 365 gives 3, where a plain division would already give 4.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula above: day 61 gives (305 + 2) / 153 = 2, which is May, and the day
    // becomes 61 - 61 + 1 = 1.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    CivilTime civil;
    civil.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    civil.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February close a year counted from March, so they carry the next calendar year's
    // number.
    civil.year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (civil.month <= 2 ? 1 : 0);
    return civil;
}

constexpr std::int64_t secondsPerDay = 86400;
// Seconds from 1970-01-01 to 2001-01-01.
constexpr std::int64_t unixSecondsAt2001 = 978307200;
// Dates further than this from 2001 (about 30 million years) are not broken into calendar fields.
constexpr double farthestCivilSeconds = 1e15;

// The calendar fields of a date, its fraction of a second dropped; none when it is too far away.
std::optional<CivilTime> civilOf(PropertyListDate date) {
    // Rounds down, not towards zero: half a second before 2001 becomes -1, which is 23:59:59 on 31
    // December 2000.
    const double whole = std::floor(date.secondsSince2001);
    // Written as a negated comparison so that not a number is turned away too. The limit also
    // keeps the conversion to an integer below from overflowing.
    if (!(std::fabs(whole) <= farthestCivilSeconds)) {
        return std::nullopt;
    }
    const auto unixSeconds = static_cast<std::int64_t>(whole) + unixSecondsAt2001;
    // Division rounded down, so that the second of the day is never negative: -1 gives day -1 and
    // second 86399, or 23:59:59.
    const std::int64_t days =
        (unixSeconds >= 0 ? unixSeconds : unixSeconds - (secondsPerDay - 1)) / secondsPerDay;
    const auto ofDay = static_cast<unsigned>(unixSeconds - days * secondsPerDay);
    CivilTime civil = civilFromDays(days);
    civil.hour = ofDay / 3600;
    civil.minute = ofDay / 60 % 60;
    civil.second = ofDay % 60;
    return civil;
}

// As `defaults read` prints a date: "2024-05-01 12:00:00 +0000", quoted.
void appendDescribedDate(std::string& out, PropertyListDate date) {
    const auto civil = civilOf(date);
    if (!civil) {
        // A date too far away for calendar fields is still printed, as its distance from 2001.
        out += "\"" + shortestReal(date.secondsSince2001) + " seconds from 2001-01-01 00:00:00 +0000\"";
        return;
    }
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "\"%04lld-%02u-%02u %02u:%02u:%02u +0000\"",
                  static_cast<long long>(civil->year), civil->month, civil->day, civil->hour, civil->minute,
                  civil->second);
    out += text.data();
}

void appendIndent(std::string& out, int indent) {
    out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

} // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const auto code = nextUtf8(text, at);
        // Newlines and tabs stay as they are, and quotes and backslashes are not escaped, unlike
        // in a quoted string.
        if (!code || (isControlCharacter(*code) && *code != '\n' && *code != '\t')) {
            appendEscapedCode(out, code, text.substr(start, at - start));
        } else {
            out.append(text.substr(start, at - start));
        }
    }
    return out;
}

std::string shortestReal(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    std::array<char, 64> buffer{};
    // Without a precision, to_chars writes the shortest text that reads back as the same double:
    // 0.1 gives "0.1" and 1.0 gives "1". It adds no terminator, so the end comes from the returned
    // pointer.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

// Integers of a magnitude above 2^53 may be rounded, as a double cannot hold each of them. Values
// that are neither numbers nor booleans give none.
std::optional<double> PropertyList::numberValue() const {
    if (const auto* i = integer()) {
        return static_cast<double>(*i);
    }
    if (const auto* large = largeInteger()) {
        return static_cast<double>(*large);
    }
    if (const auto* r = real()) {
        return *r;
    }
    if (const auto* b = boolean()) {
        return *b ? 1.0 : 0.0;
    }
    return std::nullopt;
}

std::optional<std::string> iso8601Date(PropertyListDate date) {
    const auto civil = civilOf(date);
    // The text has exactly four digits for the year, which is also what the reader below expects,
    // so other years give none.
    if (!civil || civil->year < 0 || civil->year > 9999) {
        return std::nullopt;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02u:%02u:%02uZ", static_cast<int>(civil->year),
                  civil->month, civil->day, civil->hour, civil->minute, civil->second);
    return std::string(text.data());
}

std::optional<Iso8601Moment> momentFromIso8601(std::string_view text, bool offsets) {
    // The length is tested first, since the checks after it index into the text. Twenty characters
    // is the shortest form, as in 2024-05-01T12:00:00Z.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    // Gives -1 at the first character that is no digit, so signs and spaces inside a field fail
    // the range checks below.
    const auto field = [&](std::size_t at, std::size_t width) -> int {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return -1;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    Iso8601Moment moment;
    if (text.size() == 20 && text[19] == 'Z') {
        moment.utcOffsetSeconds = 0;
    } else if (offsets && text.size() == 25 && (text[19] == '+' || text[19] == '-') && text[22] == ':') {
        const int hours = field(20, 2);
        const int minutes = field(23, 2);
        if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59) {
            return std::nullopt;
        }
        // Seconds ahead of UTC: +02:00 gives 7200, and -05:30 gives -19800.
        moment.utcOffsetSeconds = (text[19] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    } else {
        return std::nullopt;
    }
    const int year = field(0, 4);
    const int month = field(5, 2);
    const int day = field(8, 2);
    const int hour = field(11, 2);
    const int minute = field(14, 2);
    const int second = field(17, 2);
    constexpr std::array<int, 12> monthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. February is let through up to 29 here and
    // tested against the year afterwards. Second 60 is accepted for leap seconds and counts as the
    // first second of the next minute.
    if (year < 0 || month < 1 || month > 12 || day < 1 ||
        day > monthDays[static_cast<std::size_t>(month - 1)] || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                              daysFromCivil(2001, 1, 1);
    // The offset is subtracted to reach UTC: 2001-01-01T00:00:00+01:00 becomes -3600, an hour
    // before the reference date.
    moment.date = PropertyListDate{static_cast<double>(days * secondsPerDay + hour * 3600 + minute * 60 +
                                                       second - moment.utcOffsetSeconds)};
    return moment;
}

// Accepts only the form ending in Z; a text with a numeric offset gives none.
std::optional<PropertyListDate> dateFromIso8601(std::string_view text) {
    const auto moment = momentFromIso8601(text, false);
    return moment ? std::optional(moment->date) : std::nullopt;
}

// False when the value is not a number or a container holds such a value at some depth, since that
// never equals itself. Other kinds give true.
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

// Numbers and booleans are compared by value across kinds. Otherwise the variants are compared, so
// values of different alternatives are unequal.
bool operator==(const PropertyList& a, const PropertyList& b) {
    if (isNumeric(a) && isNumeric(b)) {
        return numbersEqual(a, b);
    }
    return a.value_ == b.value_;
}

// `indent` is the level of the value's own closing bracket, and elements go one level deeper. It
// has an effect only in the multi-line form; the compact one puts single spaces in place of the
// line breaks.
void PropertyList::describe(std::string& out, int indent, bool multiLine) const {
    switch (kind()) {
    case Kind::boolean:
        out += *boolean() ? "1" : "0";
        break;
    case Kind::integer:
        // Both ways of storing an integer share this kind, so a null integer() means that the
        // number is held as a large one.
        out += integer() != nullptr ? std::to_string(*integer()) : std::to_string(*largeInteger());
        break;
    case Kind::date:
        appendDescribedDate(out, *date());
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
            // Room for two digits and the terminator. The bytes 01 and ff print as {length = 2,
            // bytes = 0x01ff}.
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
            // The comma goes before each element but the first, so none trails: the compact form
            // of 1 and 2 is ( 1, 2 ).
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
        // An empty array skips both branches and prints as ().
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
            // Unlike an array's comma, the semicolon follows the last entry too: one entry prints
            // as { a = 1; } in the compact form.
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
    // Streams get the compact form, which adds no line breaks between elements and so suits
    // messages of one line.
    return out << value.compactDescription();
}
