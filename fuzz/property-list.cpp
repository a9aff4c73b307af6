// The reader of property-list files behind the preferences store, the `defaults` command and the
// bundle's information: any bytes are read or refused with a reason; whatever is read either writes
// back as XML that reads to the same value (dates in whole seconds) or is refused for a stated reason
// (a text XML cannot hold, a date outside the years it writes); and it prints without control
// characters.
#include "Simulator/Preferences/PropertyListFile.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void failed(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

bool printable(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto value = sim::parsePropertyList(bytes, &problem);
    if (!value) {
        if (problem.empty()) {
            failed("refused without a reason", "");
        }
        return 0;
    }
    if (!printable(value->description())) {
        failed("prints a control character", value->description());
    }
    if (const auto reason = sim::unstorableReason(*value)) {
        if (reason->empty()) {
            failed("cannot be written, without a reason", "");
        }
        return 0;
    }
    // What the store writes after reading the file: it reads back to the same value, and writes again
    // to the same text.
    const std::string xml = sim::propertyListXML(*value);
    const auto again = sim::parsePropertyList(xml, &problem);
    if (!again) {
        failed("its own XML does not read back", problem + "\n" + xml);
    }
    if (sim::propertyListXML(*again) != xml) {
        failed("its own XML reads back to another value", xml);
    }
    // Equal as the frameworks compare values, or printed alike (NaN, dates within their second).
    if (*again != *value && again->description() != value->description()) {
        failed("a written value reads back as another", value->description());
    }
    return 0;
}
