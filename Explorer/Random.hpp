// A small deterministic random source for the explorer: splitmix64 to spread a seed, xoshiro256** to
// draw from it. The same seed draws the same numbers on every host. One thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace explore {

class Random {
public:
    explicit Random(std::uint64_t seed) {
        for (auto& word : state_) {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // A whole number from `least` to `most`, both included.
    std::int64_t between(std::int64_t least, std::int64_t most) {
        const auto span = static_cast<std::uint64_t>(most - least) + 1;
        return least + static_cast<std::int64_t>(span == 0 ? next() : next() % span);
    }
    // A real number in [least, most).
    double real(double least, double most) {
        return least + (most - least) * (static_cast<double>(next() >> 11) * 0x1.0p-53);
    }
    // True with probability `p`.
    bool chance(double p) { return real(0, 1) < p; }

    template <typename T>
    const T& pick(const std::vector<T>& choices) {
        return choices[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(choices.size()) - 1))];
    }
    std::string pick(std::initializer_list<const char*> choices) {
        const std::vector<const char*> all(choices);
        return all[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(all.size()) - 1))];
    }
    // An index drawn by weight.
    std::size_t weighted(const std::vector<double>& weights) {
        double total = 0;
        for (const double weight : weights) {
            total += weight;
        }
        double at = real(0, total);
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (at < weights[i]) {
                return i;
            }
            at -= weights[i];
        }
        return weights.size() - 1;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4] = {};
};

} // namespace explore
