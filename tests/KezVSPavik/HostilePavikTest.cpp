// The seeded hostile host (fuzz/harness/HostileCommands.h) against the Pavik
// glue over the simulated Pavik in process: random command blocks through
// every entry, among them random scan-parameter pages the Pavik rewrites;
// then windows of width 0 and random pages before a real sheet is scanned.
// Every call answers 0 or check condition, a check condition leaves a
// sense that REQUEST SENSE returns, the batch ends, and the sanitizer tree
// catches any byte written past a buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Core/KezVSLinux.h"
#include "harness/HostileCommands.h"
#include "PavikFixtures.h"
#include "SimScanner/Engine.h"
#include "SimScanner/StiAdapter.h"

using namespace KezPavikTest;
using KezTest::HeapBuffer;

namespace {

// The simulated Pavik as the probed scanner of the C interface.
struct Probed {
    explicit Probed(const std::string& scenario) : engine(pavikScenario(scenario)), sti(engine) {
        record.dwSize = sizeof record;
        record.pSti = &sti;
        VSInit();
        probed = VSProbeEx(&record);
    }
    ~Probed() { VSUninit(); }
    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    tagPROBE_INFORMATION record{};
    long probed = -1;
};

// REQUEST SENSE after a check condition: a record that reports an error.
void expectSense(const std::string& where) {
    unsigned char rs[6] = {0x03, 0, 0, 0, 14, 0};
    HeapBuffer sense(14);
    ASSERT_EQ(VSExecRead(rs, 6, sense.get(), 14), 0) << where;
    const int key = sense.get()[2] & 0x0F;
    EXPECT_TRUE(key != 0 || (sense.get()[2] & 0x20) != 0) << where << ": a sense after a check condition";
}

}  // namespace

TEST(PavikHostileHost, RandomCommandsThroughEveryEntry) {
    long answered = 0, refused = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Roots roots;
        // An empty feeder: a random SCAN starts a batch that ends at once.
        Probed p("sheets 0\n");
        ASSERT_EQ(p.probed, 0);
        std::mt19937 random(seed);
        for (int i = 0; i < 250; ++i) {
            const long r = KezTest::hostileCall(random);
            const std::string where = "seed " + std::to_string(seed) + " call " + std::to_string(i);
            ASSERT_TRUE(r == 0 || r == 5) << where << ": " << r;
            ++(r == 0 ? answered : refused);
            if (r == 5) expectSense(where);
        }
    }
    EXPECT_GT(answered, 0);
    EXPECT_GT(refused, 0);
}

// Windows of width 0 (and of length 0) and random scan-parameter pages,
// then a printed sheet scanned duplex: every command answers 0 or check
// condition, and the batch ends (no paper or a failure with its sense).
TEST(PavikHostileHost, ZeroWidthWindowsAndRandomPages) {
    const unsigned char kPages[] = {0x00, 0x02, 0x03, 0x04, 0x06};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        Roots roots;
        Probed p("sheets 1\nprinted 1\n");
        ASSERT_EQ(p.probed, 0);
        std::mt19937 random(seed);
        const std::string where = "seed " + std::to_string(seed);
        for (unsigned char id : {0, 1}) {
            const unsigned char composition = seed % 3 == 0 ? 0 : seed % 3 == 1 ? 2 : 5;
            std::vector<unsigned char> w = windowBlock(id, 300, seed % 2 == 0 ? 0 : 9921, seed % 2 == 0 ? 14031 : 0,
                                                       composition, composition == 0 ? 0 : 0x80);
            unsigned char cdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
            const long r = VSExecWrite(cdb, 10, w.data(), w.size());
            ASSERT_TRUE(r == 0 || r == 5) << where;
            if (r == 5) expectSense(where + " window");
        }
        for (const unsigned char page : kPages) {
            for (unsigned char side : {0, 1}) {
                HeapBuffer data(16);
                for (std::size_t k = 0; k < 16; ++k) data.get()[k] = static_cast<unsigned char>(random());
                unsigned char cdb[10] = {0xE5, 0, page, 0, 0, side, 0, 0, 16, 0};
                const long r = VSExecWrite(cdb, 10, data.get(), 16);
                ASSERT_TRUE(r == 0 || r == 5) << where;
                if (r == 5) expectSense(where + " page");
            }
        }
        unsigned char scan[6] = {0x1B, 0, 0, 0, 2, 0};
        unsigned char ids[2] = {0, 1};
        long r = VSExecWrite(scan, 6, ids, 2);
        ASSERT_TRUE(r == 0 || r == 5) << where;
        if (r == 5) {
            expectSense(where + " scan");
            continue;
        }
        // READs of 256 KiB until the batch ends; at most a few pages.
        HeapBuffer chunk(256 * 1024);
        unsigned char read[10] = {0x28, 0, 0, 0, 0, 0, 0x04, 0x00, 0x00, 0};
        int ends = 0;
        for (int reads = 0; reads < 2000 && ends < 4; ++reads) {
            r = VSExecRead(read, 10, chunk.get(), chunk.size);
            ASSERT_TRUE(r == 0 || r == 5) << where;
            if (r == 0) continue;
            unsigned char rs[6] = {0x03, 0, 0, 0, 14, 0};
            unsigned char sense[14] = {};
            ASSERT_EQ(VSExecRead(rs, 6, sense, 14), 0) << where;
            if ((sense[2] & 0x20) == 0) break;  // not an end of page: the batch's end
            ++ends;
        }
        EXPECT_LE(ends, 2) << where << ": one sheet, two sides at most";
    }
}
