// Runs a fuzz target's harness (fuzz/harness/) as a test: on its committed
// seeds (fuzz/seeds/NAME, found through KEZ_FUZZ_SEEDS), then on a fixed
// number of seeded random inputs, half of them mutated seeds. A case passes
// when the harness reports no fault.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace KezTest {

using Harness = const char* (*)(const std::uint8_t*, std::size_t);

inline std::vector<std::vector<std::uint8_t>> harnessSeeds(const std::string& harness) {
    std::vector<std::vector<std::uint8_t>> out;
    const std::filesystem::path dir = std::filesystem::path(KEZ_FUZZ_SEEDS) / harness;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// Seeds as they are, then random inputs of up to `maxRandomSize` bytes.
inline void runHarness(const std::string& name, Harness harness, std::uint32_t seed, int randomCases,
                       std::size_t maxRandomSize = 400) {
    const auto corpus = harnessSeeds(name);
    ASSERT_FALSE(corpus.empty()) << "no seeds for " << name;
    for (const auto& input : corpus) {
        const char* fault = harness(input.data(), input.size());
        ASSERT_EQ(fault, nullptr) << name << " seed: " << fault;
    }
    std::mt19937 gen(seed);
    for (int i = 0; i < randomCases; ++i) {
        std::vector<std::uint8_t> input;
        if (i % 2 == 0) {
            input = corpus[gen() % corpus.size()];
            for (int flips = 1 + static_cast<int>(gen() % 8); flips > 0 && !input.empty(); --flips)
                input[gen() % input.size()] = static_cast<std::uint8_t>(gen());
        } else {
            input.resize(gen() % maxRandomSize);
            for (auto& b : input) b = static_cast<std::uint8_t>(gen());
        }
        const char* fault = harness(input.data(), input.size());
        ASSERT_EQ(fault, nullptr) << name << " case " << i << ": " << fault;
    }
}

}  // namespace KezTest
