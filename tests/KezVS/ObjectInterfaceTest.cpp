// The object interface over the simulated scanner and the test model: the
// factories and the simulation marker, the stored values and windows, the
// live queries and actions with the commands they send, the translation of
// the values into option pages and windows, and a batch taken page by page.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Command/CommandLog.h"
#include "Command/SenseCmd.h"
#include "Core/Driver.h"
#include "Core/KezVSLinux.h"
#include "Core/KezVSLinuxClass.h"
#include "ObjectFixtures.h"
#include "ProbedDriver.h"

using namespace KezTest;
using KezSim::CommandRecord;
using KezSim::Phase;

namespace {

// Text values travel through the long-valued get and set as plain addresses, which works where
// long is as wide as a pointer, as on 64-bit Linux. An answer of 0 would become a null pointer and
// fail EXPECT_STREQ against "", so the checks for "" also prove that the object answers a real,
// empty text.
const char* textAt(long value) { return reinterpret_cast<const char*>(value); }
// The opposite direction: the set call receives the address of the caller's characters, so the
// text must live at least until that call returns. A null text becomes 0.
long textValue(const char* text) { return static_cast<long>(reinterpret_cast<std::intptr_t>(text)); }

// The object over the test model, in a command generation of its choice.
struct CommandGeneration {
    // The options belong to the test model and not to this object, so the value stays after the
    // object is gone. Writing it in each construction, 0 included, keeps one test's generation
    // from reaching the next SimObject.
    explicit CommandGeneration(long cmdversion) { KezTestModel::options().cmdversion = cmdversion; }
};
// The order of the bases matters. C++ constructs them as listed, so cmdversion is in place before
// SimVsObject's constructor calls CreateVS. With the two swapped, or the option set in the
// constructor body, the object would be created under the previous generation.
struct SimObject : CommandGeneration, SimVsObject {
    explicit SimObject(const std::string& scenario = "", long cmdversion = 0)
        : CommandGeneration(cmdversion), SimVsObject(scenario) {}
};

// ---------------------------------------------------------------- factories

TEST(ObjectInterface, SimulationMarkerGivesTenSyntheticPages) {
    CoreRoots roots;
    roots.touchTmp("simulation.log");
    IVS* made = nullptr;
    ASSERT_EQ(CreateVS(&made, nullptr), 0) << "no scanner is needed";
    VsPtr vs(made);
    ASSERT_NE(dynamic_cast<CSimulationVS*>(vs.get()), nullptr);
    IVSImage* image = nullptr;
    EXPECT_EQ(vs->image(&image), 1) << "no page before a scan";
    EXPECT_EQ(vs->get(VS_DPI), 0) << "the simulated object sets no defaults";
    for (auto [tag, value] : {std::pair{VS_WIDTH, 40L}, {VS_LENGTH, 30L}, {VS_BPS, 8L}, {VS_SPP, 3L}, {VS_DPI, 150L}})
        vs->set(tag, value);
    // The same object scans twice, raw and then JPEG, and gives ten pages both times, so scan()
    // starts the page count again. A raw page is 40 x 30 pixels of 3 bytes, 3600 in all; a JPEG
    // page has no fixed size and is known by its first two bytes, FFh D8h.
    for (long comp : {0L, 1L}) {
        vs->set(VS_COMP, comp);
        ASSERT_EQ(vs->scan(), 0);
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(vs->image(&image), 0) << "page " << i;
            EXPECT_EQ(image->width(), 40);
            EXPECT_EQ(image->height(), 30);
            EXPECT_EQ(image->xdpi(), 150);
            EXPECT_EQ(image->ydpi(), 150);
            EXPECT_EQ(image->cmp(), comp);
            if (comp == 0) {
                EXPECT_EQ(image->size(), 40 * 30 * 3) << "raw";
            } else {
                EXPECT_EQ(image->quality(), 75);
                ASSERT_GT(image->size(), 2);
                EXPECT_EQ(image->image()[0], 0xFF) << "a JPEG stream";
                EXPECT_EQ(image->image()[1], 0xD8);
            }
            EXPECT_EQ(image->set(1, 2), 0);
            EXPECT_EQ(image->get(1), 0);
            EXPECT_EQ(image->Release(), 0);
        }
        // The eleventh request answers 1, the same code as the request before the first scan.
        EXPECT_EQ(vs->image(&image), 1);
    }
    EXPECT_EQ(vs->prescan(), 0);
    ASSERT_EQ(vs->image(&image), 0) << "a prescan gives pages too";
    image->Release();
    EXPECT_EQ(vs->scanning(), 0);
    EXPECT_EQ(vs->abort(), 0);
    EXPECT_EQ(vs->stop(), 0);
}

// Only the user's own regular file is the marker: a link or a folder of
// that name leaves the object a real one, here failing to find a scanner.
TEST(ObjectInterface, SimulationMarkerCountsOnlyAsTheUsersOwnFile) {
    CoreRoots roots;
    SetLocation(standInFolder("full").c_str());
    roots.scenario("init 1\n");
    roots.touchTmp("elsewhere");
    // Kind 0 is a symbolic link and kind 1 a folder. The link leads to an existing regular file,
    // so a check that follows links would accept it. Both removals run in each round because
    // unlink does not remove a folder and rmdir does not remove a link; the call that does not fit
    // fails without effect.
    for (int kind = 0; kind < 2; ++kind) {
        const std::string marker = roots.tmp() + "simulation.log";
        ::unlink(marker.c_str());
        ::rmdir(marker.c_str());
        if (kind == 0) ASSERT_EQ(::symlink((roots.tmp() + "elsewhere").c_str(), marker.c_str()), 0);
        else ASSERT_EQ(::mkdir(marker.c_str(), 0700), 0);
        IVS* made = nullptr;
        EXPECT_EQ(CreateVS(&made, nullptr), 7) << kind;
        EXPECT_EQ(made, nullptr);
    }
}

TEST(ObjectInterface, ProbeFailuresOfCreateVs) {
    CoreRoots roots;
    VsEnableLog(1);
    SetLocation(standInFolder("full").c_str());
    // The three initialisation results map to codes that follow no arithmetic: 1 gives 7, 2 gives
    // 8 and 3 gives 4. The caller's pointer stays null in the three cases, so there is nothing to
    // release.
    const struct {
        const char* scenario;
        long code;
    } cases[] = {{"init 1\n", 7}, {"init 2\n", 8}, {"init 3\n", 4}};
    for (const auto& c : cases) {
        roots.scenario(c.scenario);
        IVS* made = nullptr;
        EXPECT_EQ(CreateVS(&made, nullptr), c.code) << c.scenario;
        EXPECT_EQ(made, nullptr);
    }
    EXPECT_NE(roots.mainLog().find("p->init() error 8"), std::string::npos);
    // A null place for the object answers 4, the same code as initialisation result 3, so a caller
    // cannot tell the two apart by the code.
    EXPECT_EQ(CreateVS(nullptr, nullptr), 4);
}

// ---------------------------------------------------------------- values

TEST(ObjectInterface, DefaultsAndWindowIndexes) {
    CoreRoots roots;
    SimObject sim;
    ASSERT_EQ(sim.created, 0);
    IVS& vs = *sim.vs;
    EXPECT_EQ(vs.get(VS_DPI), 300);
    EXPECT_EQ(vs.get(VS_WIDTH), 2480);
    EXPECT_EQ(vs.get(VS_LENGTH), 3508);
    EXPECT_EQ(vs.get(VS_SPP), 3);
    EXPECT_EQ(vs.get(VS_BPS), 8);
    EXPECT_EQ(vs.get(VS_OCR), 0);
    // This value is stored as given, with no range check at the set.
    vs.set(VS_OCR, -5);
    EXPECT_EQ(vs.get(VS_OCR), -5);

    // 0 and 1 are front window 1; each other index its own window.
    EXPECT_EQ(vs.setmulti(VS_DROPOUT, 2, 0), 0);
    EXPECT_EQ(vs.getmulti(VS_DROPOUT, 1), 2);
    const long indexes[] = {2, 3, -1, -2, -3};
    // The values 12, 13, 9, 8 and 7 differ from one another and from the 2 in front window 1, so
    // two indexes sharing a slot would show up. They are written in one loop and read in a second
    // one, since a check straight after each write would miss a later overwrite.
    for (long i : indexes) vs.setmulti(VS_DROPOUT, 10 + i, i);
    for (long i : indexes) EXPECT_EQ(vs.getmulti(VS_DROPOUT, i), 10 + i) << i;
    EXPECT_EQ(vs.getmulti(VS_DROPOUT, 0), 2);
    // Outside -3 to 3 no window: nothing stored, 0 answered.
    for (long i : {4L, -4L, LONG_MAX, LONG_MIN}) {
        // The set answers 0 for a refused index as it does for an accepted one, so its result
        // tells a caller nothing; the get that follows is the proof. LONG_MIN is in the list
        // because it has no positive counterpart and would overflow in an index check that
        // negates.
        EXPECT_EQ(vs.setmulti(VS_DROPOUT, 99, i), 0);
        EXPECT_EQ(vs.getmulti(VS_DROPOUT, i), 0) << i;
    }
    // A different tag at an index used above still reads 0, so the drop-out values stayed within
    // their own tag.
    EXPECT_EQ(vs.getmulti(VS_CONTRAST, -2), 0);

    // Texts: 0 is the empty text; the object keeps its own copy.
    std::string counter = "17";
    vs.set(VS_IMPINITIALCOUNTER, textValue(counter.c_str()));
    // The new text has the same length and overwrites the characters in place, so an object that
    // had kept the address would now read "99".
    counter = "99";
    EXPECT_STREQ(textAt(vs.get(VS_IMPINITIALCOUNTER)), "17");
    vs.set(VS_IMPINITIALCOUNTER, 0);
    EXPECT_STREQ(textAt(vs.get(VS_IMPINITIALCOUNTER)), "");
    EXPECT_STREQ(textAt(vs.get(VS_IMPINCREMENT)), "") << "never set";
    vs.set(VS_IMPRINTSTRING, textValue("A<C>"));
    EXPECT_STREQ(textAt(vs.get(VS_IMPRINTSTRING)), "A<C>");
}

TEST(ObjectInterface, TagNamesAndConversions) {
    // The longest 64-bit number takes 20 characters with its sign, 21 with the terminator, so 24
    // bytes hold the decimal form used for a tag without a name.
    char buffer[24];
    EXPECT_STREQ(tag2str(57, buffer), "57") << "no row";
    EXPECT_STREQ(tag2str(27, buffer), "VS_AUTO_COLORMODE");
    EXPECT_STREQ(tag2str(85, buffer), "VS_IMPYPOS");
    EXPECT_STREQ(tag2str(102, buffer), "102");
    EXPECT_STREQ(tag2str(-1, buffer), "-1");
    EXPECT_STREQ(tag2str(VS_MAX_AHEAD_PAGES, buffer), "VS_MAX_AHEAD_PAGES");

    const struct {
        long tag;
        // The words fit 32768 x (1000 + tag) / 1000 with the fraction dropped: 10 gives 33095.68,
        // so 33095 or 8147h, and -10 gives 32440.32, so 32440 or 7EB8h. The way back has to round:
        // 8147h stands for 9.98, and cutting that off would turn 10 into 9.
        unsigned short word;
    } scaling[] = {{0, 0x8000}, {10, 0x8147}, {-10, 0x7EB8}};
    for (const auto& s : scaling) {
        EXPECT_EQ(vsFromTagToScanner(s.tag), s.word) << s.tag;
        EXPECT_EQ(vsFromScannerToTag(s.word), s.tag) << s.tag;
    }
    // Any 64-bit value: no undefined conversion, 16 bits kept.
    for (long v : {LONG_MAX, LONG_MIN, 1L << 40, -(1L << 40)}) static_cast<void>(vsFromTagToScanner(v));

    for (auto [id, angle] : {std::pair{0L, 0L}, {1L, 90L}, {3L, 270L}, {4L, 0L}, {-1L, 0L}}) EXPECT_EQ(id2angle(id), angle);
    // Two notations are accepted for one orientation, the numbers 2 to 4 and the angles 90 to 270,
    // so 2 and 90 both give 1. Other values, such as 1 and 45, fall back to 0.
    for (auto [value, id] : {std::pair{2L, 1L}, {90L, 1L}, {3L, 2L}, {180L, 2L}, {4L, 3L}, {270L, 3L}, {1L, 0L}, {45L, 0L}})
        EXPECT_EQ(patch_orientation2id(value), id) << value;
    EXPECT_EQ(converLong2COLOR_TYPE(3), CScanMode::COLOR_3);
    EXPECT_EQ(converLong2COLOR_TYPE(4), CScanMode::COLOR_NONE);
    EXPECT_EQ(converLong2COLOR_TYPE(-1), CScanMode::COLOR_NONE);
}

// ---------------------------------------------------------------- live values

TEST(ObjectInterface, LiveQueriesAndActionsOnTheScanner) {
    CoreRoots roots;
    SimObject sim("counter 1 300\ncounter 2 100\npanel_key 132\n");  // 84h: start and down
    ASSERT_EQ(sim.created, 0);
    IVS& vs = *sim.vs;
    // The roller counter is not read directly but is the difference of the two counters, 300 - 100
    // = 200. Setting it moves the second counter: 500 would need 300 - 500 = -200, which is held
    // at 0, so it reads 300; 120 stores 180. Setting the total to 777 leaves that 180 alone, and
    // the roller counter follows to 597.
    EXPECT_EQ(vs.get(VS_ROLLER_COUNTER), 200);
    EXPECT_EQ(vs.get(VS_TOTAL_PAGECOUNTER), 300);
    EXPECT_EQ(vs.set(VS_ROLLER_COUNTER, 500), 0);
    EXPECT_EQ(vs.get(VS_ROLLER_COUNTER), 300) << "the part counter does not go below 0";
    EXPECT_EQ(vs.set(VS_ROLLER_COUNTER, 120), 0);
    EXPECT_EQ(vs.get(VS_ROLLER_COUNTER), 120);
    vs.set(VS_TOTAL_PAGECOUNTER, 777);
    EXPECT_EQ(vs.get(VS_TOTAL_PAGECOUNTER), 777);
    EXPECT_EQ(vs.get(VS_ROLLER_COUNTER), 777 - 180);

    EXPECT_STREQ(textAt(vs.get(VS_SERIAL_NUMBER)), "SIM-0000-0000-01");
    // The version and name texts keep the trailing blanks of their fixed fields, 8 and 16
    // characters wide, so a caller comparing them must allow for the padding.
    EXPECT_STREQ(textAt(vs.get(VS_FIRMVERSION)), "V107    ");
    EXPECT_STREQ(textAt(vs.get(VS_SUBFIRMVERSION)), "S021    ");
    EXPECT_STREQ(textAt(vs.get(VS_SCANNER_NAME)), "BRENIK SIM      ");
    // The key code 84h has two bits set and the answer is 9, again two bits (8 and 1) but
    // different ones, so the scanner's code is translated and not passed on.
    EXPECT_EQ(vs.get(VS_SCANNER_BUTTON), 9);
    EXPECT_EQ(vs.get(VS_FLATBED_ONLY), 0);
    EXPECT_EQ(vs.get(VS_MAX_WIDTH_600DPI), 5184);
    EXPECT_EQ(vs.get(VS_MAX_LENGTH_600DPI), 8400);
    EXPECT_EQ(vs.get(VS_PAGELOADED), 0);
    EXPECT_EQ(vs.get(VS_SCANNER_STATUS), 0);
    EXPECT_EQ(vs.get(VS_PATCHCODETYPE), 0);
    EXPECT_STREQ(textAt(vs.get(VS_MICRDATA)), "") << "no page, no text";

    EXPECT_EQ(vs.get(VS_REDUCTION_RATIO_ADJUSTMENT), 0);
    vs.set(VS_REDUCTION_RATIO_ADJUSTMENT, -10);
    EXPECT_EQ(vs.get(VS_REDUCTION_RATIO_ADJUSTMENT), -10);
    // The loop overwrites its result, so the last matching SEND counts. Byte 5 of the command
    // tells the user block (1) from the counters (0). If none was sent, the block stays empty,
    // big() reads 0 and the check fails without reading past the end.
    Bytes user;
    for (const CommandRecord& r : sim.sent(0x2A))
        if (r.cdb[2] == 0x8C && r.cdb[5] == 1) user = r.dataOut;
    EXPECT_EQ(big(user, 44, 2), 0x7EB8) << "the scanner got the word";

    // The count is taken as a difference, so commands sent earlier in this test do not matter.
    const std::size_t before = sim.sent(0xE9).size();
    EXPECT_EQ(vs.set(VS_CONVEY_DOCUMENT, 12345), 0);
    EXPECT_EQ(sim.sent(0xE9).size(), before + 1) << "one RUN SUBSIDIARY";
    EXPECT_EQ(vs.get(VS_CONVEY_DOCUMENT), 0) << "nothing stored";
}

// A counters READ that fails sends nothing back: no zeroed block over the
// scanner's counters.
TEST(ObjectInterface, FailedCountersReadSendsNothing) {
    CoreRoots roots;
    SimObject sim("counter 1 300\ncounter 2 100\n");
    ASSERT_EQ(sim.created, 0);
    // The refusal begins after creation, so the object itself is made normally. Setting a counter
    // reads the whole block, changes one number and sends the block back; this test breaks the
    // first of these steps. The set still answers 0, so the failure does not reach the caller.
    sim.device.refuseCounters = true;
    EXPECT_EQ(sim.vs->set(VS_ROLLER_COUNTER, 10), 0);
    EXPECT_EQ(sim.vs->set(VS_TOTAL_PAGECOUNTER, 10), 0);
    EXPECT_EQ(sim.vs->get(VS_ROLLER_COUNTER), 0) << "a failed query answers 0";
    sim.device.refuseCounters = false;
    // The engine's record covers the object's whole life, so creation is checked too. The counters
    // then read 300 - 100 = 200 and 300 as in the scenario, which shows they were left as they
    // were.
    for (const CommandRecord& r : sim.sent(0x2A)) EXPECT_FALSE(r.cdb[2] == 0x8C && r.cdb[5] == 0) << "a counters SEND";
    EXPECT_EQ(sim.vs->get(VS_ROLLER_COUNTER), 200);
    EXPECT_EQ(sim.vs->get(VS_TOTAL_PAGECOUNTER), 300);
}

// The vendor page without basic resolutions: the 600-dpi sizes are 0, and
// a scan stops with 7 after the option pages.
TEST(ObjectInterface, VendorPageWithoutBasicResolutions) {
    CoreRoots roots;
    SimObject sim;
    ASSERT_EQ(sim.created, 0);
    // The flag is set after creation and still takes effect, so the sizes below come from a vendor
    // page read later and not from values kept since creation.
    sim.device.noBasicResolutions = true;
    EXPECT_EQ(sim.vs->get(VS_MAX_WIDTH_600DPI), 0);
    EXPECT_EQ(sim.vs->get(VS_MAX_LENGTH_600DPI), 0);
    EXPECT_EQ(sim.vs->scan(), 7);
    EXPECT_EQ(sim.definedPages().size(), 6u) << "after the option pages";
    EXPECT_TRUE(sim.raw.of(0x24).empty());
}

// ---------------------------------------------------------------- translation

TEST(ObjectInterface, DefaultScanSendsThePagesAndTwoColourWindows) {
    CoreRoots roots;
    VsEnableLog(1);
    SimObject sim(kNoSheet);
    ASSERT_EQ(sim.created, 0);
    // With no sheet in the scanner the scan still answers 0: want of paper is not an error of
    // scan(). The log was enabled before the object was created because the helper also looks for
    // the stored values in it.
    ASSERT_EQ(sim.vs->scan(), 0);
    expectDefaultScan(sim, roots.mainLog());
}

// One stored value against the windows or pages it changes.
struct TranslationCase {
    const char* name;
    // Gets the public interface alone, as a host would, and runs before the scan.
    std::function<void(IVS&)> set;
    // Runs after a successful scan and may look inside: at the settings' windows and at the pages
    // taken from the raw command log.
    std::function<void(SimObject&)> check;
};

TEST(ObjectInterface, ValuesIntoWindowsAndPages) {
    // Window units to the inch, so a pixel at 300 dpi is 4 units. The lambdas use this without
    // capturing it, which the language allows because it is a constant initialised with a
    // constant; without the const they would no longer compile.
    const long mud = 1200;
    const TranslationCase cases[] = {
        {"margin of 5 mm",
         [](IVS& vs) {
             vs.set(VS_MARGIN, 1);
             vs.set(VS_MARGIN_VALUE, 5);
             vs.set(VS_XPOS, 10);
             vs.set(VS_WIDTH, 2000);
         },
         [](SimObject& sim) {
             // 5 mm is 5 / 25.4 x 1200 = 236 units on a side and 472 on both. The left edge would
             // be 10 x 4 - 236 = -196 and is held at 0, while the width still grows by the full
             // 472, from 8000 to 8472.
             const Area a = areaOf(sim.window(false));
             EXPECT_EQ(a.x, 0) << "not below 0";
             EXPECT_EQ(a.y, -236) << "y may turn negative";
             EXPECT_EQ(a.width, 2000 * mud / 300 + 472);
             EXPECT_EQ(a.length, 3508 * mud / 300 + 472) << "no limit";
         }},
        {"margin up to the maximum width",
         [](IVS& vs) {
             vs.set(VS_MARGIN, 1);
             vs.set(VS_MARGIN_VALUE, 5);
             vs.set(VS_XPOS, 300);
             vs.set(VS_YPOS, 300);
         },
         [](SimObject& sim) {
             const Area a = areaOf(sim.window(true));
             EXPECT_EQ(a.x, 1200 - 236);
             EXPECT_EQ(a.y, 1200 - 236);
             // The default width with its margins would be 9920 + 472 = 10392 units, above the
             // scanner's 5184 pixels at 600 dpi, which are 10368. The limit applies to the width
             // by itself: the left edge at 964 is not subtracted from it.
             EXPECT_EQ(a.width, 5184 * 1200 / 600);
         }},
        {"margin outside -10 to 10",
         [](IVS& vs) {
             vs.set(VS_MARGIN, 1);
             vs.set(VS_MARGIN_VALUE, 11);
         },
         [](SimObject& sim) {
             // A margin of 11 is ignored as a whole and not cut to 10, so the page keeps its plain
             // 2480 x 4 = 9920 units.
             const Area a = areaOf(sim.window(false));
             EXPECT_EQ(a.y, 0);
             EXPECT_EQ(a.width, 9920);
         }},
        {"automatic size", [](IVS& vs) {
             vs.set(VS_AUTOSIZE, 1);
             vs.set(VS_XPOS, 50);
             vs.set(VS_WIDTH, 10);
         },
         [](SimObject& sim) {
             // The stored position and width give way to the scanner's maximum of 5184 x 8400
             // pixels at 600 dpi, doubled into units, on both sides.
             for (bool back : {false, true}) {
                 const Area a = areaOf(sim.window(back));
                 EXPECT_EQ(a.x, 0);
                 EXPECT_EQ(a.width, 10368);
                 EXPECT_EQ(a.length, 16800);
             }
             EXPECT_NE(sim.lastPage(0x32)[10] & 0x20, 0) << "page 32h automatic size";
         }},
        {"contrast 4 and 1",
         [](IVS& vs) {
             vs.setmulti(VS_CONTRAST, 4, 1);
             vs.setmulti(VS_CONTRAST, 1, -1);
             vs.setmulti(VS_BRIGHTNESS, 0x1A0, 1);
         },
         [](SimObject& sim) {
             EXPECT_EQ(sim.window(false)[32], 127);
             EXPECT_EQ(sim.window(true)[32], 1);
             // One stored value feeds two window bytes with different overflow rules. 1A0h is 416:
             // as brightness it stops at 255, as threshold it loses its high byte and leaves A0h,
             // 160.
             EXPECT_EQ(sim.window(false)[30], 255) << "brightness clamped";
             EXPECT_EQ(sim.window(false)[31], 0xA0) << "threshold the low byte";
         }},
        {"back side turned by 180",
         [](IVS& vs) {
             vs.set(VS_BACKSIDE_180ROTATION, 1);
             vs.set(VS_ROTATION, 90);
         },
         [](SimObject& sim) {
             // The half turn is added to the back window's rotation alone, 90 + 180 = 270.
             EXPECT_EQ(big(sim.window(false), 48, 2), 90);
             EXPECT_EQ(big(sim.window(true), 48, 2), 270);
         }},
        {"drop-out 4 is no colour on page 36h",
         [](IVS& vs) {
             vs.setmulti(VS_DROPOUT, 4, 1);
             vs.setmulti(VS_DROPOUT, 2, -1);
         },
         [](SimObject& sim) {
             const Bytes p36 = sim.lastPage(0x36);
             // The value 4 becomes 0 on its way to the page, while the back side's 2 passes
             // unchanged. The later command generation sends the same 4 as it is.
             EXPECT_EQ(p36[11], 0);
             EXPECT_EQ(p36[12], 2);
         }},
        {"binary with both binarisations",
         [](IVS& vs) {
             vs.set(VS_SPP, 1);
             vs.set(VS_BPS, 1);
             vs.set(VS_Pramix, 1);
             vs.set(VS_DITHER, 1);
             vs.set(VS_COMP, 1);
         },
         [](SimObject& sim) {
             const Bytes w = sim.window(false);
             // Both binarisations are asked for at once and the advanced one wins, so the
             // composition is 0 in spite of VS_DITHER. The stored JPEG request is dropped for this
             // window because baseline JPEG needs 8-bit samples.
             EXPECT_EQ(w[33], 0) << "line art, not dithered";
             EXPECT_EQ(w[50] & 0x07, 0x07) << "advanced binarisation through GRC";
             EXPECT_EQ(w[40], 0) << "no compression of a 1-bit window";
         }},
        {"JPEG of an 8-bit window",
         [](IVS& vs) {
             vs.set(VS_COMP, 1);
             vs.set(VS_JPEGQUALITY, 60);
             vs.set(VS_MOIRE_REDUCTION, 1);
             vs.set(VS_DISABLE_IMAGEPROCESS, 3);
         },
         [](SimObject& sim) {
             const Bytes w = sim.window(true);
             EXPECT_EQ(w[40], 0x80);
             EXPECT_EQ(w[41], 60);
             // The comparison is with the whole mask, so both flag bits must be set; a test for
             // non-zero would pass with one of them.
             EXPECT_EQ(w[50] & 0x84, 0x84) << "high speed, through GRC";
             EXPECT_EQ(sim.lastPage(0x36)[4] & 0x40, 0) << "edge emphasis off";
         }},
    };
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New roots and a new object for each case keep one case's values out of the next. The
        // roots are declared first, so they are destroyed last and outlive the object.
        CoreRoots roots;
        SimObject sim(kNoSheet);
        ASSERT_EQ(sim.created, 0);
        c.set(*sim.vs);
        ASSERT_EQ(sim.vs->scan(), 0);
        c.check(sim);
    }
}

// A negative VS_XPOS and a VS_DPI not above 0 stop the scan with 9 after
// the option pages, before any window or SCAN.
TEST(ObjectInterface, AreaThatCannotBeComputed) {
    // The area is computed as pixels x 1200 / dpi, so a resolution of 0 would divide by zero and a
    // negative one would turn the sizes negative. A start left of the page is refused when it is
    // the stored value itself; a margin that leads there is held at 0.
    for (auto [tag, value] : {std::pair{VS_XPOS, -1L}, {VS_DPI, 0L}, {VS_DPI, -300L}}) {
        CoreRoots roots;
        SimObject sim;
        ASSERT_EQ(sim.created, 0);
        sim.vs->set(tag, value);
        EXPECT_EQ(sim.vs->scan(), 9) << tag << " " << value;
        EXPECT_EQ(sim.definedPages().size(), 6u);
        EXPECT_TRUE(sim.raw.of(0x24).empty());
        EXPECT_TRUE(sim.scans().empty());
    }
}

// The later command generation: the scan parameter pages, values per side
// unfiltered.
TEST(ObjectInterface, ScanParameterGeneration) {
    CoreRoots roots;
    SimObject sim(kNoSheet, 1);
    ASSERT_EQ(sim.created, 0);
    sim.vs->setmulti(VS_DROPOUT, 4, 1);
    sim.vs->set(VS_LONGPAPER_MODE, 2);
    sim.vs->set(VS_THINPAPER_MODE, 1);
    sim.vs->set(VS_IMPRINTER, 1);
    sim.vs->set(VS_IMPRINTSTRING, textValue("<C>"));
    sim.vs->set(VS_IMPINITIALCOUNTER, textValue("5"));
    sim.vs->set(VS_IMPINCREMENT, textValue("2"));
    sim.vs->scan();
    EXPECT_TRUE(sim.definedPages().empty()) << "no scan mode pages";
    EXPECT_EQ(sim.lastParameterPage(0x06, 0)[9], 4) << "drop-out 4 sent as it is";
    const Bytes p02 = sim.lastParameterPage(0x02, 0);
    // big() reads four bytes as a signed number, so a set top bit would come out negative. The
    // mask takes that bit and the sign extension out of the comparison and leaves the length,
    // which the user block below carries unmasked.
    EXPECT_EQ(big(p02, 12, 4) & 0x7FFFFFFF, 3000000);
    EXPECT_NE(p02[6] & 0x04, 0) << "thin paper";
    const Bytes p34 = sim.lastParameterPage(0x34, 0);
    // The text is read up to its terminator. With 13 characters from byte 45 on it ends at byte
    // 58, within the length demanded here.
    ASSERT_GT(p34.size(), 60u);
    // A counter without a width gets nine digits, so 5 becomes 000000005, and the step is written
    // into the text as well as into a numeric field of its own.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p34[45])), "[000000005+2]");
    EXPECT_EQ(big(p34, 13, 4), 2) << "the step";
    Bytes user;
    for (const CommandRecord& r : sim.sent(0x2A))
        if (r.cdb[2] == 0x8C && r.cdb[5] == 1) user = r.dataOut;
    EXPECT_EQ(big(user, 16, 4), 3000000);
}

TEST(ObjectInterface, ImprinterTextOnPage35h) {
    CoreRoots roots;
    SimObject sim(kNoSheet);
    ASSERT_EQ(sim.created, 0);
    IVS& vs = *sim.vs;
    vs.set(VS_IMPRINTER, 1);
    vs.set(VS_IMPRINTSTRING, textValue("No.<C5> [A]"));
    vs.set(VS_IMPINITIALCOUNTER, textValue("12"));
    vs.set(VS_IMPINCREMENT, textValue("1"));
    vs.set(VS_IMPYPOS, 40);
    ASSERT_EQ(vs.scan(), 0);
    // This page is taken from the engine's record and not from the raw command log, because the
    // log holds the first 128 bytes of the data and the text begins at byte 223.
    Bytes p35;
    for (const CommandRecord& r : sim.sent(0xE5))
        if (r.cdb[2] == 0x35) p35 = r.dataOut;
    ASSERT_GT(p35.size(), 300u);
    // The counter field becomes a bracketed number of the width asked for, 12 in five digits.
    // Since brackets now mark a counter, those of the user's own text are escaped with a
    // backslash.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p35[223])), "No.[00012] \\[A\\]");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p35[13])), "1");
    EXPECT_EQ(big(p35, 7, 2), 40);
    EXPECT_EQ(sim.lastPage(0x30)[6] & 1, 1) << "imprinter on page 30h";
}

TEST(ObjectInterface, ImprinterTextIsSentOnlyWhenDue) {
    CoreRoots roots;
    SimObject sim;
    ASSERT_EQ(sim.created, 0);
    CVS& vs = sim.cvs();
    // Asking has a side effect: a request due once, from a new object or a counter reset, is
    // cleared by the call that reports it. A changed text is different and stays due until the
    // same text is set again. Calling this an extra time, for logging say, can therefore suppress
    // a send.
    EXPECT_TRUE(vs.need_to_send_imprintstring()) << "a new object";
    EXPECT_FALSE(vs.need_to_send_imprintstring());
    vs.set(VS_IMPRINTSTRING, textValue("A"));
    EXPECT_TRUE(vs.need_to_send_imprintstring());
    EXPECT_TRUE(vs.need_to_send_imprintstring()) << "at every scan until the same text is set twice";
    vs.set(VS_IMPRINTSTRING, textValue("A"));
    EXPECT_FALSE(vs.need_to_send_imprintstring());
    // The set itself is the trigger; its value of 0 still makes the text due.
    vs.set(VS_IMPRESETCOUNTER, 0);
    EXPECT_TRUE(vs.need_to_send_imprintstring());
    EXPECT_FALSE(vs.need_to_send_imprintstring());
}

TEST(ObjectInterface, FolioListsBothWindowsForAScanOnly) {
    CoreRoots roots;
    VsEnableLog(1);
    SimObject sim(kNoSheet);
    ASSERT_EQ(sim.created, 0);
    sim.vs->set(VS_SIDE, 0);
    sim.vs->set(VS_FOLIO, 1);
    EXPECT_NE(sim.vs->prescan(), 0) << "no prescan job yet";
    // The failed prescan sends no SCAN, so its window count is read from the command the settings
    // hold. That it is there shows the translation runs before the prescan fails.
    CScanCmd filed;
    sim.cvs().driver()->settings()->scan_cmd_copy(filed);
    EXPECT_EQ(filed.cdb()[4], 1) << "one window for a prescan";
    // The second prescan in a row raises the logged count to 2. The scan after it resets the
    // count, so the third prescan is logged as 1 again.
    EXPECT_NE(sim.vs->prescan(), 0);
    ASSERT_EQ(sim.vs->scan(), 0);
    EXPECT_EQ(sim.scans(), std::vector<int>{2}) << "two windows for a scan";
    sim.vs->prescan();
    const std::string log = roots.mainLog();
    const auto first = log.find("PRESCAN START(1)"), second = log.find("PRESCAN START(2)");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    // The search starts at the entry of the second prescan, so the first one's line cannot satisfy
    // it.
    EXPECT_NE(log.find("PRESCAN START(1)", second), std::string::npos) << "a scan starts the count again";
}

// ---------------------------------------------------------------- batches

TEST(ObjectInterface, DuplexBatchPageByPage) {
    CoreRoots roots;
    VsEnableLog(1);
    SimObject sim("sheets 2\n");
    ASSERT_EQ(sim.created, 0);
    IVS& vs = *sim.vs;
    vs.set(VS_SIDE, 1);
    vs.set(VS_SCANAHEAD, 1);
    vs.set(VS_DPI, 100);
    vs.set(VS_WIDTH, 200);
    vs.set(VS_LENGTH, 150);
    ASSERT_EQ(vs.scan(), 0);
    int pages = 0;
    // Two sheets with two sides give four pages. The limit of 10 ends the loop if the batch does
    // not, and the break comes before the increment, so the counter holds the pages delivered. The
    // side is asked before the next image() call because it belongs to the page taken last.
    for (IVSImage* image = nullptr; pages < 10; ++pages) {
        const long r = vs.image(&image);
        if (r == 1) break;
        ASSERT_EQ(r, 0);
        EXPECT_EQ(image->width(), 200);
        EXPECT_EQ(image->height(), 150);
        EXPECT_EQ(image->spp(), 3);
        EXPECT_EQ(image->xdpi(), 100);
        EXPECT_EQ(image->size(), 200 * 150 * 3);
        EXPECT_NE(image->image(), nullptr);
        EXPECT_EQ(vs.get(VS_LASTPAGE_SIDE), pages % 2) << "front, then back";
        image->Release();
    }
    EXPECT_EQ(pages, 4);
    EXPECT_NE(roots.mainLog().find("[VS]CVS::image() end(1:VS2_NOPAGE)"), std::string::npos)
        << "the scanner's no paper ends the batch";
    EXPECT_EQ(vs.scanning(), 0);
    EXPECT_EQ(vs.stop(), 0);
    EXPECT_EQ(vs.abort(), 0);
}

// The whole road a host takes: the object over the transport stand-in,
// the simulated scanner in its own process, a duplex batch page by page.
TEST(ObjectInterface, DuplexBatchOverTheTransportStandIn) {
    CoreRoots roots;
    // The helper demands exactly six pages, so the scenario has to feed three sheets; another
    // number needs a change in the helper too.
    expectDuplexBatchOverTheStandIn(roots, "sheets 3\n");
}

// OBJECT POSITION refused for want of paper: the query answers its code.
TEST(ObjectInterface, PageLoadedWithoutPaper) {
    CoreRoots roots;
    SimObject sim("sheets 0\n");
    ASSERT_EQ(sim.created, 0);
    // The 1 is an error code and not a yes: with paper in place the same query answers 0.
    EXPECT_EQ(sim.vs->get(VS_PAGELOADED), 1) << "VS2_NOPAGE";
}

// A batch that ends without a further page and without an error.
TEST(ObjectInterface, BatchEndWithoutAPage) {
    CoreRoots roots;
    VsEnableLog(1);
    SimObject sim;
    ASSERT_EQ(sim.created, 0);
    // The test and the job share this record, so its counts can still be read whatever becomes of
    // the job.
    auto log = std::make_shared<JobLog>();
    TestJob& job = giveScanJob(*sim.cvs().driver(), log, {64});
    job.endWithoutPage = true;
    IVSImage* image = nullptr;
    ASSERT_EQ(sim.vs->image(&image), 0);
    EXPECT_EQ(image->size(), 64);
    image->Release();
    // Releasing the image gives the page back to the job, once.
    EXPECT_EQ(log->released, 1);
    EXPECT_EQ(sim.vs->image(&image), 1);
    EXPECT_NE(roots.mainLog().find("[VS]CVS::image() end(VS_NOPAGE)"), std::string::npos);
    // The caller gets the same 1 as when the paper runs out, and only the log line tells the two
    // endings apart. Here the object still answers that it is scanning, and stop and abort each
    // reach the job once.
    EXPECT_EQ(sim.vs->scanning(), 1);
    EXPECT_EQ(sim.vs->stop(), 0);
    EXPECT_EQ(log->stopped, 1);
    EXPECT_EQ(sim.vs->abort(), 0);
    EXPECT_EQ(log->aborted, 1);
}

// The model's MICR text reaches VS_MICRDATA whole up to 1024 characters,
// and terminated.
TEST(ObjectInterface, MicrTextOfThePage) {
    CoreRoots roots;
    // The option must be set before the scan that reads the page. 1100 characters are more than
    // the 1024 that fit, so the check sees the cut; a length of exactly 1024 means the terminator
    // sits in byte 1025.
    KezTestModel::options().micrText = std::string(1100, 'M');
    SimObject sim("sheets 1\n");
    ASSERT_EQ(sim.created, 0);
    sim.vs->set(VS_MICR, 1);
    sim.vs->set(VS_DPI, 100);
    sim.vs->set(VS_WIDTH, 100);
    sim.vs->set(VS_LENGTH, 100);
    ASSERT_EQ(sim.vs->scan(), 0);
    IVSImage* image = nullptr;
    ASSERT_EQ(sim.vs->image(&image), 0);
    // The text is fetched while the page is still held, before its Release.
    const char* text = textAt(sim.vs->get(VS_MICRDATA));
    EXPECT_EQ(std::strlen(text), 1024u);
    EXPECT_EQ(text[0], 'M');
    image->Release();
}

// ---------------------------------------------------------------- file-based

TEST(ObjectInterface, FileObjectStartsItsJobOnTheFirstImageOnly) {
    CoreRoots roots;
    VsEnableLog(1);
    IFileVS* made = nullptr;
    EXPECT_EQ(CreateFileVS(&made, nullptr), 4) << "no captured settings";
    EXPECT_EQ(made, nullptr);
    {
        // The inner block captures the settings that CreateFileVS needs, and its end destroys the
        // probing driver before the file object is made.
        Probed probed("");
        ASSERT_EQ(probed.probe(), 0);
        ASSERT_EQ(probed.settings().serialize(), 0);
    }
    ASSERT_EQ(CreateFileVS(&made, nullptr), 0);
    made->set(VS_SERIALIZATION_INDEX, 3);
    EXPECT_EQ(made->get(VS_SERIALIZATION_INDEX), 3);
    made->setmulti(VS_DROPOUT, 2, -3);
    EXPECT_EQ(made->getmulti(VS_DROPOUT, -3), 2);
    EXPECT_EQ(made->getmulti(VS_DROPOUT, 9), 0);
    IVSImage* image = nullptr;
    EXPECT_NE(made->image(&image), 0) << "no image-processing job yet";
    // Both requests fail, but the first has already tried to start the job; the log below must
    // show a single start.
    EXPECT_NE(made->image(&image), 0);
    EXPECT_EQ(made->get(VS_LASTPAGE_SIDE), 0);
    // The object goes before the logs are read, because the uninit line checked at the end is
    // written on its release.
    made->Release();
    // The file object's logs carry a prefix of their own.
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(roots.tmp()))
        if (entry.path().filename().string().rfind("morvi_", 0) == 0) log += TempRoots::readFile(entry.path().string());
    const std::string start = "CKezDriver::start_ip() start";
    const auto first = log.find(start);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(start, first + 1), std::string::npos) << "started once";
    EXPECT_NE(log.find("CFileVS::uninit() end"), std::string::npos);
}

// ---------------------------------------------------------------- robustness

// Random tags, 64-bit values, texts and window indexes, with scans, pages
// and every live query in between: no crash, no overrun, no undefined
// arithmetic (the sanitizer tree runs it too).
TEST(ObjectInterface, RandomSettingsAgainstTheSimulator) {
    CoreRoots roots;
    SimObject sim("sheets 3\n");
    ASSERT_EQ(sim.created, 0);
    IVS& vs = *sim.vs;
    // A fixed seed makes a failing run repeatable with the same build.
    std::mt19937_64 gen(0x0B1EC7);
    // Texts at the edges of the parser: empty, a valid counter, brackets with a backslash and a
    // tag, 600 unclosed tags, a negative number and one too large for 64 bits. The array outlives
    // the calls that pass its addresses.
    const std::string texts[] = {"", "<C3>", "[x]\\<TIME>", std::string(600, '<'), "12", "-7", "99999999999999999999"};
    const long extremes[] = {0, 1, -1, LONG_MAX, LONG_MIN, 1L << 31, -(1L << 31), 65536, 255, 256};
    // A third of the values are extremes, a third lie from -2 to 9 where the valid settings are
    // dense, and the rest use the full 64 bits.
    auto value = [&] {
        switch (gen() % 3) {
        case 0: return extremes[gen() % std::size(extremes)];
        case 1: return static_cast<long>(gen() % 12) - 2;
        default: return static_cast<long>(gen());
        }
    };
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 20; ++i) {
            const long tag = static_cast<long>(gen() % 110) - 3;
            // These tags take an address, so a random number would be followed as a pointer and
            // crash the test itself. They get 0 or one of the texts above.
            if (tag == VS_IMPRINTSTRING || tag == VS_IMPINITIALCOUNTER || tag == VS_IMPINCREMENT) {
                vs.set(tag, gen() % 4 == 0 ? 0 : textValue(texts[gen() % std::size(texts)].c_str()));
            } else if (gen() % 3 == 0) {
                // The index runs from -4 to 4, one step beyond the windows on both sides.
                vs.setmulti(tag, value(), static_cast<long>(gen() % 9) - 4);
            } else {
                vs.set(tag, value());
            }
        }
        // Page sizes a scan can deliver in a test's time, now and then.
        if (round % 4 == 0) {
            vs.set(VS_DPI, 50 + static_cast<long>(gen() % 100));
            vs.set(VS_WIDTH, 1 + static_cast<long>(gen() % 300));
            vs.set(VS_LENGTH, 1 + static_cast<long>(gen() % 300));
            vs.set(VS_XPOS, static_cast<long>(gen() % 50));
        }
        // Rounds with a page size set above are even too, so their settings are scanned at once;
        // odd rounds let values pile up for the next scan. A refused scan is a valid outcome.
        // After at most three pages the abort ends the batch, so the next round starts without it.
        if (round % 2 == 0 && vs.scan() == 0) {
            IVSImage* image = nullptr;
            for (int page = 0; page < 3 && vs.image(&image) == 0; ++page) image->Release();
            vs.abort();
        }
        for (long tag = -2; tag < 105; ++tag) {
            const long v = vs.get(tag);
            // These answers are addresses, and strlen reads them to the end, so a missing
            // terminator shows as an overrun or a length above 1024, the longest text the object
            // gives.
            if (tag == VS_SERIAL_NUMBER || tag == VS_FIRMVERSION || tag == VS_SUBFIRMVERSION ||
                tag == VS_SCANNER_NAME || tag == VS_MICRDATA || tag == VS_IMPRINTSTRING ||
                tag == VS_IMPINITIALCOUNTER || tag == VS_IMPINCREMENT) {
                EXPECT_LT(std::strlen(textAt(v)), 1025u) << tag;
            }
            vs.getmulti(tag, static_cast<long>(gen() % 9) - 4);
        }
    }
}

}  // namespace
