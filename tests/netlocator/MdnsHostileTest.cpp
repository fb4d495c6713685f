// Hostile answers: the named malformed messages, seeded mutations of good
// ones, and the fuzz target's committed seeds with their mutations, each
// parsed from a heap buffer of exactly its length (the sanitizer build sees
// any read past it).
#include "HostileMessages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace NetlocatorTest;

TEST(MdnsHostile, NamedCasesGiveNoTuple) {
    for (const HostileCase& c : hostileCases()) {
        EXPECT_EQ(checkReply(c.message.data(), c.message.size()), "") << c.name;
        netlocator::Answers answers;
        netlocator::getSrvReply({{"Orvat AB-X10", ""}}, c.message.data(), c.message.size(), answers, kHarnessSender);
        EXPECT_TRUE(answers.empty()) << c.name;
    }
}

TEST(MdnsHostile, GoodResponsesPassTheHarnessWithTuples) {
    for (const Bytes& m : goodResponses()) {
        EXPECT_EQ(checkReply(m.data(), m.size()), "");
        netlocator::Answers answers;
        netlocator::getSrvReply(harnessWanted(), m.data(), m.size(), answers, kHarnessSender);
        EXPECT_FALSE(answers.empty());
    }
}

TEST(MdnsHostile, SeededMutations) {
    std::vector<Bytes> seeds = goodResponses();
    for (const HostileCase& c : hostileCases())
        seeds.push_back(c.message);
    std::mt19937 rng(40);
    int withTuples = 0;
    for (int i = 0; i < 20000; ++i) {
        const Bytes m = mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng);
        const std::string fault = checkReply(m.data(), m.size());
        ASSERT_EQ(fault, "") << "mutation " << i;
        netlocator::Answers answers;
        netlocator::getSrvReply(harnessWanted(), m.data(), m.size(), answers, kHarnessSender);
        withTuples += !answers.empty();
    }
    // The mutations also reach the paths that accept a record.
    EXPECT_GT(withTuples, 100);
}

// The twin of the fuzz target fuzz_MdnsAnswers: its committed seeds (good
// answers, the named hostile messages, TXT records with long and non-ASCII
// strings), then seeded mutations of them.
TEST(MdnsHostile, FuzzSeedsAndTheirMutations) {
    std::vector<Bytes> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KEZ_FUZZ_SEEDS) / "MdnsAnswers")) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << KEZ_FUZZ_SEEDS << "/MdnsAnswers";
    int withTuples = 0;
    for (const Bytes& m : seeds) {
        ASSERT_EQ(checkReply(m.data(), m.size()), "");
        netlocator::Answers answers;
        netlocator::getSrvReply(harnessWanted(), m.data(), m.size(), answers, kHarnessSender);
        withTuples += !answers.empty();
    }
    // The good answers and the TXT records whose unread strings are long or
    // not ASCII.
    EXPECT_GE(withTuples, 6);
    std::mt19937 rng(0x3D45);
    for (int i = 0; i < 4000; ++i) {
        const Bytes m = mutate(seeds[rng() % seeds.size()], rng);
        ASSERT_EQ(checkReply(m.data(), m.size()), "") << "mutation " << i;
    }
}
