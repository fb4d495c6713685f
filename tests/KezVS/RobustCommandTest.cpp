// The fuzz targets' harnesses, run on their committed seeds and on a fixed
// number of seeded random inputs, so both test builds (the sanitizer one
// too) cover them. A case passes when the harness reports no fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "harness/CommandHarness.h"
#include "harness/JpegHarness.h"
#include "harness/ScenarioHarness.h"

namespace {

using Harness = const char* (*)(const std::uint8_t*, std::size_t);

std::vector<std::vector<std::uint8_t>> seeds(const std::string& harness) {
    std::vector<std::vector<std::uint8_t>> out;
    const std::filesystem::path dir = std::filesystem::path(KEZ_FUZZ_SEEDS) / harness;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// Seeds as they are, then random inputs: some of them mutated seeds.
void runHarness(const std::string& name, Harness harness, std::uint32_t seed, int randomCases) {
    const auto corpus = seeds(name);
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
            input.resize(gen() % 400);
            for (auto& b : input) b = static_cast<std::uint8_t>(gen());
        }
        const char* fault = harness(input.data(), input.size());
        ASSERT_EQ(fault, nullptr) << name << " case " << i << ": " << fault;
    }
}

}  // namespace

TEST(RobustCommands, BlocksOfEveryClass) { runHarness("CommandBlocks", KezFuzz::runCommandBlocks, 0xC0DE, 4000); }

TEST(RobustCommands, StoredRecords) { runHarness("CommandRecords", KezFuzz::runCommandRecords, 0x5EED, 4000); }

TEST(RobustCommands, SenseDataOverShortBuffers) { runHarness("SenseData", KezFuzz::runSenseData, 0x5E45, 4000); }

TEST(RobustCommands, DeviceData) { runHarness("DeviceData", KezFuzz::runDeviceData, 0xDA7A, 4000); }

TEST(RobustCommands, JpegMarkersOfChipStreams) { runHarness("JpegMarkers", KezFuzz::runJpegMarkers, 0x1FE0, 4000); }

TEST(RobustCommands, ScenarioFilesOfTheSimulatedScanner) {
    runHarness("ScenarioText", KezFuzz::runScenarioText, 0x5CE2, 4000);
}
