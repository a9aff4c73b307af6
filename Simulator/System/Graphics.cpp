#include "Simulator/System/Graphics.hpp"

#include <algorithm>
#include <array>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <pango/pangocairo.h>
#include <sys/mman.h>
#include <system_error>
#include <vector>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps the fonts it matched for pango and cairo in caches that live as long as the process
// and are never freed; the leak checker is told so, and of nothing else.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

#if defined(__SANITIZE_THREAD__)
// Pango starts threads of its own that read fontconfig's files and match fonts, and hands the results
// to the drawing thread through GLib's futex locks, which the thread checker cannot see. Races whose
// accesses lie in those two libraries are theirs; nothing of ours is named here.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n";
}
#endif

namespace sim {

namespace {

// One owner for each cairo, pango and GLib handle.
struct CairoSurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoRelease {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct FontOptionsRelease {
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};
struct GObjectRelease {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionRelease {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using SurfaceHandle = std::unique_ptr<cairo_surface_t, CairoSurfaceRelease>;
using CairoHandle = std::unique_ptr<cairo_t, CairoRelease>;
using FontOptionsHandle = std::unique_ptr<cairo_font_options_t, FontOptionsRelease>;
using LayoutHandle = std::unique_ptr<PangoLayout, GObjectRelease>;
using PangoContextHandle = std::unique_ptr<PangoContext, GObjectRelease>;
using FontDescriptionHandle = std::unique_ptr<PangoFontDescription, FontDescriptionRelease>;

// Text is laid out at 72 dots an inch, so that a point of the font is a point of the canvas, and
// without hinted metrics, so that a line measures the same at every scale.
void configure(PangoContext* context) {
    pango_cairo_context_set_resolution(context, 72);
    const FontOptionsHandle options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options.get());
}

FontDescriptionHandle describe(const Font& font) {
    FontDescriptionHandle description(pango_font_description_new());
    const std::string family(fontFamily);
    pango_font_description_set_family(description.get(), family.c_str());
    pango_font_description_set_absolute_size(description.get(), font.pointSize * PANGO_SCALE);
    pango_font_description_set_weight(description.get(), font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return description;
}

void setText(PangoLayout* layout, std::string_view text, const Font& font) {
    const auto description = describe(font);
    pango_layout_set_font_description(layout, description.get());
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
}

// The context text is measured in, one per thread (pango's objects belong to one thread).
PangoContext* measuringContext() {
    thread_local const PangoContextHandle context = [] {
        PangoContextHandle made(pango_font_map_create_context(pango_cairo_font_map_get_default()));
        configure(made.get());
        return made;
    }();
    return context.get();
}

void appendPath(cairo_t* cairo, const Path& path) {
    cairo_new_path(cairo);
    for (const auto& element : path.elements()) {
        const auto& p = element.points;
        switch (element.kind) {
        case Path::Kind::moveTo:
            cairo_move_to(cairo, p[0].x, p[0].y);
            break;
        case Path::Kind::lineTo:
            cairo_line_to(cairo, p[0].x, p[0].y);
            break;
        case Path::Kind::curveTo:
            cairo_curve_to(cairo, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            break;
        case Path::Kind::close:
            cairo_close_path(cairo);
            break;
        }
    }
}

void setSource(cairo_t* cairo, const Color& color) {
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
}

// A Gaussian blur of one 8-bit channel, in place, in two passes (across, then down), in doubles.
//
// A shape's mask is mostly runs of identical rows, and along a row runs of one value, so most sums are
// ones already made: a row equal to the one above blurs across to the same values; a window across of
// a single value sums to what that value's window sums to; a row of the result whose window down lies
// in one run of identical rows equals the row above it when that one's window lay in the same run.
// Those are copied rather than summed again, so the cost goes with the shape's outline rather than its
// area. Every sum that is made adds its terms in the same order, so the result is the same to the bit
// as summing every window would make it.
void blur(unsigned char* data, std::size_t width, std::size_t height, std::size_t stride, double deviation) {
    if (deviation <= 0 || width == 0 || height == 0) {
        return;
    }
    const auto radius = static_cast<std::size_t>(std::ceil(3 * deviation));
    std::vector<double> kernel;
    double sum = 0;
    for (std::size_t i = 0; i <= 2 * radius; ++i) {
        const auto offset = static_cast<double>(i) - static_cast<double>(radius);
        kernel.push_back(std::exp(-(offset * offset) / (2 * deviation * deviation)));
        sum += kernel.back();
    }
    for (auto& weight : kernel) {
        weight /= sum;
    }
    // The sum of a whole window of one value, made once for each value met.
    std::array<double, 256> uniformSums{};
    std::array<bool, 256> uniformKnown{};
    const auto uniformSum = [&](unsigned char value) {
        if (!uniformKnown[value]) {
            double total = 0;
            for (const double weight : kernel) {
                total += weight * static_cast<double>(value);
            }
            uniformSums[value] = total;
            uniformKnown[value] = true;
        }
        return uniformSums[value];
    };

    // Across. runStart[y]: the first of the run of identical rows that row y lies in.
    std::vector<double> values(width * height);
    std::vector<std::size_t> runStart(height);
    std::vector<std::size_t> runEnd(width); // along a row: the last of the run of one value
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char* const from = data + y * stride;
        double* const to = &values[y * width];
        if (y > 0 && std::memcmp(from, from - stride, width) == 0) {
            runStart[y] = runStart[y - 1];
            std::memcpy(to, to - width, width * sizeof(double));
            continue;
        }
        runStart[y] = y;
        runEnd[width - 1] = width - 1;
        for (std::size_t x = width - 1; x-- > 0;) {
            runEnd[x] = from[x] == from[x + 1] ? runEnd[x + 1] : x;
        }
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t first = x >= radius ? x - radius : 0;
            const std::size_t last = std::min(x + radius, width - 1);
            const bool whole = x >= radius && x + radius < width;
            // A window cut by the row's ends sums fewer terms, which matters unless they are all 0.
            if (runEnd[first] >= last && (whole || from[first] == 0)) {
                to[x] = uniformSum(from[first]);
                continue;
            }
            double total = 0;
            for (std::size_t source = first; source <= last; ++source) {
                total += kernel[source + radius - x] * static_cast<double>(from[source]);
            }
            to[x] = total;
        }
    }

    // Down, a block of neighbouring pixels of a row of the result at a time, their sums held together
    // while the window's rows are read along; each pixel adds its terms in the same order as a pass
    // along its column would. A pixel whose column of values over the window is the same as its left
    // neighbour's has the same sum: changes[x] counts the window's rows in which value x differs from
    // value x − 1, kept as the window moves down.
    std::vector<std::size_t> changes(width, 0);
    const auto account = [&](std::size_t source, bool entering) {
        const double* const from = &values[source * width];
        for (std::size_t x = 1; x < width; ++x) {
            if (from[x] != from[x - 1]) {
                changes[x] = entering ? changes[x] + 1 : changes[x] - 1;
            }
        }
    };
    for (std::size_t source = 0; source <= std::min(radius, height - 1); ++source) {
        account(source, true);
    }
    const auto unchanged = [&](std::size_t x, std::size_t count) {
        return x > 0 && std::all_of(&changes[x], &changes[x] + count, [](std::size_t n) { return n == 0; });
    };
    using Lanes = double __attribute__((vector_size(16)));
    constexpr std::size_t lanes = sizeof(Lanes) / sizeof(double);
    constexpr std::size_t block = 4 * lanes;
    const auto store = [](double value) {
        // lround for a value of at least 0: the part after the point is exact, and half goes up.
        if (!(value > 0)) {
            return static_cast<unsigned char>(0);
        }
        const auto whole = static_cast<long>(value);
        const long rounded = whole + (value - static_cast<double>(whole) >= 0.5 ? 1 : 0);
        return static_cast<unsigned char>(std::min(rounded, 255L));
    };
    for (std::size_t y = 0; y < height; ++y) {
        if (y > 0 && y + radius < height) {
            account(y + radius, true);
        }
        if (y > radius) {
            account(y - radius - 1, false);
        }
        unsigned char* const to = data + y * stride;
        // The window of rows y − radius … y + radius, and that of the row above, in one run.
        if (y > radius && y + radius < height && runStart[y + radius] + radius < y) {
            std::memcpy(to, to - stride, width);
            continue;
        }
        const std::size_t first = y >= radius ? y - radius : 0;
        const std::size_t last = std::min(y + radius, height - 1);
        const double* const weights = &kernel[first + radius - y];
        std::size_t x = 0;
        for (; x + block <= width; x += block) {
            if (unchanged(x, block)) {
                std::memset(to + x, to[x - 1], block);
                continue;
            }
            Lanes totals[block / lanes] = {};
            const double* from = &values[first * width + x];
            for (std::size_t source = first; source <= last; ++source, from += width) {
                const Lanes weight = Lanes{} + weights[source - first];
                for (std::size_t i = 0; i < block / lanes; ++i) {
                    Lanes term;
                    std::memcpy(&term, from + i * lanes, sizeof term);
                    totals[i] += weight * term;
                }
            }
            for (std::size_t i = 0; i < block; ++i) {
                to[x + i] = store(totals[i / lanes][i % lanes]);
            }
        }
        for (; x < width; ++x) {
            if (unchanged(x, 1)) {
                to[x] = to[x - 1];
                continue;
            }
            double total = 0;
            for (std::size_t source = first; source <= last; ++source) {
                total += weights[source - first] * values[source * width + x];
            }
            to[x] = store(total);
        }
    }
}

// A PNG file is written here rather than through a library, because a screenshot is mostly rows
// that repeat the row above (a desktop's bands, a menu's plain middle) and a general encoder would
// compress each of them byte by byte: 24 MB for a 3024 × 1964 screen. Rows that differ from the one
// above are compressed by zlib; a run of rows that repeat it is written as rows of filter type 2 (each
// byte the difference from the byte above: all zeros) in one deflate block of its own, in a few
// bits a row. The same pixels make the same bytes on every run.

// The bits of a deflate stream, packed from the least significant bit of each byte up.
class DeflateBits {
public:
    explicit DeflateBits(std::vector<unsigned char>& out) : out_(out) {}

    void put(std::uint32_t value, int count) {
        pending_ |= static_cast<std::uint64_t>(value) << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_.push_back(static_cast<unsigned char>(pending_ & 0xFF));
            pending_ >>= 8;
            filled_ -= 8;
        }
    }
    // A Huffman code, whose first bit is its most significant one.
    void code(std::uint32_t code, int length) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) {
            reversed = (reversed << 1) | ((code >> i) & 1);
        }
        put(reversed, length);
    }
    void toByte() {
        if (filled_ > 0) {
            put(0, 8 - filled_);
        }
    }

private:
    std::vector<unsigned char>& out_;
    std::uint64_t pending_ = 0;
    int filled_ = 0;
};

// The lengths of a Huffman code for symbols counted `counts` times (0: unused), at least two of them
// used: each step joins the two lightest groups, the earlier first, so that the code is the same on
// every run. Its longest code is at most one shorter than the number of symbols used.
std::vector<int> huffmanLengths(const std::vector<std::size_t>& counts) {
    struct Group {
        std::size_t weight;
        std::vector<std::size_t> symbols;
    };
    std::vector<Group> groups;
    for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
        if (counts[symbol] > 0) {
            groups.push_back({counts[symbol], {symbol}});
        }
    }
    std::vector<int> lengths(counts.size(), 0);
    while (groups.size() > 1) {
        std::size_t first = 0;
        for (std::size_t i = 1; i < groups.size(); ++i) {
            if (groups[i].weight < groups[first].weight) {
                first = i;
            }
        }
        Group lighter = std::move(groups[first]);
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(first));
        std::size_t second = 0;
        for (std::size_t i = 1; i < groups.size(); ++i) {
            if (groups[i].weight < groups[second].weight) {
                second = i;
            }
        }
        Group& joined = groups[second];
        joined.weight += lighter.weight;
        for (const std::size_t symbol : lighter.symbols) {
            joined.symbols.push_back(symbol);
        }
        for (const std::size_t symbol : joined.symbols) {
            ++lengths[symbol];
        }
    }
    return lengths;
}

// The canonical codes for those lengths (RFC 1951, 3.2.2).
std::vector<std::uint32_t> huffmanCodes(const std::vector<int>& lengths) {
    constexpr int longest = 15;
    std::array<std::uint32_t, longest + 2> perLength{};
    for (const int length : lengths) {
        ++perLength[static_cast<std::size_t>(length)];
    }
    perLength[0] = 0;
    std::array<std::uint32_t, longest + 2> next{};
    std::uint32_t code = 0;
    for (std::size_t length = 1; length <= longest; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] > 0) {
            codes[symbol] = next[static_cast<std::size_t>(lengths[symbol])]++;
        }
    }
    return codes;
}

// The deflate symbol of a match length of 3 to 258, its extra bits and their value.
struct LengthSymbol {
    std::size_t symbol;
    int extraBits;
    std::uint32_t extra;
};
LengthSymbol lengthSymbol(std::size_t length) {
    if (length == 258) {
        return {285, 0, 0};
    }
    static constexpr std::array<std::uint16_t, 28> bases = {3,  4,  5,  6,   7,   8,   9,   10, 11, 13,
                                                            15, 17, 19, 23,  27,  31,  35,  43, 51, 59,
                                                            67, 83, 99, 115, 131, 163, 195, 227};
    std::size_t index = bases.size() - 1;
    while (bases[index] > length) {
        --index;
    }
    const int extraBits = index < 8 ? 0 : static_cast<int>((index - 4) / 4);
    return {257 + index, extraBits, static_cast<std::uint32_t>(length - bases[index])};
}

// `rows` rows of `rowBytes` bytes (the filter type's byte and the pixels') that each repeat the row
// above, as one deflate block: each row a 2 (its filter type: the difference from the row above),
// a 0, and its other zeros as copies of the byte before. The block ends on a whole byte, followed
// by an empty stored block, so that the stream can go on from there.
void writeRepeatedRows(std::vector<unsigned char>& out, std::size_t rowBytes, std::size_t rows) {
    // The copies of one row: as long as they may be, none shorter than 3.
    std::vector<LengthSymbol> copies;
    for (std::size_t left = rowBytes - 2; left > 0;) {
        std::size_t length = std::min<std::size_t>(left, 258);
        if (left - length > 0 && left - length < 3) {
            length = left - 3;
        }
        copies.push_back(lengthSymbol(length));
        left -= length;
    }
    constexpr std::size_t endOfBlock = 256;
    std::vector<std::size_t> counts(286, 0);
    counts[0] += rows;
    counts[2] += rows;
    for (const auto& copy : copies) {
        counts[copy.symbol] += rows;
    }
    counts[endOfBlock] = 1;
    const std::vector<int> lengths = huffmanLengths(counts);
    const std::vector<std::uint32_t> codes = huffmanCodes(lengths);

    // The code lengths of the 286 literals and lengths and of the one distance (1, of length 1), as
    // runs: a length as itself, 3 to 10 zeros as 17, 11 to 138 zeros as 18.
    std::vector<int> sequence(lengths.begin(), lengths.end());
    sequence.push_back(1);
    struct Run {
        std::size_t symbol;
        int extraBits;
        std::uint32_t extra;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < sequence.size();) {
        std::size_t zeros = 0;
        while (i + zeros < sequence.size() && sequence[i + zeros] == 0 && zeros < 138) {
            ++zeros;
        }
        if (zeros >= 11) {
            runs.push_back({18, 7, static_cast<std::uint32_t>(zeros - 11)});
            i += zeros;
        } else if (zeros >= 3) {
            runs.push_back({17, 3, static_cast<std::uint32_t>(zeros - 3)});
            i += zeros;
        } else {
            runs.push_back({static_cast<std::size_t>(sequence[i]), 0, 0});
            ++i;
        }
    }
    // The code for those runs: as even as a complete code can be (its lengths are at most 7 bits).
    std::vector<std::size_t> used;
    for (std::size_t symbol = 0; symbol < 19; ++symbol) {
        if (std::any_of(runs.begin(), runs.end(), [&](const Run& run) { return run.symbol == symbol; })) {
            used.push_back(symbol);
        }
    }
    int bits = 1;
    while ((std::size_t{1} << bits) < used.size()) {
        ++bits;
    }
    const std::size_t shorter = (std::size_t{1} << bits) - used.size();
    std::vector<int> runLengths(19, 0);
    for (std::size_t i = 0; i < used.size(); ++i) {
        runLengths[used[i]] = i < shorter ? bits - 1 : bits;
    }
    const std::vector<std::uint32_t> runCodes = huffmanCodes(runLengths);
    static constexpr std::array<std::size_t, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::size_t sent = order.size();
    while (sent > 4 && runLengths[order[sent - 1]] == 0) {
        --sent;
    }

    DeflateBits stream(out);
    stream.put(0, 1); // not the last block
    stream.put(2, 2); // codes of its own
    stream.put(286 - 257, 5);
    stream.put(0, 5); // one distance
    stream.put(static_cast<std::uint32_t>(sent - 4), 4);
    for (std::size_t i = 0; i < sent; ++i) {
        stream.put(static_cast<std::uint32_t>(runLengths[order[i]]), 3);
    }
    for (const Run& run : runs) {
        stream.code(runCodes[run.symbol], runLengths[run.symbol]);
        stream.put(run.extra, run.extraBits);
    }
    for (std::size_t row = 0; row < rows; ++row) {
        stream.code(codes[2], lengths[2]);
        stream.code(codes[0], lengths[0]);
        for (const auto& copy : copies) {
            stream.code(codes[copy.symbol], lengths[copy.symbol]);
            stream.put(copy.extra, copy.extraBits);
            stream.put(0, 1); // the distance 1
        }
    }
    stream.code(codes[endOfBlock], lengths[endOfBlock]);
    stream.put(0, 3); // a stored block, not the last
    stream.toByte();
    out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
}

struct DeflateEnd {
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};

// Compresses `size` bytes into `out` and flushes as `flush` says, all output delivered.
bool deflateInto(z_stream& stream, const unsigned char* data, std::size_t size, int flush,
                 std::vector<unsigned char>& out) {
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    std::array<unsigned char, 16384> buffer;
    do {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        const int result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR) {
            return false;
        }
        out.insert(out.end(), buffer.data(), stream.next_out);
    } while (stream.avail_out == 0 || stream.avail_in > 0);
    return true;
}

void appendBigEndian(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
    }
}

// A PNG chunk: its length, its type, its data and the CRC of type and data.
void appendChunk(std::vector<unsigned char>& out, const char (&type)[5], const unsigned char* data,
                 std::size_t size) {
    appendBigEndian(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

} // namespace

class Image::Surface {
public:
    explicit Surface(SurfaceHandle handle) : handle_(std::move(handle)) {}
    cairo_surface_t* get() const { return handle_.get(); }

private:
    SurfaceHandle handle_;
};

class Canvas::Context {
public:
    explicit Context(CairoHandle handle) : handle_(std::move(handle)) {}
    cairo_t* get() const { return handle_.get(); }

private:
    CairoHandle handle_;
};

namespace {

// Pixels of a large image in memory mapped for it, on 2 MB pages where the kernel has them: a screen
// of 24 MB is then cleared and mapped in a dozen faults rather than six thousand, and drawn on with
// far fewer misses of the address cache. Unmapped when cairo destroys the surface.
class PixelMapping {
public:
    static constexpr std::size_t hugePage = std::size_t{2} << 20;

    static std::unique_ptr<PixelMapping> make(std::size_t bytes) {
        const std::size_t size = (bytes + hugePage - 1) / hugePage * hugePage;
        const std::size_t reserved = size + hugePage;
        void* const at = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) {
            return nullptr;
        }
        // Aligned on a huge page, with what lies before and after given back.
        const auto start = reinterpret_cast<std::uintptr_t>(at);
        const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
        if (aligned > start) {
            munmap(at, aligned - start);
        }
        if (start + reserved > aligned + size) {
            munmap(reinterpret_cast<void*>(aligned + size), start + reserved - aligned - size);
        }
        void* const pixels = reinterpret_cast<void*>(aligned);
        madvise(pixels, size, MADV_HUGEPAGE);
        return std::make_unique<PixelMapping>(pixels, size);
    }
    PixelMapping(void* pixels, std::size_t size) : pixels_(pixels), size_(size) {}
    ~PixelMapping() { munmap(pixels_, size_); }
    PixelMapping(const PixelMapping&) = delete;
    PixelMapping& operator=(const PixelMapping&) = delete;

    unsigned char* pixels() const { return static_cast<unsigned char*>(pixels_); }

private:
    void* pixels_;
    std::size_t size_;
};

const cairo_user_data_key_t pixelMappingKey{};

// A transparent ARGB surface; a large one on pixels of its own mapping (zeros, as the kernel maps them).
SurfaceHandle transparentSurface(int width, int height) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    if (stride <= 0 || bytes < 2 * PixelMapping::hugePage) {
        return SurfaceHandle(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    }
    auto mapping = PixelMapping::make(bytes);
    if (!mapping) {
        return SurfaceHandle(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    }
    SurfaceHandle surface(
        cairo_image_surface_create_for_data(mapping->pixels(), CAIRO_FORMAT_ARGB32, width, height, stride));
    const auto release = [](void* data) { std::unique_ptr<PixelMapping>(static_cast<PixelMapping*>(data)); };
    if (cairo_surface_set_user_data(surface.get(), &pixelMappingKey, mapping.get(), release) !=
        CAIRO_STATUS_SUCCESS) {
        return SurfaceHandle(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    }
    mapping.release(); // the surface owns it now
    return surface;
}

} // namespace

Image::Image(int width, int height)
    : surface_(std::make_unique<Surface>(transparentSurface(std::max(width, 1), std::max(height, 1)))) {}

Image::Image(std::unique_ptr<Surface> surface) : surface_(std::move(surface)) {}
Image::~Image() = default;
Image::Image(Image&& other) noexcept = default;
Image& Image::operator=(Image&& other) noexcept = default;

int Image::width() const {
    return cairo_image_surface_get_width(surface_->get());
}

int Image::height() const {
    return cairo_image_surface_get_height(surface_->get());
}

Color Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) {
        return {0, 0, 0, 0};
    }
    cairo_surface_t* surface = surface_->get();
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t value = 0;
    std::memcpy(&value, row + 4 * x, sizeof value);
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    const double alpha = opaque ? 1.0 : ((value >> 24) & 0xFF) / 255.0;
    if (alpha == 0) {
        return {0, 0, 0, 0};
    }
    // Cairo keeps colours premultiplied by alpha.
    const auto channel = [&](int shift) { return std::min(1.0, ((value >> shift) & 0xFF) / 255.0 / alpha); };
    return {channel(16), channel(8), channel(0), alpha};
}

std::optional<std::string> Image::writePng(const std::filesystem::path& path) const {
    cairo_surface_t* surface = surface_->get();
    cairo_surface_flush(surface);
    const auto width = static_cast<std::size_t>(cairo_image_surface_get_width(surface));
    const auto height = static_cast<std::size_t>(cairo_image_surface_get_height(surface));
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    const unsigned char* const data = cairo_image_surface_get_data(surface);

    std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::array<unsigned char, 13> header{};
    for (std::size_t i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>((width >> (24 - 8 * i)) & 0xFF);
        header[4 + i] = static_cast<unsigned char>((height >> (24 - 8 * i)) & 0xFF);
    }
    header[8] = 8; // bits a channel
    header[9] = 6; // red, green, blue and alpha
    appendChunk(file, "IHDR", header.data(), header.size());
    const unsigned char perceptual = 0;
    appendChunk(file, "sRGB", &perceptual, 1);

    // The rows, each its filter type's byte and its pixels, in a zlib stream made of zlib's raw
    // deflate for the rows that differ from the one above and blocks of repeated rows in between;
    // its header and checksum are added here. Fast compression: a screenshot is written for a person
    // to look at now, so speed counts more than size.
    constexpr int level = 3;
    std::vector<unsigned char> compressed = {0x78, 0x5E};
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return "cannot write " + path.string() + ": out of memory";
    }
    const std::unique_ptr<z_stream, DeflateEnd> streamOwner(&stream);
    const std::size_t rowBytes = 1 + 4 * width;
    std::vector<unsigned char> row(rowBytes, 0);
    // The checksum of a repeated row as it is written: a 2 and zeros.
    row[0] = 2;
    const uLong repeatedChecksum = adler32(1, row.data(), static_cast<uInt>(rowBytes));
    row[0] = 0;
    uLong checksum = adler32(0, nullptr, 0);
    bool ok = true;
    std::size_t repeats = 0;
    for (std::size_t y = 0; y <= height && ok; ++y) {
        const unsigned char* const pixels = data + y * stride;
        if (y > 0 && y < height && std::memcmp(pixels, pixels - stride, 4 * width) == 0) {
            // zlib's output so far is finished first, and its history forgotten: it does not know
            // the repeated rows' bytes, so it must not copy from before them.
            if (repeats++ == 0) {
                ok = deflateInto(stream, nullptr, 0, Z_FULL_FLUSH, compressed);
            }
            checksum = adler32_combine(checksum, repeatedChecksum, static_cast<z_off_t>(rowBytes));
            continue;
        }
        if (repeats > 0) {
            writeRepeatedRows(compressed, rowBytes, repeats);
            repeats = 0;
        }
        if (y == height) {
            break;
        }
        // Cairo keeps native-endian words with alpha premultiplied; PNG wants RGBA bytes without it.
        unsigned char* out = row.data() + 1;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, pixels + 4 * x, sizeof value);
            const std::uint32_t alpha = opaque ? 255 : (value >> 24) & 0xFF;
            if (alpha == 255) {
                out[0] = static_cast<unsigned char>((value >> 16) & 0xFF);
                out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
                out[2] = static_cast<unsigned char>(value & 0xFF);
                out[3] = 255;
                continue;
            }
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t premultiplied = (value >> (16 - 8 * channel)) & 0xFF;
                out[channel] = alpha == 0 ? 0
                                          : static_cast<unsigned char>(std::min<std::uint32_t>(
                                                255, (premultiplied * 255 + alpha / 2) / alpha));
            }
            out[3] = static_cast<unsigned char>(alpha);
        }
        checksum = adler32(checksum, row.data(), static_cast<uInt>(rowBytes));
        ok = deflateInto(stream, row.data(), rowBytes, Z_NO_FLUSH, compressed);
    }
    ok = ok && deflateInto(stream, nullptr, 0, Z_FINISH, compressed);
    if (!ok) {
        return "cannot write " + path.string() + ": the picture could not be compressed";
    }
    appendBigEndian(compressed, static_cast<std::uint32_t>(checksum));
    constexpr std::size_t chunkBytes = 65536;
    for (std::size_t at = 0; at < compressed.size(); at += chunkBytes) {
        appendChunk(file, "IDAT", compressed.data() + at, std::min(chunkBytes, compressed.size() - at));
    }
    appendChunk(file, "IEND", nullptr, 0);

    const std::filesystem::path temporary = path.string() + ".tmp";
    std::unique_ptr<std::FILE, FileClose> output(std::fopen(temporary.c_str(), "wb"));
    if (!output) {
        return "cannot write " + path.string() + ": " + std::strerror(errno);
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), output.get()) == file.size();
    const bool closed = std::fclose(output.release()) == 0;
    if (!written || !closed) {
        const std::string reason = std::strerror(errno);
        std::filesystem::remove(temporary);
        return "cannot write " + path.string() + ": " + reason;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary);
        return "cannot write " + path.string() + ": " + error.message();
    }
    return std::nullopt;
}

std::optional<Image> Image::readPng(const std::filesystem::path& path) {
    SurfaceHandle surface(cairo_image_surface_create_from_png(path.c_str()));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return Image(std::make_unique<Surface>(std::move(surface)));
}

Path Path::rect(const Rect& rect) {
    Path path;
    path.moveTo({rect.minX(), rect.minY()});
    path.lineTo({rect.maxX(), rect.minY()});
    path.lineTo({rect.maxX(), rect.maxY()});
    path.lineTo({rect.minX(), rect.maxY()});
    path.close();
    return path;
}

namespace {
// How far the control points of a cubic curve stand from a quarter circle's ends, as a part of its radius.
constexpr double kappa = 0.5522847498307936;

// The pixels a rectangle of user space covers: the device-space bounds of its four corners.
struct DeviceBounds {
    double left = std::numeric_limits<double>::infinity();
    double top = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    double bottom = -std::numeric_limits<double>::infinity();
};

DeviceBounds deviceBounds(cairo_t* cairo, double x1, double y1, double x2, double y2) {
    DeviceBounds bounds;
    double corners[4][2] = {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}};
    for (auto& corner : corners) {
        cairo_user_to_device(cairo, &corner[0], &corner[1]);
        bounds.left = std::min(bounds.left, corner[0]);
        bounds.right = std::max(bounds.right, corner[0]);
        bounds.top = std::min(bounds.top, corner[1]);
        bounds.bottom = std::max(bounds.bottom, corner[1]);
    }
    return bounds;
}
} // namespace

Path Path::roundedRect(const Rect& rect, double xRadius, double yRadius) {
    const double rx = std::clamp(xRadius, 0.0, rect.size.width / 2);
    const double ry = std::clamp(yRadius, 0.0, rect.size.height / 2);
    if (rx == 0 || ry == 0) {
        return Path::rect(rect);
    }
    const double kx = kappa * rx;
    const double ky = kappa * ry;
    Path path;
    path.moveTo({rect.minX() + rx, rect.minY()});
    path.lineTo({rect.maxX() - rx, rect.minY()});
    path.curveTo({rect.maxX() - rx + kx, rect.minY()}, {rect.maxX(), rect.minY() + ry - ky},
                 {rect.maxX(), rect.minY() + ry});
    path.lineTo({rect.maxX(), rect.maxY() - ry});
    path.curveTo({rect.maxX(), rect.maxY() - ry + ky}, {rect.maxX() - rx + kx, rect.maxY()},
                 {rect.maxX() - rx, rect.maxY()});
    path.lineTo({rect.minX() + rx, rect.maxY()});
    path.curveTo({rect.minX() + rx - kx, rect.maxY()}, {rect.minX(), rect.maxY() - ry + ky},
                 {rect.minX(), rect.maxY() - ry});
    path.lineTo({rect.minX(), rect.minY() + ry});
    path.curveTo({rect.minX(), rect.minY() + ry - ky}, {rect.minX() + rx - kx, rect.minY()},
                 {rect.minX() + rx, rect.minY()});
    path.close();
    return path;
}

Path Path::oval(const Rect& rect) {
    const double rx = rect.size.width / 2;
    const double ry = rect.size.height / 2;
    const double cx = rect.midX();
    const double cy = rect.midY();
    const double kx = kappa * rx;
    const double ky = kappa * ry;
    Path path;
    path.moveTo({rect.maxX(), cy});
    path.curveTo({rect.maxX(), cy + ky}, {cx + kx, rect.maxY()}, {cx, rect.maxY()});
    path.curveTo({cx - kx, rect.maxY()}, {rect.minX(), cy + ky}, {rect.minX(), cy});
    path.curveTo({rect.minX(), cy - ky}, {cx - kx, rect.minY()}, {cx, rect.minY()});
    path.curveTo({cx + kx, rect.minY()}, {rect.maxX(), cy - ky}, {rect.maxX(), cy});
    path.close();
    return path;
}

void Path::moveTo(Point point) {
    elements_.push_back({Kind::moveTo, {point}});
}

void Path::lineTo(Point point) {
    elements_.push_back({Kind::lineTo, {point}});
}

void Path::curveTo(Point control1, Point control2, Point end) {
    elements_.push_back({Kind::curveTo, {control1, control2, end}});
}

void Path::close() {
    elements_.push_back({Kind::close, {}});
}

void Path::append(const Path& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
}

Size measureText(std::string_view text, const Font& font) {
    const LayoutHandle layout(pango_layout_new(measuringContext()));
    setText(layout.get(), text, font);
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

Canvas::Canvas(Image& image, double scale)
    : context_(std::make_unique<Context>(CairoHandle(cairo_create(image.surface().get())))), scale_(scale),
      states_(1) {
    cairo_t* cairo = context_->get();
    // Points with the origin at the bottom left, y up, as the Mac draws; pixels have y down.
    cairo_translate(cairo, 0, image.height());
    cairo_scale(cairo, scale, -scale);
    cairo_set_antialias(cairo, CAIRO_ANTIALIAS_GOOD);
}

Canvas::~Canvas() = default;

void Canvas::save() {
    cairo_save(context_->get());
    states_.push_back(states_.back());
}

void Canvas::restore() {
    if (states_.size() <= 1) {
        return;
    }
    cairo_restore(context_->get());
    states_.pop_back();
}

void Canvas::translate(double dx, double dy) {
    cairo_translate(context_->get(), dx, dy);
}

void Canvas::clip(const Rect& rect) {
    cairo_t* cairo = context_->get();
    cairo_new_path(cairo);
    cairo_rectangle(cairo, rect.minX(), rect.minY(), rect.size.width, rect.size.height);
    cairo_clip(cairo);
}

void Canvas::setFillColor(const Color& color) {
    states_.back().fill = color;
}

void Canvas::setStrokeColor(const Color& color) {
    states_.back().stroke = color;
}

void Canvas::setShadow(const std::optional<Shadow>& shadow) {
    states_.back().shadow = shadow;
}

void Canvas::fill(const Path& path, FillRule rule) {
    const State& state = states_.back();
    if (state.shadow && state.shadow->color.alpha > 0) {
        drawShadow(path, rule, state.fill.alpha);
    }
    cairo_t* cairo = context_->get();
    appendPath(cairo, path);
    cairo_set_fill_rule(cairo,
                        rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    setSource(cairo, state.fill);
    cairo_fill(cairo);
}

void Canvas::stroke(const Path& path, double lineWidth) {
    cairo_t* cairo = context_->get();
    appendPath(cairo, path);
    cairo_set_line_width(cairo, lineWidth);
    cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
    setSource(cairo, states_.back().stroke);
    cairo_stroke(cairo);
}

// The shadow is the shape's own coverage, blurred, offset and tinted, drawn under the shape; a shape
// filled half transparent casts a shadow half as dark.
void Canvas::drawShadow(const Path& path, FillRule rule, double coverage) {
    const Shadow& shadow = *states_.back().shadow;
    cairo_t* cairo = context_->get();
    appendPath(cairo, path);
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    cairo_fill_extents(cairo, &x1, &y1, &x2, &y2);
    cairo_new_path(cairo);
    // The shape's extent in pixels, with room for the blur.
    const auto [left, top, right, bottom] = deviceBounds(cairo, x1, y1, x2, y2);
    if (!(right > left && bottom > top)) {
        return;
    }
    const double deviation = shadow.blurRadius * scale_ / 2;
    const int margin = static_cast<int>(std::ceil(3 * deviation)) + 1;
    const int originX = static_cast<int>(std::floor(left)) - margin;
    const int originY = static_cast<int>(std::floor(top)) - margin;
    const int width = static_cast<int>(std::ceil(right)) + margin - originX;
    const int height = static_cast<int>(std::ceil(bottom)) + margin - originY;

    const SurfaceHandle mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    {
        const CairoHandle drawing(cairo_create(mask.get()));
        cairo_matrix_t matrix;
        cairo_get_matrix(cairo, &matrix);
        matrix.x0 -= originX;
        matrix.y0 -= originY;
        cairo_set_matrix(drawing.get(), &matrix);
        cairo_set_antialias(drawing.get(), CAIRO_ANTIALIAS_GOOD);
        appendPath(drawing.get(), path);
        cairo_set_fill_rule(drawing.get(),
                            rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_set_source_rgba(drawing.get(), 0, 0, 0, coverage);
        cairo_fill(drawing.get());
    }
    cairo_surface_flush(mask.get());
    blur(cairo_image_surface_get_data(mask.get()), static_cast<std::size_t>(width),
         static_cast<std::size_t>(height),
         static_cast<std::size_t>(cairo_image_surface_get_stride(mask.get())), deviation);
    cairo_surface_mark_dirty(mask.get());

    // The offset is in points of the base space: y up, so it is flipped for the pixels.
    cairo_save(cairo);
    cairo_identity_matrix(cairo);
    setSource(cairo, shadow.color);
    cairo_mask_surface(cairo, mask.get(), originX + shadow.offset.width * scale_,
                       originY - shadow.offset.height * scale_);
    cairo_restore(cairo);
}

// The layer is as large as the clip, so it is clipped to its bounds first: a small picture on a large
// image does not allocate, clear and composite a layer the size of the image. The clip is set on whole
// pixels, where it cuts nothing in two, so the pixels inside come out as they would unclipped.
void Canvas::beginLayer(const Rect& bounds) {
    cairo_t* cairo = context_->get();
    const auto [left, top, right, bottom] =
        deviceBounds(cairo, bounds.minX(), bounds.minY(), bounds.maxX(), bounds.maxY());
    cairo_save(cairo);
    cairo_matrix_t matrix;
    cairo_get_matrix(cairo, &matrix);
    cairo_identity_matrix(cairo);
    cairo_new_path(cairo);
    cairo_rectangle(cairo, std::floor(left), std::floor(top), std::ceil(right) - std::floor(left),
                    std::ceil(bottom) - std::floor(top));
    cairo_clip(cairo);
    cairo_set_matrix(cairo, &matrix);
    cairo_push_group(cairo);
}

void Canvas::endLayer(double alpha) {
    cairo_t* cairo = context_->get();
    cairo_pop_group_to_source(cairo);
    cairo_paint_with_alpha(cairo, alpha);
    cairo_restore(cairo);
}

void Canvas::drawText(std::string_view text, const Font& font, const Color& color, Point topLeft) {
    cairo_t* cairo = context_->get();
    const LayoutHandle layout(pango_cairo_create_layout(cairo));
    configure(pango_layout_get_context(layout.get()));
    pango_layout_context_changed(layout.get());
    setText(layout.get(), text, font);
    cairo_save(cairo);
    // Text runs downwards from its top left corner.
    cairo_translate(cairo, topLeft.x, topLeft.y);
    cairo_scale(cairo, 1, -1);
    cairo_move_to(cairo, 0, 0);
    setSource(cairo, color);
    pango_cairo_update_layout(cairo, layout.get());
    pango_cairo_show_layout(cairo, layout.get());
    cairo_restore(cairo);
}

} // namespace sim
