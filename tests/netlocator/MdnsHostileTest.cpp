// Hostile answers: the named malformed messages and seeded mutations of
// good ones, each parsed from a heap buffer of exactly its length (the
// sanitizer build sees any read past it).
#include "HostileMessages.h"

#include <gtest/gtest.h>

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
