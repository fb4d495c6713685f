// The simulated Halvo scanner itself: its scenario files, the framing of
// its transport, and the probe that reaches it through the staged bundle.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "HalvoScanner/HalvoPersonality.h"
#include "HalvoScanner/Scenario.h"
#include "HalvoScanner/SimTransport.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using KezSim::ByteString;
using KezSim::Scenario;

namespace {

std::unique_ptr<KezSim::SimTransport> simulated(const Scenario& scenario = {}) {
    auto core = std::make_unique<KezSim::SimCore>(std::make_unique<KezSim::HalvoPersonality>(scenario, 0),
                                                  scenario.faults);
    return std::make_unique<KezSim::SimTransport>(std::move(core), scenario.responsesOnStream, scenario.openStatus);
}

ByteString commandContainer(std::initializer_list<std::uint8_t> cdb) {
    ByteString c = Padded({0, 0, 0, 20, 0, 1, 0x90, 0}, 12);
    ByteString block = Padded(cdb, 12);
    c.insert(c.end(), block.begin(), block.end());
    return c;
}

// Runs a program and returns its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, {}};
    std::array<char, 256> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace

TEST(SimulatedScanner, ScenarioFilesSetEverythingAndRejectBadLines) {
    std::string error;
    const std::optional<Scenario> s = Scenario::parse(
        "# a network scanner that must be reserved\n"
        "responses call\n"
        "open-status 0x1000   # refused\n"
        "vendor OTHER\n"
        "device-type 3\n"
        "basic 300 400\n"
        "window 100 200\n"
        "ultrasonic 0\n"
        "reserve 15\n"
        "page 10\n"
        "record 8 00\n"
        "record 2 0a ff\n"
        "scanners 0\n"
        "descriptor-size 2000\n"
        "fault 0x28 2 check2 3 0x81 1\n"
        "fault 0 1 short-response1\n"
        "fault 0x3B 4 short-data 0\n",
        &error);
    ASSERT_TRUE(s) << error;
    EXPECT_FALSE(s->responsesOnStream);
    EXPECT_EQ(s->openStatus, 0x1000u);
    EXPECT_EQ(s->vendor, "OTHER   ");
    EXPECT_EQ(s->deviceType, 3);
    EXPECT_EQ(s->basicX, 300);
    EXPECT_EQ(s->windowLength, 200u);
    EXPECT_FALSE(s->ultrasonic);
    EXPECT_EQ(s->reserve, 15);
    EXPECT_EQ(s->page, KezSim::CountingPattern(10));
    EXPECT_EQ(s->records.at(8), ByteString{0});
    EXPECT_EQ(s->records.at(2), (ByteString{0x0A, 0xFF}));
    EXPECT_EQ(s->scanners, 0);
    EXPECT_EQ(s->descriptorSize, 2000u);
    ASSERT_EQ(s->faults.size(), 3u);
    EXPECT_EQ(s->faults[0].opcode, 0x28);
    EXPECT_EQ(s->faults[0].occurrence, 2);
    EXPECT_EQ(s->faults[0].sense, 0x38101u);
    EXPECT_EQ(s->faults[1].kind, KezSim::FaultKind::ShortResponse1);
    EXPECT_EQ(s->faults[2].value, 0u);

    const char* bad[] = {
        "responses sometimes", "vendor NINECHARS", "reserve 16", "device-type 32", "page -1",
        "record 9 00",        "record 1 zz",      "record 1 100", "fault 0x28 0 check1 3 0 0",
        "fault 0x100 1 invalid-sense", "fault 0 1 check1 16 0 0", "fault 0 1 melt", "basic 600",
        "ultrasonic 2 3", "colour blue",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        error.clear();
        EXPECT_FALSE(Scenario::parse(std::string("scanners 1\n") + line + "\n", &error));
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

TEST(SimulatedScanner, FramingRefusesMalformedContainersAndKeepsTheStreamInOrder) {
    auto transport = simulated();
    ByteString tur = commandContainer({0x00});
    EXPECT_EQ(transport->Write(tur.data(), 24, 90000, 0), KezSim::SimTransport::kNotOpen);
    ASSERT_EQ(transport->Open(), 0u);

    const std::pair<int, std::uint8_t> spoilt[] = {{3, 21}, {5, 2}, {6, 0xB0}};
    for (auto [at, value] : spoilt) {
        ByteString bad = tur;
        bad[at] = value;
        EXPECT_EQ(transport->Write(bad.data(), 24, 90000, 0), KezSim::SimTransport::kBadContainer);
    }
    EXPECT_EQ(transport->Write(tur.data(), 23, 90000, 0), KezSim::SimTransport::kBadContainer);
    EXPECT_TRUE(transport->core().commands().empty());

    // SCAN waits for its data container: a wrong length is refused.
    ByteString scan = commandContainer({0x1B, 0, 0, 0, 1});
    ASSERT_EQ(transport->Write(scan.data(), 24, 90000, 0), 0u);
    ByteString data = Padded({0, 0, 0, 10, 0, 2, 0xB0, 0, 0, 0, 0, 0, 1, 1}, 14);
    EXPECT_EQ(transport->Write(data.data(), 14, 90000, 0), KezSim::SimTransport::kBadContainer);

    // Two commands without reading anything: their responses wait in order.
    ASSERT_EQ(transport->Clear(), 0u);
    ByteString inquiry = commandContainer({0x12, 0, 0, 0, 0x40});
    ASSERT_EQ(transport->Write(tur.data(), 24, 90000, 0), 0u);
    ASSERT_EQ(transport->Write(inquiry.data(), 24, 90000, 0), 0u);
    const std::uint32_t expected[] = {8, 8, 8, 64, 8};
    for (std::uint32_t size : expected) {
        std::uint8_t buffer[64];
        std::uint32_t length = sizeof buffer;
        ASSERT_EQ(transport->Read(buffer, &length, 90000, 0), 0u);
        EXPECT_EQ(length, size);
    }
    std::uint8_t buffer[8];
    std::uint32_t length = sizeof buffer;
    EXPECT_EQ(transport->Read(buffer, &length, 90000, 0), KezSim::SimTransport::kNothingWaiting);
    EXPECT_EQ(length, 0u);
}

TEST(SimulatedScanner, OpenFailsAsTheScenarioSays) {
    Scenario scenario;
    scenario.openStatus = 0x2A;
    SimConnection connection(scenario);
    EXPECT_EQ(connection.scanner().OpenSession(), 0x2Au);
    EXPECT_EQ(connection.scanner().GetState(), CDocScanner::kClosed);
    EXPECT_EQ(connection.scanner().ExecTestUnitReady(), KezSim::SimTransport::kNotOpen);
}

TEST(SimulatedScanner, ProbeReachesTheStagedUsbBundle) {
    SourceBundle& source = SourceBundle::get();
    source.linkStaged();
    const std::string probe = std::string(HALVO_PROBE) + " --source " + source.path();

    auto [status, output] = run("env -u KEZ_HALVO_SCENARIO " + probe);
    ASSERT_EQ(status, 0) << output;
    for (const char* line : {"vendor:       \"ORVAT   \"", "device type:  6", "basic dpi:    600 x 600",
                             "window dots:  5104 x 8400", "window 1/1200 inch: 10208 x 16800",
                             "ultrasonic double-feed detection: yes", "reserve required: 0"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }

    const std::string scenario = source.path() + "/../scenario.txt";
    std::ofstream(scenario) << "responses call\nultrasonic 0\nreserve 5\n";
    std::tie(status, output) = run("KEZ_HALVO_SCENARIO=" + scenario + " " + probe + " --network 192.0.2.1:52000");
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("QZNetworkScanner.bundle (simulated scanner)"), std::string::npos) << output;
    EXPECT_NE(output.find("reserve required: 5"), std::string::npos) << output;

    std::ofstream(scenario) << "scanners 0\n";
    std::tie(status, output) = run("KEZ_HALVO_SCENARIO=" + scenario + " " + probe);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("finds no scanner"), std::string::npos) << output;
    std::ofstream(scenario) << "fault 0x12 1 check1 4 0 0\n";
    std::tie(status, output) = run("KEZ_HALVO_SCENARIO=" + scenario + " " + probe);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("INQUIRY failed: 0x70000"), std::string::npos) << output;

    // A refused value names the form expected.
    const struct {
        const char* args;
        const char* says;
    } refused[] = {{" --usb 12345:1", "--usb takes VENDOR:PRODUCT, two hexadecimal ids from 0 to FFFF"},
                   {" --usb 1:x", "--usb takes VENDOR:PRODUCT"},
                   {" --network nowhere", "--network takes ADDRESS:PORT, an address of at most 39 characters"},
                   {" --network host:70000", "a port from 0 to 65535"},
                   {" --bogus x", "usage: halvo-probe"},
                   {" --source", "usage: halvo-probe"}};
    for (const auto& r : refused) {
        std::tie(status, output) = run(probe + r.args);
        EXPECT_EQ(status, 2) << r.args;
        EXPECT_NE(output.find(r.says), std::string::npos) << r.args << "\n" << output;
    }
    std::tie(status, output) = run(std::string(HALVO_PROBE) + " --source " + source.path() + "/Contents");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("is not a bundle"), std::string::npos) << output;
    std::tie(status, output) = run(std::string(HALVO_PROBE) + " --help");
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("usage: halvo-probe"), std::string::npos);
    EXPECT_NE(output.find("are simulated"), std::string::npos) << output;
}
