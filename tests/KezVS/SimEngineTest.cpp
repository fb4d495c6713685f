// The simulated scanner's engine as every personality shares it: scenario
// files as outside input, the environment's two names for the file, the
// model a file and its loader choose, and the seams (light model, counters,
// panel key).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "SimFixtures.h"
#include "SimScanner/Engine.h"
#include "SimScanner/Seams.h"

using KezSim::Scenario;

namespace {

// The scenario variables as a test sets them, both unset at the end.
struct ScenarioVariables {
    // Clearing on entry as well keeps a scenario variable inherited from the shell out of the
    // test's first case.
    ScenarioVariables() { clear(); }
    ~ScenarioVariables() { clear(); }
    // Static so that a case loop can reset both variables between rows without making a new
    // object.
    static void clear() {
        ::unsetenv(KezSim::kScenarioVariable);
        ::unsetenv(KezSim::kOlderScenarioVariable);
    }
};

}  // namespace

// Every refusal names the file and the line, and no scenario comes of it.
TEST(SimScenario, BadFilesAreRefusedWithTheirFileAndLine) {
    KezTest::TempRoots roots;
    const struct {
        const char* text;
        // Passed as the last argument of fromFile. Empty means that no loader asks for a model, so
        // only the file's own model line, or the default, decides which lines are accepted.
        const char* loader;
        const char* message;  // besides the file's name
    } cases[] = {
        {"sheets 2\nwobble 1\n", "", "scenario line 2: unknown line"},
        {"# front\nsheets 2000000\n", "", "scenario line 2: 2000000 is out of range"},
        {"records 1\n", "", "scenario line 1: 1 is out of range"},
        {"fail 77 1 1 5 20 00\n", "", "scenario line 1: no scanner knows operation code 77h"},
        {"fault 0x77 1 check1 5 0x20 0\n", "", "scenario line 1: no scanner knows operation code 77h"},
        {"sheets 2\njam 1", "", "scenario line 2: cut short without its line end"},
        {"model halvo\nunits 600\n", "", "scenario line 2: the halvo scanner does not take this line"},
        {"vendor OTHER\n", "brenik", "scenario line 1: the brenik scanner does not take this line"},
        {"wireless 1\n", "halvo", "scenario line 1: the halvo scanner does not take this line"},
        {"fault 0x28 1 short-data 3\n", "brenik", "scenario line 1: the brenik scanner does not take this line"},
        {"model brenik\n", "halvo", "the scenario is for the brenik scanner, not the halvo scanner"},
        {"model kappel\n", "", "scenario line 1: no model \"kappel\""},
        {"model halvo\npatch 1 2\n", "", "scenario line 2: the halvo scanner does not take this line"},
        {"wireless 1\n", "pavik", "scenario line 1: the pavik scanner does not take this line"},
        {"patch 1 2 back 45\n", "", "scenario line 1: a patch sheet turns by 0, 90, 180 or 270"},
        {"patch 1 7\n", "", "scenario line 1: 7 is out of range"},
        {"blank 1 left\n", "", "scenario line 1: a side is \"front\" or \"back\""},
        {"model halvo\nblank 1\n", "", "scenario line 2: the halvo scanner does not take this line"},
        {"planes 1\n", "pavik", "scenario line 1: the pavik scanner does not take this line"},
        {"real_sheet_size 70 400\n", "", "scenario line 1: 400 is out of range"},
        {"edges 1 2 3 4\n", "", "scenario line 1: a value is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = roots.tmp() + "scenario";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before fromFile opens it. Binary mode keeps a missing final line end missing,
        // which the "jam 1" row depends on.
        std::ofstream(path, std::ios::binary) << c.text;
        Scenario s;
        std::string error;
        EXPECT_FALSE(Scenario::fromFile(path, s, error, c.loader));
        // rfind with start position 0 can match only at the beginning, so this is a prefix test:
        // the path must open the message, not merely occur in it.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }

    Scenario s;
    std::string error;
    std::ofstream(roots.tmp() + "nul", std::ios::binary) << std::string("sheets 1\n\0\n", 11);
    EXPECT_FALSE(Scenario::fromFile(roots.tmp() + "nul", s, error));
    EXPECT_NE(error.find("scenario line 2: a NUL byte"), std::string::npos) << error;
    EXPECT_FALSE(Scenario::fromFile(roots.tmp(), s, error));
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
    EXPECT_FALSE(Scenario::fromFile(roots.tmp() + "missing", s, error));
    EXPECT_NE(error.find("cannot read the scenario file " + roots.tmp() + "missing"), std::string::npos) << error;
    if (::geteuid() != 0) {  // root reads any file
        // The temporary stream has closed the file before chmod takes its permissions away, so the
        // content is complete and only reading it can fail.
        std::ofstream(roots.tmp() + "locked") << "sheets 2\n";
        ::chmod((roots.tmp() + "locked").c_str(), 0);
        EXPECT_FALSE(Scenario::fromFile(roots.tmp() + "locked", s, error));
        EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    }
}

// An empty file, and a file of comments, give the defaults for any loader;
// each loader settles a file without a model line on its own model.
TEST(SimScenario, EmptyFilesGiveTheDefaultsOfTheLoadersModel) {
    KezTest::TempRoots roots;
    for (const char* text : {"", "# nothing\n\n   \n"}) {
        std::ofstream(roots.tmp() + "empty", std::ios::binary) << text;
        for (const char* loader : {"", "brenik", "halvo"}) {
            SCOPED_TRACE(std::string(text) + " / " + loader);
            Scenario s;
            std::string error;
            ASSERT_TRUE(Scenario::fromFile(roots.tmp() + "empty", s, error, loader)) << error;
            // With no loader named the model falls back to brenik; otherwise it is the loader's
            // own name.
            EXPECT_EQ(s.model, *loader == '\0' ? "brenik" : loader);
            EXPECT_EQ(s.sheets, 1);
            EXPECT_TRUE(s.faults.empty());
            EXPECT_TRUE(s.page.empty());
        }
    }
    // The shared lines go with either model.
    std::ofstream(roots.tmp() + "shared") << "printed 1\nfail 12 1 1 5 24 00\ncounter 0 7\n";
    // The same file is parsed once per loader, since a line accepted for one model may be refused
    // for the other, as the table of refusals shows.
    for (const char* loader : {"brenik", "halvo"}) {
        Scenario s;
        std::string error;
        EXPECT_TRUE(Scenario::fromFile(roots.tmp() + "shared", s, error, loader)) << error;
    }
}

// Either variable alone is enough, and both may be set if they hold the same path. Two different
// paths are refused rather than ranked, and an empty value counts as not set. With neither set,
// the defaults apply, hence 1 sheet in the first row.
TEST(SimScenario, BothVariablesNameOneFile) {
    KezTest::TempRoots roots;
    ScenarioVariables variables;
    const std::string a = roots.tmp() + "a", b = roots.tmp() + "b";
    std::ofstream(a) << "sheets 4\n";
    std::ofstream(b) << "sheets 5\n";

    const struct {
        const char* current;
        const char* older;
        long sheets;  // 0: refused
    } cases[] = {
        {nullptr, nullptr, 1}, {"a", nullptr, 4}, {nullptr, "b", 5}, {"a", "a", 4}, {"a", "b", 0}, {"", "b", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current ? c.current : "-") + " " + (c.older ? c.older : "-"));
        // A null entry below sets nothing, so without this reset the previous row's value would
        // still be in the environment.
        ScenarioVariables::clear();
        // An empty entry sets the variable to an empty string, which is a different case from
        // leaving it unset. The joined path is a temporary that lives until setenv returns, and
        // setenv keeps its own copy.
        if (c.current) ::setenv(KezSim::kScenarioVariable, *c.current ? (roots.tmp() + c.current).c_str() : "", 1);
        if (c.older) ::setenv(KezSim::kOlderScenarioVariable, (roots.tmp() + c.older).c_str(), 1);
        Scenario s;
        std::string error;
        EXPECT_EQ(Scenario::fromEnvironment(s, error), c.sheets != 0) << error;
        if (c.sheets != 0) {
            EXPECT_EQ(s.sheets, c.sheets);
        } else {
            // A conflict has to show both variables with their values, so that the user can see
            // which one to unset. The names are spelled out here because they are part of the
            // expected message text.
            for (const std::string& named : {std::string("KEZ_SIM_SCENARIO=") + a, std::string("KEZ_HALVO_SCENARIO=") + b})
                EXPECT_NE(error.find(named), std::string::npos) << error;
        }
    }
}

// The program refuses a folder as its scenario instead of serving defaults.
TEST(SimScenario, ProgramRefusesAFolder) {
    KezTest::TempRoots roots;
    ScenarioVariables variables;
    ::setenv(KezSim::kOlderScenarioVariable, roots.tmp().c_str(), 1);
    // The child inherits the variable set above. Its stderr is merged into the pipe because popen
    // hands over only stdout, and the empty stdin lets a program that wrongly began to serve see
    // end of input instead of waiting.
    std::FILE* pipe = ::popen((std::string(KEZ_SIMSCANNER) + " 2>&1 </dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    // Called only after the output was read to its end, so the child cannot be stopped by a closed
    // pipe. The result is a wait status, which must be taken apart with the W macros before it can
    // be compared with an exit code.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find("is a folder"), std::string::npos) << out;
}

// The stand-in light model: a pure function of its arguments that follows
// the codes as the calibration of every model expects of a sensor.
TEST(SimSeams, LightModelIsDeterministicAndFollowsItsCodes) {
    // Two separate objects, so that equal levels also rule out state kept inside an instance.
    const KezSim::StandInLight first, second;
    using KezSim::Reference;
    // The order is gain, offset, LED. The comparisons below change one code at a time against this
    // setting, apart from the dark-level and saturation checks.
    const KezSim::LightCodes unity{0x100, 0, 0x1000};
    for (int channel = 0; channel < 3; ++channel) {
        for (long column : {0L, 1L, 777L, 5183L}) {
            for (Reference r : {Reference::White, Reference::Black})
                EXPECT_EQ(first.level(channel, column, r, unity), second.level(channel, column, r, unity));
        }
    }
    // Both helpers stay on one channel and column, so that differences come from the codes and not
    // from variation between cells.
    auto white = [&](KezSim::LightCodes c) { return first.level(1, 40, Reference::White, c); };
    auto black = [&](KezSim::LightCodes c) { return first.level(1, 40, Reference::Black, c); };
    const unsigned base = white(unity);
    EXPECT_GT(base, black(unity));
    // The base must lie below the 8-bit top, or the check for more gain could not show a rise.
    EXPECT_LT(base, 255u);
    EXPECT_GT(white({0x140, 0, 0x1000}), base) << "more gain";
    EXPECT_LT(white({0x100, 0, 0x800}), base) << "less light";
    EXPECT_EQ(black({0x200, 0, 0x2000}), black(unity)) << "gain and LED leave the dark level";
    EXPECT_GT(black({0x100, 80, 0x1000}), black(unity)) << "offset raises the dark level";
    // The offset is added alike to white and black, so their distance stays the same as long as
    // neither is clipped.
    EXPECT_EQ(white({0x100, 80, 0x1000}) - black({0x100, 80, 0x1000}), base - black(unity));
    EXPECT_EQ(white({0xFFFF, 0, 0xFFFF}), 255u) << "saturates";
    EXPECT_EQ(white({0x100, 0, 0}), black(unity)) << "no light reads the dark level";
}

// The Brenik's light model answers the light adjustment as its formulas
// expect: the offset step brings the darkest sample to 96 (a code moves
// it by 7.3 times the amplification), the gain step the brightest to near
// 3072; no LED gives the dark level, and a dark window ignores the LEDs.
TEST(SimSeams, BrenikLightFollowsTheLightAdjustmentsFormulas) {
    const KezSim::Engine engine(KezTest::scenarioOf(""));
    const KezSim::LightModel& light = engine.light();
    using KezSim::Reference;
    // Scaled so that gain 0 gives 1, since 416 / 288.3 is the last divisor. Gain 120 gives 288.3 /
    // 168.3, about 1.71. The gain code must stay below 288.3, where the divisor reaches zero.
    const auto amplification = [](double g) { return 416.0 / (288.3 - g) / 1.4429413805064168; };
    // Finds the brightest or darkest sample over three channels and every seventh column. The
    // start values, 0 and 4095, are the ends of the 12-bit range, so the first sample replaces
    // them or equals them.
    const auto extreme = [&](Reference r, KezSim::LightCodes c, bool largest) {
        unsigned v = largest ? 0 : 4095;
        for (int channel = 0; channel < 3; ++channel)
            for (long column = 0; column < 5104; column += 7) {
                const unsigned l = light.level(channel, column, r, c);
                v = largest ? std::max(v, l) : std::min(v, l);
            }
        return v;
    };
    for (const unsigned gain : {0u, 120u}) {
        SCOPED_TRACE(gain);
        // The offset step from the start's 30.
        const double a = amplification(gain);
        const unsigned n = extreme(Reference::Black, {gain, 30, 0, 600}, false);
        // The two negative factors cancel, so a dark level above 96 raises the code, and here a
        // higher offset code darkens. At amplification 1 a count is worth about 0.137 codes: n =
        // 169 gives 30 + 73 * 0.137 = 40.02, cut to 40.
        const long offset = static_cast<long>(30 + (1350.0 / (a * -2.4)) * ((static_cast<double>(n) - 96) * -0.000244140625));
        // The cast drops the fraction of a code, so the result may miss 96 by up to one code's
        // step, which is the tolerance.
        EXPECT_NEAR(static_cast<double>(extreme(Reference::Black, {gain, static_cast<unsigned>(offset), 0, 600}, false)), 96.0,
                    7.3 * a);
    }
    // The gain step from a light of about 2611 at gain 0.
    const KezSim::LightCodes decided{0, 40, 1490, 600};
    const unsigned x = extreme(Reference::White, decided, true);
    EXPECT_NEAR(static_cast<double>(x), 2611.0, 100.0);
    // The bracket is practically -1, so this is 288.3 - 288.3 * x / 3072. For x = 2611 that is
    // 43.26, cut to 43; the amplification is then 288.3 / 245.3 = 1.175, which lifts 2611 to about
    // 3069.
    const long gain = static_cast<long>(x * 288.3 / ((-416.0 / 288.3 / 1.4429413805064168) * 3072) + 288.3);
    EXPECT_NEAR(static_cast<double>(extreme(Reference::White, {static_cast<unsigned>(gain), 40, 1490, 600}, true)), 3072.0, 40.0);
    EXPECT_EQ(light.level(0, 100, Reference::White, {0, 40, 0, 600}), light.level(0, 100, Reference::Black, {0, 40, 0, 600}));
    EXPECT_EQ(light.level(0, 100, Reference::Black, {0, 40, 8191, 600}), light.level(0, 100, Reference::Black, {0, 40, 0, 600}));
    EXPECT_EQ(light.level(2, 9, Reference::White, {0, 40, 8191, 600}), 4095u) << "saturates";
    // The 300 dpi side has the lower LED code, 500 against 900, so only the resolution in the
    // fourth field can make it brighter.
    EXPECT_GT(light.level(1, 9, Reference::White, {0, 40, 500, 300}), light.level(1, 9, Reference::White, {0, 40, 900, 600}))
        << "300 dpi's binned cells gather more light";
}

// A model brings its own curve through its personality.
TEST(SimSeams, APersonalityBringsItsLightModel) {
    // Ignores channel and reference, so the expected level is a plain sum that the built-in curves
    // would not give by design.
    struct Flat final : KezSim::LightModel {
        unsigned level(int, long column, KezSim::Reference, const KezSim::LightCodes& codes) const override {
            return static_cast<unsigned>(column) + codes.gain;
        }
    };
    // No command is executed in this test, so answer needs no behaviour; only lightModel matters,
    // and it hands a new object to its caller.
    struct Model final : KezSim::Personality {
        const char* name() const override { return "test"; }
        KezSim::Answer answer(KezSim::Engine&, KezSim::Exchange&) override { return KezSim::Answer::Unknown; }
        std::unique_ptr<KezSim::LightModel> lightModel() const override { return std::make_unique<Flat>(); }
    };
    const KezSim::Engine engine(KezTest::scenarioOf(""), std::make_unique<Model>());
    // Column 7 plus gain 3.
    EXPECT_EQ(engine.light().level(0, 7, KezSim::Reference::White, {3, 0, 0}), 10u);
}

TEST(SimSeams, CountersAndPanelKeyAsTheScenarioSetsThem) {
    // 15 is the highest counter number and 0xFFFFFFFF the highest value accepted; the refused
    // lines below go one past each.
    KezSim::Engine engine(KezTest::scenarioOf("counter 3 1234\ncounter 15 0xFFFFFFFF\npanel_key 2\n"));
    EXPECT_EQ(engine.counters().value(3), 1234u);
    EXPECT_EQ(engine.counters().value(15), 0xFFFFFFFFu);
    EXPECT_EQ(engine.counters().value(0), 0u);
    engine.counters().add(3, 2);
    EXPECT_EQ(engine.counters().value(3), 1236u);
    EXPECT_EQ(engine.panel().pressed(), 2);
    engine.panel().release();
    EXPECT_EQ(engine.panel().pressed(), 0);

    KezSim::Engine plain(KezTest::scenarioOf(""));
    EXPECT_EQ(plain.counters().value(3), 0u);
    EXPECT_EQ(plain.panel().pressed(), 0);
    // Besides the range limits, a serial number may have 16 characters and a firmware version 8,
    // the widths of their fields in the Brenik's answers. The halvo model takes no serial line at
    // all.
    for (const char* bad : {"counter 16 1\n", "counter 1 0x100000000\n", "panel_key 256\n", "counter 1\n",
                            "serial 12345678901234567\n", "firmware 2 V1\n", "firmware 0 123456789\n",
                            "error_history 1FF\n", "model halvo\nserial A\n"})
        EXPECT_THROW(KezTest::scenarioOf(bad), std::runtime_error) << bad;
}

// A key given a sheet goes down as that sheet is fed, not before; the
// keys of a line without a sheet stay the start's.
TEST(SimSeams, APanelKeyIsPressedAsItsSheetIsFed) {
    // The first value is the key, the second the sheet, counted from 1.
    KezSim::Engine engine(KezTest::scenarioOf("sheets 3\npanel_key 15 2\npanel_key 4 3\n"));
    engine.feeder().start(true, false);
    std::vector<int> pressed;
    for (int sheet = 1; sheet <= 3; ++sheet) {
        KezSim::Feeder::SheetFault fault;
        // Preset to a value no sheet here uses, so that the 0 of sheet 1 proves feed wrote it.
        std::uint8_t key = 0xFF;
        ASSERT_TRUE(engine.feed(fault, &key));
        EXPECT_EQ(key, engine.panel().pressed());
        pressed.push_back(engine.panel().pressed());
        // Without the release a key could stay down into the next sheet, and the recorded value
        // would not show which feed pressed it.
        engine.panel().release();
    }
    EXPECT_EQ(pressed, (std::vector<int>{0, 15, 4}));
    for (const char* bad : {"panel_key 15 0\n", "panel_key 15 2 3\n", "panel_key 15 x\n"})
        EXPECT_THROW(KezTest::scenarioOf(bad), std::runtime_error) << bad;
}

// The Brenik answers its counters and service data from the counters seam:
// the service record (READ 8Ch/00h) with paper counter, part-1 counter and
// serial number, SERVICE CFh with the version of firmware 0 or 1, the
// error history FDh; fixed (no sheet counts), all as the scenario sets
// them.
TEST(SimSeams, BrenikServiceDataFromTheCountersSeam) {
    for (const char* scenario : {"", "counter 1 5000\ncounter 2 4000\nserial AB-7\nfirmware 1 S3\nerror_history 07 E9\n"}) {
        KezSim::Engine engine(KezTest::scenarioOf(scenario));
        const bool set = *scenario != '\0';
        // Taking the command as a reference to an array of 10 makes the compiler reject a block of
        // another length. A refused command gives an empty vector, a good one exactly the bytes
        // delivered.
        const auto read = [&](const unsigned char (&cdb)[10], unsigned long length) {
            std::vector<unsigned char> data(length, 0xEE);
            unsigned long delivered = 0;
            const bool good = engine.execute(cdb, 10, KezSim::Phase::Read, data.data(), length, 0, delivered);
            data.resize(good ? delivered : 0);
            return data;
        };
        const unsigned char counters[10] = {0x28, 0, 0x8C, 0, 0, 0, 0, 0, 128, 0};
        const std::vector<unsigned char> record = read(counters, 128);
        ASSERT_EQ(record.size(), 128u);
        // Big-endian, so 5000 is 00 00 13 88. The first byte is widened before its shift, because
        // as an int a value of 80h or more would run into the sign bit.
        const auto word = [&](std::size_t at) {
            return static_cast<unsigned long>(record[at]) << 24 | record[at + 1] << 16 | record[at + 2] << 8 | record[at + 3];
        };
        EXPECT_EQ(word(4), set ? 5000u : 300u);
        EXPECT_EQ(word(68), set ? 4000u : 100u);
        // The field is 16 characters wide, and a shorter serial number is filled up with blanks.
        EXPECT_EQ(std::string(record.begin() + 108, record.begin() + 124), set ? "AB-7            " : "SIM-0000-0000-01");
        EXPECT_EQ(read(counters, 128), record) << "no sheet counts";

        // The scenario sets only firmware 1, so firmware 0 keeps its default version in both runs.
        for (const auto& [argument, version] : {std::pair{0, "V107    "}, std::pair{1, set ? "S3      " : "S021    "}}) {
            const unsigned char service[10] = {0xFF, 0, 0xCF, 0, 0, static_cast<unsigned char>(argument), 0, 0, 24, 0};
            const std::vector<unsigned char> answer = read(service, 24);
            ASSERT_EQ(answer.size(), 24u);
            EXPECT_EQ(std::string(answer.begin() + 16, answer.end()), version);
        }
        const unsigned char third[10] = {0xFF, 0, 0xCF, 0, 0, 2, 0, 0, 24, 0};
        EXPECT_TRUE(read(third, 24).empty()) << "no third firmware";

        const unsigned char history[10] = {0xFD, 0, 0x80, 0x22, 0, 0, 0, 0, 192, 0};
        const std::vector<unsigned char> entries = read(history, 192);
        ASSERT_EQ(entries.size(), 192u);
        // A history from the scenario replaces the default entry as a whole: after 07 E9 the check
        // below expects zeros, not the default's remaining ten bytes.
        const std::vector<unsigned char> first =
            set ? std::vector<unsigned char>{0x07, 0xE9}
                : std::vector<unsigned char>{0x07, 0xE8, 0x05, 0x1F, 0x0C, 0x00, 0x1E, 0x00, 0x45, 0x30, 0x31, 0x32};
        EXPECT_TRUE(std::equal(first.begin(), first.end(), entries.begin()));
        EXPECT_TRUE(std::all_of(entries.begin() + static_cast<long>(first.size()), entries.end(), [](unsigned char b) { return b == 0; }));
    }
}
