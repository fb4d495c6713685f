/*
 * Plays one session of a host that sends random commands to the driver, with the simulated scanner
 * behind it in the same process. The session swaps the path roots, then stacks scenario, engine,
 * adapter and sense-faking device, and probes through that last one. A round may change the
 * driver's jobs or terminate, sends one command, and may read the sense back after a refusal. The
 * choices made here come from one callable, so adding, removing or moving a draw shifts what later
 * draws decide.
 */
#include "harness/HostileHostHarness.h"

#include <stdlib.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Command/SenseCmd.h"
#include "Core/Driver.h"
#include "Core/KezVSLinux.h"
#include "Core/Log.h"
#include "Kez/KezPaths.h"
#include "SimScanner/Engine.h"
#include "SimScanner/ForwardingDevice.h"
#include "SimScanner/StiAdapter.h"
#include "TestModel/TestModel.h"
#include "harness/HarnessTools.h"
#include "harness/HostileCommands.h"
#include "harness/TestJobs.h"

namespace KezFuzz {
namespace {

using Random = std::function<std::uint32_t()>;

// The harness's own folders, made once: the roots while a session runs,
// so the driver's logs and settings never reach the real folders.
const std::string& folder() {
    static const std::string path = ownFolder("kez-hostile");
    return path;
}

// Holds the former roots for as long as a session lasts. The destructor puts them back, so the
// early return after a failed probe restores them too.
class Roots {
public:
    Roots()
        : m_tmp(Kez::KezPaths::tmpRoot()), m_etc(Kez::KezPaths::etcRoot()), m_driver(Kez::KezPaths::driverRoot()),
          m_lib(Kez::KezPaths::libRoot()), m_bin(Kez::KezPaths::binRoot()) {
        Kez::KezPaths::setRoots(folder(), folder());
        Kez::KezPaths::setInstallRoots(folder(), folder(), folder());
    }
    ~Roots() {
        Kez::KezPaths::setRoots(m_tmp, m_etc);
        Kez::KezPaths::setInstallRoots(m_driver, m_lib, m_bin);
    }
    // A copy would restore the saved roots a second time, perhaps in the middle of a session.
    Roots(const Roots&) = delete;
    Roots& operator=(const Roots&) = delete;

private:
    std::string m_tmp, m_etc, m_driver, m_lib, m_bin;
};

// The host's device: the simulated scanner, except that a REQUEST SENSE
// from the session's own thread gets a random record (a batch's scan
// thread asks the scanner itself).
class RandomSenseDevice final : public KezSim::ForwardingDevice {
public:
    RandomSenseDevice(IKezSti& inner, const Random& random) : ForwardingDevice(inner), m_random(random) {}
    ~RandomSenseDevice() = default;

    long ExecRead(void* cdb, void* data, unsigned long length) override {
        // The random callable has no lock, so a draw from a scan thread would race with the
        // session and disturb its order of numbers.
        if (static_cast<unsigned char*>(cdb)[0] == 0x03 && std::this_thread::get_id() == m_owner) {
            auto* out = static_cast<unsigned char*>(data);
            // Both limits hold: a shorter request gets only its own length, and bytes past the
            // sense record stay as they were.
            for (unsigned long i = 0; i < length && i < CSenseCmd::kSenseLength; ++i)
                out[i] = static_cast<unsigned char>(m_random());
            return 0;
        }
        return m_inner.ExecRead(cdb, data, length);
    }

private:
    const Random& m_random;
    // Set during construction, so the device must be built on the thread that sends the commands.
    std::thread::id m_owner = std::this_thread::get_id();
};

// Now and then the driver gets new jobs, or loses them.
void shuffleJobs(CKezDriver& driver, const Random& random, const std::shared_ptr<KezTest::JobLog>& log) {
    switch (random() % 4) {
    case 0: {
        // Zero to three pages of 0 to 2999 bytes, so jobs without pages and empty pages both
        // occur.
        std::vector<long> pages(random() % 4);
        for (long& size : pages) size = static_cast<long>(random() % 3000);
        KezTest::TestJob& job = KezTest::giveScanJob(driver, log, pages);
        job.endWithoutPage = random() % 2 == 0;
        job.isScanning = random() % 4 != 0;
        job.hasPaper = random() % 2 == 0;
        job.hasPaperResult = random() % 3 == 0 ? 5 : 0;
        job.bufferedImages = static_cast<long>(random() % 300);
        job.imageStatus = static_cast<long>(random() % 2);
        job.imageInfoStatus = static_cast<long>(random() % 2);
        // The lambda outlives this call, but its captures refer to the session's random source and
        // the driver, not to locals here.
        job.information = [&random, &driver](CCommand& command) {
            for (long i = 0; i < command.data_length(); ++i) command.data()[i] = static_cast<unsigned char>(random());
            return random() % 3 == 0 ? driver.bad_sequence() : 0L;
        };
        return;
    }
    case 1:
        CKezDriverTestSeam::prescan(driver, random() % 2 == 0 ? new KezTest::TestJob(driver, log) : nullptr);
        return;
    case 2: CKezDriverTestSeam::scan(driver, nullptr); return;
    default: return;
    }
}

KezSim::Scenario emptyFeeder() {
    // An empty feeder: a random SCAN starts a real batch, which ends at
    // once instead of feeding pages as large as a random window asks.
    KezSim::Scenario scenario;
    std::string error;
    KezSim::Scenario::parse("sheets 0\n", scenario, error);
    return scenario;
}

}  // namespace

HostileTally hostileSession(const Random& random, int calls, const std::function<bool()>& more) {
    HostileTally tally;
    Roots roots;
    WriteLog_reset_for_tests();
    KezTestModel::reset();
    KezTestModel::setScannerName("Brenik");
    KezTestModel::options().cmdversion = static_cast<long>(random() % 2);
    // With 250 calls the draw gives 0 to 250. The loop stops before 250, so that value, like -1,
    // means no terminate. `calls` must not be negative, as -1 would make the divisor zero.
    const int terminateAt = random() % 3 == 0 ? static_cast<int>(random() % (calls + 1)) : -1;

    const KezSim::Scenario scenario = emptyFeeder();
    KezSim::Engine engine(scenario, KezSim::makePersonality(scenario));
    KezSim::StiAdapter sti(engine);
    RandomSenseDevice device(sti, random);
    tagPROBE_INFORMATION record{};
    record.dwSize = sizeof record;
    // The driver is handed the address of a local, so both ways out of this function call VSUninit
    // before the device goes out of scope.
    record.pSti = &device;
    if (VSProbeEx(&record) != 0) {
        tally.fault = "the probe over the simulated scanner failed";
        VSUninit();
        WriteLog_reset_for_tests();
        return tally;
    }
    CKezDriver& driver = *GlobalDriver();
    auto log = std::make_shared<KezTest::JobLog>();
    for (int i = 0; i < calls && more(); ++i) {
        if (random() % 12 == 0) shuffleJobs(driver, random, log);
        // The loop goes on after a terminate, and later commands must still answer 0 or 5.
        if (i == terminateAt) VSTerminate();

        const long r = KezTest::hostileCall(random);
        if (r != 0 && r != 5) {
            tally.fault = "a command answered neither 0 nor check condition";
            break;
        }
        ++(r == 0 ? tally.answered : tally.refused);
        // The sense is read back only if the driver has a processor and holds an error itself;
        // other refusals are just counted.
        if (r == 5 && driver.processor_count() > 0 && driver.has_error()) {
            unsigned char rs[6] = {0x03, 0, 0, 0, CSenseCmd::kSenseLength, 0};
            KezTest::HeapBuffer sense(CSenseCmd::kSenseLength);
            if (VSExecRead(rs, 6, sense.get(), CSenseCmd::kSenseLength) != 0) {
                tally.fault = "REQUEST SENSE after a check condition failed";
                break;
            }
            CSenseCmd returned(rs, 6, sense.get(), CSenseCmd::kSenseLength);
            if (!returned.has_error()) {
                tally.fault = "a check condition left no sense";
                break;
            }
        }
    }
    // A fault found in the loop breaks to here, so it gets the same teardown as a full run.
    VSUninit();
    KezTestModel::reset();
    WriteLog_reset_for_tests();
    // The shared pointer keeps the log alive here even if the driver has dropped its jobs.
    tally.pagesFetched = log->images;
    return tally;
}

const char* runHostileHost(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // Two bytes a number: enough for every choice, and a data byte costs
    // no more than two of the input.
    const Random random = [&in] { return static_cast<std::uint32_t>(in.byte() << 8 | in.byte()); };
    // The tally is a temporary, but its fault is null or a string literal, so the returned pointer
    // stays valid.
    return hostileSession(random, 250, [&in] { return !in.empty(); }).fault;
}

}  // namespace KezFuzz
