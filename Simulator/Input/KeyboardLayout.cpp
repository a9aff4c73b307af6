/*
 * Stores a layout's strokes as one flat table and works out from it, once, whether the layout
 * types every lowercase Latin letter.
 */
#include "Simulator/Input/KeyboardLayout.hpp"

namespace sim {

KeyboardLayout::KeyboardLayout(std::string name, std::string identifier, std::string localizedName,
                               std::vector<Stroke> strokes, std::vector<DeadKey> deadKeys)
    : name_(std::move(name)), identifier_(std::move(identifier)), localizedName_(std::move(localizedName)),
      strokes_(std::move(strokes)), deadKeys_(std::move(deadKeys)) {
    // Pads a short table with empty strokes to 128 * 32 = 4096 entries, before the search below
    // reads it through stroke().
    strokes_.resize(std::size_t{keyCount} * stateCount);
    asciiCapable_ = true;
    for (char32_t letter = U'a'; letter <= U'z' && asciiCapable_; ++letter) {
        bool typed = false;
        for (std::uint16_t key = 0; key < keyCount && !typed; ++key) {
            typed = stroke(key, 0).characters == std::u32string(1, letter) ||
                    stroke(key, shiftState).characters == std::u32string(1, letter);
        }
        asciiCapable_ = typed;
    }
}

const KeyboardLayout::Stroke& KeyboardLayout::stroke(std::uint16_t keyCode, unsigned state) const {
    // Key 33 with Shift is entry 33 * 32 + 1 = 1057.
    return strokes_[std::size_t{keyCode} * stateCount + state];
}

} // namespace sim
