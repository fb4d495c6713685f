// The Halvo connection's session against the simulated scanner: what the
// scan start sends for a record, its failure exit, the status queries, the
// maintenance operations and the calibration data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "Halvo/Core/Connection/ScanParam.h"
#include "ScannerFixtures.h"
#include "harness/ShadingHarness.h"
#include "support/HarnessRun.h"

using namespace HalvoScannerTest;
using KezSim::ByteString;
using KezSim::Scenario;

namespace {

// A record as the data source fills it for a plain gray duplex page.
tagScanParam grayDuplexPage() {
    // The braces give the fields not set below their initial values, so a case's `set` function
    // needs to name just the fields it is about.
    tagScanParam p{};
    p.nResolution = 300;
    // Page sizes are in 1/1200 inch: 13200 / 1200 is 11 inches long, and the width of 10200 is 8.5
    // inches.
    p.fLength = 13200;
    p.fWidth = 10200;
    p.nColorMode = 1;
    p.nDuplex = 2;
    return p;
}

// Reads four bytes, highest first. The bytes are widened to unsigned 32 bits before the shift,
// since a plain byte becomes a signed int and one of 0x80 or more would be shifted into its sign.
// The caller must make sure that `at + 3` is still inside the data.
std::uint32_t big32(const ByteString& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The window the scanner holds for an identifier, as its descriptor.
struct Window {
    unsigned xres, yres;
    // Signed, because a window may start above the page: -472 arrives as the bytes FF FF FE 28.
    std::int32_t top;
    std::uint32_t width, length;
    unsigned brightness, contrast, composition;
};

// Picks the fields out of the raw descriptor by byte offset, so the checks see what the scanner
// received and not what the record says. Two-byte fields are high byte first: 300 dpi is 01 2C at
// offsets 10 and 11.
Window windowOf(SimConnection& c, std::uint8_t id) {
    const ByteString& w = c.halvo().windows().at(id);
    return {static_cast<unsigned>(w[10] << 8 | w[11]), static_cast<unsigned>(w[12] << 8 | w[13]),
            static_cast<std::int32_t>(big32(w, 18)), big32(w, 22), big32(w, 26), w[30], w[32], w[33]};
}

// SET SCAN PARAMETER's 16 data bytes of a kind and side.
ByteString parameterOf(SimConnection& c, unsigned kind, unsigned side = 0) {
    // The simulator files the blocks under the kind in the high 16 bits and the side in the low
    // ones, so kind 6 of side 1 is looked up as 0x60001.
    return c.halvo().scanParameters().at(kind << 16 | side);
}

// Counts by the first CDB byte alone, so reads of different data types fall together: 28/8C and
// 28/84 both count as 0x28.
std::size_t commandsWith(SimConnection& c, std::uint8_t op) {
    std::size_t n = 0;
    for (const KezSim::CommandRecord& r : c.engine().commands()) n += r.cdb[0] == op;
    return n;
}


// The paper-path positions of a scan start, without the discharges (type 0)
// that end each calibration scan.
ByteString pathPositions(SimConnection& c) {
    // Works on a copy, so the simulator's own list keeps the discharges. Erasing by value leaves
    // the other positions in their order: 0, 4, 0 becomes just 4.
    ByteString positions = c.halvo().objectPositions();
    std::erase(positions, std::uint8_t{0});
    return positions;
}

}  // namespace

// Each case starts from the same gray duplex page, changes a few fields and starts a scan on a
// connection of its own. The checks then look at both results of a start: the fields it wrote back
// into the record, and the windows and parameter blocks that reached the simulated scanner.
TEST(Connection, StartScanTurnsTheRecordIntoWindowAndScanParameters) {
    struct Case {
        const char* name;
        std::function<void(tagScanParam&)> set;
        // Gets the record as StartScan left it, not as `set` filled it.
        std::function<void(SimConnection&, const tagScanParam&)> check;
    };
    const Case cases[] = {
        {"240 dpi scans at 300", [](tagScanParam& p) { p.nResolution = 240; },
         [](SimConnection& c, const tagScanParam& p) {
             // The scan resolution is raised but the page length stays counted at the requested
             // one: 240 * 13200 / 1200 is 2640 lines, where 300 dpi would give 3300.
             EXPECT_EQ(p.nScanXResolution, 300);
             EXPECT_EQ(windowOf(c, 0).yres, 300u);
             EXPECT_EQ(p.nPageLength, 240 * 13200 / 1200);
         }},
        {"100 dpi scans at 150", [](tagScanParam& p) { p.nResolution = 100; },
         [](SimConnection& c, const tagScanParam& p) {
             // Looks at the vertical value in the record and the horizontal one in the second
             // window, the halves that the case before leaves unchecked.
             EXPECT_EQ(p.nScanYResolution, 150);
             EXPECT_EQ(windowOf(c, 1).xres, 150u);
         }},
        {"250 dpi leaves the scan resolutions", [](tagScanParam& p) {
             // No scan resolution is chosen for 250, so whatever the caller put there goes to the
             // scanner. The 123 is a value no rule would produce, and the line count follows it:
             // 13200 * 123 / 1200 is 1353.
             p.nResolution = 250;
             p.nScanXResolution = p.nScanYResolution = 123;
         },
         [](SimConnection& c, const tagScanParam& p) {
             EXPECT_EQ(p.nScanXResolution, 123);
             EXPECT_EQ(windowOf(c, 0).xres, 123u);
             EXPECT_EQ(p.nScanLines, 13200 * 123 / 1200);
         }},
        {"moire reduction is switched off above 300 dpi", [](tagScanParam& p) {
             p.nResolution = 400;
             // The mode sits in the high 16 bits. Above 300 dpi the whole word is cleared, not
             // just the mode.
             p.nMoire = 1 << 16 | 1;
         },
         [](SimConnection&, const tagScanParam& p) {
             EXPECT_EQ(p.nMoire, 0u);
             EXPECT_EQ(p.nScanXResolution, 400);
         }},
        {"moire mode 2 scans at 600", [](tagScanParam& p) {
             p.nResolution = 200;
             // Mode 2 decides the scan resolution by itself: the requested 200 dpi plays no part
             // in the 600.
             p.nMoire = 2 << 16 | 1;
         },
         [](SimConnection&, const tagScanParam& p) { EXPECT_EQ(p.nScanYResolution, 600); }},
        {"automatic size: the window starts 472 above the page", [](tagScanParam& p) {
             p.bAutoSize = 1;
             // The page's own top does not shift the window: with 100 here the window still starts
             // at -472, not at -372.
             p.fTop = 100;
             p.fLength = 13200;
         },
         [](SimConnection& c, const tagScanParam& p) {
             const Window w = windowOf(c, 0);
             EXPECT_EQ(w.top, -472);
             // The 14344 is the page's 13200 plus 1144: 472 above the page and 672 beyond its
             // length. The scan lines follow the window and not the page, so 14344 * 300 / 1200
             // gives 3586.
             EXPECT_EQ(w.length, 14344u);
             EXPECT_EQ(p.nScanLines, 14344 * 300 / 1200);
             EXPECT_EQ(parameterOf(c, 3)[6], 0x10) << "kind 3: the page's edges";
             EXPECT_EQ(w.brightness, 0u) << "no window tone with automatic size";
         }},
        {"window tone: brightness and the contrast table per side", [](tagScanParam& p) {
             p.nBrightness[0] = 0x180;  // the low byte goes
             p.nBrightness[1] = 100;
             // Contrast is a step that is looked up, not a value that is passed on: step 4 becomes
             // 128 and step 7 becomes 1.
             p.nContrast[0] = 4;
             p.nContrast[1] = 7;
             // Just the low byte is used: 0x102 arrives as 2, in the window's composition and
             // again in byte 9 of the side's kind 6 block, next to the drop-out colour in byte 10.
             p.nSideOption[1] = 0x102;
             p.nDropOut[1] = 3;
         },
         [](SimConnection& c, const tagScanParam&) {
             EXPECT_EQ(windowOf(c, 0).brightness, 0x80u);
             EXPECT_EQ(windowOf(c, 0).contrast, 128u);
             EXPECT_EQ(windowOf(c, 1).brightness, 100u);
             EXPECT_EQ(windowOf(c, 1).contrast, 1u);
             EXPECT_EQ(windowOf(c, 1).composition, 2u);
             EXPECT_EQ(parameterOf(c, 6, 1), Padded({0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0}, 16));
             // Side 0 has neither option nor drop-out, yet its block is still sent, filled with
             // zeros.
             EXPECT_EQ(parameterOf(c, 6, 0), ByteString(16));
         }},
        {"no window tone with deskew: the scanner leaves the tones", [](tagScanParam& p) {
             // These tones would give a contrast of 128 as in the case before. Deskew keeps them
             // out of the window, so a contrast of 0 shows that they were held back.
             p.nBrightness[0] = p.nBrightness[1] = 128;
             p.nContrast[0] = p.nContrast[1] = 4;
             p.bDeskew = 1;
             p.nColorMode = 2;
             p.nSideOption[0] = 5;
         },
         [](SimConnection& c, const tagScanParam& p) {
             EXPECT_EQ(windowOf(c, 0).contrast, 0u);
             // The side option is dropped from the kind 6 block in colour but still reaches the
             // window's composition.
             EXPECT_EQ(windowOf(c, 0).composition, 5u);
             EXPECT_EQ(p.nScanColor, 2);
             EXPECT_EQ(parameterOf(c, 6, 0), Padded({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9}, 16))
                 << "no side option or drop-out in colour";
         }},
        {"kinds 0 to 2", [](tagScanParam& p) {
             p.bDoubleFeedLength = p.bDoubleFeedUltrasonic = p.bDfdExclude = p.bSkewDetect = 1;
             // The value needs more than 16 bits on purpose: 0x10020 is sent as 0x0020, high byte
             // first in bytes 7 and 8.
             p.nDfdExcludeStart = 0x10020;
             p.nDfdExcludeEnd = 0x30;
             p.bContinuous = p.bPrescanMode = p.bNonSeparationFeed = p.bThinPaper = 1;
         },
         [](SimConnection& c, const tagScanParam& p) {
             // The four detection flags share one byte, a bit for each, which makes 0x4D here. A
             // flag that landed on another's bit would change the sum.
             EXPECT_EQ(parameterOf(c, 0)[3], 0x01 | 0x04 | 0x08 | 0x40);
             const ByteString k1 = parameterOf(c, 1);
             EXPECT_EQ(k1[7] << 8 | k1[8], 0x20) << "the low 16 bits";
             EXPECT_EQ(k1[9] << 8 | k1[10], 0x30);
             const ByteString k2 = parameterOf(c, 2);
             // Three of the four feed flags are bits of byte 6, together 0xC4. Prescan is the
             // fourth and travels apart from them, as a 16-bit number in bytes 8 and 9.
             EXPECT_EQ(k2[6], 0x04 | 0x40 | 0x80);
             EXPECT_EQ(k2[8] << 8 | k2[9], 1) << "prescan";
             EXPECT_EQ(pathPositions(c), ByteString{0x01}) << "continuous: the first sheet loaded";
             EXPECT_EQ(p.bDoubleFeedUltrasonic, 1);
         }},
        {"a scanner without the ultrasonic sensor", [](tagScanParam& p) { p.bDoubleFeedUltrasonic = 1; },
         [](SimConnection& c, const tagScanParam& p) {
             // The request is taken back in the caller's record as well, so the application can
             // see that the detection is not running; the scanner's flag byte stays 0.
             EXPECT_EQ(p.bDoubleFeedUltrasonic, 0);
             EXPECT_EQ(parameterOf(c, 0)[3], 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scenario is picked by the case's name. Whoever renames that case must change this
        // string too, or it runs against a scanner that has the sensor and fails.
        const bool noSensor = std::strcmp(c.name, "a scanner without the ultrasonic sensor") == 0;
        SimConnection connection(halvoScenario(noSensor ? "ultrasonic 0\n" : ""));
        tagScanParam p = grayDuplexPage();
        // Set beforehand so that the 0 checked after the start proves that StartScan cleared it.
        p.bEndOfBatch = 1;
        c.set(p);
        ASSERT_EQ(connection.scanner().StartScan(&p), 0u);
        EXPECT_EQ(p.bEndOfBatch, 0);
        // The start changes fields while it works. Comparing the raw bytes shows that the caller's
        // record and the connection's copy hold the same final values, whatever fields were
        // touched.
        EXPECT_EQ(std::memcmp(&connection.scanner().ScanParam(), &p, sizeof p), 0) << "the connection's copy";
        EXPECT_EQ(connection.halvo().windows().size(), 2u);
        // The window takes the sensor's full width, not the page's: 5104 pixels at 600 dpi are
        // 10208 units, against the 10200 in the record.
        EXPECT_EQ(windowOf(connection, 0).width, 5104u * 1200 / 600);
        c.check(connection, p);
    }
}

// A reservation is remembered by the connection, so repeated calls cost no commands. The number of
// commands sent is how the test tells a real reservation from a remembered one.
TEST(Connection, ReserveAndReleaseFollowTheScanner) {
    SimConnection connection(halvoScenario("reserve 1\n"));
    COrvaQZ& scanner = connection.scanner();
    ASSERT_EQ(scanner.ReserveScan(), 0u);
    EXPECT_TRUE(connection.halvo().reserved());
    const std::size_t sent = connection.engine().commands().size();
    EXPECT_EQ(scanner.ReserveScan(), 0u);
    EXPECT_EQ(connection.engine().commands().size(), sent) << "a reserved connection sends nothing";
    EXPECT_EQ(scanner.ReleaseScan(), 0u);
    EXPECT_FALSE(connection.halvo().reserved());
    EXPECT_EQ(scanner.ReleaseScan(), 0u);
    // One command for two releases: the first sent it, the second found nothing to give back.
    EXPECT_EQ(connection.engine().commands().size(), sent + 1);

    // A scanner that needs no reservation gets none, and is checked again.
    SimConnection plain;
    // With no reservation to remember, the second call goes through the identity check again. Two
    // inquiries for each of two calls make the four counted below, and RESERVE (0x16) is never
    // sent.
    ASSERT_EQ(plain.scanner().ReserveScan(), 0u);
    ASSERT_EQ(plain.scanner().ReserveScan(), 0u);
    EXPECT_EQ(commandsWith(plain, 0x16), 0u);
    EXPECT_EQ(commandsWith(plain, 0x12), 4u) << "INQUIRY and page F0h, twice";
}

// A start that fails midway must not leave a half-changed record behind, or the caller's next
// attempt would begin from adjusted values.
TEST(Connection, FailedStartRestoresTheRecord) {
    struct Case {
        const char* name;
        const char* scenario;
        std::uint32_t result;
        // Shows how far the start came. At 0 the scanner was refused by its identity, 1 or 3 is
        // the ready loop, and 2 means that the start's own check was reached as well.
        std::size_t unitReady;  // TEST UNIT READY sent
    };
    // In a `fail` line the last three numbers are the sense key, ASC and ASCQ, and the number
    // before them is how often the command fails. Five failures outlast the three attempts, so the
    // not-ready case cannot recover by chance.
    const Case cases[] = {
        {"another vendor", "vendor ORVAX\n", COrvaQZ::kWrongScanner, 0},
        {"another device type", "device_type 3\n", COrvaQZ::kWrongScanner, 0},
        {"a hardware error ends the ready loop at once", "fail 00 1 5 4 0 0\n", COrvaQZ::kHardwareError, 1},
        {"not ready three times", "fail 00 1 5 2 4 1\n", COrvaQZ::kNotReady, 3},
        {"a page F0h without a basic resolution", "basic 0 600\n", COrvaQZ::kWrongScanner, 1},
        {"a short service block", "record 6 00 00 21 34\n", CDocScanner::kUnknownDeviceError, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimConnection connection(halvoScenario(c.scenario));
        tagScanParam p = grayDuplexPage();
        // A successful start would turn 240 dpi into a 300 dpi scan and clear the batch flag. Both
        // are set before the copy is taken, so a record that was not put back would differ from
        // it.
        p.nResolution = 240;
        p.bEndOfBatch = 1;
        const tagScanParam before = p;
        EXPECT_EQ(connection.scanner().StartScan(&p), c.result);
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
        EXPECT_EQ(commandsWith(connection, 0x00), c.unitReady);
        EXPECT_EQ(commandsWith(connection, 0x24), 0u) << "no window";
    }
    // Not ready twice, then ready: the reservation's third attempt goes on,
    // and the start's own check needs one.
    SimConnection connection(halvoScenario("fail 00 1 2 2 4 1\n"));
    tagScanParam p = grayDuplexPage();
    EXPECT_EQ(connection.scanner().StartScan(&p), 0u);
    // Two refusals and one success in the reservation, then one more in the start's own check,
    // make four.
    EXPECT_EQ(commandsWith(connection, 0x00), 4u);
}

// An error left by the last scan decides whether the next start first moves the paper out. A jam
// does so, while no paper, a kept double feed and a cancelled scan do not. A refresh asks for it
// even without an error.
TEST(Connection, AStartAfterAnErrorClearsThePaperPathFirst) {
    struct Case {
        std::uint32_t error;
        bool refresh;
        bool cleared;
    };
    const Case cases[] = {
        {0, false, false},
        {COrvaQZ::kNoPaper, false, false},
        {COrvaQZ::kKeptDoubleFeed, false, false},
        {COrvaQZ::kCancelled, false, false},
        {COrvaQZ::kPaperJam, false, true},
        {0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.error << " refresh " << c.refresh);
        SimConnection connection;
        COrvaQZ& scanner = connection.scanner();
        if (c.refresh) {
            ASSERT_EQ(scanner.Refresh(), 0u);
        }
        // Comes after the refresh on purpose. In the last case it sets the error to 0 and the path
        // is still cleared, so the refresh must be remembered apart from the error.
        scanner.SetScannerError(c.error);
        tagScanParam p = grayDuplexPage();
        ASSERT_EQ(scanner.StartScan(&p), 0u);
        // Position 4 is sent exactly once, and nothing else besides the discharges that the helper
        // removes.
        EXPECT_EQ(pathPositions(connection), c.cleared ? ByteString{0x04} : ByteString{});
        if (c.cleared) {
            EXPECT_EQ(scanner.GetScannerError(), 0u);
        }
        // Without a record the scanner is only checked.
        ASSERT_EQ(scanner.StartScan(nullptr), 0u);
        // The count covers both starts. It stays at 1 after a clearing, so the check without a
        // record moved no paper.
        EXPECT_EQ(pathPositions(connection).size(), c.cleared ? 1u : 0u);
    }
}

TEST(Connection, StatusQueries) {
    // Counter 0 is the running total. The other two hold the total at the last exchange, so the
    // sheets since then are differences: 1200 - 200 is 1000 for the roller and 1200 - 1000 is 200
    // for the pad.
    SimConnection connection(halvoScenario("counter 0 1200\ncounter 1 200\ncounter 2 1000\npanel_key 3\n"));
    COrvaQZ& scanner = connection.scanner();
    ASSERT_EQ(scanner.ReserveScan(), 0u);

    std::uint32_t value = 0;
    EXPECT_EQ(scanner.GetStatus("OperationpanelEZKeyStatus", &value), 0u);
    // Key n is reported as bit n - 1, so key 3 gives 4.
    EXPECT_EQ(value, 1u << 2);
    // Reading the key uses it up: the second query finds none. A caller has to preset the value,
    // because a good result does not mean that it was written.
    value = 0x77;
    EXPECT_EQ(scanner.GetStatus("OperationpanelEZKeyStatus", &value), 0u);
    EXPECT_EQ(value, 0x77u) << "no key: the value is left";
    EXPECT_EQ(scanner.GetStatus("DocumentReadyStatus", &value), 0u);
    EXPECT_EQ(value, 8u);
    EXPECT_EQ(scanner.GetStatus("DocumentBatchStatus", &value), 0u);
    EXPECT_EQ(value, 1u);
    // This query fills three words, so a pointer to a single one would be overrun.
    std::uint32_t service[3] = {};
    EXPECT_EQ(scanner.GetStatus("ServiceData", service), 0u);
    EXPECT_EQ(service[0], 1200u);
    EXPECT_EQ(service[1], 1000u) << "sheets since the roller exchange";
    EXPECT_EQ(service[2], 200u) << "sheets since the pad exchange";
    EXPECT_EQ(scanner.GetStatus("MaxScanLength", &value), 0u);
    EXPECT_EQ(value, 355600u);
    EXPECT_EQ(scanner.GetStatus("MaxScanWidth", &value), 0u);
    EXPECT_EQ(value, 5104u * 1200 / 600);
    // The name decides what the pointer has to point to. This one fills a double, where most of
    // the others here fill a 32-bit number.
    double scaling = 0;
    EXPECT_EQ(scanner.GetStatus("VerticalScalingControlValue", &scaling), 0u);
    EXPECT_EQ(scaling, 1.0);
    ScannerInfo info{};
    EXPECT_EQ(scanner.GetStatus("ScannerInfo", &info), 0u);
    // The inquiry strings keep their padding, 16 characters for the product and 8 for the vendor,
    // so a comparison has to include the blanks.
    EXPECT_STREQ(info.product, "HALVO SIM 0     ");
    EXPECT_STREQ(info.vendor, "ORVAT   ");
    EXPECT_STREQ(info.revision, "0100");
    EXPECT_EQ(info.bUltrasonic, 1);
    value = 5;
    EXPECT_EQ(scanner.GetStatus("AbortState", &value), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(scanner.GetStatus("BatchTransferCount", &value), 0u);
    EXPECT_EQ(value, 0u);
    // An unknown name is no error. The result is 0 and the 9 stays, whereas the abort state above
    // did overwrite its preset 5 with 0.
    value = 9;
    EXPECT_EQ(scanner.GetStatus("NoSuchStatus", &value), 0u);
    EXPECT_EQ(value, 9u);

    scanner.SetScannerError(COrvaQZ::kPaperJam);
    // Here the result itself is the answer, which is why no place for a value is needed.
    EXPECT_EQ(scanner.GetStatus("ScannerErrorStatus", nullptr), COrvaQZ::kPaperJam);
    EXPECT_EQ(scanner.GetStatus("MaxScanLength", &value), 0u);
    EXPECT_EQ(scanner.GetScannerError(), COrvaQZ::kPaperJam) << "a good query keeps the error";
}

TEST(Connection, StatusQueriesRetryAndKeepFailures) {
    // READ of the settings block: not ready once, then good.
    SimConnection once(halvoScenario("fail 28/8C 1 1 2 4 1\n"));
    std::uint32_t length = 0;
    EXPECT_EQ(once.scanner().GetStatus("MaxScanLength", &length), 0u);
    EXPECT_EQ(length, 355600u);
    EXPECT_EQ(once.scanner().GetScannerError(), 0u);

    SimConnection always(halvoScenario("fail 28/8C 1 5 2 4 1\n"));
    length = 7;
    EXPECT_EQ(always.scanner().GetStatus("MaxScanLength", &length), COrvaQZ::kNotReady);
    EXPECT_EQ(length, 7u) << "nothing written";
    EXPECT_EQ(always.scanner().GetScannerError(), COrvaQZ::kNotReady);
    // Three attempts and then the query gives up, although the scenario would go on failing.
    EXPECT_EQ(commandsWith(always, 0x28), 3u);

    // A check condition whose sense is empty ends the query as good, writing nothing.
    SimConnection empty(halvoScenario("fail 28/8C 1 1 0 0 0\n"));
    // Preset because the result cannot tell this case from a good one: the query returns 0, and
    // just the untouched 7 shows that no length came.
    length = 7;
    EXPECT_EQ(empty.scanner().GetStatus("MaxScanLength", &length), 0u);
    EXPECT_EQ(length, 7u);

    // The panel query is not recovered: its failure comes back as it is.
    SimConnection panel(halvoScenario("fail 28/84 1 1 2 4 1\n"));
    // The same sense data that the settings query retried ends this one at the first failure, with
    // the general check condition and not as not ready.
    EXPECT_EQ(panel.scanner().GetStatus("OperationpanelEZKeyStatus", &length), COrvaQZ::kCheckCondition);
}

TEST(Connection, PanelKeyBitsAndFlags) {
    struct Case {
        const char* record;
        std::uint32_t value;
    };
    // Bit 0x80 of the first byte says that the last byte holds a key, numbered 1 to 32: 0x20 gives
    // bit 31, while 0, 0x21 and 0xFF give no bit. Bit 0x40 adds 0x8000, and 0x10 in the second
    // byte adds 0x4000. So C0 10 00 02 is 0x2 + 0x8000 + 0x4000, or 0xC002.
    const Case cases[] = {
        {"80 00 00 01", 0x1}, {"80 00 00 20", 0x80000000}, {"80 00 00 00", 0}, {"80 00 00 21", 0},
        {"80 00 00 ff", 0},   {"c0 10 00 02", 0xC002},     {"00 00 00 05", 0x1234},
        {"40 00 00 05", 0x1234 | 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        SimConnection connection(halvoScenario(std::string("record 4 ") + c.record + " 00 00 00 00\n"));
        // Without a key the old value stays and flags are added to it: 0x1234 with 0x8000 becomes
        // 0x9234.
        std::uint32_t value = 0x1234;
        ASSERT_EQ(connection.scanner().GetStatus("OperationpanelEZKeyStatus", &value), 0u);
        EXPECT_EQ(value, c.value);
    }
    // Two bytes are too few to hold the key, so the answer counts as a device error.
    SimConnection shortPanel(halvoScenario("record 4 80 00\n"));
    std::uint32_t value = 0;
    EXPECT_EQ(shortPanel.scanner().GetStatus("OperationpanelEZKeyStatus", &value), CDocScanner::kUnknownDeviceError);
}

TEST(Connection, MaintenanceChangesTheScannersBlocks) {
    SimConnection connection(halvoScenario("counter 0 500\n"));
    COrvaQZ& scanner = connection.scanner();
    KezSim::Counters& counters = connection.engine().counters();

    // The three numbers are the total, the sheets since the roller exchange and those since the
    // pad exchange. Neither part can exceed the total, so 150 of 100, and below 101 of 100, are
    // refused before a command goes out.
    const unsigned int tooMany[3] = {100, 150, 0};
    const std::size_t before = connection.engine().commands().size();
    EXPECT_EQ(scanner.SetScanCounter(tooMany), 3u);
    const unsigned int badPad[3] = {100, 0, 101};
    EXPECT_EQ(scanner.SetScanCounter(badPad), 3u);
    EXPECT_EQ(connection.engine().commands().size(), before) << "nothing sent";

    // What is stored is the total at the exchange, not the count since: 1000 - 300 is 700 and 1000
    // - 40 is 960. ServiceData turns them back into 300 and 40.
    const unsigned int counts[3] = {1000, 300, 40};
    ASSERT_EQ(scanner.SetScanCounter(counts), 0u);
    EXPECT_EQ(counters.value(0), 1000u);
    EXPECT_EQ(counters.value(1), 700u);
    EXPECT_EQ(counters.value(2), 960u);
    std::uint32_t service[3] = {};
    ASSERT_EQ(scanner.GetStatus("ServiceData", service), 0u);
    EXPECT_EQ(service[1], 300u);
    EXPECT_EQ(service[2], 40u);
    // Clearing copies the total into the exchange counter, which makes the difference 0. Argument
    // 0 does this for the roller and 1 for the pad.
    ASSERT_EQ(scanner.ClearRollerCounter(0), 0u);
    EXPECT_EQ(counters.value(1), 1000u);
    ASSERT_EQ(scanner.ClearRollerCounter(1), 0u);
    ASSERT_EQ(scanner.GetStatus("ServiceData", service), 0u);
    EXPECT_EQ(service[1], 0u);
    EXPECT_EQ(service[2], 0u);

    ASSERT_EQ(scanner.SetSerialNumber("SN42"), 0u);
    const ByteString& sent = connection.halvo().sent().at(0x8C0000);
    // The serial number lies in bytes 108 to 123 of the settings block, and the four characters
    // are padded to fill all 16.
    EXPECT_EQ(ByteString(sent.begin() + 108, sent.begin() + 124), Padded({'S', 'N', '4', '2'}, 16));

    ASSERT_EQ(scanner.SetMaxScanLength(279400), 0u);
    std::uint32_t length = 0;
    ASSERT_EQ(scanner.GetStatus("MaxScanLength", &length), 0u);
    EXPECT_EQ(length, 279400u);

    // NaN compares false with everything, so a check for "too small or too large" alone would let
    // it pass. The others lie above the range, just below zero and far beyond what an integer can
    // hold.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), 2.0, -0.001, 1e300}) {
        const std::size_t sentBefore = connection.engine().commands().size();
        EXPECT_EQ(scanner.SetVerticalScalingControlValue(bad), 3u) << bad;
        EXPECT_EQ(connection.engine().commands().size(), sentBefore);
    }
    ASSERT_EQ(scanner.SetVerticalScalingControlValue(0.75), 0u);
    double scaling = 0;
    ASSERT_EQ(scanner.GetStatus("VerticalScalingControlValue", &scaling), 0u);
    // An exact comparison works because 0.75 has an exact binary form; a value such as 0.1 could
    // come back slightly different.
    EXPECT_EQ(scaling, 0.75);

    ASSERT_EQ(scanner.SetDFRLamp(1), 0u);
    EXPECT_TRUE(connection.halvo().lamp());
    ASSERT_EQ(scanner.SetDFRLamp(0), 0u);
    EXPECT_FALSE(connection.halvo().lamp());

    scanner.SetEzKeyAbort(0x8000);
    EXPECT_EQ(scanner.EzKeyAbort(), 0x8000u);
}

namespace {

// Calibration data: the key, then four images of one line each.
ByteString shadingData(std::int64_t width, std::uint8_t seed) {
    // Builds the layout that SetShadingData expects: the key bytes, then for each image a 104-byte
    // descriptor followed directly by its samples. With width 5 an image has 5 * 3 * 2 = 30 sample
    // bytes, so the four of them take 4 * 134 = 536 bytes after the key.
    ByteString data(COrvaQZ::kCalibrationKeyBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i);
    for (int image = 0; image < COrvaQZ::kCalibrationImages; ++image) {
        const std::int64_t sync = width * 3 * 2;  // 16-bit colour, pixel order
        // Thirteen 64-bit words. The first is the descriptor's own size, 13 * 8 = 104, and the
        // second a pointer with no meaning outside its process. Word 4 is the width, 6 the bytes
        // in a row, 7 the byte size, 8 the bits of a sample and 10 the order.
        const std::int64_t words[13] = {104, 0x1234, 0, 0, width, 1, sync, sync, 16, 3, 0, 600, 600};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
        data.insert(data.end(), bytes, bytes + sizeof words);
        // The start value depends on the image, so with seed 7 they begin at 0, 7, 14 and 21 and
        // two swapped images would be noticed.
        for (std::int64_t i = 0; i < sync; ++i) data.push_back(static_cast<std::uint8_t>(seed * image + i));
    }
    return data;
}

// The data without the descriptors' pointer words, which mean nothing.
ByteString withoutPointers(ByteString data) {
    // Walks from descriptor to descriptor by the size that each one states. The bound ends the
    // walk on empty or short data, but the sizes are taken as they are, so pass just data whose
    // descriptors hold.
    std::size_t at = COrvaQZ::kCalibrationKeyBytes;
    for (int image = 0; image < COrvaQZ::kCalibrationImages && at + 104 <= data.size(); ++image) {
        std::memset(data.data() + at + 8, 0, 8);
        std::uint64_t size;
        // Word 7, at 7 * 8 = 56. It is copied out because the key before it may leave the
        // descriptor unaligned for a 64-bit read.
        std::memcpy(&size, data.data() + at + 56, 8);
        at += 104 + size;
    }
    return data;
}

}  // namespace

TEST(Connection, CalibrationDataRoundTripAndRefusals) {
    SimConnection connection;
    COrvaQZ& scanner = connection.scanner();
    // Filled beforehand, so the empty result shows that the call clears old contents when there is
    // no calibration.
    Kez::Platform::Bytes out{1, 2, 3};
    scanner.GetShadingData(&out);
    EXPECT_TRUE(out.empty()) << "no calibration yet";
    scanner.GetShadingData(nullptr);

    const ByteString data = shadingData(5, 7);
    ASSERT_TRUE(scanner.SetShadingData(&data));
    scanner.GetShadingData(&out);
    EXPECT_EQ(withoutPointers(out), withoutPointers(data));

    // Refused, and the calibration kept: data cut at any length, one byte
    // too many, or a descriptor that does not hold.
    for (std::size_t cut = 1; cut < data.size(); ++cut) {
        const ByteString part(data.begin(), data.begin() + cut);
        ASSERT_FALSE(scanner.SetShadingData(&part)) << cut;
    }
    ByteString longer = data;
    longer.push_back(0);
    EXPECT_FALSE(scanner.SetShadingData(&longer));
    const std::size_t firstDescriptor = COrvaQZ::kCalibrationKeyBytes;
    // Each entry spoils one word of the first descriptor. The byte size of 29 misses the true 30
    // by one, the row of 2 bytes is too short for 5 pixels, and 1 << 62 would upset a check that
    // adds sizes without regard to overflow.
    const struct {
        const char* name;
        std::size_t word;
        std::int64_t value;
    } wrong[] = {
        {"descriptor size", 0, 96},        {"width 0", 4, 0},          {"byte size", 7, 29},
        {"huge byte size", 7, 1LL << 62}, {"4-bit samples", 8, 4},   {"JPEG order", 10, 3},
        {"rows shorter than the width", 6, 2},
    };
    for (const auto& w : wrong) {
        ByteString bad = data;
        std::memcpy(bad.data() + firstDescriptor + 8 * w.word, &w.value, 8);
        EXPECT_FALSE(scanner.SetShadingData(&bad)) << w.name;
    }
    // After every refusal above, the first calibration must still come back whole, so new data may
    // replace it only once it has been checked to the end.
    scanner.GetShadingData(&out);
    EXPECT_EQ(withoutPointers(out), withoutPointers(data));

    const ByteString empty;
    EXPECT_TRUE(scanner.SetShadingData(&empty));
    EXPECT_TRUE(scanner.SetShadingData(nullptr));
    // Another width makes the images 54 bytes instead of 30, so remains of the first calibration
    // would show in the result.
    const ByteString other = shadingData(9, 1);
    ASSERT_TRUE(scanner.SetShadingData(&other));
    scanner.GetShadingData(&out);
    EXPECT_EQ(withoutPointers(out), withoutPointers(other));
    scanner.CloseSession();
    scanner.GetShadingData(&out);
    EXPECT_TRUE(out.empty()) << "closing drops the calibration";
}

TEST(Connection, CalibrationDataFromAnySource) {
    KezTest::runHarness("ShadingData", KezFuzz::runShadingData, 0x5AAD, 2000);
}
