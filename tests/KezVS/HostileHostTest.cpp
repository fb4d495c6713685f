// A hostile host: seeded random command blocks of every registered code,
// with random fields, CDB lengths and data lengths over exact-size heap
// buffers, through all four command entries (HostileCommands.h), against
// the in-process simulated scanner, whose pass-through REQUEST SENSE
// answers random records. Test jobs come and go with random pages and
// answers. Every call must answer a result code; a refusal of the
// emulation must leave a sense that REQUEST SENSE returns; the sanitizer
// tree catches any byte written past a buffer; nothing may block.
#include <gtest/gtest.h>

#include "Core/KezVSLinux.h"
#include "HostileCommands.h"
#include "ProbedDriver.h"

using namespace KezTest;

namespace {

// Now and then the driver gets new jobs, or loses them.
void shuffleJobs(CKezDriver& driver, std::mt19937& random, const std::shared_ptr<JobLog>& log) {
    switch (random() % 4) {
    case 0: {
        std::vector<long> pages(random() % 4);
        for (long& size : pages) size = static_cast<long>(random() % 3000);
        TestJob& job = giveScanJob(driver, log, pages);
        job.endWithoutPage = random() % 2 == 0;
        job.isScanning = random() % 4 != 0;
        job.hasPaper = random() % 2 == 0;
        job.hasPaperResult = random() % 3 == 0 ? 5 : 0;
        job.bufferedImages = static_cast<long>(random() % 300);
        job.imageStatus = static_cast<long>(random() % 2);
        job.imageInfoStatus = static_cast<long>(random() % 2);
        unsigned seed = random();
        job.information = [seed, &driver](CCommand& command) mutable {
            std::mt19937 answers(seed++);
            for (long i = 0; i < command.data_length(); ++i) command.data()[i] = static_cast<unsigned char>(answers());
            return answers() % 3 == 0 ? driver.bad_sequence() : 0L;
        };
        return;
    }
    case 1: CKezDriverTestSeam::prescan(driver, random() % 2 == 0 ? new TestJob(driver, log) : nullptr); return;
    case 2: CKezDriverTestSeam::scan(driver, nullptr); return;
    default: return;
    }
}

}  // namespace

TEST(HostileHost, RandomCommandsThroughEveryEntry) {
    long answered = 0, refused = 0, pagesFetched = 0;
    for (unsigned seed = 1; seed <= 24; ++seed) {
        CoreRoots roots;
        KezTestModel::options().cmdversion = seed % 2;
        // An empty feeder: a random SCAN starts a real batch, which ends at
        // once instead of feeding pages as large as a random window asks.
        Probed p("sheets 0\n");
        std::mt19937 random(seed);
        p.device.random = &random;
        ASSERT_EQ(VSProbeEx(&p.record), 0);
        CKezDriver& driver = *GlobalDriver();
        auto log = std::make_shared<JobLog>();
        for (int i = 0; i < 250; ++i) {
            if (random() % 12 == 0) shuffleJobs(driver, random, log);
            if (i == 200 && seed % 3 == 0) VSTerminate();

            const long r = hostileCall(random);
            ASSERT_TRUE(r == 0 || r == 5) << "seed " << seed << " call " << i << ": " << r;
            ++(r == 0 ? answered : refused);
            if (r == 5 && driver.processor_count() > 0 && driver.has_error()) {
                Cdb rs = requestSense();
                HeapBuffer sense(14);
                ASSERT_EQ(VSExecRead(rs.b, 6, sense.get(), 14), 0) << "seed " << seed << " call " << i;
                CSenseCmd returned(rs.b, 6, sense.get(), 14);
                EXPECT_TRUE(returned.has_error()) << "seed " << seed << " call " << i;
            }
        }
        VSUninit();
        pagesFetched += log->images;
    }
    // The random blocks reach the emulation, not only its refusals.
    EXPECT_GT(answered, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(pagesFetched, 0);
}
