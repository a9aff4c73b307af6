#include "AllocationCounter.hpp"

#include <algorithm>
#include <fstream>
#include <link.h>
#include <regex>
#include <string>
#include <vector>

namespace {

enum class Layer { program, platform, shared };

// The code of one object file in the benchmark program, in link-time addresses.
struct Range {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    Layer layer = Layer::shared;
};

// Whose an object is, by the library it came from: Tavrin/ is libtavrin_program, Support/ is shared,
// Platform/ and the simulator's rooms are every other libtavrin_ library; the benchmarks' own
// objects and other libraries are shared.
Layer layerOf(const std::string& file) {
    const auto slash = file.rfind('/');
    const std::string name = file.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.starts_with("libtavrin_program.a(")) {
        return Layer::program;
    }
    if (name.starts_with("libtavrin_support.a(") || !name.starts_with("libtavrin_")) {
        return Layer::shared;
    }
    return Layer::platform;
}

// Each object's own functions: the ".text" sections (their hot, cold and start-up parts included) of
// every member the linker took, as the link map lists them. Templates and inline functions are in
// sections of their own, which are not read: the copy the linker kept may be any layer's.
std::vector<Range> readLinkMap() {
    std::vector<Range> ranges;
#ifdef TAVRIN_BENCH_LINK_MAP
    std::ifstream map(TAVRIN_BENCH_LINK_MAP);
    const std::regex line(
        R"(^ \.text(?:\.unlikely|\.hot|\.startup)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)\s*$)");
    std::smatch match;
    for (std::string text; std::getline(map, text);) {
        if (std::regex_match(text, match, line)) {
            const auto start = static_cast<std::uintptr_t>(std::stoull(match[1].str(), nullptr, 16));
            const auto size = static_cast<std::uintptr_t>(std::stoull(match[2].str(), nullptr, 16));
            if (size > 0) {
                ranges.push_back(Range{start, start + size, layerOf(match[3].str())});
            }
        }
    }
#endif
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    return ranges;
}

// Where the benchmark program was loaded: its addresses less their link-time ones.
std::uintptr_t loadBias() {
    std::uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t /*size*/, void* data) {
            *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
            return 1; // the first one is the program itself
        },
        &bias);
    return bias;
}

Layer layerAt(const std::vector<Range>& ranges, std::uintptr_t address) {
    auto after =
        std::upper_bound(ranges.begin(), ranges.end(), address,
                         [](std::uintptr_t value, const Range& range) { return value < range.start; });
    if (after == ranges.begin()) {
        return Layer::shared;
    }
    const Range& range = *(after - 1);
    return address < range.end ? range.layer : Layer::shared;
}

} // namespace

namespace bench {

AllocationSplit splitAllocations(const std::function<void()>& work) {
    const std::vector<Range> ranges = readLinkMap();
    const std::uintptr_t bias = loadBias();
    startRecording();
    work();
    const std::size_t recorded = stopRecording();

    AllocationSplit split;
    split.unattributed = recordedMissed();
    for (std::size_t i = 0; i < recorded; ++i) {
        const auto frames = recordedStack(i);
        Layer layer = Layer::shared;
        // Frame 0 is operator new's record; each return address less one lies in its call.
        for (std::size_t frame = 1; frame < frames.size() && layer == Layer::shared; ++frame) {
            layer = layerAt(ranges, reinterpret_cast<std::uintptr_t>(frames[frame]) - 1 - bias);
        }
        ++(layer == Layer::program    ? split.program
           : layer == Layer::platform ? split.platform
                                      : split.unattributed);
    }
    return split;
}

} // namespace bench
