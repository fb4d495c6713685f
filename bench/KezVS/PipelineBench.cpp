// Images per minute through the virtual scanner's middle stages, each on
// its own thread as in a batch scan: 300 dpi colour duplex A4 sheets,
// handed over as the scan stage does (bands of 300 lines per side, one
// information record), joined into one page per side by the decompression
// stage and compressed to JPEG by the compression stage. The model is the
// test model's pass-through control; run pinned to two cores
// (scripts/bench.sh).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "BenchPages.h"
#include "Command/ScanMode.h"
#include "Command/ScanParam.h"
#include "Command/StreamCmd.h"
#include "Command/Window.h"
#include "Core/Driver.h"
#include "Core/EndSequence.h"
#include "Core/KezVSLinux.h"
#include "Core/Messages.h"
#include "Core/MidSequence.h"
#include "Core/SequenceCtrl.h"
#include "HostScan.h"
#include "SimScanner/Engine.h"
#include "SimScanner/Personalities.h"
#include "SimScanner/StiAdapter.h"
#include "TestModel/TestModel.h"
#include "Transport/IKezUSBLinux.h"

namespace {

constexpr long kBandLines = 300;

// The scanner's sheets in every case: the plain sheet on the gray backing,
// the pages the recorded digests are of.
constexpr const char* kPlainSheets = "printed 0\nreal_sheets 0\n";
KezSim::Scenario plainSheets() {
    KezSim::Scenario s;
    s.plainSheets();
    return s;
}

// A driver probed over the in-process simulated scanner, set for a colour
// duplex scan compressed to JPEG.
struct ScanDriver {
    ScanDriver()
        : engine(plainSheets(), KezSim::makePersonality(plainSheets())), sti(engine) {
        KezTestModel::options().mixedImage = false;
        record.dwSize = sizeof record;
        record.pSti = &sti;
        ok = driver.Probe(&record) == 0;
        if (!ok) return;
        CSettings& s = *driver.settings();
        for (auto d : {CSettings::APPLICATION, CSettings::SCANNER}) {
            CScanCmd scan;
            scan.duplex(true);
            s.store(scan, d);
        }
        // The application's window: colour at 300 dpi, JPEG quality 80.
        unsigned char w[52] = {};
        w[7] = 44;
        w[10] = w[12] = 300 >> 8;
        w[11] = w[13] = 300 & 0xFF;
        w[33] = 5;
        w[34] = 8;
        w[40] = 0x80;
        w[41] = 80;
        const unsigned char cdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, sizeof w, 0};
        CWindow window(cdb, 10, w, sizeof w);
        s.store(window, CSettings::APPLICATION);
    }

    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    tagPROBE_INFORMATION record{};
    CKezDriver driver;
    bool ok = false;
};

void pushSide(CKezMsgQueue& q, int side, const std::vector<std::uint8_t>& source) {
    using Kez::Morvi::CImg;
    const std::int64_t rowBytes = KezBench::kA4Width * 3;
    q.push(new CStartPageMsg(side));
    q.push(new CStartImgMsg(side));
    for (std::int64_t top = 0; top < KezBench::kA4Height; top += kBandLines) {
        const std::int64_t lines = std::min<std::int64_t>(kBandLines, KezBench::kA4Height - top);
        auto* band = new CImg;
        Kez::tagIMAGEINFO d = CImg::describe(0, 0, KezBench::kA4Width, lines, rowBytes, 8, 3, Kez::PIXEL_ORDER, 300, 300);
        band->createImgForOverwrite(d);
        std::memcpy(band->info().lpImage, source.data() + top * rowBytes, static_cast<std::size_t>(lines * rowBytes));
        q.push(new CImgMsg(band));
    }
    q.push(new CMsg(MSG_END_IMAGE));
    q.push(new CMsg(MSG_START_INFO));
    q.push(new CInfoMsg(new CStreamCmd(CStreamCmd::AREA_INFORMATION, CStreamCmd::IMAGE_AREA)));
    q.push(new CMsg(MSG_END_INFO));
}

// One batch of duplex sheets through two middle stages, each on its own
// thread (queue 0 -> first -> queue 1 -> second -> queue 2), fed as the
// scan thread feeds them; `take` consumes queue 2 in a host thread and
// answers the images it took.
template <class Make, class Take>
long runBatch(CKezDriver* driver, int sheets, const std::vector<std::uint8_t>& source, Make make, Take take) {
    CSequenceCtrl ctrl(driver, nullptr);
    ctrl.init();
    CKezMsgQueue queues[3];
    for (CKezMsgQueue& q : queues) q.init(1000);
    CScannerInformation* info = driver->scanner_information();
    std::unique_ptr<IMidSequence> stages[] = {std::unique_ptr<IMidSequence>(make(*info, queues[1], queues[0], ctrl, 0)),
                                              std::unique_ptr<IMidSequence>(make(*info, queues[2], queues[1], ctrl, 1))};
    std::vector<std::thread> loops;
    for (auto& stage : stages) loops.emplace_back([&stage] { stage->proc(); });
    long images = 0;
    loops.emplace_back([&] { images = take(*driver, queues[2], ctrl); });
    queues[0].push(new CMsg(MSG_START_BATCH));
    for (int sheet = 0; sheet < sheets; ++sheet) {
        pushSide(queues[0], 0, source);
        pushSide(queues[0], 1, source);
        queues[0].push(new CMsg(MSG_END_PAGE));
    }
    queues[0].push(new CMsg(MSG_END_BATCH));
    for (std::thread& t : loops) t.join();
    return images;
}

// Takes every message off the queue up to the end of the batch, counting
// the images.
long drainCounting(CKezDriver&, CKezMsgQueue& out, CSequenceCtrl&) {
    long images = 0;
    for (;;) {
        CMsg* m = nullptr;
        out.pop(m);
        const bool end = m == nullptr || m->kind() == MSG_END_BATCH;
        if (m != nullptr && m->kind() == MSG_IMAGE) ++images;
        delete m;
        if (end) return images;
    }
}

// Runs batches of state.range(0) colour duplex A4 sheets through the
// stages `make` builds and reports images/min over the whole run.
template <class Make, class Take>
void benchStages(benchmark::State& state, Make make, Take take) {
    static ScanDriver scanner;
    if (!scanner.ok) {
        state.SkipWithError("the simulated scanner could not be probed");
        return;
    }
    KezBench::Scan scan;
    scan.spp = 3;
    const std::vector<std::uint8_t>& source = KezBench::scanBytes(scan);
    const int sheets = static_cast<int>(state.range(0));
    long images = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) images += runBatch(&scanner.driver, sheets, source, make, take);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["images/min"] = static_cast<double>(images) * 60 / seconds;
}

// A scanner that sends JPEG: the decompression and compression stages.
void BM_MiddleStagesColourDuplexA4(benchmark::State& state) {
    benchStages(
        state,
        [](CScannerInformation& info, CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl& ctrl, int at) {
            return at == 0 ? info.CreateDecmpSequence(out, in, &ctrl) : info.CreateCmpSequence(out, in, &ctrl);
        },
        drainCounting);
}
BENCHMARK(BM_MiddleStagesColourDuplexA4)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

namespace {

// The compression stage's own work on one side, for comparison: a colour
// A4 page at 300 dpi converted to JPEG (quality 80) in place.
void BM_CompressColourA4Page(benchmark::State& state) {
    KezBench::Scan scan;
    scan.spp = 3;
    const Kez::Morvi::CImg source = KezBench::scanImg(scan);
    long images = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Kez::Morvi::CImg page(source);
        state.ResumeTiming();
        if (!page.convertToJpg(80)) state.SkipWithError("convertToJpg failed");
        ++images;
    }
    state.counters["images"] = benchmark::Counter(static_cast<double>(images), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompressColourA4Page)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The pipeline of a scanner that sends raw data: the image-processing
// stage (each side's bands handed to the model's control, records added,
// one page per side) and the compression stage, each on its own thread,
// over the same sheets and with the same counter as the case above.
IMidSequence* makeRawChain(CScannerInformation& info, CKezMsgQueue& out, CKezMsgQueue& in, CSequenceCtrl& ctrl,
                           int at) {
    return at == 0 ? info.CreateIPSequence(out, in, &ctrl) : info.CreateCmpSequence(out, in, &ctrl);
}

void BM_ImageProcessingStagesColourDuplexA4(benchmark::State& state) {
    benchStages(state, makeRawChain, drainCounting);
}
BENCHMARK(BM_ImageProcessingStagesColourDuplexA4)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

namespace {

// The same pipeline with the end stage in the host's thread, fetching the
// pages as the host does: the paper question, the page, its bytes copied
// out in READs of 256 KiB, the release. Same sheets, same counter.
void BM_EndStageColourDuplexA4(benchmark::State& state) {
    std::vector<unsigned char> read(256 * 1024);
    benchStages(state, makeRawChain, [&read](CKezDriver& driver, CKezMsgQueue& out, CSequenceCtrl& ctrl) {
        CScanMode mode(CScanMode::SCAN_MODE);
        mode.batch(true);  // scan ahead: the batch goes on past the first sheet
        driver.settings()->store(mode, CSettings::APPLICATION);
        std::unique_ptr<IEndSequence> end(driver.scanner_information()->CreateEndSequence(out, &ctrl));
        ctrl.scanning(true);
        long images = 0;
        for (bool paper = true; end->has_paper(paper) == 0 && paper;) {
            IPage* page = nullptr;
            if (end->image(&page) != 0 || page == nullptr) break;
            for (long at = 0; at < page->size(); at += static_cast<long>(read.size()))
                std::memcpy(read.data(), page->img() + at,
                            static_cast<std::size_t>(std::min(page->size() - at, static_cast<long>(read.size()))));
            end->release_image();
            ++images;
        }
        return images;
    });
}
BENCHMARK(BM_EndStageColourDuplexA4)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

namespace {

// The whole pipeline as a host sees it: the C interface probes the
// simulated scanner through the transport stand-in (the scanner in its own
// process), and every batch of 300 dpi colour duplex A4 sheets, JPEG
// asked, runs through the scan, image-processing and compression threads
// while the host fetches the pages with READ. The counter takes only the
// batches' time (SCAN to no paper), not the probes between them.
void BM_WholePipelineColourDuplexA4(benchmark::State& state) {
    const long sheets = static_cast<long>(state.range(0));
    const std::string scenario = "/tmp/kezvs_bench_scenario." + std::to_string(::getpid());
    std::ofstream(scenario) << kPlainSheets << "sheets " << sheets << "\n";
    ::setenv("KEZ_SIM_SCENARIO", scenario.c_str(), 1);
    KezTestModel::reset();
    SetLocation((std::string(KEZ_USB_STANDIN_DIR) + "/full").c_str());
    VSInit();

    KezHost::Request request;  // 300 dpi colour duplex A4, JPEG
    const KezHost::Entries entries{VSExecWrite, VSExecRead, VSExecNone};
    long images = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tagPROBE_INFORMATION record{};
        record.dwSize = sizeof record;
        if (VSProbeEx(&record) != 0) {
            state.SkipWithError("the simulated scanner could not be probed over the transport stand-in");
            break;
        }
        KezHost::BatchHost host(entries);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        long pages = host.start(request) == 0 ? host.all([](const KezHost::Page&) {}) : -1;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (pages != 2 * sheets) {
            state.SkipWithError(("the batch failed: " + host.failure()).c_str());
            break;
        }
        images += pages;
    }
    VSUninit();
    ::unlink(scenario.c_str());
    ::unsetenv("KEZ_SIM_SCENARIO");
    if (seconds > 0) state.counters["images/min"] = static_cast<double>(images) * 60 / seconds;
}
BENCHMARK(BM_WholePipelineColourDuplexA4)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

namespace {

// For comparison: the simulated scanner's own delivery of the same sheets
// over the transport stand-in, read straight from the transport object in
// READs of 1 MiB (what the scan thread receives, with nothing done to it).
void BM_SimulatedScannerColourDuplexA4(benchmark::State& state) {
    const long sheets = static_cast<long>(state.range(0));
    const std::string scenario = "/tmp/kezvs_bench_scenario." + std::to_string(::getpid());
    std::ofstream(scenario) << kPlainSheets << "sheets 100000\n";
    ::setenv("KEZ_SIM_SCENARIO", scenario.c_str(), 1);
    void* library = ::dlopen((std::string(KEZ_USB_STANDIN_DIR) + "/full/KezUSBLinux.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto create = library != nullptr ? reinterpret_cast<CreateKezUSBFunc>(::dlsym(library, "CreateKezUSB")) : nullptr;
    IKezUSBLinux* usb = nullptr;
    if (create == nullptr || create(&usb) != 0 || usb->init(nullptr) != 0) {
        state.SkipWithError("the transport stand-in could not be opened");
        return;
    }
    KezHost::Request request;
    for (unsigned char id = 0; id < 2; ++id) {
        std::vector<unsigned char> w = KezHost::window(request, id, 1200);
        const unsigned char cdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
        usb->write(cdb, 10, w.data(), w.size());
    }
    unsigned char page[20] = {0, 0, 0, 0, 0x32, 20, 2, 0, 0, 0, 0x40};
    const unsigned char define[6] = {0xD6, 0x10, 0, 0, 20, 0};
    usb->write(define, 6, page, sizeof page);
    std::vector<unsigned char> chunk(1 << 20);
    const KezHost::Cdb read = KezHost::readCdb(0x00, 0, chunk.size());
    const unsigned char scan[6] = {0x1B, 0, 0, 0, 2, 0};
    const unsigned char ids[2] = {0, 1};
    usb->write(scan, 6, ids, 2);
    long images = 0;
    double bytes = 0;
    for (auto _ : state) {
        for (long sheet = 0; sheet < sheets; ++sheet) {
            while (usb->read(read.b, 10, chunk.data(), chunk.size()) == 0) bytes += static_cast<double>(chunk.size());
            images += 2;  // both sides come side by side in one page
        }
    }
    usb->release();
    ::dlclose(library);
    ::unlink(scenario.c_str());
    ::unsetenv("KEZ_SIM_SCENARIO");
    state.counters["images/min"] = benchmark::Counter(static_cast<double>(images) * 60, benchmark::Counter::kIsRate);
    state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedScannerColourDuplexA4)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

#if defined(KEZ_TOLVANVS) || defined(KEZ_OBLINVS)
namespace {

// A virtual scanner as a host loads it (dlopen): its entries by name.
struct LoadedVS {
    void* handle = nullptr;
    long (*init)() = nullptr;
    void (*uninit)() = nullptr;
    long (*probe)(tagPROBE_INFORMATION*) = nullptr;
    void (*location)(const char*) = nullptr;
    KezHost::Entries entries;

    explicit LoadedVS(const char* path) {
        handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        bind(init, "VSInit"), bind(uninit, "VSUninit"), bind(probe, "VSProbeEx"), bind(location, "SetLocation");
        bind(entries.execWrite, "VSExecWrite"), bind(entries.execRead, "VSExecRead"), bind(entries.execNone, "VSExecNone");
    }
    ~LoadedVS() {
        if (handle != nullptr) ::dlclose(handle);
    }
    LoadedVS(const LoadedVS&) = delete;
    LoadedVS& operator=(const LoadedVS&) = delete;
    bool ok() const {
        return init != nullptr && uninit != nullptr && probe != nullptr && location != nullptr &&
               entries.execWrite != nullptr && entries.execRead != nullptr && entries.execNone != nullptr;
    }
    template <class F>
    void bind(F& out, const char* name) {
        out = reinterpret_cast<F>(::dlsym(handle, name));
    }
};

// A benchmark's loaded virtual scanner over the simulated scanner playing
// `scenarioText` (a file of this process's own, named in KEZ_SIM_SCENARIO):
// initialised and pointed at the transport stand-in, or, when it cannot be
// loaded, the benchmark skipped. The scope's end uninitialises it and
// removes the scenario.
struct LoadedRun {
    LoadedRun(benchmark::State& state, const char* path, const std::string& scenarioText)
        : scenario(named(scenarioText)), vs(path) {
        if (!vs.ok()) {
            state.SkipWithError(("cannot load " + std::string(path)).c_str());
            return;
        }
        vs.init();
        vs.location((std::string(KEZ_USB_STANDIN_DIR) + "/full").c_str());
    }
    ~LoadedRun() {
        if (vs.ok()) vs.uninit();
        ::unlink(scenario.c_str());
        ::unsetenv("KEZ_SIM_SCENARIO");
    }
    LoadedRun(const LoadedRun&) = delete;
    LoadedRun& operator=(const LoadedRun&) = delete;
    // The scenario's file, written and named.
    static std::string named(const std::string& text) {
        const std::string path = "/tmp/kezvs_bench_scenario." + std::to_string(::getpid());
        std::ofstream(path) << text;
        ::setenv("KEZ_SIM_SCENARIO", path.c_str(), 1);
        return path;
    }

    const std::string scenario;
    LoadedVS vs;  // after the scenario: the simulated scanner plays it
};

// CPU time in milliseconds from the threads' scheduler records (exact to
// the nanosecond, but a thread that ends takes its figures with it): the
// simulated scanner's process, a child of this one that the transport
// stand-in spawns, and this process's threads by name (`CpuByThread`
// samples them while a batch runs).
double tasksCpuNs(const std::filesystem::path& process) {
    std::error_code error;
    double ns = 0;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", error)) {
        double taskNs = 0;
        std::ifstream(task.path() / "schedstat") >> taskNs;
        ns += taskNs;
    }
    return ns;
}

double childCpuMs() {
    const std::string self = std::to_string(::getpid());
    double ns = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // pid (comm) state ppid ...
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == self) ns += tasksCpuNs(entry.path());
    }
    return ns / 1e6;
}

class CpuByThread {
public:
    CpuByThread() : m_sampler([this] { run(); }) {}
    ~CpuByThread() { stop(); }
    CpuByThread(const CpuByThread&) = delete;
    CpuByThread& operator=(const CpuByThread&) = delete;

    // Stops sampling (after a last sample) and answers the milliseconds of
    // every thread name met.
    std::map<std::string, double> stop() {
        if (m_sampler.joinable()) {
            m_stop = true;
            m_sampler.join();
            sample();
        }
        std::map<std::string, double> byName;
        for (const auto& [tid, seen] : m_threads) byName[seen.first] += seen.second / 1e6;
        return byName;
    }

private:
    void run() {
        while (!m_stop) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void sample() {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::string name;
            double ns = 0;
            std::ifstream(entry.path() / "comm") >> name;
            std::ifstream(entry.path() / "schedstat") >> ns;
            if (name.empty()) continue;  // ended while read
            auto& seen = m_threads[entry.path().filename().string()];
            seen.first = name;
            seen.second = std::max(seen.second, ns);
        }
    }
    std::map<std::string, std::pair<std::string, double>> m_threads;  // tid -> name, CPU ns
    std::atomic<bool> m_stop{false};
    std::thread m_sampler;
};

// Batches of `sheets` 300 dpi colour duplex A4 sheets through a loaded
// virtual scanner over the transport stand-in, the simulated scanner in
// its own process playing `scenario` (its sheet count added). Each
// iteration probes and runs one batch; the counter takes only the
// batches' time (SCAN to no paper). Where the time goes, in CPU
// milliseconds an image: the scan stage's thread reading the scanner
// (`scan`) and the simulated scanner's process sending it (`scanner`),
// the image processing (`ip`, with the decompression stage's thread when
// there is one), the compression (`cmp`) and the host's thread, which
// takes the pages through the end stage and copies them out (`host`).
void benchLoaded(benchmark::State& state, const char* path, const std::string& scenarioText, long sheets,
                 const KezHost::Request& request) {
    const LoadedRun run(state, path, scenarioText + "sheets " + std::to_string(sheets) + "\n");
    if (!run.vs.ok()) return;
    const LoadedVS& vs = run.vs;

    long images = 0;
    double seconds = 0;
    std::map<std::string, double> cpuMs;
    for (auto _ : state) {
        state.PauseTiming();
        tagPROBE_INFORMATION record{};
        record.dwSize = sizeof record;
        if (vs.probe(&record) != 0) {
            state.SkipWithError("the simulated scanner could not be probed over the transport stand-in");
            break;
        }
        KezHost::BatchHost host(vs.entries);
        state.ResumeTiming();
        const double scannerBefore = childCpuMs();
        CpuByThread threads;
        timespec hostBefore{}, hostAfter{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &hostBefore);
        const auto start = std::chrono::steady_clock::now();
        const long pages = host.start(request) == 0 ? host.all([](const KezHost::Page&) {}) : -1;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &hostAfter);
        for (const auto& [name, ms] : threads.stop()) cpuMs[name] += ms;
        cpuMs["host"] += static_cast<double>(hostAfter.tv_sec - hostBefore.tv_sec) * 1e3 +
                         static_cast<double>(hostAfter.tv_nsec - hostBefore.tv_nsec) / 1e6;
        cpuMs["scanner"] += childCpuMs() - scannerBefore;
        if (pages != 2 * sheets) {
            state.SkipWithError(("the batch failed: " + host.failure()).c_str());
            break;
        }
        images += pages;
    }
    if (seconds > 0) state.counters["images/min"] = static_cast<double>(images) * 60 / seconds;
    if (images > 0) {
        const double n = static_cast<double>(images);
        state.counters["scan"] = cpuMs["kezvs-scan"] / n;
        state.counters["scanner"] = cpuMs["scanner"] / n;
        state.counters["ip"] = (cpuMs["kezvs-ip"] + cpuMs["kezvs-decmp"]) / n;
        state.counters["cmp"] = cpuMs["kezvs-cmp"] / n;
        state.counters["host"] = cpuMs["host"] / n;
    }
}

// A loaded virtual scanner probed and waiting, no scan asked, for the
// iteration's two seconds: the CPU milliseconds a second its own threads
// (the whole process but this sleeping one) and the simulated scanner's
// process use, and the threads the process holds besides this one.
void benchLoadedIdle(benchmark::State& state, const char* path, const std::string& scenarioText) {
    const LoadedRun run(state, path, scenarioText + "sheets 1\n");
    if (!run.vs.ok()) return;
    const LoadedVS& vs = run.vs;
    tagPROBE_INFORMATION record{};
    record.dwSize = sizeof record;
    if (vs.probe(&record) != 0) {
        state.SkipWithError("the simulated scanner could not be probed over the transport stand-in");
        return;
    }
    auto processMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    double driverMs = 0, scannerMs = 0, seconds = 0;
    long threads = 0;
    for (auto _ : state) {
        // The scanner's figure read outside the process's.
        const double scannerBefore = childCpuMs(), driverBefore = processMs();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        driverMs += processMs() - driverBefore;
        scannerMs += childCpuMs() - scannerBefore;
        threads = static_cast<long>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator())) - 1;
    }
    if (seconds > 0) {
        state.counters["driver ms/s"] = driverMs / seconds;
        state.counters["scanner ms/s"] = scannerMs / seconds;
        state.counters["threads"] = static_cast<double>(threads);
    }
}

}  // namespace
#endif

#ifdef KEZ_TOLVANVS
namespace {

// The Pavik's virtual scanner over the simulated Pavik: printed sheets,
// each side a page of its own. With JPEG asked the scanner's stream passes
// with its header completed; with raw asked each side is decoded through
// the control's filter handle.
void BM_TolvanVSColourDuplexA4(benchmark::State& state) {
    KezHost::Request request;  // 300 dpi colour duplex A4
    request.jpeg = state.range(1) != 0;
    benchLoaded(state, KEZ_TOLVANVS, "model pavik\nprinted 1\n", state.range(0), request);
}
BENCHMARK(BM_TolvanVSColourDuplexA4)
    ->ArgNames({"sheets", "jpeg"})
    ->Args({6, 1})
    ->Args({6, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

}  // namespace
#endif

#ifdef KEZ_OBLINVS
namespace {

// The Brenik's virtual scanner over the simulated Brenik on USB: the
// scanner sends raw sensor lines, which the Brenik filter collects, shades
// and cuts into one page per side before the compression stage makes the
// JPEG the host asked for. One long batch an iteration (one calibration).
void BM_OblinVSColourDuplexA4(benchmark::State& state) {
    KezHost::Request request;  // 300 dpi colour duplex A4, JPEG
    benchLoaded(state, KEZ_OBLINVS, std::string("model brenik\n") + kPlainSheets, state.range(0), request);
}
BENCHMARK(BM_OblinVSColourDuplexA4)
    ->ArgName("sheets")
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// OblinVS probed over the simulated Brenik on USB and waiting for a scan.
void BM_OblinVSIdle(benchmark::State& state) {
    benchLoadedIdle(state, KEZ_OBLINVS, std::string("model brenik\n") + kPlainSheets);
}
BENCHMARK(BM_OblinVSIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
#endif
