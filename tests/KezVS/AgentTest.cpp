// The scan-history agent with the stand-in agent library: what the probe
// hands over, the record of every batch (counters, result, pages, error
// history) for the ways a batch ends, a library without its table
// function, no library at all, one in the working folder (never opened),
// and the restore from captured files, whose failing commands leave no
// error behind.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Command/ScanMode.h"
#include "Core/KezVSLinux.h"
#include "PipelineFixtures.h"

using namespace KezTest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

std::string standIn(const char* variant) { return std::string(KEZ_VESKAR_STANDIN_DIR) + "/" + variant + "/libVeskar.so"; }

// The stand-in library as the agent finds it (in the lib root), and its
// record read through the same object.
class Agency {
public:
    Agency(const CoreRoots& roots, const char* variant) {
        fs::create_symlink(standIn(variant), roots.lib() + "libVeskar.so");
        m_handle = ::dlopen(standIn(variant).c_str(), RTLD_NOW);
        EXPECT_NE(m_handle, nullptr) << ::dlerror();
        m_log = reinterpret_cast<long (*)(char*, long)>(::dlsym(m_handle, "VeskarStandInLog"));
        m_table = reinterpret_cast<int (*)(long, void*)>(::dlsym(m_handle, "VeskarStandInTable"));
        reinterpret_cast<void (*)()>(::dlsym(m_handle, "VeskarStandInReset"))();
    }
    ~Agency() { ::dlclose(m_handle); }

    std::string calls() const {
        std::string text(4096, '\0');
        const long n = m_log(text.data(), static_cast<long>(text.size()));
        text.resize(static_cast<std::size_t>(std::min<long>(n, 4095)));
        return text;
    }
    // The last table handed over; false when none was.
    bool lastTable(CTallyo::Record& out) const { return m_table(0, &out) == 1; }

private:
    void* m_handle = nullptr;
    long (*m_log)(char*, long) = nullptr;
    int (*m_table)(long, void*) = nullptr;
};

void configure(CKezDriver& driver, bool flatbed) {
    Bytes w = windowBlock(0, 100, 1200, 1200, 2);
    ASSERT_EQ(driver.CommandWrite(setWindow().b, 10, w.data(), w.size()), 0);
    CScanMode mode(CScanMode::SCAN_MODE);
    mode.batch(true);
    mode.platen(flatbed);
    mode.I_am_in(CCommand::EXEC_WRITE);
    ASSERT_EQ(driver.CommandWrite(mode.cdb(), 6, mode.data(), static_cast<unsigned long>(mode.data_length())), 0);
}

// A simplex batch read to its end, its threads joined: the pages read.
long runBatch(CKezDriver& driver) {
    unsigned char ids[1] = {0};
    const Cdb sc = KezTest::scan(1);
    EXPECT_EQ(driver.CommandWrite(sc.b, 6, ids, 1), 0);
    long pages = 0;
    for (;;) {
        IPage* page = nullptr;
        if (driver.get_image(&page) != 0 || page == nullptr) break;
        ++pages;
        driver.release_image();
    }
    driver.abort();
    return pages;
}

void fill(CSenseCmd& sense, int key, int asc, int ascq, bool ili) {
    if (key != 0 || asc != 0) sense.set_error(static_cast<char>(key), static_cast<char>(asc), static_cast<char>(ascq));
    if (ili) sense.ILI(true);
}

}  // namespace

// No paper first (a batch's regular end), then one table per sense key;
// whatever no table names is 17.
TEST(Agent, SenseToResultCode) {
    const struct {
        int key, asc, ascq;
        bool ili;
        long code;
    } cases[] = {
        {5, 0x3A, 0, false, 0},   {3, 0x3A, 0, false, 0},    {0, 0x3A, 0, true, 0},     {3, 0x80, 0, false, 7},
        {3, 0x81, 1, false, 20},  {3, 0x80, 1, false, 17},   {3, 0x36, 0, false, 17},   {3, 0x81, 0x04, false, 17},
        {3, 0x3A, 1, false, 17},  {4, 0x80, 0x02, false, 17}, {5, 0x24, 0, false, 17},  {6, 0x29, 0, false, 17},
        {0xB, 0x47, 0, false, 17}, {0xE, 0x3B, 0x0D, false, 17}, {1, 0x80, 0, false, 17}, {2, 0x81, 1, false, 17},
        {0, 0, 0, false, 17},
    };
    for (const auto& c : cases) {
        CSenseCmd sense;
        fill(sense, c.key, c.asc, c.ascq, c.ili);
        EXPECT_EQ(CTallyo::sense2tallyoerror(sense), c.code) << c.key << "/" << std::hex << c.asc << "/" << c.ascq;
    }
}

// The probe hands the scanner's serial number and main firmware version
// over; every batch its record: the scanner's paper counter and the roller
// count (paper counter less part-1 counter), the result and pages by how
// the batch ended, both times, the error history as read (and logged).
TEST(Agent, ProbeAndBatchRecords) {
    const struct {
        const char* what;
        const char* scenario;
        bool flatbed;
        long result, pages;
    } cases[] = {
        {"scan ahead, the scanner's no paper after 5 pages", "sheets 5\n", false, 17, 5},
        {"one flatbed page", "sheets 1\n", true, 0, 1},
        {"SCAN fails with a jam", "sheets 2\nfail 1B 1 1 3 80 00\n", false, 7, 0},
        {"SCAN fails with a double feed", "sheets 2\nfail 1B 1 1 3 81 01\n", false, 20, 0},
        {"SCAN fails with the cover open", "sheets 2\nfail 1B 1 1 3 80 01\n", false, 17, 0},
    };
    for (const auto& c : cases) {
        CoreRoots roots;
        Watchdog watchdog;
        VsEnableLog(1);
        Agency agency(roots, "full");
        {
            Probed p(c.scenario);
            ASSERT_EQ(p.probe(), 0) << c.what;
            ASSERT_NE(p.driver.agent(), nullptr);
            EXPECT_TRUE(p.driver.agent()->loaded());
            EXPECT_EQ(agency.calls(), "setSerialNumber SIM-0000-0000-01\nsetFirmVersion V107    \n") << c.what;
            configure(p.driver, c.flatbed);
            runBatch(p.driver);
            CTallyo::Record record{};
            ASSERT_TRUE(agency.lastTable(record)) << c.what;
            EXPECT_EQ(record.ScanHistoryResult, c.result) << c.what;
            EXPECT_EQ(record.ScanHistoryPageCount, c.pages) << c.what;
            EXPECT_EQ(record.InfoScanCount, 300) << c.what;
            EXPECT_EQ(record.InfoRollerCount, 200) << c.what;
            EXPECT_EQ(std::strlen(record.ScanHistoryDate), 14u) << c.what;
            EXPECT_EQ(std::strlen(record.InfoTimeStamp), 14u) << c.what;
            EXPECT_LE(std::string(record.ScanHistoryDate), std::string(record.InfoTimeStamp)) << c.what;
            const unsigned char entry[12] = {0x07, 0xE8, 0x05, 0x1F, 0x0C, 0x00, 0x1E, 0x00, 0x45, 0x30, 0x31, 0x32};
            EXPECT_EQ(std::memcmp(record.InfoFirmError, entry, 12), 0) << c.what;
            EXPECT_TRUE(std::all_of(record.InfoFirmError + 12, record.InfoFirmError + 192, [](unsigned char b) { return b == 0; }));
            EXPECT_NE(roots.mainLog().find("2024/5/31 12:0:30:ERROR[E012]"), std::string::npos) << c.what;
        }
    }
}

// A library without "setNewScanHistoryTable" binds nothing: the probe's
// texts go to no one, yet every batch still fills and logs its record.
TEST(Agent, LibraryWithoutTheTableFunction) {
    CoreRoots roots;
    Watchdog watchdog;
    VsEnableLog(1);
    Agency agency(roots, "notable");
    {
        Probed p("sheets 2\n");
        ASSERT_EQ(p.probe(), 0);
        const std::string log = roots.mainLog();
        EXPECT_NE(log.find("dlsym error"), std::string::npos);
        EXPECT_NE(log.find("libVeskar is not loaded. -1"), std::string::npos);
        EXPECT_EQ(log.find("CTallyo::init() start"), std::string::npos);
        configure(p.driver, false);
        EXPECT_EQ(runBatch(p.driver), 2);
        EXPECT_EQ(agency.calls(), "") << "nothing handed over";
        EXPECT_NE(roots.mainLog().find("scanTable.InfoScanCount 300"), std::string::npos);
        EXPECT_NE(roots.mainLog().find("scanTable.ScanHistoryPageCount 2"), std::string::npos);
    }
}

// Without the library the probe succeeds and the log says why nothing is
// reported; a "libVeskar.so" in the working folder is never opened.
TEST(Agent, NoLibraryAndNoneFromTheWorkingFolder) {
    CoreRoots roots;
    Watchdog watchdog;
    VsEnableLog(1);
    const fs::path before = fs::current_path();
    const std::string work = roots.base() + "/work";
    fs::create_directory(work);
    fs::copy_file(standIn("full"), work + "/libVeskar.so");
    fs::current_path(work);
    {
        Probed p("sheets 1\n");
        EXPECT_EQ(p.probe(), 0);
        ASSERT_NE(p.driver.agent(), nullptr);
        EXPECT_FALSE(p.driver.agent()->loaded());
        const std::string log = roots.mainLog();
        EXPECT_NE(log.find("dlopen(libVeskar.so) error"), std::string::npos);
        EXPECT_NE(log.find("libVeskar is not loaded. -1"), std::string::npos);
        EXPECT_EQ(log.find("./libVeskar.so"), std::string::npos);
        configure(p.driver, false);
        EXPECT_EQ(runBatch(p.driver), 1);
        EXPECT_EQ(roots.mainLog().find("scanTable."), std::string::npos);
    }
    fs::current_path(before);
    EXPECT_EQ(::dlopen((work + "/libVeskar.so").c_str(), RTLD_NOLOAD | RTLD_NOW), nullptr) << "never loaded";
}

// Restored from captured files there is no device: the agent's READ and
// SERVICE fail (it hands over empty texts) and their sense is cleared.
TEST(Agent, RestoreLeavesNoErrorBehind) {
    CoreRoots roots;
    Agency agency(roots, "full");
    {
        Probed p("");
        ASSERT_EQ(p.probe(), 0);
        ASSERT_EQ(p.settings().serialize(), 0);
    }
    CKezDriver restored;
    ASSERT_EQ(restored.Deserialize(nullptr), 0);
    ASSERT_NE(restored.agent(), nullptr);
    EXPECT_TRUE(restored.agent()->loaded());
    EXPECT_NE(agency.calls().find("setSerialNumber \nsetFirmVersion \n"), std::string::npos) << agency.calls();
    EXPECT_FALSE(restored.has_error());
}
