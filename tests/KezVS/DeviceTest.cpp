// Device access over the transport stand-in and over a host's device
// object (the simulated scanner in both cases), on redirected roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "SimFixtures.h"
#include "SimScanner/StiAdapter.h"

using namespace KezTest;
namespace fs = std::filesystem;

namespace {

// The stand-in program's record, one entry a command: the CDB bytes in
// hex, the lengths and the outcome, threads renumbered in order of
// appearance so two runs compare.
std::vector<std::string> recordEntries(const std::string& text) {
    std::vector<std::string> entries;
    std::map<std::string, int> threads;
    std::istringstream lines(text);
    std::string order, thread, rest;
    while (lines >> order >> thread && std::getline(lines, rest))
        entries.push_back(std::to_string(threads.emplace(thread, static_cast<int>(threads.size())).first->second) + rest);
    return entries;
}

int cdbLengthOf(const std::string& entry) {
    std::istringstream in(entry);
    std::string thread, phase, cdb;
    in >> thread >> phase >> cdb;
    return static_cast<int>((cdb.size() + 1) / 3);
}

long openDevice(CDevice& device) { return device.init(nullptr); }

// No child of this process is left unreaped.
bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

}  // namespace

// With a folder set, the loader opens folder/KezUSBLinux.so and nothing
// else: the variants, the transport's init answers and a missing folder.
TEST(Device, LoaderWithLocation) {
    const struct {
        std::string folder;
        int init;
        long result;
        const char* line;
    } cases[] = {
        {standInFolder("full"), 0, 0, "CDevice::init() end"},
        {standInFolder("nooptional"), 0, 0, "CDevice::init() end"},
        {standInFolder("nocreate"), 0, 2, "dlsym error "},
        {standInFolder("full") + "/missing", 0, 2, "error "},
        {standInFolder("full"), 1, 6, "dlret is KEZUSB_DEVICE_NOT_FOUND"},
        {standInFolder("full"), 2, 7, "dlret is KEZUSB_CANNOT_OPEN_USB"},
        {standInFolder("full"), 3, 2, "m_dev->init() error 3"},
    };
    for (const auto& c : cases) {
        CoreRoots roots;
        VsEnableLog(1);
        roots.scenario("init " + std::to_string(c.init) + "\n");
        // A copy in the driver root that would fail: never looked at.
        fs::copy_file(standInLibrary("nocreate"), roots.driver() + "KezUSBLinux.so");
        SetLocation(c.folder.c_str());
        {
            CDevice device;
            EXPECT_EQ(openDevice(device), c.result) << c.folder << " init " << c.init;
        }
        const std::string log = roots.mainLog();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("current is " + c.folder), std::string::npos);
        EXPECT_EQ(log.find("current path was not given."), std::string::npos) << "no bare-name load";
        if (c.folder.find("missing") != std::string::npos) {
            EXPECT_NE(log.find("dlopen(" + c.folder + "/KezUSBLinux.so) error "), std::string::npos);
        }
        EXPECT_TRUE(noChildLeft());
    }
}

// Without a folder: the bare name through the loader's search, then the
// driver root and the lib root when their file is a regular file, last
// "KezNWLinux.so"; the working folder is never looked at.
TEST(Device, LoaderOrderWithoutLocation) {
    const struct {
        const char* name;
        const char* driver;  // what the driver root holds: "", a variant, or "folder"
        const char* lib;
        long result;
        const char* chosen;  // "driver", "lib" or a bare name
    } cases[] = {
        {"driver root first", "nocreate", "full", 2, "driver"},
        {"lib root", "", "full", 0, "lib"},
        {"a folder is no library", "folder", "full", 0, "lib"},
        {"nothing installed", "", "", 2, "KezNWLinux.so"},
    };
    for (const auto& c : cases) {
        CoreRoots roots;
        VsEnableLog(1);
        auto place = [&](const std::string& root, const std::string& what) {
            if (what == "folder") fs::create_directory(root + "KezUSBLinux.so");
            else if (!what.empty()) fs::copy_file(standInLibrary(what.c_str()), root + "KezUSBLinux.so");
        };
        place(roots.driver(), c.driver);
        place(roots.lib(), c.lib);
        // A library in the working folder is never opened.
        const fs::path previous = fs::current_path();
        fs::copy_file(standInLibrary("full"), roots.tmp() + "KezUSBLinux.so");
        fs::copy_file(standInLibrary("full"), roots.tmp() + "KezNWLinux.so");
        fs::current_path(roots.tmp());
        long result;
        {
            CDevice device;
            result = openDevice(device);
        }
        fs::current_path(previous);
        EXPECT_EQ(result, c.result) << c.name;
        const std::string chosen = std::string(c.chosen) == "driver" ? roots.driver() + "KezUSBLinux.so"
                                   : std::string(c.chosen) == "lib"  ? roots.lib() + "KezUSBLinux.so"
                                                                     : c.chosen;
        EXPECT_NE(roots.mainLog().find("CKezUSBLinuxDll::path() end " + chosen + "\r\n"), std::string::npos)
            << c.name << "\n" << roots.mainLog();
        EXPECT_NE(roots.mainLog().find("current path was not given."), std::string::npos);
    }
}

TEST(Device, LoaderFindsTheLibraryByItsBareName) {
    CoreRoots roots;
    VsEnableLog(1);
    roots.scenario("");
    void* loaded = ::dlopen(standInLibrary("full").c_str(), RTLD_NOW);  // answers to its name from now on
    ASSERT_NE(loaded, nullptr);
    {
        CDevice device;
        EXPECT_EQ(openDevice(device), 0);
    }
    EXPECT_NE(roots.mainLog().find("CKezUSBLinuxDll::path() end KezUSBLinux.so\r\n"), std::string::npos);
    ::dlclose(loaded);
}

TEST(Device, LocationLimits) {
    CoreRoots roots;
    VsEnableLog(1);
    SetLocation(standInFolder("full").c_str());
    SetLocation(std::string(256, 'x').c_str());
    SetLocation(nullptr);
    EXPECT_EQ(GetCurrentLocation(), standInFolder("full")) << "refused folders keep the one before";
    EXPECT_NE(roots.mainLog().find("SetLocation() error"), std::string::npos);

    // 255 characters of folder fit; with a long transport name the path
    // passes 271 characters and the load fails.
    const std::string folder = "/" + std::string(254, 'f');
    SetLocation(folder.c_str());
    EXPECT_EQ(GetCurrentLocation(), folder);
    CDevice device("KezUSBLinux-with-a-longer-name.so");
    EXPECT_EQ(openDevice(device), 2);
    EXPECT_NE(roots.mainLog().find("path too long"), std::string::npos);
}

// Commands carry the CDB length of their operation code, whatever the
// caller passed; a device without transport answers 1.
TEST(Device, CommandsOverTheStandIn) {
    CoreRoots roots;
    roots.scenario("");
    {
        CDevice idle;
        Cdb tur = testUnitReady();
        unsigned char sense[14];
        EXPECT_EQ(idle.ExecNone(tur.b, 6), 1);
        EXPECT_EQ(idle.GetSenseData(sense, 14), 1);
        CDeviceEx none(nullptr);
        EXPECT_EQ(none.ExecNone(tur.b, 6), 1);
    }
    SetLocation(standInFolder("full").c_str());
    CDevice device;
    ASSERT_EQ(openDevice(device), 0);
    unsigned char data[64];
    Cdb inq = inquiry(), rd = readOf(0x8C, 64, 1), op = {{0x31, 4}};
    EXPECT_EQ(device.ExecRead(inq.b, data, 64), 0);
    EXPECT_EQ(data[0], 6);
    EXPECT_EQ(device.ExecRead(rd.b, data, 64), 0);
    EXPECT_EQ(device.ExecNone(op.b, 6), 0);
    device.uninit();
    EXPECT_TRUE(noChildLeft());
    const std::vector<std::string> entries = recordEntries(TempRoots::readFile(roots.record()));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(cdbLengthOf(entries[0]), 6);
    EXPECT_EQ(cdbLengthOf(entries[1]), 10);
    EXPECT_EQ(cdbLengthOf(entries[2]), 10) << "OBJECT POSITION goes with 10 bytes";
}

TEST(Device, CustomRequests) {
    CoreRoots roots;
    roots.scenario("");
    unsigned char descriptor[32] = {};
    CDevice::DescriptorRequest d{1, 0, descriptor, sizeof descriptor};
    char control[4] = {1, 2, 3, 4};
    CDevice::ControlRequest c{0x40, 1, 0, 0, control, 4, 1000};

    SetLocation(standInFolder("full").c_str());
    CDevice full;
    ASSERT_EQ(openDevice(full), 0);
    EXPECT_EQ(full.SendCustom(&d, 0, 0, nullptr, 0), 18);
    EXPECT_EQ(descriptor[1], 1) << "a device descriptor";
    EXPECT_EQ(full.SendCustom(&c, 0, -1, nullptr, 0), 0);

    SetLocation(standInFolder("nooptional").c_str());
    CDevice bare;
    ASSERT_EQ(openDevice(bare), 0);
    EXPECT_EQ(bare.SendCustom(&d, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(bare.SendCustom(&c, 0, -1, nullptr, 0), -1);

    // The library cannot be opened a second time: -1, not 0.
    SetLocation((standInFolder("full") + "/missing").c_str());
    EXPECT_EQ(full.SendCustom(&d, 0, 0, nullptr, 0), -1);
}

// A failed command's sense is fetched at once and kept for its thread:
// its next REQUEST SENSE gets it without a command, another command drops
// it; the fetch is in the command log.
TEST(Device, KeptSenseOfOneThread) {
    CoreRoots roots;
    VsEnableLog(1);
    roots.scenario("power_on_reset 00 2\n");
    SetLocation(standInFolder("full").c_str());
    CDevice device;
    ASSERT_EQ(openDevice(device), 0);
    Cdb tur = testUnitReady(), rs = requestSense(), inq = inquiry();
    unsigned char sense[14], data[64];

    EXPECT_EQ(device.ExecNone(tur.b, 6), 5);
    EXPECT_TRUE(device.kept_senses().holds(CKeptSenses::thread_token()));
    EXPECT_EQ(device.ExecRead(rs.b, sense, 14), 0);
    EXPECT_EQ(senseOf(sense), (Sense{6, 0x29, 0, false, 0}));

    EXPECT_EQ(device.ExecNone(tur.b, 6), 5);
    EXPECT_EQ(device.ExecRead(inq.b, data, 64), 0);  // drops the kept sense
    EXPECT_EQ(device.ExecRead(rs.b, sense, 14), 0);
    EXPECT_EQ(senseOf(sense), (Sense{})) << "the scanner's own, empty sense";

    EXPECT_EQ(device.ExecNone(tur.b, 6), 0);
    device.uninit();
    const std::vector<std::string> entries = recordEntries(TempRoots::readFile(roots.record()));
    // TUR, its REQUEST SENSE; TUR, its REQUEST SENSE, INQUIRY, REQUEST SENSE; TUR.
    ASSERT_EQ(entries.size(), 7u);
    for (int i : {1, 3, 5}) EXPECT_EQ(entries[i].substr(0, 6), "0 r 03") << entries[i];
    EXPECT_NE(roots.commandLog().find("[RequestSense]0x03 0x00 0x00 0x00 0x0e 0x00 "), std::string::npos);
}

TEST(Device, KeptSenseReachesGetSenseDataAndIsDroppedByToken) {
    KezSim::Engine engine(scenarioOf("fail 00 1 9 3 80 00\n"));
    KezSim::StiAdapter sti(engine);
    CDeviceEx device(&sti);
    Cdb tur = testUnitReady();
    unsigned char sense[14];
    EXPECT_EQ(device.ExecNone(tur.b, 6), 5);
    EXPECT_EQ(device.GetSenseData(sense, 14), 0);
    EXPECT_EQ(senseOf(sense), (Sense{3, 0x80, 0, false, 0}));

    EXPECT_EQ(device.ExecNone(tur.b, 6), 5);
    const unsigned long long mine = CKeptSenses::thread_token();
    std::thread([&] { device.drop_kept_sense(mine); }).join();
    EXPECT_FALSE(device.kept_senses().holds(mine));
    EXPECT_EQ(device.ExecNone(tur.b, 6), 5);
    device.drop_kept_senses();
    EXPECT_EQ(device.kept_senses().size(), 0u);
}

namespace {

// The scan thread reads pages and collects each page's ILI; another
// thread's commands fail with their own senses meanwhile; fresh threads
// only ever see an empty sense.
void raceKeptSenses(IKezSti& device, int rounds) {
    std::vector<unsigned char> window = windowBlock(0, 300, 400, 40, 2);  // 1000 bytes
    Cdb sw = setWindow(), sc = scan(1), rd = readOf(0, 400), rs = requestSense(), stop = {{0xD8}};
    ASSERT_EQ(device.ExecWrite(sw.b, window.data(), window.size()), 0);

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread other([&] {
        Cdb unknown = {{0x77}}, r = requestSense();
        unsigned char sense[14];
        while (!done) {
            if (device.ExecNone(unknown.b, 6) != 5) ++wrong;
            if (device.ExecRead(r.b, sense, 14) != 0 || !(senseOf(sense) == Sense{5, 0x20, 0, false, 0})) ++wrong;
            std::thread([&] {
                unsigned char fresh[14];
                Cdb f = requestSense();
                if (device.ExecRead(f.b, fresh, 14) != 0 || senseOf(fresh).ili || senseOf(fresh).key != 0) ++wrong;
            }).join();
        }
    });
    unsigned char id = 0, buffer[400], sense[14];
    for (int round = 0; round < rounds; ++round) {
        EXPECT_EQ(device.ExecWrite(sc.b, &id, 1), 0);
        EXPECT_EQ(device.ExecRead(rd.b, buffer, 400), 0);
        EXPECT_EQ(device.ExecRead(rd.b, buffer, 400), 0);
        EXPECT_EQ(device.ExecRead(rd.b, buffer, 400), 5);
        EXPECT_EQ(device.ExecRead(rs.b, sense, 14), 0);
        EXPECT_EQ(senseOf(sense), (Sense{0, 0, 0, true, 200})) << "round " << round;
        EXPECT_EQ(device.ExecNone(stop.b, 6), 0);
    }
    done = true;
    other.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace

TEST(Device, KeptSensesAcrossRacingThreadsOverTheStandIn) {
    CoreRoots roots;
    roots.scenario("sheets 100000\n");
    SetLocation(standInFolder("full").c_str());
    CDevice device;
    ASSERT_EQ(openDevice(device), 0);
    raceKeptSenses(device, 40);
    device.uninit();
    EXPECT_EQ(device.kept_senses().size(), 0u);
}

TEST(Device, KeptSensesAcrossRacingThreadsOverAHostDevice) {
    CoreRoots roots;
    KezSim::Engine engine(scenarioOf("sheets 100000\n"));
    KezSim::StiAdapter sti(engine);
    CDeviceEx device(&sti);
    raceKeptSenses(device, 40);
}

// The host's object gets the same arguments; non-zero answers become 5.
TEST(Device, HostDeviceForwards) {
    CoreRoots roots;
    VsEnableLog(1);
    KezSim::Engine engine(scenarioOf(""));
    KezSim::StiAdapter sti(engine);
    CDeviceEx device(&sti);
    EXPECT_EQ(device.init(), 0);
    EXPECT_NE(roots.mainLog().find("CDeviceEx::init() start"), std::string::npos);
    EXPECT_NE(roots.mainLog().find("CDeviceEx::init() end"), std::string::npos);
    Cdb unknown = {{0x77}};
    EXPECT_EQ(device.ExecNone(unknown.b, 6), 5);
    unsigned char descriptor[18];
    CDevice::DescriptorRequest d{1, 0, descriptor, sizeof descriptor};
    EXPECT_EQ(device.SendCustom(&d, 0, 0, nullptr, 0), 18);
}

namespace {

// A host's device whose GetSenseData answers as the test says, counting
// its calls and every command that reaches it.
class SenseHost final : public IKezSti {
public:
    long answer = 0;
    int senseCalls = 0, commands = 0;
    unsigned long askedLength = 0;

    long InitSTI(char*) override { return 0; }
    void UninitSTI() override {}
    long Lock(unsigned long) override { return 0; }
    void Unlock() override {}
    long SendCustom(void*, int, int, void*, int) override { return 0; }
    long ExecWrite(void*, void*, unsigned long) override { return ++commands, 0; }
    long ExecRead(void*, void*, unsigned long) override { return ++commands, 0; }
    long ExecNone(void*, unsigned int) override { return ++commands, 0; }
    long GetSenseData(unsigned char* buffer, unsigned long length) override {
        ++senseCalls;
        askedLength = length;
        if (answer == 0) std::fill(buffer, buffer + length, 0x70);
        return answer;
    }
    long GetInformationByte() override { return 0; }
};

}  // namespace

// The host's GetSenseData is called once and its answer passed on: its
// sense on 0, 5 with the error line on a failure. No command is sent in
// its place.
TEST(Device, HostDeviceGetSenseDataCallsTheHosts) {
    CoreRoots roots;
    VsEnableLog(1);
    for (const long answer : {0L, 1L, 5L, -1L}) {
        SenseHost host;
        host.answer = answer;
        CDeviceEx device(&host);
        unsigned char sense[14] = {};
        EXPECT_EQ(device.GetSenseData(sense, sizeof sense), answer == 0 ? 0 : 5) << answer;
        EXPECT_EQ(host.senseCalls, 1) << answer;
        EXPECT_EQ(host.askedLength, sizeof sense);
        EXPECT_EQ(host.commands, 0) << answer;
        EXPECT_EQ(sense[0], answer == 0 ? 0x70 : 0) << answer;
    }
    EXPECT_NE(roots.mainLog().find("CDeviceEx::GetSenseData error"), std::string::npos);
    EXPECT_NE(roots.mainLog().find("CDeviceEx::GetSenseData end"), std::string::npos);
}

// One sequence through the host-device adapter and through the stand-in
// program leaves the same record.
TEST(Device, AdapterAndStandInRecordTheSameTraffic) {
    const std::string script = "power_on_reset 00 1\nsheets 1\n";
    auto run = [](IKezSti& device) {
        std::vector<unsigned char> window = windowBlock(0, 300, 400, 40, 2);
        Cdb tur = testUnitReady(), inq = inquiry(true), sw = setWindow(), sc = scan(1), rd = readOf(0, 400), rs = requestSense();
        unsigned char id = 0, buffer[400], sense[14];
        device.ExecNone(tur.b, 6);
        device.ExecRead(rs.b, sense, 14);
        device.ExecNone(tur.b, 6);
        device.ExecRead(inq.b, buffer, 64);
        device.ExecWrite(sw.b, window.data(), window.size());
        device.ExecWrite(sc.b, &id, 1);
        for (int i = 0; i < 4; ++i) device.ExecRead(rd.b, buffer, 400);
        device.ExecRead(rs.b, sense, 14);
    };
    CoreRoots roots;
    KezSim::Engine engine(scenarioOf(script));
    KezSim::StiAdapter sti(engine);
    CDeviceEx host(&sti);
    run(host);

    roots.scenario(script);
    SetLocation(standInFolder("full").c_str());
    CDevice device;
    ASSERT_EQ(openDevice(device), 0);
    run(device);
    device.uninit();
    const std::vector<std::string> standIn = recordEntries(TempRoots::readFile(roots.record()));
    const std::vector<std::string> adapter = recordEntries(KezSim::Engine::recordText(engine.records()));
    EXPECT_EQ(standIn, adapter);
    EXPECT_GE(adapter.size(), 10u);
}

// A device destroyed without uninit releases its transport, which reaps
// the program.
TEST(Device, DestructorReleasesTheTransport) {
    CoreRoots roots;
    roots.scenario("");
    SetLocation(standInFolder("full").c_str());
    {
        CDevice device;
        ASSERT_EQ(openDevice(device), 0);
        EXPECT_FALSE(noChildLeft());
    }
    EXPECT_TRUE(noChildLeft());
}
