// A hostile host (fuzz/harness/HostileHostHarness.h): seeded random
// command blocks of every registered code, with random fields, CDB
// lengths and data lengths over exact-size heap buffers, through all four
// command entries, against the in-process simulated scanner, whose
// REQUEST SENSE answers random records; test jobs come and go with random
// pages and answers. Every call must answer a result code; a refusal of
// the emulation must leave a sense that REQUEST SENSE returns; the
// sanitizer tree catches any byte written past a buffer; nothing may
// block. The fuzz target's committed seeds run as well.
#include <gtest/gtest.h>

#include <random>

#include "harness/HostileHostHarness.h"
#include "support/HarnessRun.h"

TEST(HostileHost, RandomCommandsThroughEveryEntry) {
    long answered = 0, refused = 0, pagesFetched = 0;
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 generator(seed);
        const KezFuzz::HostileTally tally =
            KezFuzz::hostileSession([&generator] { return static_cast<std::uint32_t>(generator()); }, 250,
                                    [] { return true; });
        ASSERT_EQ(tally.fault, nullptr) << "seed " << seed << ": " << tally.fault;
        answered += tally.answered;
        refused += tally.refused;
        pagesFetched += tally.pagesFetched;
    }
    // The random blocks reach the emulation, not only its refusals.
    EXPECT_GT(answered, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(pagesFetched, 0);
}

TEST(HostileHost, FuzzSeeds) { KezTest::runHarness("HostileHost", KezFuzz::runHostileHost, 0x4057, 40, 2000); }
