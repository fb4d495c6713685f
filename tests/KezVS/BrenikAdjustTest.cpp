// The Brenik calibration over a driver probed through the test model and
// the simulated Brenik, with a light adjustment of the tests' own that
// walks the model's seven steps (the scans it asks for, the LED values it
// writes): the command order of a simplex and a duplex calibration, the
// wireless skip, failures (each followed by ABORT and the page's windows
// again, which the scanner takes only after an ABORT), a short reference
// scan, the static filter's lock against another thread's page, and the
// calibration file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Brenik_Morvi/AdjustBrenik.h"
#include "Command/CalibrationCmds.h"
#include "MorviZeddik/Morvi.h"
#include "ProbedDriver.h"

using namespace KezTest;
namespace fs = std::filesystem;
using Kez::Morvi::Brenik::tagADJUSTINFO;

namespace {

using Bytes = std::vector<unsigned char>;

// What the light adjustment saw.
struct AdjusterLog {
    long firsts = 0;
    std::vector<Kez::tagIMAGEINFO> scans;  // of each step
    std::vector<long> referenceHeights;     // of the reference scans given to last()
    std::vector<int> fixedSides;
    std::int32_t curveStamp = 0;
    long failAtStep = -1;  // this step answers 2
    std::function<void()> atFirst, atFix;
};

// The model's step table: LEDs 0, 8191, 250, the resolution's reference
// values, decided values within the limit; windows 255 first and last,
// 254 between; finished after the seventh scan.
class StepAdjuster final : public IBrenikLightAdjuster {
public:
    explicit StepAdjuster(std::shared_ptr<AdjusterLog> log) : m_log(std::move(log)) {}

    long first(tagADJUSTINFO* info, long) override {
        ++m_log->firsts;
        m_step = 0;
        for (auto* side : {&info->FrontAdjustInfo, &info->BackAdjustInfo}) {
            *side = {};
            side->Offset1 = side->Offset2 = side->Offset3 = 30;
        }
        info->ScanInfo = 0xFFFF;
        info->bFinished = 0;
        if (m_log->atFirst) m_log->atFirst();
        return 0;
    }
    int next(Kez::Morvi::CImg& scan, tagADJUSTINFO* info) override {
        m_log->scans.push_back(scan.info());
        const long step = m_step++;
        if (step == m_log->failAtStep) return 2;
        const bool fine = info->lXResolution == 600;
        const unsigned short leds[5][3] = {{0, 0, 0}, {8191, 8191, 8191}, {250, 250, 250},
                                           {static_cast<unsigned short>(fine ? 910 : 470), static_cast<unsigned short>(fine ? 1150 : 580),
                                            static_cast<unsigned short>(fine ? 1020 : 520)},
                                           {static_cast<unsigned short>(fine ? 1500 : 700), static_cast<unsigned short>(fine ? 1400 : 650),
                                            static_cast<unsigned short>(fine ? 1600 : 750)}};
        if (step <= 4) {
            for (auto* side : {&info->FrontAdjustInfo, &info->BackAdjustInfo}) {
                side->RedLED = leds[step][0];
                side->GreenLED = leds[step][1];
                side->BlueLED = leds[step][2];
            }
            info->ScanInfo = 0xFEFE;
        } else if (step == 5) {
            info->ScanInfo = 0xFFFF;
        } else if (step == 6) {
            info->bFinished = 1;
        } else {
            return 4;
        }
        return 0;
    }
    int last(Kez::Morvi::CImg& front, Kez::Morvi::CImg& back, Kez::Morvi::CImg& scan, tagADJUSTINFO* info) override {
        m_log->referenceHeights.push_back(static_cast<long>(scan.info().lHeight));
        const long width = scan.info().lWidth / (info->bDuplex ? 2 : 1);
        front.createImg(width, 1, 16, scan.info().lSpp, Kez::LINE_ORDER);
        if (info->bDuplex) back.createImg(width, 1, 16, scan.info().lSpp, Kez::LINE_ORDER);
        return 0;
    }
    int fix(Kez::Morvi::CImg&, Kez::Morvi::CImg&, tagADJUSTINFO*, Kez::Morvi::tagSIDE side, unsigned char* curve,
            unsigned long length) override {
        m_log->fixedSides.push_back(side);
        if (length >= 4) std::memcpy(&m_log->curveStamp, curve, 4);
        if (m_log->atFix) m_log->atFix();
        return 0;
    }

private:
    std::shared_ptr<AdjusterLog> m_log;
    long m_step = 0;
};

// A device that makes the n-th READ of image data (counted from the
// device's making) fail: with a jam, or short after `lines` of its 100
// (ILI, the lines passed on from the scanner).
class FaultDevice final : public ForwardingDevice {
public:
    explicit FaultDevice(IKezSti& inner) : ForwardingDevice(inner) {}
    ~FaultDevice() = default;

    long ExecRead(void* cdb, void* data, unsigned long length) override {
        const auto* c = static_cast<const unsigned char*>(cdb);
        if (c[0] == 0x28 && c[2] == 0 && ++m_reads == failRead) {
            m_sense.fill(0);
            m_sense[0] = 0x70;
            m_sense[7] = 6;
            if (shortLines < 0) {
                m_sense[2] = 3, m_sense[12] = 0x80;  // jam
            } else {
                const unsigned long sent = length / 100 * static_cast<unsigned long>(shortLines);
                m_inner.ExecRead(cdb, data, sent);
                m_sense[2] = 0x20;
                const unsigned long residue = length - sent;
                for (int i = 0; i < 4; ++i) m_sense[3 + i] = static_cast<unsigned char>(residue >> (24 - 8 * i));
            }
            m_pending = true;
            return 5;
        }
        if (c[0] == 0x03 && m_pending) {
            m_pending = false;
            std::memcpy(data, m_sense.data(), std::min<unsigned long>(length, m_sense.size()));
            return 0;
        }
        return m_inner.ExecRead(cdb, data, length);
    }

    long failRead = -1;
    long shortLines = -1;

private:
    long m_reads = 0;
    bool m_pending = false;
    std::array<unsigned char, 14> m_sense{};
};

// A probed driver set up for a page as a host does (windows, page 32h,
// SCAN in the scanner copy), with the calibration on the step adjuster.
struct AdjustRig {
    explicit AdjustRig(bool duplex, int dpi = 300, const std::string& scenario = "")
        : engine(scenarioOf(scenario), KezSim::makePersonality(scenarioOf(scenario))), sti(engine), device(sti) {
        record.dwSize = sizeof record;
        record.pSti = &device;
        EXPECT_EQ(driver.Probe(&record), 0);
        CSettings& s = *driver.settings();
        for (unsigned char id = 0; id < (duplex ? 2 : 1); ++id) {
            storeWindow(s, id, dpi, 10200, 5, CSettings::SCANNER);
            storeWindow(s, id, dpi, 10200, 5, CSettings::APPLICATION);
        }
        CScanMode mode(CScanMode::SCAN_MODE);
        mode.duplex(duplex);
        s.store(mode, CSettings::SCANNER);
        storeScan(s, duplex, CSettings::SCANNER);
        storeScan(s, duplex, CSettings::APPLICATION);
        engine.keepData(true);
        before = static_cast<long>(engine.records().size());
        adjust = std::make_unique<CAdjustBrenik>(&driver, std::make_unique<StepAdjuster>(log));
    }
    // The calibration's commands: operation code, and the page code of
    // DEFINE SCAN MODE, the identifier of SET WINDOW, the windows of SCAN.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        const auto& all = engine.records();
        for (std::size_t i = static_cast<std::size_t>(before); i < all.size(); ++i) {
            const KezSim::CommandRecord& r = all[i];
            char text[32];
            const auto at = [&](std::size_t n) { return n < r.dataOut.size() ? r.dataOut[n] : 0; };
            if (r.cdb[0] == 0xD6) std::snprintf(text, sizeof text, "D6/%02X", at(4) & 0x3F);
            else if (r.cdb[0] == 0x24) std::snprintf(text, sizeof text, "24/%d", at(8));
            else if (r.cdb[0] == 0x1B) std::snprintf(text, sizeof text, "1B/%d", at(0));
            else std::snprintf(text, sizeof text, "%02X", r.cdb[0]);
            out.push_back(std::string(text) + (r.good ? "" : "!"));
        }
        return out;
    }
    std::vector<KezSim::CommandRecord> records(unsigned char op) const {
        std::vector<KezSim::CommandRecord> out;
        const auto& all = engine.records();
        for (std::size_t i = static_cast<std::size_t>(before); i < all.size(); ++i)
            if (all[i].cdb[0] == op) out.push_back(all[i]);
        return out;
    }

    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    FaultDevice device;
    tagPROBE_INFORMATION record{};
    CKezDriver driver;
    long before = 0;
    std::shared_ptr<AdjusterLog> log = std::make_shared<AdjusterLog>();
    std::unique_ptr<CAdjustBrenik> adjust;
};

// The commands of a whole calibration.
std::vector<std::string> calibrationOrder(bool duplex) {
    std::vector<std::string> out{"D6/32"};
    const auto windows = [&](std::vector<std::string>& v) {
        v.push_back("24/0");
        if (duplex) v.push_back("24/1");
    };
    const int rounds[7] = {255, 254, 254, 254, 254, 254, 255};
    for (int id : rounds) {
        out.insert(out.end(), {"E1", "D6/36"});
        windows(out);
        out.insert(out.end(), {"1B/" + std::to_string(id), "28", "31"});
    }
    out.push_back("E1");
    for (int id : {254, 255}) {
        windows(out);
        out.insert(out.end(), {"1B/" + std::to_string(id), "28", "31"});
    }
    for (int i = 0; i < 64; ++i) out.push_back("3B");
    out.push_back("D6/32");
    windows(out);
    return out;
}

TEST(BrenikAdjust, WirelessScannersAreNotCalibrated) {
    CoreRoots roots;
    VsEnableLog(1);
    AdjustRig rig(false, 300, "wireless 1\n");
    EXPECT_EQ(rig.adjust->adjust(), 0);
    EXPECT_NE(roots.mainLog().find("skip adjustment because of wiressless."), std::string::npos);
    EXPECT_TRUE(rig.commands().empty());
    EXPECT_EQ(rig.log->firsts, 0);
}

TEST(BrenikAdjust, UsbCalibrationInItsOrder) {
    for (const bool duplex : {false, true}) {
        SCOPED_TRACE(duplex ? "duplex" : "simplex");
        CoreRoots roots;
        AdjustRig rig(duplex, 600);
        ASSERT_EQ(rig.adjust->adjust(), 0);
        EXPECT_EQ(rig.commands(), calibrationOrder(duplex));

        // Every calibration window 12 bits deep; scans 2 to 5 in 8-bit
        // colour; 32 lines a round, 100 a reference scan.
        const std::vector<KezSim::CommandRecord> windows = rig.records(0x24);
        const std::size_t perScan = duplex ? 2 : 1;
        for (std::size_t i = 0; i < 9 * perScan; ++i) {
            const Bytes& w = windows[i].dataOut;
            const long scan = static_cast<long>(i / perScan) + 1;
            EXPECT_EQ(w[34], 12) << "window " << i;
            EXPECT_EQ(w[33], 5) << "window " << i;
            const long length = static_cast<long>(w[26]) << 24 | w[27] << 16 | w[28] << 8 | w[29];
            EXPECT_EQ(length, 1200 * (scan <= 7 ? 32 : 100) / 600) << "window " << i;
        }
        EXPECT_EQ(windows.back().dataOut[34], 8) << "the page's window goes again";

        // The scans the light adjustment got: 12-bit, 32 lines, both sides.
        ASSERT_EQ(rig.log->scans.size(), 7u);
        for (const Kez::tagIMAGEINFO& d : rig.log->scans) {
            EXPECT_EQ(d.lBps, 12);
            EXPECT_EQ(d.lHeight, 32);
            EXPECT_EQ(d.lWidth, 5184 * (duplex ? 2 : 1));
        }
        // 100 lines of both sides at 600 dpi in colour would pass 4 MiB:
        // the largest height that fits, 4194304 / (3 x 15552).
        const long height = duplex ? 89 : 100;
        EXPECT_EQ(rig.log->referenceHeights, (std::vector<long>{height, height}));

        // The light-curve block from 080000h to 0FE000h, "no data".
        const std::vector<KezSim::CommandRecord> blocks = rig.records(0x3B);
        ASSERT_EQ(blocks.size(), 64u);
        EXPECT_EQ(blocks.front().cdb[3] << 16 | blocks.front().cdb[4] << 8 | blocks.front().cdb[5], 0x080000);
        EXPECT_EQ(blocks.back().cdb[3] << 16 | blocks.back().cdb[4] << 8 | blocks.back().cdb[5], 0x0FE000);
        EXPECT_EQ(rig.log->curveStamp, -1);
        EXPECT_EQ(rig.log->fixedSides, duplex ? (std::vector<int>{0, 1}) : (std::vector<int>{0}));

        // The final values went out last and are kept with the references.
        const BrenikAdjustResults& r = rig.adjust->results();
        EXPECT_EQ(r.info.bFinished, 1);
        const Bytes final = rig.records(0xE1).back().dataOut;
        const long red = final[8] << 8 | final[9], green = final[10] << 8 | final[11], blue = final[12] << 8 | final[13];
        EXPECT_EQ(red, r.info.FrontAdjustInfo.RedLED);
        EXPECT_LE(std::max({red, green, blue}), 2000) << "the 600 dpi limit";
        EXPECT_GT(std::min({red, green, blue}), 0);
        EXPECT_EQ(r.srcWhite.info().lHeight, height);
        EXPECT_EQ(r.curve.size(), 524288u);
        EXPECT_FALSE(r.white[0].isNull());
        EXPECT_EQ(r.white[1].isNull(), !duplex);
        EXPECT_FALSE(rig.adjust->loaded());
    }
}

// The model's own light adjustment against the simulated sensor: the
// offsets bring the dark level to about 96, the gains the brightest sample
// to about 3072, the LED values stay under the resolution's limit.
TEST(BrenikAdjust, TheModelsLightAdjustmentConvergesOnTheSimulatedSensor) {
    const struct Case {
        bool duplex;
        int dpi;
        long limit;
    } cases[] = {{false, 300, 900}, {true, 600, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        CoreRoots roots;
        AdjustRig rig(c.duplex, c.dpi);
        rig.adjust = std::make_unique<CAdjustBrenik>(&rig.driver, makeBrenikLightAdjuster());
        ASSERT_EQ(rig.adjust->adjust(), 0);
        EXPECT_EQ(rig.commands(), calibrationOrder(c.duplex));
        const tagADJUSTINFO& info = rig.adjust->results().info;
        EXPECT_EQ(info.bFinished, 1);
        for (const auto* side : {&info.FrontAdjustInfo, &info.BackAdjustInfo}) {
            if (side == &info.BackAdjustInfo && !c.duplex) break;
            EXPECT_GT(side->RedLED, 0);
            EXPECT_LE(std::max({side->RedLED, side->GreenLED, side->BlueLED}), c.limit);
            EXPECT_NEAR(side->Offset1, 40, 2);
            EXPECT_GT(side->Gain1, 0);
        }
        EXPECT_FALSE(rig.adjust->results().white[0].isNull());
        EXPECT_EQ(rig.adjust->results().white[1].isNull(), !c.duplex);
    }
}

// The scanner's light-curve block reaches the shading data: with a curve
// at 1.1 times its divisor the white stands 1.1 times as far above the
// black, so the gains made from it (which take the white reference's
// place) are about 1 / 1.1 of those made without the curve.
TEST(BrenikAdjust, TheLightCurveBlockReachesTheShadingData) {
    const auto meanGain = [](const std::string& scenario) {
        CoreRoots roots;
        AdjustRig rig(false, 600, scenario);
        rig.adjust = std::make_unique<CAdjustBrenik>(&rig.driver, makeBrenikLightAdjuster());
        EXPECT_EQ(rig.adjust->adjust(), 0);
        const Kez::Morvi::CImg& white = rig.adjust->results().white[0];
        EXPECT_EQ(white.info().lBps, 16);
        const auto* w = static_cast<const std::uint16_t*>(white.info().lpImage);
        double sum = 0;
        const std::size_t n = white.info().tImageSize / 2;
        for (std::size_t i = 0; i < n; ++i) sum += w[i];
        return n > 0 ? sum / static_cast<double>(n) : 0.0;
    };
    const double plain = meanGain(""), curved = meanGain("light_curve 1\n");
    ASSERT_GT(plain, 0.0);
    EXPECT_NEAR(curved / plain, 1 / 1.1, 0.01);
}

// Failures end the calibration with their code. A failing READ (a jam in
// the white reference scan, a READ failing without ILI in a round) is
// followed by ABORT before anything else; the page's scan mode and windows
// go again, and the scanner takes them (it refuses windows mid-scan).
TEST(BrenikAdjust, FailuresAbortAndRestoreThePagesWindows) {
    const struct Case {
        const char* name;
        long failRead;  // the image READ that fails (-1 none)
        long failStep;  // the light adjustment's step that fails (-1 none)
        long result;
        Sense sense;
        std::size_t scans;  // the light adjustment's steps
    } cases[] = {
        {"jam in the white reference scan", 8, -1, 5, {3, 0x80, 0, false, 0}, 7},
        {"READ failure without ILI in round 3", 3, -1, 5, {3, 0x80, 0, false, 0}, 2},
        {"light adjustment fails", -1, 2, 5, {5, 0x55, 0, false, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        AdjustRig rig(false);
        rig.device.failRead = c.failRead;
        rig.log->failAtStep = c.failStep;
        EXPECT_EQ(rig.adjust->adjust(), c.result);
        EXPECT_EQ(errorOf(rig.driver), c.sense);
        EXPECT_EQ(rig.log->scans.size(), c.scans);
        const std::vector<std::string> got = rig.commands();
        ASSERT_GE(got.size(), 3u);
        const std::vector<std::string> tail(got.end() - 3, got.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"31", "D6/32", "24/0"})) << "ABORT, then the page's mode and window";
        EXPECT_EQ(std::count(got.begin(), got.end(), "3B"), 0);
        EXPECT_TRUE(rig.adjust->results().white[0].isNull()) << "nothing kept of a failed calibration";
    }
}

// Nothing is sent for a stored window of y resolution 0.
TEST(BrenikAdjust, AWindowWithoutYResolutionIsRefusedFirst) {
    CoreRoots roots;
    AdjustRig rig(false);
    storeWindow(rig.driver.settings()[0], 0, 0, 10200, 5, CSettings::SCANNER);
    EXPECT_EQ(rig.adjust->adjust(), 5);
    EXPECT_EQ(errorOf(rig.driver), (Sense{5, 0x26, 0, false, 0}));
    EXPECT_TRUE(rig.commands().empty());
}

// A white reference scan ending with ILI after 60 lines goes on with them.
TEST(BrenikAdjust, AShortReferenceScanKeepsItsWholeLines) {
    CoreRoots roots;
    AdjustRig rig(true);
    rig.device.failRead = 8;
    rig.device.shortLines = 60;
    ASSERT_EQ(rig.adjust->adjust(), 0);
    EXPECT_EQ(rig.log->referenceHeights, (std::vector<long>{60, 100}));
    EXPECT_EQ(rig.adjust->results().srcWhite.info().lHeight, 60);
    EXPECT_EQ(rig.commands(), calibrationOrder(true));
}

// Another thread's banded page (which holds the static filter's lock for
// its bands) waits until the calibration has made its last fix.
TEST(BrenikAdjust, AnotherThreadsPageWaitsForTheCalibration) {
    CoreRoots roots;
    AdjustRig rig(false);
    std::atomic<bool> started{false}, paged{false};
    std::thread page;
    rig.log->atFirst = [&] {
        page = std::thread([&] {
            started = true;
            Kez::Morvi::Brenik::SpecialFilterHold hold;
            paged = true;
        });
        while (!started) std::this_thread::yield();
    };
    bool pagedBeforeFix = true;
    rig.log->atFix = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pagedBeforeFix = paged;
    };
    EXPECT_EQ(rig.adjust->adjust(), 0);
    page.join();
    EXPECT_FALSE(pagedBeforeFix);
    EXPECT_TRUE(paged);
}

// The calibration file: a round trip restores everything; a file cut
// short anywhere, or with an image that cannot be made, leaves the flag
// clear and nothing loaded; a link is not read; only the user's own file
// is removed.
TEST(BrenikAdjust, CalibrationFile) {
    CoreRoots roots;
    AdjustRig rig(false);
    ASSERT_EQ(rig.adjust->adjust(), 0);
    rig.adjust->serialize();
    const std::string path = CAdjustBrenik::serialization_path();
    EXPECT_EQ(path, roots.tmp() + "adjust.serialized");
    const Bytes file = [&] {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    const BrenikAdjustResults& made = rig.adjust->results();
    EXPECT_TRUE(file == adjust_results_bytes(made));
    // The absent back references are a single 0 byte each.
    const std::size_t whiteFront = 1 + 104 + made.white[0].info().tImageSize;
    EXPECT_EQ(file[whiteFront], 0);

    {
        CAdjustBrenik loaded(&rig.driver, std::make_unique<StepAdjuster>(rig.log));
        loaded.deserialize();
        ASSERT_TRUE(loaded.loaded());
        EXPECT_TRUE(adjust_results_bytes(loaded.results()) == file);
        EXPECT_TRUE(loaded.results().white[1].isNull());
        EXPECT_EQ(std::memcmp(&loaded.results().info, &made.info, sizeof made.info), 0);
    }
    const struct {
        const char* name;
        std::size_t cut;
    } cuts[] = {{"empty", 0},
                {"in a descriptor", 20},
                {"in the pixels", whiteFront - 1},
                {"in the record", file.size() - 524288 - 8 - 40},
                {"in the block", file.size() - 1}};
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(c.cut));
        CAdjustBrenik loaded(&rig.driver, std::make_unique<StepAdjuster>(rig.log));
        loaded.deserialize();
        EXPECT_FALSE(loaded.loaded());
        EXPECT_TRUE(loaded.results().white[0].isNull());
    }
    {
        SCOPED_TRACE("a descriptor createImg refuses");
        Bytes bad = file;
        std::fill_n(bad.begin() + 1 + 32, 8, 0);  // lWidth 0
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
        CAdjustBrenik loaded(&rig.driver, std::make_unique<StepAdjuster>(rig.log));
        loaded.deserialize();
        EXPECT_FALSE(loaded.loaded());
    }

    // Through a link: not read, not removed (nor what it names).
    std::ofstream(roots.tmp() + "real", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    fs::remove(path);
    fs::create_symlink(roots.tmp() + "real", path);
    CAdjustBrenik linked(&rig.driver, std::make_unique<StepAdjuster>(rig.log));
    linked.deserialize();
    EXPECT_FALSE(linked.loaded());
    linked.clear_serialization_file();
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_TRUE(fs::exists(roots.tmp() + "real"));
    fs::remove(path);
    rig.adjust->serialize();
    rig.adjust->clear_serialization_file();
    EXPECT_FALSE(fs::exists(path));
    rig.adjust->clear_serialization_file();  // without the file: nothing
}

// A one-line 16-bit image whose sample of plane p at column i is
// 1000 p + i + 1 (a gray image: i + 1).
Kez::Morvi::CImg reference(long width, long spp, std::uint64_t order) {
    Kez::Morvi::CImg image;
    EXPECT_TRUE(image.createImg(width, 1, 16, spp, order));
    const Kez::tagIMAGEINFO& d = image.info();
    auto* bytes = static_cast<unsigned char*>(d.lpImage);
    for (long p = 0; p < spp; ++p)
        for (long i = 0; i < width; ++i) {
            const std::uint16_t v = static_cast<std::uint16_t>(1000 * p + i + 1);
            const long at = order == Kez::LINE_ORDER ? p * d.lSync + 2 * i : 2 * (i * spp + p);
            std::memcpy(bytes + at, &v, 2);
        }
    return image;
}

// Shading data goes out as one SEND 90h a colour plane: the record's
// first byte names side, plane and white or black; its values are the
// plane's samples as they lie in memory, whatever the image's sample
// order; a gray image sends its one plane three times. Images the record
// cannot carry send nothing; a failing SEND ends the sending.
TEST(BrenikAdjust, ShadingDataGoesOutAPlaneARecord) {
    CoreRoots roots;
    {
        AdjustRig rig(false);
        const Kez::Morvi::CImg pixels = reference(5, 3, Kez::PIXEL_ORDER), planes = reference(5, 3, Kez::LINE_ORDER);
        ASSERT_EQ(send_shading_data(&rig.driver, pixels, planes, Kez::Morvi::SIDE_BACK), 0);
        ASSERT_EQ(send_shading_data(&rig.driver, reference(4, 1, Kez::PIXEL_ORDER), Kez::Morvi::SIDE_FRONT, false), 0);
        const std::vector<KezSim::CommandRecord> sent = rig.records(0x2A);
        ASSERT_EQ(sent.size(), 9u);
        for (std::size_t k = 0; k < sent.size(); ++k) {
            SCOPED_TRACE(k);
            const KezSim::CommandRecord& r = sent[k];
            EXPECT_EQ(r.block(), (Bytes{0x2A, 0, 0x90, 0, 0, 0, 0, 0x28, 0x04, 0}));
            ASSERT_EQ(r.dataOut.size(), 10244u);
            const long plane = static_cast<long>(k % 3);
            const bool back = k < 6, black = k >= 3 && k < 6, gray = k >= 6;
            EXPECT_EQ(r.dataOut[0], (back ? 0x01 : 0) | plane << 2 | (black ? 0x40 : 0));
            EXPECT_EQ(r.dataOut[1] | r.dataOut[2] | r.dataOut[3], 0);
            const long width = gray ? 4 : 5;
            for (long i = 0; i < width; ++i) {
                std::uint16_t v = 0;
                std::memcpy(&v, &r.dataOut[static_cast<std::size_t>(4 + 2 * i)], 2);
                EXPECT_EQ(v, (gray ? 0 : 1000 * plane) + i + 1) << "column " << i;
            }
            EXPECT_TRUE(std::all_of(r.dataOut.begin() + 4 + 2 * width, r.dataOut.end(),
                                    [](unsigned char b) { return b == 0; }));
        }
    }
    {
        AdjustRig rig(false);
        Kez::Morvi::CImg twelve;  // 12-bit samples
        ASSERT_TRUE(twelve.createImg(5, 1, 12, 3, Kez::LINE_ORDER));
        Kez::Morvi::CImg empty;
        for (const Kez::Morvi::CImg* image : {&twelve, &empty}) {
            EXPECT_EQ(send_shading_data(&rig.driver, *image, Kez::Morvi::SIDE_FRONT, true), 5);
            EXPECT_EQ(errorOf(rig.driver), (Sense{5, 0x26, 0, false, 0}));
        }
        EXPECT_EQ(send_shading_data(&rig.driver), 5) << "the test model's calibration is not the Brenik's";
        EXPECT_TRUE(rig.records(0x2A).empty());
    }
    {
        AdjustRig rig(false, 300, "fail 2A/90 2 1 5 24 00\n");
        const Kez::Morvi::CImg white = reference(5, 3, Kez::PIXEL_ORDER);
        EXPECT_NE(send_shading_data(&rig.driver, white, white, Kez::Morvi::SIDE_FRONT), 0);
        const std::vector<KezSim::CommandRecord> sent = rig.records(0x2A);
        ASSERT_EQ(sent.size(), 2u) << "nothing after the failure";
        EXPECT_FALSE(sent[1].good);
    }
}

// A file made by hand in the format (a fuzz seed): two 4 x 2 gray
// references, a 3 x 1 planar 16-bit one, the record and a 4-byte block.
TEST(BrenikAdjust, AHandMadeFileReadsAsWritten) {
    std::ifstream in(std::string(KEZ_FUZZ_SEEDS) + "/AdjustFile/images-and-block", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AdjustMemorySource source(file.data(), file.size());
    BrenikAdjustResults r;
    ASSERT_TRUE(read_adjust_results(source, r));
    EXPECT_EQ(source.left(), 0u);
    EXPECT_EQ(r.white[0].info().lWidth, 4);
    EXPECT_EQ(static_cast<const unsigned char*>(r.white[0].info().lpImage)[7], 7);
    EXPECT_TRUE(r.white[1].isNull());
    EXPECT_EQ(r.black[0].info().ulRGBOrder, 1u);
    EXPECT_EQ(r.black[0].info().tImageSize, 18u);
    EXPECT_FALSE(r.srcWhite.isNull());
    EXPECT_TRUE(r.srcBlack.isNull());
    EXPECT_EQ(r.info.lXResolution, 300);
    EXPECT_EQ(r.info.bFinished, 1);
    EXPECT_EQ(r.curve, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(adjust_results_bytes(r) == file);
}

}  // namespace
