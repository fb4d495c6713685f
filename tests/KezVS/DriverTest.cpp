// The scanner object, the driver, the model information and the settings,
// on the simulated scanner behind a host device object (pSti) and the test
// model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "Command/SenseCmd.h"
#include "Core/Driver.h"
#include "Kez/KezTypes.h"
#include <sys/stat.h>
#include "ProbedDriver.h"
#include "SimFixtures.h"
#include "SimScanner/Personalities.h"
#include "SimScanner/StiAdapter.h"

using namespace KezTest;
namespace fs = std::filesystem;
using KezSim::Phase;


// Two scripted power-on resets cost two extra rounds: code 00h goes out three times, and 03h
// follows each of the two failed tries to fetch the sense. The third try succeeds, so no third 03h
// is sent.
TEST(Driver, PowerOnResetsAtConnect) {
    CoreRoots roots;
    Probed p("power_on_reset 00 2\n");
    ASSERT_EQ(p.probe(), 0);
    EXPECT_EQ(p.count(0x00), 3);
    EXPECT_EQ(p.count(0x03), 2);
    EXPECT_NE(dynamic_cast<CDeviceEx*>(p.driver.scanner()->device_base()), nullptr) << "no transport library opened";

    // Any other sense ends the loop at once.
    Probed q("fail 00 1 99 2 04 01\n");
    ASSERT_EQ(q.probe(), 0);
    EXPECT_EQ(q.count(0x00), 1);
    EXPECT_EQ(q.count(0x03), 1);
}

// Reading the settings: power-on resets on INQUIRY, INQUIRY with EVPD and
// MODE SENSE are retried ten times at most; a failing GET WINDOW fails at
// once; a failing option page only costs that page.
TEST(Driver, ProbeReadsTheSettings) {
    // Each row gives the simulator's script, the value Probe must return, and how often the
    // command with code op must have been sent by then. The GET WINDOW rows differ only in which
    // request fails: refusing the first leaves 1 sent, refusing the second leaves 2, and either
    // ends the probe with 9.
    const struct {
        const char* script;
        long result;
        unsigned char op;
        long sent;
    } cases[] = {
        {"power_on_reset 12 1\n", 0, 0x12, 3},    // standard (twice), then EVPD
        {"power_on_reset 12 1000\n", 9, 0x12, 10},
        {"power_on_reset 1a 1000\n", 9, 0x1A, 10},
        {"fail 25 1 1 5 24 00\n", 9, 0x25, 1},
        {"fail 25 2 1 5 24 00\n", 9, 0x25, 2},
        {"fail d5 2 1 5 24 00\n", 0, 0xD5, 2},   // the option pages: logged only
    };
    for (const auto& c : cases) {
        CoreRoots roots;
        Probed p(c.script);
        EXPECT_EQ(p.probe(), c.result) << c.script;
        EXPECT_EQ(p.count(c.op), c.sent) << c.script;
    }
}

TEST(Driver, ProbeFailsWithTheTransportsCode) {
    CoreRoots roots;
    roots.scenario("init 1\n");
    SetLocation(standInFolder("full").c_str());
    CKezDriver driver;
    tagPROBE_INFORMATION record{};
    EXPECT_EQ(driver.Probe(&record), 6);
    // With the scenario emptied, a second driver probes with the same record while the first is
    // still alive, so a failed probe must leave nothing behind that keeps the next one from
    // opening the device.
    roots.scenario("");
    CKezDriver second;
    EXPECT_EQ(second.Probe(&record), 0) << "over the stand-in, opened under the model's name";
    EXPECT_EQ(second.processor_count(), 12u) << "the command set without scan-parameter pages";
}

// Requests that find nobody to serve them must be refused with a sense on file: a command after
// Terminate, and image and scan calls made while there is no batch job.
TEST(Driver, TerminatedDriverAndMissingJobs) {
    CoreRoots roots;
    VsEnableLog(1);
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    unsigned char data[64];
    const Cdb inq = inquiry();
    EXPECT_EQ(p.driver.CommandRead(inq.b, 6, data, 64), 0) << "passed to the scanner";
    EXPECT_EQ(data[0], 6);

    p.driver.Terminate();
    const Cdb buffer = {{0x3B}};
    EXPECT_EQ(p.driver.Command(buffer.b, 10, nullptr, 0), 5);
    const std::string log = roots.mainLog();
    const std::size_t empty = log.find("m_tags_m.size() is 0");
    // An ASSERT because empty is the start of the next search: looking for the second message only
    // behind the first checks their order as well.
    ASSERT_NE(empty, std::string::npos);
    EXPECT_NE(log.find("CKezDriver::Command() error, unknown cdb 0x3b", empty), std::string::npos);
    EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x26, 0, false, 0}));

    IPage* page = nullptr;
    EXPECT_EQ(p.driver.get_image(&page), 5);
    EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x2C, 0, false, 0}));
    EXPECT_EQ(p.driver.start_scan(), 5) << "no batch job yet: as one that cannot be made";
    EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x55, 0, false, 0}));
}

// The host's CDB is read as at most 10 bytes it passed; unusable
// arguments are refused with invalid parameter.
TEST(Driver, HostArgumentsAreChecked) {
    CoreRoots roots;
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    unsigned char data[64];
    const Cdb inq = inquiry();
    // Each row spoils one argument: no CDB, a length of 0, a negative length, no buffer although
    // 64 bytes are announced, and a data length one above what a long can hold.
    const struct {
        const unsigned char* cdb;
        long length;
        unsigned char* data;
        unsigned long dataLength;
    } refused[] = {
        {nullptr, 6, data, 64}, {inq.b, 0, data, 64}, {inq.b, -3, data, 64}, {inq.b, 6, nullptr, 64},
        {inq.b, 6, data, static_cast<unsigned long>(LONG_MAX) + 1},
    };
    for (const auto& r : refused) {
        for (int entry = 0; entry < 3; ++entry) {
            const long result = entry == 0   ? p.driver.CommandRead(r.cdb, r.length, r.data, r.dataLength)
                                : entry == 1 ? p.driver.CommandWrite(r.cdb, r.length, r.data, r.dataLength)
                                             : p.driver.Command(r.cdb, r.length, r.data, r.dataLength);
            EXPECT_EQ(result, 5);
            EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x26, 0, false, 0}));
        }
    }
    // A 10-byte code in a one-byte buffer: the rest of its 10 bytes are
    // zero, never read from behind the host's byte.
    auto* one = new unsigned char[1]{0x3B};
    // The number of records before the call is also the index of the first record the call adds,
    // which is why the test must stop below if none was added.
    const long before = static_cast<long>(p.engine.records().size());
    p.driver.CommandRead(one, 1, data, 0);
    delete[] one;
    ASSERT_GT(static_cast<long>(p.engine.records().size()), before);
    const KezSim::CommandRecord last = p.engine.records()[static_cast<std::size_t>(before)];
    EXPECT_EQ(last.cdb[0], 0x3B);
    // The length comes from the code, not from the host's 1: the top three bits of 3Bh are 001,
    // the SCSI group of ten-byte commands.
    EXPECT_EQ(last.cdbLength, 10);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(last.cdb[i], 0);
}

TEST(Driver, ScannerSenseRecords) {
    // No device is attached, so this covers the scanner object's own error records. The no-paper
    // error is filed first and the 200 bytes second, yet get_error hands them out the other way
    // round; each call uses up one record, and has_error turns false after the second.
    CScanner scanner(nullptr);
    EXPECT_FALSE(scanner.has_error());
    scanner.nopaper();
    scanner.information_bytes(200);
    EXPECT_TRUE(scanner.has_error());
    CSenseCmd first, second;
    scanner.get_error(first);
    scanner.get_error(second);
    EXPECT_EQ(senseOf(first.data()), (Sense{0, 0, 0, true, 200})) << "the end-of-page report first";
    EXPECT_EQ(senseOf(second.data()), (Sense{5, 0x3A, 0, false, 0}));
    EXPECT_FALSE(scanner.has_error());
    unsigned char cdb[6] = {};
    EXPECT_EQ(scanner.exec_none(cdb, 6), 5) << "no device";
    EXPECT_TRUE(scanner.has_error());
}

// After init on an 8-bit gray scanner the application windows ask for
// JPEG at 75 with square pixels; a 1-bit scanner gets no compression.
TEST(Settings, InitPreparesTheApplicationWindows) {
    for (unsigned char composition : {2, 0}) {
        CoreRoots roots;
        Probed p("");
        std::vector<unsigned char> w = windowBlock(0, 200, 4000, 4000, composition);
        // Bytes 12 and 13 hold the resolution with the high byte first: 012Ch is 300. The x
        // resolution stays 200, so init has unequal values to even out, and the application copy
        // must show 300 for x afterwards.
        w[12] = 0x01, w[13] = 0x2C;  // y resolution 300
        Cdb sw = setWindow();
        // The window goes to the scanner before the probe, because the probe is what reads it back
        // and fills the settings from it.
        ASSERT_EQ(p.sti.ExecWrite(sw.b, w.data(), w.size()), 0);
        ASSERT_EQ(p.probe(), 0);
        CSettings& s = p.settings();
        EXPECT_EQ(s.compression_type_from_application(), composition == 2 ? 0x80 : 0);
        EXPECT_EQ(s.jpeg_quality_from_application(), 75);
        EXPECT_EQ(s.xdpi_from_application(), 300);
        EXPECT_EQ(s.xdpi_from_scanner(), 200) << "the scanner copy as the scanner said";
        EXPECT_EQ(s.mud(), 1200);
        unsigned char table[256];
        s.custom_gamma_red_back_from_application(table);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i) << "identity until the host sends one";
    }
}

TEST(Settings, AccessorExamples) {
    CoreRoots roots;
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    CSettings& s = p.settings();
    storeWindow(s, 0, 300, 10200, 2, CSettings::SCANNER);
    // The argument selects dots or window units. At 1200 units per inch 10200 units are 8.5
    // inches, and 8.5 x 300 dpi = 2550 dots.
    EXPECT_EQ(s.width_from_scanner(false), 2550);
    EXPECT_EQ(s.width_from_scanner(true), 10200);
    // 5184 / 600 x 300 = 2592 dots, and 5184 / 600 x 1200 = 10368 units.
    EXPECT_EQ(s.max_width_of_scanner_from_scanner(false), 2592) << "5184 dots at 600 dpi";
    EXPECT_EQ(s.max_width_of_scanner_from_scanner(true), 10368);

    // Old command set: a back drop-out of 4 is no colour.
    CScanMode filter(CScanMode::FILTER_MODE);
    filter.drop_out(CScanMode::SIDE_BACK, static_cast<CScanMode::tagCOLOR_TYPE>(4));
    filter.drop_out(CScanMode::SIDE_FRONT, CScanMode::COLOR_2);
    s.store(filter, CSettings::APPLICATION);
    EXPECT_EQ(s.dropout_from_application(CSettings::BACK), 0);
    EXPECT_EQ(s.dropout_from_application(CSettings::FRONT), 2);
    EXPECT_FALSE(s.A4_carriersheet_from_application());
    EXPECT_FALSE(s.detect_blank_page_from_application());

    // Gamma mode 9 on page 06h passes the tone curve even with the
    // window's flag clear.
    EXPECT_FALSE(s.through_grc_from_application());
    CScanParam sepr(CScanParam::SCAN_SEPARATE_RESCAN, 0);
    sepr.gamma_mode(9);
    s.store(sepr, CSettings::APPLICATION);
    EXPECT_TRUE(s.through_grc_from_application());

    s.spp_from_application(3);
    EXPECT_EQ(s.spp(CSettings::APPLICATION, CSettings::FRONT), 3);
    EXPECT_EQ(s.spp(CSettings::APPLICATION, CSettings::BACK), 3);
}

// A vendor page without basic resolutions: the limits answer 0 and
// arrange_cmd keeps the width, each with an error line.
TEST(Settings, ZeroBasicResolution) {
    CoreRoots roots;
    VsEnableLog(1);
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    CSettings& s = p.settings();
    // An INQUIRY page with nothing in it but the EVPD mark, which files it as the vendor page in
    // place of the one the probe read. Its basic resolutions are thus 0, and a limit calculated
    // from them would divide by 0.
    CInquiryCmd empty;
    empty.evpd(true);
    s.store(empty, CSettings::SCANNER);
    EXPECT_EQ(s.max_width_of_scanner_from_scanner(false), 0);
    EXPECT_EQ(s.max_length_of_scanner_from_application(true), 0);
    storeWindow(s, 0, 300, 4000, 2, CSettings::SCANNER);
    CScanMode page(CScanMode::SCAN_MODE);
    page.feeding_direction(true);
    s.store(page, CSettings::APPLICATION);
    EXPECT_EQ(s.arrange_cmd(), 0);
    EXPECT_EQ(s.width_from_scanner(true), 4000);
    EXPECT_NE(roots.mainLog().find("basic resolution is 0"), std::string::npos);
    EXPECT_NE(roots.mainLog().find("basic x resolution is 0"), std::string::npos);
}

TEST(Settings, ArrangeForTheFeedingDirection) {
    // Both rows describe the same distances: halving the units per inch from 1200 to 600 halves
    // the expected figures, -472 to -236 and 10368 to 5184. The width is the scanner's full 5184
    // dots at 600 dpi.
    const struct {
        const char* script;
        long yoffset;
        long width;
    } cases[] = {{"", -472, 10368}, {"units 600\n", -236, 5184}};
    for (const auto& c : cases) {
        CoreRoots roots;
        Probed p(c.script);
        ASSERT_EQ(p.probe(), 0);
        CSettings& s = p.settings();
        storeScan(s, true, CSettings::SCANNER);
        EXPECT_EQ(s.arrange_cmd(), 0);
        EXPECT_EQ(s.yoffset(CSettings::SCANNER, CSettings::FRONT, true), 0) << "nothing without the flag";
        CScanMode page(CScanMode::SCAN_MODE);
        page.feeding_direction(true);
        s.store(page, CSettings::APPLICATION);
        EXPECT_EQ(s.arrange_cmd(), 0);
        for (auto side : {CSettings::FRONT, CSettings::BACK}) {
            EXPECT_EQ(s.yoffset(CSettings::SCANNER, side, true), c.yoffset) << c.script;
            EXPECT_EQ(s.xoffset(CSettings::SCANNER, side, true), 0);
            EXPECT_EQ(s.width(CSettings::SCANNER, side, true), c.width);
        }
        EXPECT_EQ(s.autosize_from_scanner(), 1);
    }
}

// Gamma tables: a SEND lands in its side's and colour's slot whichever
// copy it is filed as; a short table is completed with the identity.
TEST(Settings, GammaTables) {
    CoreRoots roots;
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    CSettings& s = p.settings();
    std::vector<unsigned char> table(100, 7);
    // Bytes 6 to 8 are the transfer length, 100. Byte 4 selects the table that is read back as
    // back side, red; the front's red table must keep its identity values.
    const unsigned char send[10] = {0x2A, 0, 0x03, 0, 0x80 | 0x40 | 0x10, 0, 0, 0, 100, 0};
    CStreamCmd red(send, 10, table.data(), 100);
    s.store(red, CSettings::APPLICATION);
    unsigned char out[256];
    s.custom_gamma_red_back_from_application(out);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[99], 7);
    EXPECT_EQ(out[100], 100) << "completed with the identity";
    s.custom_gamma_red_front_from_application(out);
    EXPECT_EQ(out[0], 0);

    // READ of gamma data through a window with the through flag.
    std::vector<unsigned char> w = windowBlock(0, 300, 4000, 400, 2);
    w[50] |= 0x04;
    CWindow window(setWindow().b, 10, w.data(), static_cast<long>(w.size()));
    s.store(window, CSettings::APPLICATION);
    // Prefilled so that a table that was never written fails at index 0. The length bytes 0, 1, 0
    // of the READ ask for 1 x 256 bytes, one per gray level.
    std::vector<unsigned char> answer(256, 0xEE);
    const unsigned char read[10] = {0x28, 0, 0x03, 0, 0x02, 0, 0, 1, 0, 0};
    CStreamCmd host(read, 10, answer.data(), 256);
    s.gamma(host);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(answer[i], i);
}

TEST(Settings, SettingsFile) {
    CoreRoots roots;
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    CSettings& s = p.settings();
    storeWindow(s, 1, 400, 5000, 5, CSettings::APPLICATION);
    storeScan(s, true, CSettings::SCANNER);
    ASSERT_EQ(s.serialize(), 0);
    struct stat st;
    ASSERT_EQ(::stat(CSettings::serialization_path().c_str(), &st), 0);
    // The mask strips the file type bits; what is left must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CSettings copy(&p.driver);
    ASSERT_EQ(copy.deserialize(), 0);
    EXPECT_EQ(copy.xdpi(CSettings::APPLICATION, CSettings::BACK), 400);
    EXPECT_EQ(copy.spp(CSettings::APPLICATION, CSettings::BACK), 3);
    EXPECT_TRUE(copy.duplex_from_scanner());
    EXPECT_EQ(copy.compression_type_from_application(), 0x80);
    unsigned char table[256];
    copy.custom_gamma_gray_front_from_application(table);
    EXPECT_EQ(table[255], 255);

    // A driver built from the file, with no device.
    CKezDriver captured;
    ASSERT_EQ(captured.Deserialize(nullptr), 0);
    EXPECT_EQ(captured.settings()->xdpi(CSettings::APPLICATION, CSettings::BACK), 400);
    EXPECT_EQ(captured.scanner()->device(), nullptr);

    // A SCAN entry with three identifiers refuses the file.
    unsigned char ids[2] = {0, 1};
    // Byte 4 announces three window identifiers. Writing such an entry still succeeds, so it is
    // the reading that has to refuse it, both in CSettings and through a driver's Deserialize.
    const unsigned char scan3[6] = {0x1B, 0, 0, 0, 3, 0};
    CScanCmd three(scan3, 6, ids, 2);
    s.store(three, CSettings::SCANNER);
    ASSERT_EQ(s.serialize(), 0);
    CSettings refused(&p.driver);
    EXPECT_EQ(refused.deserialize(), -1);
    CKezDriver noFile;
    EXPECT_EQ(noFile.Deserialize(nullptr), -1);

    // Never through a link; the file removed only as the user's own.
    fs::rename(CSettings::serialization_path(), roots.tmp() + "real");
    fs::create_symlink(roots.tmp() + "real", CSettings::serialization_path());
    EXPECT_EQ(refused.deserialize(), -1);
    s.clear_serialization_file();
    EXPECT_TRUE(fs::exists(roots.tmp() + "real"));
    // remove takes away the link itself, not its target, and is content if nothing is there, so
    // serialize next writes a plain file that the clearing may delete.
    fs::remove(CSettings::serialization_path());
    ASSERT_EQ(s.serialize(), 0);
    s.clear_serialization_file();
    EXPECT_FALSE(fs::exists(CSettings::serialization_path()));
}

TEST(ScannerInformation, ScanAheadAndMakeinfo) {
    CoreRoots roots;
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    CSettings& s = p.settings();
    CScannerInformation& info = *p.driver.scanner_information();
    // The limit falls as a sheet holds more data: colour duplex allows 3 sheets up to 300 dpi,
    // gray duplex and colour simplex up to 400, and gray simplex still at 600. One dpi above the
    // limit leaves 1.
    const struct {
        unsigned char composition;
        bool duplex;
        int dpi;
        long ahead;
    } cases[] = {{5, true, 300, 3}, {5, true, 301, 1}, {2, true, 400, 3}, {2, true, 401, 1}, {2, false, 600, 3},
                 {5, false, 400, 3}, {5, false, 401, 1}};
    for (const auto& c : cases) {
        storeWindow(s, 0, c.dpi, 4000, c.composition, CSettings::SCANNER);
        storeScan(s, c.duplex, CSettings::SCANNER);
        EXPECT_EQ(info.get_max_scanahead_count(), c.ahead) << int(c.composition) << " " << c.duplex << " " << c.dpi;
    }
    // Colour duplex at 200 dpi lies well below the 300 limit and would allow 3, so the 1 comes
    // from folio.
    CScanMode folio(CScanMode::SCAN_MODE);
    folio.folio(true);
    s.store(folio, CSettings::APPLICATION);
    storeWindow(s, 0, 200, 4000, 5, CSettings::SCANNER);
    storeScan(s, true, CSettings::SCANNER);
    EXPECT_EQ(info.get_max_scanahead_count(), 1) << "colour duplex with folio";

    // The raw band: doubled for a duplex mixed image; order 3 for JPEG
    // with the sizes of order 0.
    storeWindow(s, 0, 300, 4000, 5, CSettings::SCANNER);
    // 4000 units at 300 dpi are 1000 pixels, doubled to 2000 for the two sides of the duplex scan
    // filed above; 3 bytes per pixel make a line of 6000 bytes.
    Kez::tagIMAGEINFO band{};
    info.makeinfo(&band);
    EXPECT_EQ(band.lWidth, 2000);
    EXPECT_EQ(band.lHeight, 300);
    EXPECT_EQ(band.lSync, 6000);
    std::vector<unsigned char> w = windowBlock(0, 300, 4000, 400, 5);
    w[40] = 0x80;
    CWindow jpeg(setWindow().b, 10, w.data(), static_cast<long>(w.size()));
    s.store(jpeg, CSettings::SCANNER);
    info.makeinfo(&band);
    EXPECT_EQ(band.ulRGBOrder, 3u);
    EXPECT_EQ(band.tImageSize, 6000u * 300);

    EXPECT_EQ(info.inquiry_command_allocation_length(36), 36);
    EXPECT_FALSE(p.driver.adjuster()->skip_adjustment());
}

TEST(ScannerInformation, ExternalProgramMarker) {
    CoreRoots roots;
    KezTestModel::CTestScannerInformation info(nullptr, {});
    EXPECT_FALSE(info.multiple_ip_sequence());
    EXPECT_STREQ(info.multiple_ip_appname(), "morvi.out");
    roots.touchTmp("elsewhere");
    fs::create_symlink(roots.tmp() + "elsewhere", roots.bin() + "morvi.out");
    EXPECT_FALSE(info.multiple_ip_sequence()) << "a link is no marker";
    // The link has to go first, because opening the path for writing would follow it to the other
    // file.
    fs::remove(roots.bin() + "morvi.out");
    std::ofstream(roots.bin() + "morvi.out").flush();
    EXPECT_TRUE(info.multiple_ip_sequence());
    EXPECT_EQ(std::string(info.multiple_ip_appname()), roots.bin() + "morvi.out");
}

namespace {

// Answers the probe's reads with random bytes of random, often short,
// lengths; everything else as the Brenik does.
class Hostile : public KezSim::Personality {
public:
    // The seed fixes every draw, so a failing seed can be run again with the same answers.
    explicit Hostile(unsigned seed) : m_random(seed), m_brenik(KezSim::makeBrenikPersonality({})) {}
    const char* name() const override { return "hostile"; }
    KezSim::Answer answer(KezSim::Engine& engine, KezSim::Exchange& x) override {
        const unsigned char op = x.op();
        // Only the four codes the settings are read with are spoilt; everything else has to work,
        // or the probe would end before reaching them.
        if (op != 0x12 && op != 0x1A && op != 0x25 && op != 0xD5) return m_brenik->answer(engine, x);
        // The remainder lies between 0 and x.length, so an answer may be empty but never longer
        // than asked for, and a length of 0 still divides by 1.
        std::vector<unsigned char> bytes(m_random() % (x.length + 1));
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(m_random());
        x.answer(bytes);
        return m_random() % 8 == 0 ? engine.fail(5, 0x24, 0) : KezSim::Answer::Good;
    }

private:
    std::mt19937 m_random;
    std::unique_ptr<KezSim::Personality> m_brenik;
};

}  // namespace

TEST(Driver, HostileScannerAtProbe) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        CoreRoots roots;
        Probed p("", std::make_unique<Hostile>(seed));
        const long r = p.probe();
        EXPECT_TRUE(r == 0 || r == 9) << "seed " << seed << ": " << r;
        if (r == 0) {
            // Accepted random settings are then run through the calculations. Their results are
            // ignored, as only getting through without a crash or a division by 0 matters.
            CSettings& s = p.settings();
            s.max_width_of_scanner_from_scanner(false);
            s.width_from_application(false);
            s.arrange_cmd();
            Kez::tagIMAGEINFO band{};
            p.driver.scanner_information()->makeinfo(&band);
            p.driver.scanner_information()->get_max_scanahead_count();
        }
    }
}

// The host files settings while another thread reads them: every entry
// finishes (no self-deadlock) and the copies stay whole.
TEST(Settings, HostFilesWhilePipelineReads) {
    CoreRoots roots;
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    CSettings& s = p.settings();
    // Runs f on a thread of its own and tells whether it ended within 20 seconds. The async policy
    // is needed: a deferred task would not start, and wait_for would not report ready.
    auto finishes = [](auto f) {
        auto done = std::async(std::launch::async, f);
        return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    EXPECT_TRUE(finishes([&] { return s.init(); }));
    EXPECT_TRUE(finishes([&] { return s.arrange_cmd(); }));
    EXPECT_TRUE(finishes([&] {
        storeScan(s, true, CSettings::SCANNER);
        return 0;
    }));

    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::thread reader([&] {
        while (!done) {
            CScanCmd scan;
            s.scan_cmd_copy(scan);
            // The SCAN entry is being replaced by the writer meanwhile; a copy whose first byte is
            // not 1Bh was taken half way.
            if (scan.cdb()[0] != 0x1B) ++torn;
            s.width_from_application(false);
            s.dropout_from_application(CSettings::BACK);
            unsigned char table[256];
            s.custom_gamma_gray_front_from_application(table);
        }
    });
    std::vector<unsigned char> gamma(256, 3);
    const unsigned char send[10] = {0x2A, 0, 0x03, 0, 0x82, 0, 0, 1, 0, 0};
    // The window alternates between front and back, and the resolution runs from 100 to 599, so
    // successive entries differ in content as well.
    for (int i = 0; i < 2000; ++i) {
        storeWindow(s, static_cast<unsigned char>(i & 1), 100 + i % 500, 4000, 2, CSettings::APPLICATION);
        CScanMode page(CScanMode::FILTER_MODE);
        s.store(page, CSettings::APPLICATION);
        CStreamCmd table(send, 10, gamma.data(), 256);
        s.store(table, CSettings::SCANNER);
        storeScan(s, (i & 1) != 0, CSettings::SCANNER);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}
