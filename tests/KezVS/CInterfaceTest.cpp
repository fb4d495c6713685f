// The exported C interface in process: the one global driver, the entries'
// result codes and log lines, and the VS2 classification of sense records.
#include <gtest/gtest.h>

#include "Core/KezVSLinux.h"
#include "ProbedDriver.h"

using namespace KezTest;

namespace {

// Sense of the global driver, collected as a host does.
Sense driverSense() {
    // The read goes through VSExecRead because VSCommand refuses a code that has no processor. The
    // buffer starts zeroed, so a failed read decodes as zeros and not as stale bytes.
    Cdb rs = requestSense();
    unsigned char sense[14] = {};
    EXPECT_EQ(VSExecRead(rs.b, 6, sense, 14), 0);
    return senseOf(sense);
}

// Drops the global driver at scope exit, also when an ASSERT returns early, so that it does not
// leak into the next test. Locals are destroyed in reverse order, so it must be declared after
// whatever the driver still uses.
struct Uninit {
    ~Uninit() { VSUninit(); }
};

}  // namespace

TEST(CInterface, EntriesBeforeProbe) {
    CoreRoots roots;
    VsEnableLog(1);
    // The driver is process-wide, so the no-driver state is forced here and does not depend on
    // which tests ran earlier.
    VSUninit();
    EXPECT_STREQ(Version(), "1.4.11806.05001");
    EXPECT_EQ(VSInit(), 0);
    Cdb tur = testUnitReady();
    unsigned char data[8] = {};
    // The entries are called while this array is initialised, in row order, so all five log lines
    // exist before the log is read below.
    const struct {
        long result;
        const char* line;
    } calls[] = {
        {VSCommand(tur.b, 6, data, 8), "VSCommand() error VS_NOT_INITIALIZED"},
        {VSExecWrite(tur.b, 6, data, 8), "VSExecWrite() error VS_NOT_INITIALIZED"},
        {VSExecRead(tur.b, 6, data, 8), "VSExecRead() error VS_NOT_INITIALIZED"},
        {VSExecNone(tur.b, 6), "VSExecNone() error VS_NOT_INITIALIZED"},
        {VSIsScanning(), "VSIsScanning() error VS_NOT_INITIALIZED"},
    };
    const std::string log = roots.mainLog();
    for (const auto& c : calls) {
        // VSIsScanning also answers 4 without a driver, so a nonzero result from it does not by
        // itself mean that a scan is running.
        EXPECT_EQ(c.result, 4) << c.line;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.line;
    }
    EXPECT_NE(log.find("VS version is 1.4.11806.05001"), std::string::npos);
    VSTerminate();
    EXPECT_NE(roots.mainLog().find("g_driver.get() is NULL LINE:"), std::string::npos);
}

// Through a host device: a code without a processor is refused by
// VSCommand and passed by VSExecNone; after VSTerminate every code is
// refused; after VSUninit there is no driver.
TEST(CInterface, ProbedThroughTheHostsDevice) {
    CoreRoots roots;
    VsEnableLog(1);
    Probed p("");
    Uninit uninit;  // before the host's device goes
    ASSERT_EQ(VSProbeEx(&p.record), 0);
    ASSERT_NE(GlobalDriver(), nullptr);
    Cdb tur = testUnitReady();
    EXPECT_EQ(VSCommand(tur.b, 6, nullptr, 0), 5);
    EXPECT_EQ(driverSense(), (Sense{5, 0x26, 0, false, 0}));
    // Counted after the refused VSCommand, so the increase of one below belongs to VSExecNone
    // alone.
    const long sent = p.count(0x00);
    EXPECT_EQ(VSExecNone(tur.b, 6), 0);
    EXPECT_EQ(p.count(0x00), sent + 1);
    EXPECT_EQ(VSIsScanning(), 0);
    EXPECT_FALSE(has_flatbed(GlobalDriver()));
    EXPECT_FALSE(no_feeder(GlobalDriver()));

    // VSTerminate empties the processor table but keeps the driver. Entries therefore answer 5
    // (refused) or still pass through, and 4 comes back only after VSUninit.
    VSTerminate();
    Cdb inq = inquiry();
    unsigned char data[64] = {};
    EXPECT_EQ(VSCommand(inq.b, 6, data, 64), 5);
    EXPECT_NE(roots.mainLog().find("m_tags_m.size() is 0"), std::string::npos);
    EXPECT_EQ(VSExecRead(inq.b, 6, data, 64), 0) << "passed to the scanner";
    VSUninit();
    EXPECT_EQ(GlobalDriver(), nullptr);
    EXPECT_EQ(VSExecNone(tur.b, 6), 4);
}

// A null record opens the transport with no device name; a failed probe
// after a good one leaves no driver.
TEST(CInterface, NullRecordAndFailedProbe) {
    CoreRoots roots;
    VsEnableLog(1);
    Uninit uninit;
    // Folder and scenario must be in place before the probe, since a null record carries no device
    // of the host's.
    SetLocation(standInFolder("full").c_str());
    roots.scenario("");
    ASSERT_EQ(VSProbeEx(nullptr), 0);
    EXPECT_NE(roots.mainLog().find("CDevice::init(null) start"), std::string::npos);
    Cdb tur = testUnitReady();
    EXPECT_EQ(VSExecNone(tur.b, 6), 0);

    // The first driver is still live here. The failing probe has to remove it, otherwise
    // VSExecNone would go on answering 0 through the old one.
    roots.scenario("init 1\n");
    EXPECT_EQ(VSProbeEx(nullptr), 6);
    EXPECT_EQ(GlobalDriver(), nullptr);
    EXPECT_EQ(VSExecNone(tur.b, 6), 4);
    EXPECT_NE(roots.mainLog().find("g_driver->CsdProbe() error 6"), std::string::npos);
}

TEST(CInterface, SenseToVs2Codes) {
    CoreRoots roots;
    VsEnableLog(1);
    // All three values take part in the match: 5/3A/00 gives 1, but 5/3A/01 falls through to 4,
    // the result for unlisted sense. In the rows for keys 1, 2, 4, 6, 0xB and 0xE the result is 9.
    const struct {
        unsigned char key, asc, ascq;
        long code;
    } cases[] = {
        {3, 0x36, 0x00, 12}, {3, 0x3A, 0x00, 1},  {5, 0x3A, 0x00, 1},  {3, 0x80, 0x00, 2},  {3, 0x80, 0x01, 3},
        {3, 0x81, 0x01, 6},  {3, 0x81, 0x02, 11}, {3, 0x81, 0x04, 10}, {5, 0x55, 0x00, 5},  {5, 0x2C, 0x01, 9},
        {1, 0x37, 0x00, 9},  {2, 0x04, 0x01, 9},  {4, 0x80, 0x04, 9},  {6, 0x2A, 0x00, 9},  {0xB, 0x00, 0x00, 9},
        {0xE, 0x3B, 0x0E, 9}, {0, 0x3A, 0x00, 4}, {3, 0x99, 0x00, 4},  {5, 0x3A, 0x01, 4},  {7, 0x3A, 0x00, 4},
    };
    for (const auto& c : cases) {
        CSenseCmd sense;
        // Where plain char is signed, 0x80, 0x81 and 0x99 turn negative here, so these rows also
        // check that the comparison survives sign extension.
        sense.set_error(static_cast<char>(c.key), static_cast<char>(c.asc), static_cast<char>(c.ascq));
        EXPECT_EQ(sense2vserror(sense), c.code) << int(c.key) << " " << int(c.asc) << " " << int(c.ascq);
    }
    EXPECT_NE(roots.mainLog().find("VS ERROR:unknown"), std::string::npos) << "code 12 has no text";
    EXPECT_NE(roots.mainLog().find("VS ERROR:VS2_INITERROR"), std::string::npos);

    CSenseCmd staple;
    staple.set_error(3, static_cast<char>(0x81), 0x04);
    EXPECT_EQ(sense2vserror_senskey3(staple), 10);
    EXPECT_EQ(sense2vserror_senskey5(staple), 4) << "each key's function holds only its own rows";

    // Codes on both sides of the named range, 12 above and -1 below, must give a text and not
    // index outside a table.
    EXPECT_STREQ(ErrorCodetoString(12), "unknown");
    EXPECT_STREQ(ErrorCodetoString(-1), "unknown");
    EXPECT_STREQ(ErrorCodetoString(3), "VS2_COVEROPEN");
    EXPECT_STREQ(ErrorCodetoString(0), "VS2_OK");
    EXPECT_STREQ(ErrorCodetoString(11), "VS2_SKEW");
}
