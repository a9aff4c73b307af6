// The reader of property-list files behind the preferences store, the `defaults` command and the
// bundle's information: any bytes are read or refused with a reason, and whatever is read writes back
// as XML that reads to the same tree.
#include "Simulator/Preferences/PlistNode.hpp"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const sim::PlistNode tree = sim::parsePlist(bytes, &problem);
    if (!tree) {
        if (problem.empty()) {
            failed("refused without a reason", "");
        }
        return 0;
    }
    // What the store writes after reading the file.
    const std::string xml = sim::plistXML(tree.get());
    const sim::PlistNode again = sim::parsePlist(xml, &problem);
    if (!again) {
        failed("its own XML does not read back", problem + "\n" + xml);
    }
    if (sim::plistXML(again.get()) != xml) {
        failed("its own XML reads back to another tree", xml);
    }
    // The value the program sees, and the file a write of that value makes.
    const auto value = sim::fromPlist(tree.get());
    if (!value) {
        return 0;
    }
    const sim::PlistNode written = sim::parsePlist(sim::plistXML(sim::toPlist(*value).get()), &problem);
    if (!written) {
        failed("a written value does not read back", problem);
    }
    // Equal as the frameworks compare values (libplist writes -0.0 as 0.0), or printed alike (NaN).
    const auto reread = sim::fromPlist(written.get());
    if (!reread || (*reread != *value && reread->description() != value->description())) {
        failed("a written value reads back as another", value->description());
    }
    return 0;
}
