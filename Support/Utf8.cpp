/*
 * Turns code points into UTF-8 bytes and back, keeping no state. Decoding is strict but encoding
 * checks nothing, so appendUtf8 relies on its caller for a valid scalar. isUtf8 steps decodeUtf8
 * from one sequence to the next.
 */
#include "Support/Utf8.hpp"

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // 0x20AC becomes E2 82 AC: its top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::optional<std::pair<std::uint32_t, std::size_t>> decodeUtf8(std::string_view text, std::size_t i) {
    if (i >= text.size()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        return std::pair<std::uint32_t, std::size_t>{lead, 1};
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only start overlong forms, so the overlong check below needs no case for
    // length 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
    } else {
        return std::nullopt;
    }
    // i is below the size here, so the subtraction cannot wrap.
    if (text.size() - i < length) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0U) != 0x80U) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3FU);
    }
    // Only the assembled value shows these: E0 80 80 gives 0, F4 90 80 80 gives 0x110000.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return std::nullopt;
    }
    return std::pair<std::uint32_t, std::size_t>{code, length};
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = decodeUtf8(text, i);
        if (!scalar) {
            return false;
        }
        // The length is at least 1, so the loop ends; empty text passes.
        i += scalar->second;
    }
    return true;
}
