// The simulated Halvo scanner itself: its scenario files, the framing of
// its transport over the one engine, its command faults and drawn side,
// and the probe that reaches it through the staged bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "HalvoScanner/SimTransport.h"
#include "Kez/Img.h"
#include "Kez/ImgJpg.h"
#include "MorviZeddik/CollectArrayForJpeg.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/ModelProfiles.h"
#include "SimScanner/Halvo.h"
#include "SimScanner/Scenario.h"
#include "SimScanner/Sides.h"
#include "SimScanner/StiAdapter.h"
#include "ScanSim/TwoSidedJpeg.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using KezSim::ByteString;
using KezSim::Scenario;

namespace {

// Builds the transport directly over an engine and a Halvo personality made from the same
// scenario, with no bundle and no COrvaQZ in between, so a test can write raw containers,
// malformed ones included. The transport comes back closed: a Write before Open gives kNotOpen.
std::unique_ptr<KezSim::SimTransport> simulated(const Scenario& scenario = {}) {
    return std::make_unique<KezSim::SimTransport>(
        std::make_unique<KezSim::Engine>(scenario, std::make_unique<KezSim::HalvoPersonality>(scenario, 0)));
}

// Puts a 12-byte header in front of a 12-byte command block, 24 bytes in all. The first four bytes
// are a big-endian length that leaves itself out, hence 20 = 24 - 4. Shorter commands fill the
// front of the block and the rest stays zero, so callers always write 24 bytes.
ByteString commandContainer(std::initializer_list<std::uint8_t> cdb) {
    ByteString c = Padded({0, 0, 0, 20, 0, 1, 0x90, 0}, 12);
    ByteString block = Padded(cdb, 12);
    c.insert(c.end(), block.begin(), block.end());
    return c;
}

// One page's image data, READ to its end; `end` takes the end's sense.
ByteString readPage(COrvaQZ& scanner, std::uint32_t* end) {
    // The page ends when a READ returns something other than 0. That is the normal way out as well
    // as the failing one, so the caller has to look at the decoded sense in `end`: 0 is a clean
    // end of page, while kDoubleFeed or kPaperJam says what went wrong.
    ByteString bytes;
    std::uint32_t result = 0;
    while (result == 0) {
        unsigned char chunk[4096];
        // Set again on each pass, because ExecRead takes the room offered in it and leaves the
        // count delivered. Kept outside the loop, one short chunk would shrink every READ after
        // it.
        unsigned length = sizeof chunk;
        result = scanner.ExecRead(&length, chunk, COrvaQZ::kImageData);
        // Appended before the loop looks at `result`, since the READ that ends the page can still
        // carry its last bytes. A jam that delivers nothing adds nothing, and the page comes back
        // empty.
        bytes.insert(bytes.end(), chunk, chunk + length);
    }
    *end = scanner.SenseRecovery(result);
    return bytes;
}

// Windows 0 and 1 of one inch by two, colour at 150 dpi, a continuous scan,
// and SCAN of both: the feeder's sheets come two-sided.
void startTwoSidedScan(COrvaQZ& scanner) {
    // Width and length are in 1/1200 inch, whatever the resolution. At 150 dpi, 1200 by 2400 gives
    // 1200 * 150 / 1200 = 150 pixels by 300 lines, the size the tests expect of each side.
    SScanWindow w{};
    w.wXResolution = w.wYResolution = 150;
    w.dwWidth = 1200;  // one inch by two
    w.dwLength = 2400;
    w.bImageComposition = 5;
    w.bBitsPerPixel = 8;
    // One window per side, alike but for the id. Both have to be set before SCAN names them.
    for (std::uint8_t id : {0, 1}) {
        w.bWindowID = id;
        // A failed ASSERT leaves only this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE to stop there too.
        ASSERT_EQ(scanner.ExecSetWindow(&w), 0u);
    }
    // With the continuous bit one SCAN goes on feeding sheet after sheet, and the next page is had
    // just by reading on. Without it a SCAN feeds a single sheet.
    SScanParameter continuous{2, {1}};
    ASSERT_EQ(scanner.ExecSetScanParameter(&continuous, 0), 0u);
    const unsigned char ids[2] = {0, 1};
    ASSERT_EQ(scanner.ExecScan(2, ids), 0u);
}

// Runs a program and returns its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
    // The command goes through the shell, so environment assignments and `env -u` in front of the
    // program work. Standard error is folded into the output, which lets the tests look for error
    // messages in the same string.
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, {}};
    std::array<char, 256> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
    // pclose gives a wait status, not an exit code, so it has to be unpacked. Anything but a
    // normal exit becomes -1, which matches none of the codes 0, 1 and 2 the tests expect.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace

TEST(SimulatedScanner, ScenarioFilesSetEverythingAndRejectBadLines) {
    std::string error;
    std::optional<Scenario> s = Scenario{};
    // One line of nearly every kind, with a whole-line comment and a trailing one among them. The
    // values differ from one another so that a line stored in the wrong field shows up below.
    ASSERT_TRUE(Scenario::parse(
        "# a network scanner that must be reserved\n"
        "responses call\n"
        "open-status 0x1000   # refused\n"
        "vendor OTHER\n"
        "device-type 3\n"
        "basic 300 400\n"
        "window 100 200\n"
        "ultrasonic 0\n"
        "reserve 15\n"
        "page feeder\n"
        "record 8 00\n"
        "record 2 0a ff\n"
        "scanners 0\n"
        "descriptor-size 2000\n"
        "fault 0x28 2 check2 3 0x81 1\n"
        "fault 0 1 short-response1\n"
        "fault 0x3B 4 short-data 0\n",
        *s, error)) << error;
    EXPECT_FALSE(s->responsesOnStream);
    EXPECT_EQ(s->openStatus, 0x1000u);
    // The vendor is padded with blanks to eight characters, the width of the field in INQUIRY
    // data. That is also why the nine letters of NINECHARS are refused further down.
    EXPECT_EQ(s->vendor, "OTHER   ");
    EXPECT_EQ(s->deviceType, 3);
    EXPECT_EQ(s->basicX, 300);
    EXPECT_EQ(s->windowLength, 200u);
    EXPECT_FALSE(s->ultrasonic);
    EXPECT_EQ(s->reserve, 15);
    // `page feeder` is a mode, not image data: the pages are drawn sheet by sheet, so the
    // scenario's own page stays empty.
    EXPECT_TRUE(s->page.empty());
    EXPECT_EQ(s->records.at(8), ByteString{0});
    EXPECT_EQ(s->records.at(2), (ByteString{0x0A, 0xFF}));
    EXPECT_EQ(s->scanners, 0);
    EXPECT_EQ(s->descriptorSize, 2000u);
    ASSERT_EQ(s->faults.size(), 3u);
    EXPECT_EQ(s->faults[0].opcode, 0x28);
    EXPECT_EQ(s->faults[0].occurrence, 2);
    // The sense is packed as key, code and qualifier, one byte each: 3, 0x81 and 1 give 0x038101.
    EXPECT_EQ(s->faults[0].sense, 0x38101u);
    EXPECT_EQ(s->faults[1].kind, KezSim::FaultKind::ShortResponse1);
    EXPECT_EQ(s->faults[2].value, 0u);

    // Each line breaks one rule: an unknown word or keyword, a value just past its range (reserve
    // 16 where 15 passes above, opcode 0x100, sense key 16), a count of arguments that does not
    // fit, an occurrence of 0, or a byte that is not two hexadecimal digits.
    const char* bad[] = {
        "responses sometimes", "vendor NINECHARS", "reserve 16", "device-type 32", "page -1", "page 10", "page side",
        "record 9 00",        "record 1 zz",      "record 1 100", "fault 0x28 0 check1 3 0 0",
        "fault 0x100 1 invalid-sense", "fault 0 1 check1 16 0 0", "fault 0 1 melt", "basic 600",
        "ultrasonic 2 3", "colour blue",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        error.clear();
        Scenario ignored;
        // A good line goes first, so the bad one is the second and the error has to carry the
        // right line number, not merely some number.
        EXPECT_FALSE(Scenario::parse(std::string("scanners 1\n") + line + "\n", ignored, error));
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

TEST(SimulatedScanner, FramingRefusesMalformedContainersAndKeepsTheStreamInOrder) {
    auto transport = simulated();
    ByteString tur = commandContainer({0x00});
    EXPECT_EQ(transport->Write(tur.data(), 24, 90000, 0), KezSim::SimTransport::kNotOpen);
    ASSERT_EQ(transport->Open(), 0u);

    // Each pair spoils one header byte: the length (21 where 20 follows), the container type (2,
    // which the data container below carries, for 1), and the code (0xB0, also the data
    // container's, for 0x90).
    const std::pair<int, std::uint8_t> spoilt[] = {{3, 21}, {5, 2}, {6, 0xB0}};
    for (auto [at, value] : spoilt) {
        ByteString bad = tur;
        bad[at] = value;
        EXPECT_EQ(transport->Write(bad.data(), 24, 90000, 0), KezSim::SimTransport::kBadContainer);
    }
    // The header is intact here and announces 24 bytes, but only 23 are handed over.
    EXPECT_EQ(transport->Write(tur.data(), 23, 90000, 0), KezSim::SimTransport::kBadContainer);
    // Refused containers must not reach the engine. A command executed from one would leave
    // responses waiting that nobody reads, and later reads would be out of step.
    EXPECT_TRUE(transport->engine().commands().empty());

    // SCAN waits for its data container: a wrong length is refused.
    ByteString scan = commandContainer({0x1B, 0, 0, 0, 1});
    // Byte 4 of the SCAN block announces one byte of window ids, so the command is accepted and
    // the transport waits for a data container with exactly that much.
    ASSERT_EQ(transport->Write(scan.data(), 24, 90000, 0), 0u);
    // The container agrees with itself: 14 bytes with a length of 10 = 14 - 4. It carries 14 - 12
    // = 2 id bytes, though, where the command announced one, and that mismatch is what gets it
    // refused.
    ByteString data = Padded({0, 0, 0, 10, 0, 2, 0xB0, 0, 0, 0, 0, 0, 1, 1}, 14);
    EXPECT_EQ(transport->Write(data.data(), 14, 90000, 0), KezSim::SimTransport::kBadContainer);

    // Two commands without reading anything: their responses wait in order.
    ASSERT_EQ(transport->Clear(), 0u);
    // Byte 4 asks for 0x40 = 64 bytes of INQUIRY data, the one 64-byte piece among the reads
    // below.
    ByteString inquiry = commandContainer({0x12, 0, 0, 0, 0x40});
    ASSERT_EQ(transport->Write(tur.data(), 24, 90000, 0), 0u);
    ASSERT_EQ(transport->Write(inquiry.data(), 24, 90000, 0), 0u);
    // The two commands leave five pieces, handed out one per Read in the order they arose. TEST
    // UNIT READY has no data, so the 64-byte piece belongs to the INQUIRY and comes after the
    // first command's responses.
    const std::uint32_t expected[] = {8, 8, 8, 64, 8};
    for (std::uint32_t size : expected) {
        std::uint8_t buffer[64];
        // Offers the full 64 bytes every time. Read hands over one piece and puts its size here,
        // and does not fill the rest of the buffer from the next piece.
        std::uint32_t length = sizeof buffer;
        ASSERT_EQ(transport->Read(buffer, &length, 90000, 0), 0u);
        EXPECT_EQ(length, size);
    }
    std::uint8_t buffer[8];
    std::uint32_t length = sizeof buffer;
    // Once the queue is drained a Read returns at once with its own status and a length of 0, so a
    // reader that asks once too often can tell that from an empty piece.
    EXPECT_EQ(transport->Read(buffer, &length, 90000, 0), KezSim::SimTransport::kNothingWaiting);
    EXPECT_EQ(length, 0u);
}

TEST(SimulatedScanner, OpenFailsAsTheScenarioSays) {
    Scenario scenario;
    scenario.openStatus = 0x2A;
    SimConnection connection(scenario);
    // The transport's open status comes through OpenSession unchanged. The session stays closed,
    // so the next command ends with the transport's kNotOpen and not with a check condition.
    EXPECT_EQ(connection.scanner().OpenSession(), 0x2Au);
    EXPECT_EQ(connection.scanner().GetState(), CDocScanner::kClosed);
    EXPECT_EQ(connection.scanner().ExecTestUnitReady(), KezSim::SimTransport::kNotOpen);
}

TEST(SimulatedScanner, BlocksAnswerTheEngineAndKeepWhatIsSent) {
    Scenario scenario;
    scenario.counters = {{0, 1200}, {1, 200}, {2, 1000}};
    scenario.panelKey = 5;
    scenario.sheets = 0;
    SimConnection connection(scenario);
    COrvaQZ& scanner = connection.scanner();
    // Cuts the buffer to the length the scanner delivered, so the size checks below test the
    // answer and not the request.
    auto readBlock = [&](unsigned kind, unsigned size) {
        ByteString bytes(size);
        unsigned length = size;
        EXPECT_EQ(scanner.ExecRead(&length, bytes.data(), kind), 0u) << kind;
        bytes.resize(length);
        return bytes;
    };
    // The blocks hold their numbers high byte first, whatever the host's own order.
    auto word = [](const ByteString& b, std::size_t at) {
        return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
    };

    ByteString service = readBlock(COrvaQZ::kServiceBlock, 128);
    ASSERT_EQ(service.size(), 128u);
    EXPECT_EQ(word(service, 0), 8500u);
    EXPECT_EQ(word(service, 4), 1200u);
    EXPECT_EQ(word(service, 68), 200u);
    EXPECT_EQ(word(service, 76), 1000u);
    EXPECT_EQ(std::string(service.begin() + 108, service.begin() + 124), "HALVOSIM00000000");
    service[7] = 0x10;  // total 0x4B0 -> 0x410
    // The word at 68 holds 200 = 0xC8, which fits in its lowest byte, so clearing byte 71 alone
    // sets the whole counter to 0.
    service[71] = 0;
    ASSERT_EQ(scanner.ExecSend(128, service.data(), COrvaQZ::kServiceBlock), 0u);
    EXPECT_EQ(connection.engine().counters().value(0), 0x410u);
    EXPECT_EQ(connection.engine().counters().value(1), 0u);
    // Read again after the SEND: the block is made from the engine's counters, so the changed
    // total has to show in it as well as in the engine.
    EXPECT_EQ(word(readBlock(COrvaQZ::kServiceBlock, 128), 4), 0x410u);

    ByteString settings = readBlock(COrvaQZ::kSettingsBlock, 128);
    EXPECT_EQ(word(settings, 16), 355600u);
    EXPECT_EQ(settings[44] << 8 | settings[45], 32768);
    // Clears the lowest byte of the word at 16: 355600 is 0x56D10 and becomes 0x56D00 = 355584.
    // The block read back must equal the one sent, byte for byte.
    settings[19] = 0;
    ASSERT_EQ(scanner.ExecSend(128, settings.data(), COrvaQZ::kSettingsBlock), 0u);
    EXPECT_EQ(readBlock(COrvaQZ::kSettingsBlock, 128), settings);

    // The key is reported once; the lamp stays as SEND left it.
    EXPECT_EQ(readBlock(COrvaQZ::kOperationPanel, 8), Padded({0x80, 0, 0, 5}, 8));
    const ByteString lampOn = Padded({0, 0, 0x10}, 8);
    ASSERT_EQ(scanner.ExecSend(8, lampOn.data(), COrvaQZ::kOperationPanel), 0u);
    EXPECT_TRUE(connection.halvo().lamp());
    // Comparing the whole block also shows that the key is gone: bytes 0 and 3, which were 0x80
    // and 5 in the first read, are 0 now, and only the lamp bit in byte 2 is left.
    EXPECT_EQ(readBlock(COrvaQZ::kOperationPanel, 8), lampOn);

    EXPECT_EQ(readBlock(COrvaQZ::kDocumentReady, 1), ByteString{0}) << "an empty feeder";
    // A second connection with the default scenario, since the first was given no sheets and has
    // no other way to show a loaded feeder.
    SimConnection loaded;
    unsigned length = 1;
    std::uint8_t ready = 0;
    ASSERT_EQ(loaded.scanner().ExecRead(&length, &ready, COrvaQZ::kDocumentReady), 0u);
    EXPECT_EQ(ready, 0x08) << "a sheet in the feeder";
}

TEST(SimulatedScanner, FeederSheetsAsJpegPages) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(Scenario::parse("model halvo\nprinted 0\nreal_sheets 0\npage feeder\nsheets 4\ndouble_feed 2\njam 4\ncounter 0 10\n", scenario,
                                error))
        << error;
    SimConnection connection(scenario);
    COrvaQZ& scanner = connection.scanner();
    const unsigned char ids[2] = {0, 1};
    // Sets the continuous bit, so the two pages up to the double feed come from one SCAN. The
    // double feed ends that run, and the sheets behind it need a SCAN of their own.
    ASSERT_NO_FATAL_FAILURE(startTwoSidedScan(scanner));

    std::uint32_t end = 0;
    const ByteString first = readPage(scanner, &end);
    EXPECT_EQ(end, 0u) << "a clean end of page";
    Kez::Morvi::CImg decoded;
    ASSERT_TRUE(Kez::Morvi::CImgJpg::Decompress(first.data(), first.size(), decoded));
    EXPECT_EQ(decoded.info().lWidth, 150) << "the frame states one side";
    EXPECT_EQ(decoded.info().lHeight, 300);
    EXPECT_EQ(decoded.info().lSpp, 3);
    // Exactly the two-sided stream of the drawn sides.
    const KezSim::SideLayout side{150, 150, 150, 300, 3, 8};
    const ByteString drawn = KezSim::drawSide(side, false, false);
    // 150 pixels of three samples by 300 lines, 135000 bytes: rows are packed without padding,
    // which the stream writer relies on when it is given the raw sides.
    ASSERT_EQ(drawn.size(), std::size_t{150 * 3 * 300});
    KezSim::TwoSidedJpegSpec spec;
    spec.width = side.width;
    spec.lines = side.lines;
    spec.xdpi = spec.ydpi = 150;
    // The drawing is passed twice because with `printed 0` and `real_sheets 0` front and back are
    // expected to look the same. Equality of the whole stream means any change to the drawing or
    // to the encoder's settings must be made on both paths.
    EXPECT_EQ(first, KezSim::makeTwoSidedJpeg(spec, drawn, drawn).sheet);
    std::uint8_t eject = 0;
    unsigned length = 1;
    ASSERT_EQ(scanner.ExecRead(&length, &eject, COrvaQZ::kEjectStatus), 0u);
    EXPECT_EQ(eject, 1);
    unsigned char info[16] = {};
    length = sizeof info;
    ASSERT_EQ(scanner.ExecRead(&length, info, COrvaQZ::kPageInfo1), 0u);
    // The length in the page information is in 1/1200 inch like the window's, so it reads 2400 for
    // a page of 300 lines.
    EXPECT_EQ(info[14] << 8 | info[15], 2400);

    EXPECT_EQ(readPage(scanner, &end), first) << "a double-fed sheet's page comes whole";
    EXPECT_EQ(end, COrvaQZ::kDoubleFeed);
    // The counter starts at 10 from the scenario, and the two sheets fed so far make 12. A double
    // feed counts as one sheet.
    EXPECT_EQ(connection.engine().counters().value(0), 12u);

    // A new SCAN takes the rest: a good sheet, then a jam.
    ASSERT_EQ(scanner.ExecScan(2, ids), 0u);
    readPage(scanner, &end);
    EXPECT_EQ(end, 0u);
    EXPECT_TRUE(readPage(scanner, &end).empty());
    // Sheet 4 jams before any image data is sent, so its page is empty and only the sense tells
    // why.
    EXPECT_EQ(end, COrvaQZ::kPaperJam);
    // The jammed sheet counts as well: 10 + 4 = 14.
    EXPECT_EQ(connection.engine().counters().value(0), 14u);
    // Preset to 1 so that the 0 expected below has to come from GetStatus.
    std::uint32_t ready = 1;
    EXPECT_EQ(scanner.GetStatus("DocumentReadyStatus", &ready), 0u);
    EXPECT_EQ(ready, 0u) << "the feeder is empty";
    EXPECT_EQ(scanner.SenseRecovery(scanner.ExecObjectPosition(1)), COrvaQZ::kNoPaper);

    // One sheet a SCAN without the continuous bit; then no paper.
    ASSERT_TRUE(Scenario::parse("model halvo\npage feeder\nsheets 2\n", scenario, error)) << error;
    SimConnection single(scenario);
    // Neither a window nor the scan parameter is set on this connection, so the scanner's defaults
    // apply, the single-sheet mode among them.
    ASSERT_EQ(single.scanner().ExecScan(1, ids), 0u);
    std::uint32_t result = 0;
    while (result == 0) {
        unsigned char chunk[65536];
        unsigned n = sizeof chunk;
        result = single.scanner().ExecRead(&n, chunk, COrvaQZ::kImageData);
    }
    EXPECT_EQ(single.scanner().SenseRecovery(result), 0u);
    unsigned char chunk[16];
    unsigned n = sizeof chunk;
    EXPECT_EQ(single.scanner().SenseRecovery(single.scanner().ExecRead(&n, chunk, COrvaQZ::kImageData)),
              COrvaQZ::kNoPaper);
    // One of the two sheets is still in the feeder, so the kNoPaper above meant that no further
    // sheet was fed for this SCAN, not that the feeder had run out.
    EXPECT_EQ(single.engine().feeder().left(), 1);
}

// What the scanner keeps of a session: each command's record, with the
// data the host sent (the windows here, which the command tests read back),
// and nothing of what it answered. A page read is handed over and
// forgotten: a source kept open batch after batch (one OPENDS) once held
// every page it had scanned, some 640 kB each, until it was closed.
TEST(SimulatedScanner, ASessionKeepsWhatTheHostSentAndNoPageItRead) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(Scenario::parse("model halvo\nprinted 0\nreal_sheets 0\npage feeder\nsheets 3\n", scenario, error))
        << error;
    SimConnection connection(scenario);
    COrvaQZ& scanner = connection.scanner();
    ASSERT_NO_FATAL_FAILURE(startTwoSidedScan(scanner));
    std::size_t read = 0;
    for (int sheet = 0; sheet < 3; ++sheet) {
        // Starts at 1, so a 0 afterwards can only have been written by readPage.
        std::uint32_t end = 1;
        read += readPage(scanner, &end).size();
        ASSERT_EQ(end, 0u) << sheet;
    }
    // Makes sure that real pages went through. Without it the check for nothing kept would also
    // pass on a session that had read nothing.
    ASSERT_GT(read, 3u * 4000) << "three two-sided pages";

    std::size_t answered = 0, windows = 0;
    for (const KezSim::CommandRecord& r : connection.engine().commands()) {
        // Summed over every record, so one held page is enough to make the total differ from 0.
        answered += r.dataIn.size();
        if (r.cdb[0] == 0x24) {  // SET WINDOW: its window kept whole, as sent
            ++windows;
            EXPECT_FALSE(r.dataOut.empty());
            EXPECT_EQ(r.dataOut.size(), r.length);
        }
    }
    EXPECT_EQ(windows, 2u);
    EXPECT_EQ(answered, 0u) << "answers kept with the records: a page read is held";

    // A session of many commands keeps the latest records only, numbered
    // on (the status polls of a station's every batch once all stayed);
    // a scenario's `records` line keeps fewer.
    Scenario few;
    ASSERT_TRUE(Scenario::parse("model halvo\nrecords 16\n", few, error)) << error;
    SimConnection small(few);
    // Both connections go through the same steps, one with the engine's built-in limit and one
    // with the scenario's 16. The first already has the scan's commands on record.
    const struct {
        SimConnection& connection;
        std::size_t limit;
    } sessions[] = {{connection, KezSim::Engine::kKeptRecords}, {small, 16}};
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.limit);
        KezSim::Engine& engine = session.connection.engine();
        // Taken as the number of commands executed so far, which holds while no record has been
        // dropped yet. The order numbers checked below build on it.
        const std::size_t before = engine.records().size();
        // A thousand more than the limit, so records must be dropped in either session whatever it
        // held before.
        const long many = static_cast<long>(session.limit) + 1000;
        for (long i = 0; i < many; ++i) {
            unsigned long delivered = 0;
            const unsigned char testUnitReady[6] = {};
            // Goes straight to the engine, past containers and transport: only the record keeping
            // matters here, and this leaves no responses waiting.
            engine.execute(testUnitReady, 6, KezSim::Phase::None, nullptr, 0, 0, delivered);
        }
        const std::vector<KezSim::CommandRecord> kept = engine.records();
        EXPECT_LE(kept.size(), session.limit);
        // The number kept may lie anywhere from half the limit up to it, for example 8 to 16, so
        // the engine is free to drop records in batches.
        EXPECT_GE(kept.size(), session.limit / 2);
        ASSERT_FALSE(kept.empty());
        // Numbering starts at 1 and runs on over dropped records. With none before, 1016 commands
        // leave 1016 as the last number.
        EXPECT_EQ(kept.back().order, static_cast<long>(before) + many);
        // What is kept is one unbroken run at the end: 16 records ending at 1016 have to start at
        // 1001. A gap or a record out of order breaks the equation.
        EXPECT_EQ(kept.back().order - kept.front().order + 1, static_cast<long>(kept.size()));
    }
}

// A panel key given a sheet goes down as the sheet is fed; the key given a
// double-fed sheet, which stays in the scanner, when the source lights the
// release lamp: it is not there for the source's look before the alert.
TEST(SimulatedScanner, APanelKeyGoesDownWithItsSheetOrItsDoubleFeedsLamp) {
    Scenario scenario;
    std::string error;
    // `panel_key` takes the key and then the sheet it belongs to: key 2 goes with sheet 1, key 15
    // with sheet 2, which is also the double-fed one.
    ASSERT_TRUE(Scenario::parse("model halvo\npage feeder\nsheets 2\npanel_key 2 1\ndouble_feed 2\npanel_key 15 2\n",
                                scenario, error))
        << error;
    SimConnection connection(scenario);
    COrvaQZ& scanner = connection.scanner();
    SScanWindow w{};
    w.wXResolution = w.wYResolution = 150;
    w.dwWidth = 1200;
    w.dwLength = 1200;
    w.bImageComposition = 2;
    w.bBitsPerPixel = 8;
    ASSERT_EQ(scanner.ExecSetWindow(&w), 0u);
    SScanParameter continuous{2, {1}};
    ASSERT_EQ(scanner.ExecSetScanParameter(&continuous, 0), 0u);
    const unsigned char id = 0;
    ASSERT_EQ(scanner.ExecScan(1, &id), 0u);
    // Looking has an effect: the status hands over the keys pressed and clears them, so each call
    // below is a separate look and their order matters.
    const auto keys = [&] {
        std::uint32_t value = 0;
        EXPECT_EQ(scanner.GetStatus("OperationpanelEZKeyStatus", &value), 0u);
        return value;
    };
    // Hides the helper of the same name within this test. The image data is dropped, as only the
    // decoded end of the page is of interest.
    const auto readPage = [&] {
        std::uint32_t result = 0;
        while (result == 0) {
            unsigned char chunk[65536];
            unsigned length = sizeof chunk;
            result = scanner.ExecRead(&length, chunk, COrvaQZ::kImageData);
        }
        return scanner.SenseRecovery(result);
    };
    EXPECT_EQ(keys(), 0u) << "before the first sheet";
    EXPECT_EQ(readPage(), 0u);
    // The status is a bit mask with key n at bit n - 1, so key 2 is 1 << 1 and key 15 further down
    // is 1 << 14 = 0x4000.
    EXPECT_EQ(keys(), 1u << 1) << "key 2 with the first sheet";
    EXPECT_EQ(keys(), 0u) << "taken by the look that saw it";
    EXPECT_EQ(readPage(), COrvaQZ::kDoubleFeed);
    EXPECT_EQ(keys(), 0u) << "the double-fed sheet's key waits for the lamp";
    // The lamp is the event the second key waits for. A look before this line finds no key, a look
    // after it finds key 15 once.
    ASSERT_EQ(scanner.SetDFRLamp(1), 0u);
    EXPECT_EQ(keys(), 0x4000u) << "key 15 once the lamp lights";
    EXPECT_EQ(keys(), 0u);
}

// A two-sided sheet comes as one stream whose frame states one side and
// whose restart intervals alternate between the sides; the collection stage
// splits it into the two sides. `page interleaved` is the older name.
TEST(SimulatedScanner, FeederSheetsAsInterleavedTwoSidedStreams) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(Scenario::parse("model halvo\npage interleaved\nsheets 1\nprinted 1\n", scenario, error)) << error;
    EXPECT_TRUE(scenario.page.empty());
    SimConnection connection(scenario);
    COrvaQZ& scanner = connection.scanner();
    SScanWindow w{};
    w.wXResolution = w.wYResolution = 150;
    w.dwWidth = 1200;
    w.dwLength = 2400;
    w.bImageComposition = 5;
    w.bBitsPerPixel = 8;
    for (std::uint8_t id : {0, 1}) {
        w.bWindowID = id;
        ASSERT_EQ(scanner.ExecSetWindow(&w), 0u);
    }
    const unsigned char ids[2] = {0, 1};
    // The continuous bit is not set, so this SCAN feeds one sheet, which is all the scenario has.
    ASSERT_EQ(scanner.ExecScan(2, ids), 0u);
    std::uint32_t end = 1;
    const ByteString bytes = readPage(scanner, &end);
    EXPECT_EQ(end, 0u);

    Kez::Morvi::CImg whole;
    // Decoding the stream as it stands works but knows nothing of two sides: the frame claims a
    // width of 150, so the result is no wider than one side.
    ASSERT_TRUE(Kez::Morvi::CImgJpg::Decompress(bytes.data(), bytes.size(), whole));
    EXPECT_EQ(whole.info().lWidth, 150) << "the frame states one side";
    Kez::Morvi::CImg page;
    // The image for the collection stage is declared twice as wide, 2 * 150, because the stream
    // holds both sides. The last argument makes room for the compressed bytes, which are copied in
    // unchanged.
    ASSERT_TRUE(page.createJpg(2 * 150, 8, 3, 150, 150, bytes.size()));
    std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(page.info().lpImage));
    Kez::Morvi::Brenik::CCollectArrayForJpeg stage(true);
    Kez::Morvi::Brenik::tagCOLLECTARRAYINFO rec{};
    rec.ulSize = 64;
    rec.lHeight = -1;
    // setInfo comes before IP, as it hands the stage the image's description. IP then works in
    // place: afterwards `page` is the front side, and the back has to be fetched from the stage.
    ASSERT_EQ(stage.setInfo(page, &rec), Kez::Morvi::RTN_OK);
    ASSERT_EQ(stage.IP(page), Kez::Morvi::RTN_OK);
    Kez::Morvi::CImg back;
    stage.getBackImage(back);
    for (const Kez::Morvi::CImg* side : {&page, &back}) {
        EXPECT_EQ(side->info().lWidth, 150);
        EXPECT_EQ(side->info().lHeight, 300);
        EXPECT_EQ(side->info().lSpp, 3);
    }
}

TEST(SimulatedScanner, ProbeReachesTheStagedUsbBundle) {
    SourceBundle& source = SourceBundle::get();
    // The bundle is shared by the whole process and its links can be changed by other tests, so
    // they are set anew before the probe runs.
    source.linkStaged();
    const std::string probe = std::string(HALVO_PROBE) + " --source " + source.path();

    // Takes the variable out of the environment, so a scenario exported in the developer's shell
    // cannot change the defaults checked here.
    auto [status, output] = run("env -u KEZ_HALVO_SCENARIO " + probe);
    ASSERT_EQ(status, 0) << output;
    // The two window lines state one area in different units: 10208 x 16800 in 1/1200 inch, at 600
    // dpi, is half of each, 5104 x 8400 dots.
    for (const char* line : {"vendor:       \"ORVAT   \"", "device type:  6", "basic dpi:    600 x 600",
                             "window dots:  5104 x 8400", "window 1/1200 inch: 10208 x 16800",
                             "ultrasonic double-feed detection: yes", "reserve required: 0",
                             "MaxScanLength: 355600", "MaxScanWidth: 10208", "ServiceData: 0 0 0"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }

    const std::string scenario = source.path() + "/../scenario.txt";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the probe starts and reads it.
    std::ofstream(scenario) << "responses call\nultrasonic 0\nreserve 5\ncounter 0 900\ncounter 1 100\n";
    std::tie(status, output) = run("KEZ_HALVO_SCENARIO=" + scenario + " " + probe + " --network 192.0.2.1:52000");
    ASSERT_EQ(status, 0) << output;
    // The same scenario file serves both bundles, so the bundle's name in the output is what shows
    // that `--network` picked the network one.
    EXPECT_NE(output.find("QZNetworkScanner.bundle (simulated scanner)"), std::string::npos) << output;
    EXPECT_NE(output.find("reserve required: 5"), std::string::npos) << output;
    EXPECT_NE(output.find("ServiceData: 900 800 900"), std::string::npos) << output;

    // Aims at one kind of READ by its data type, 8C, so INQUIRY and the other reads pass and the
    // probe gets as far as MaxScanLength. Sense key 4 decodes to 0x70000.
    std::ofstream(scenario) << "fail 28/8C 1 3 4 0 0\n";
    std::tie(status, output) = run("KEZ_HALVO_SCENARIO=" + scenario + " " + probe);
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("MaxScanLength failed: 0x70000"), std::string::npos) << output;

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
        // The cases stay next to the limits: 12345 has five hexadecimal digits where an id ends at
        // FFFF, x is no digit, and 70000 is above the highest port, 65535. An unknown option, or
        // one without its value, gets the usage text.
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
        // Status 2 is for a command line the probe cannot use. Status 1 is for a scanner or bundle
        // that fails, so a script can tell the two apart.
        EXPECT_EQ(status, 2) << r.args;
        EXPECT_NE(output.find(r.says), std::string::npos) << r.args << "\n" << output;
    }
    // The folder exists but is the inside of a bundle, so existence alone is not enough for
    // `--source`.
    std::tie(status, output) = run(std::string(HALVO_PROBE) + " --source " + source.path() + "/Contents");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("is not a bundle"), std::string::npos) << output;
    std::tie(status, output) = run(std::string(HALVO_PROBE) + " --help");
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("usage: halvo-probe"), std::string::npos);
    EXPECT_NE(output.find("are simulated"), std::string::npos) << output;
}

namespace {

// A Halvo scenario from its text, as the bundles settle a file.
Scenario settledScenario(const std::string& text) {
    // Parsing checks the lines, and settling then fits the result to the halvo scanner. Either
    // failure throws with its message, which ends the test with the reason instead of running it
    // on a half-read scenario.
    Scenario s;
    std::string error;
    if (!Scenario::parse(text, s, error) || !s.settle("halvo", error)) throw std::runtime_error(error);
    return s;
}

}  // namespace

// The command faults of the one fault table, written as scenario lines and
// met through the bundle as the data source's command layer meets them:
// a check condition whose sense the recovery decodes, the stream in step
// afterwards.
TEST(SimulatedScanner, CommandFaultsFromScenarioLines) {
    auto tur = [](COrvaQZ& s) { return s.ExecTestUnitReady(); };
    auto read = [](COrvaQZ& s) {
        // Reads the page information, which can be asked for without a SCAN. Its data type is the
        // 80 that the `fail 28/80` case names, while the `fault 0x28` cases match the opcode
        // alone.
        unsigned char buffer[16];
        unsigned length = sizeof buffer;
        return s.ExecRead(&length, buffer, COrvaQZ::kPageInfo1);
    };
    auto inquiry = [](COrvaQZ& s) { return s.ExecInquiry(nullptr, nullptr, nullptr, nullptr); };
    const struct {
        // In each line the number after the opcode is the occurrence that fails, and `good` is one
        // less. For `fail 28/80 2 1 3 81 01` the first READ passes, the second ends in a check
        // condition, and its sense decodes to 0x50000.
        const char* lines;
        std::function<std::uint32_t(COrvaQZ&)> run;
        int good;                // commands that pass before the one that fails
        std::uint32_t recovery;  // what the sense decodes to
    } cases[] = {
        {"fail 00 1 1 3 80 00\n", tur, 0, COrvaQZ::kPaperJam},
        {"fail 00 2 1 3 80 00\n", tur, 1, COrvaQZ::kPaperJam},
        {"fail 28/80 2 1 3 81 01\n", read, 1, 0x50000},
        {"power_on_reset 00 1\n", tur, 0, 0x10000},
        {"fault 0x28 1 check1 3 0x3A 0\n", read, 0, 0x20000},
        {"fault 0x28 2 check2 3 0x80 0\n", read, 1, COrvaQZ::kPaperJam},
        {"fault 0x12 1 check1 4 0 0\n", inquiry, 0, 0x70000},
    };
    // Every fault is met with the responses read from the stream and with the responses returned
    // by the call, since falling out of step would show differently in the two.
    for (bool onStream : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.lines) + (onStream ? " (stream)" : " (call)"));
            SimConnection connection(settledScenario(std::string(onStream ? "" : "responses call\n") + c.lines));
            COrvaQZ& scanner = connection.scanner();
            for (int i = 0; i < c.good; ++i) EXPECT_EQ(c.run(scanner), 0u);
            const std::uint32_t result = c.run(scanner);
            // The command itself reports only that there is a sense to fetch. What happened comes
            // from SenseRecovery, which has to run before the next command.
            EXPECT_EQ(result, COrvaQZ::kCheckCondition);
            EXPECT_EQ(scanner.SenseRecovery(result), c.recovery);
            // Shows two things at once: the fault fired for its one occurrence and not again, and
            // no response of the failed command is left over to be taken for this one's.
            EXPECT_EQ(scanner.ExecTestUnitReady(), 0u);
            EXPECT_TRUE(connection.last().good) << "in step after the recovery";
        }
    }
}

// One scenario's sheet, each personality in its own framing: the Brenik's
// through the host-device adapter as raw gray lines, the Halvo's through its
// bundle's containers as the JPEG page its scanner sends, the same side
// within the codec's loss for the same window.
TEST(SimulatedScanner, BothPersonalitiesDrawTheSameSide) {
    const std::string lines = "printed 1\n";
    constexpr std::uint16_t kDpi = 300;
    constexpr std::uint32_t kWidth = 2400, kLength = 1200;  // 1/1200 inch: 600 x 300 pixels
    // 2400 * 300 / 1200 = 600 pixels by 1200 * 300 / 1200 = 300 lines, one byte each: 180000
    // bytes.
    const std::size_t size = std::size_t{kWidth} * kDpi / 1200 * (kLength * kDpi / 1200);

    Scenario brenikScenario;
    std::string error;
    ASSERT_TRUE(Scenario::parse(lines, brenikScenario, error)) << error;
    KezSim::Engine brenik(brenikScenario);
    KezSim::StiAdapter sti(brenik);
    // Written out by hand, as the adapter takes raw SCSI data: an 8-byte header and a 44-byte
    // window descriptor, whose length stands in byte 7.
    ByteString window(52);
    window[7] = 44;
    // Resolutions are two bytes, high one first: 300 = 0x012C puts 0x01 in bytes 10 and 12 and
    // 0x2C in 11 and 13, for both directions.
    window[10] = window[12] = kDpi >> 8;
    window[11] = window[13] = kDpi & 0xFF;
    // Width and length are four bytes each, high byte first, at 22 and 26. The shift runs 24, 16,
    // 8, 0.
    for (int i = 0; i < 4; ++i) {
        window[22 + i] = static_cast<std::uint8_t>(kWidth >> (24 - 8 * i));
        window[26 + i] = static_cast<std::uint8_t>(kLength >> (24 - 8 * i));
    }
    window[33] = 2;
    window[34] = 8;
    unsigned char setWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, scan[6] = {0x1B, 0, 0, 0, 1, 0};
    unsigned char id = 0;
    ASSERT_EQ(sti.ExecWrite(setWindow, window.data(), window.size()), 0);
    ASSERT_EQ(sti.ExecWrite(scan, &id, 1), 0);
    // Asks for 1000 bytes more than the page has, so the READ runs past the end and the page
    // finishes within it. The total, 181000 = 0x02C308, goes into the command's three length bytes
    // as 02, C3, 08.
    ByteString fromBrenik(size + 1000);
    unsigned char read[10] = {0x28, 0, 0, 0, 0, 0, static_cast<unsigned char>(fromBrenik.size() >> 16),
                              static_cast<unsigned char>(fromBrenik.size() >> 8),
                              static_cast<unsigned char>(fromBrenik.size()), 0};
    EXPECT_EQ(sti.ExecRead(read, fromBrenik.data(), fromBrenik.size()), 5) << "the page ends in this READ";
    // The buffer was made too large on purpose, so it is cut to what the engine recorded as
    // delivered. The size check below then tests the page and not the buffer.
    fromBrenik.resize(brenik.records().back().delivered);

    SimConnection connection(settledScenario("model halvo\n" + lines));
    COrvaQZ& scanner = connection.scanner();
    SScanWindow w{};
    w.wXResolution = w.wYResolution = kDpi;
    w.dwWidth = kWidth;
    w.dwLength = kLength;
    w.bImageComposition = 2;
    w.bBitsPerPixel = 8;
    ASSERT_EQ(scanner.ExecSetWindow(&w), 0u);
    ASSERT_EQ(scanner.ExecScan(1, &id), 0u);
    ByteString fromHalvo;
    std::uint32_t result = 0;
    // The size bound stops the loop if the page never ends: the JPEG is expected to be smaller
    // than the 180000 raw bytes. `result` would then still be 0 and fail the check after the loop.
    while (result == 0 && fromHalvo.size() <= size) {
        unsigned char chunk[65536];
        unsigned length = sizeof chunk;
        result = scanner.ExecRead(&length, chunk, COrvaQZ::kImageData);
        fromHalvo.insert(fromHalvo.end(), chunk, chunk + length);
    }
    EXPECT_EQ(result, COrvaQZ::kCheckCondition) << "the page's end";

    ASSERT_EQ(fromBrenik.size(), size);
    Kez::Morvi::CImg decoded;
    ASSERT_TRUE(Kez::Morvi::CImgJpg::Decompress(fromHalvo.data(), fromHalvo.size(), decoded));
    ASSERT_EQ(decoded.info().lSpp, 1);
    // Equal sizes mean that the decoded rows have no padding, which the comparison by plain index
    // below depends on.
    ASSERT_EQ(decoded.info().tImageSize, size);
    const auto* pixels = static_cast<const std::uint8_t*>(decoded.info().lpImage);
    double difference = 0;
    for (std::size_t i = 0; i < size; ++i) difference += std::abs(int{pixels[i]} - int{fromBrenik[i]});
    // The mean difference per pixel, in levels of 0 to 255. JPEG changes single pixels around the
    // edges of print, so the average is bounded and not each pixel.
    EXPECT_LT(difference / static_cast<double>(size), 3.0);
    // A sheet on the backing, with print: neither flat nor empty.
    const auto [darkest, lightest] = std::minmax_element(fromBrenik.begin(), fromBrenik.end());
    // Without this the comparison could pass on two blank pages, which are alike whatever the
    // personalities draw.
    EXPECT_LT(*darkest, 100);
    EXPECT_GT(*lightest, 200);
}

// The bundles refuse a scenario they cannot use, with the reason, and the
// probe ends with its own error instead of an abort.
TEST(SimulatedScanner, ProbeRefusesScenariosTheBundleCannotUse) {
    SourceBundle& source = SourceBundle::get();
    source.linkStaged();
    const std::string probe = std::string(HALVO_PROBE) + " --source " + source.path();
    // The folder that holds the bundle does double duty: the scenario files are written into it,
    // and it is itself given as a scenario to provoke the folder message.
    const std::string folder = source.path() + "/..";
    const std::string brenik = folder + "/brenik.txt", other = folder + "/other.txt";
    std::ofstream(brenik) << "model brenik\n";
    std::ofstream(other) << "reserve 3\n";
    const struct {
        std::string environment;
        const char* message;
    } cases[] = {
        {"KEZ_HALVO_SCENARIO=" + folder, "is a folder"},
        {"KEZ_SIM_SCENARIO=" + folder, "is a folder"},
        {"KEZ_HALVO_SCENARIO=" + brenik, "for the brenik scanner, not the halvo scanner"},
        {"KEZ_SIM_SCENARIO=" + other + " KEZ_HALVO_SCENARIO=" + brenik, "two scenario files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        // Both variables are removed before the case sets its own, since one inherited from the
        // shell would turn a single-file case into the one with two scenario files.
        auto [status, output] = run("env -u KEZ_SIM_SCENARIO -u KEZ_HALVO_SCENARIO " + c.environment + " " + probe);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
    // The shared variable is enough for the halvo bundle when the file names no model: `reserve 3`
    // alone is accepted and takes effect.
    auto [status, output] = run("env -u KEZ_HALVO_SCENARIO KEZ_SIM_SCENARIO=" + other + " " + probe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("reserve required: 3"), std::string::npos) << output;
}

// A side too large to hold whole (gray at 600 dpi over the longest window,
// 43 MB) is drawn a band at a time, every byte as the whole side's, and
// comes whole: the page is the window, the sheet in it at 80 % of its
// length, the page information its length. A window wider than the
// scanner's, or finer than it scans, is refused as an illegal request,
// never narrowed.
// The scanner tones a gray or colour page by its window's brightness and
// contrast bytes as the Halvo filter's tone step tones one after a
// prescan: each toned page's mean is the mean of the untoned page through
// the filter's table for the same brightness and contrast level (the
// filter's contrast byte runs the other way). Either byte 0 leaves the
// page as drawn, byte for byte.
TEST(SimulatedScanner, TheWindowsBrightnessAndContrastTonePages) {
    // Twenty sheets are enough for the whole test: each scan feeds one, and each of the two
    // compositions makes three untoned scans and five toned ones, 16 together.
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(Scenario::parse("model halvo\nprinted 0\nreal_sheets 0\npage feeder\nsheets 20\n", scenario, error))
        << error;
    SimConnection connection(scenario);
    COrvaQZ& scanner = connection.scanner();
    struct Tone {
        std::uint8_t brightness, windowContrast, level;
    };
    // The window's contrast bytes for levels 1 to 7 run 255, 212, 170, 128, 85, 43, 1.
    const Tone tones[] = {{128, 128, 4}, {60, 212, 2}, {220, 43, 6}, {200, 255, 1}, {40, 1, 7}};
    // Indexed by level, with entry 0 unused. It mirrors the window's bytes: level 2 is 212 in the
    // window and 43 here, level 4 is 128 in both. A level added to `tones` needs its byte from
    // both rows.
    constexpr std::uint8_t kFilterContrast[8] = {0, 1, 43, 85, 128, 170, 212, 255};
    for (const std::uint8_t composition : {std::uint8_t{2}, std::uint8_t{5}}) {
        SCOPED_TRACE(composition == 5 ? "colour" : "gray");
        SScanWindow w{};
        w.wXResolution = w.wYResolution = 100;
        w.dwWidth = w.dwLength = 2400;  // two inches square: the sheet on its backing
        w.bImageComposition = composition;
        w.bBitsPerPixel = 8;
        // Sends the window again before every SCAN, as the tone belongs to the window. The lambda
        // changes `w` itself, but both tone bytes are set on each call, so nothing carries over
        // from the scan before.
        const auto scan = [&](std::uint8_t brightness, std::uint8_t contrast) {
            w.bBrightness = brightness;
            w.bContrast = contrast;
            EXPECT_EQ(scanner.ExecSetWindow(&w), 0u);
            const unsigned char ids[1] = {0};
            EXPECT_EQ(scanner.ExecScan(1, ids), 0u);
            std::uint32_t end = 1;
            const ByteString bytes = readPage(scanner, &end);
            EXPECT_EQ(end, 0u);
            return bytes;
        };
        const ByteString drawn = scan(0, 0);
        EXPECT_EQ(scan(0, 128), drawn) << "brightness 0";
        EXPECT_EQ(scan(128, 0), drawn) << "contrast 0";
        Kez::Morvi::CImg untoned;
        ASSERT_TRUE(Kez::Morvi::CImgJpg::Decompress(drawn.data(), drawn.size(), untoned));
        const Kez::tagIMAGEINFO& d = untoned.info();
        const auto* px = static_cast<const std::uint8_t*>(d.lpImage);
        // Averages the samples, each first put through `table` if one is given. Rows start lSync
        // bytes apart, and only lWidth * lSpp of those are image, so padding is neither summed nor
        // counted.
        const auto mean = [](const Kez::tagIMAGEINFO& info, const std::uint8_t* table) {
            const auto* p = static_cast<const std::uint8_t*>(info.lpImage);
            double sum = 0;
            for (long y = 0; y < info.lHeight; ++y)
                for (long x = 0; x < info.lWidth * info.lSpp; ++x) {
                    const std::uint8_t v = p[y * info.lSync + x];
                    sum += table != nullptr ? table[v] : v;
                }
            return sum / (static_cast<double>(info.lHeight) * info.lWidth * info.lSpp);
        };
        ASSERT_NE(px, nullptr);
        std::printf("%s as drawn: mean level %.3f\n", composition == 5 ? "colour" : "gray", mean(d, nullptr) / 255);
        double lowest = 255, highest = 0;
        for (const Tone& t : tones) {
            SCOPED_TRACE(testing::Message() << "brightness " << int(t.brightness) << ", level " << int(t.level));
            Kez::Morvi::CGRC stage;
            // The mode decides which tables are filled, so it is set before buildGRCTable and has
            // to match the table picked below.
            stage.setMode(composition == 5 ? Kez::Morvi::COLORMODE_COLOR : Kez::Morvi::COLORMODE_GRAY, false, false);
            Kez::Morvi::CGRC::tagINFO info{};
            info.ucBrightness = t.brightness;
            info.ucContrast = kFilterContrast[t.level];
            Kez::Morvi::Halvo::buildGRCTable(stage, &info);
            // For colour the red table stands for all three channels: `mean` runs every sample
            // through the one table it is given.
            const std::uint8_t* table = composition == 5 ? info.ucRedTable : info.ucGrayTable;
            const double expected = mean(d, table);
            const ByteString bytes = scan(t.brightness, t.windowContrast);
            Kez::Morvi::CImg toned;
            ASSERT_TRUE(Kez::Morvi::CImgJpg::Decompress(bytes.data(), bytes.size(), toned));
            const double got = mean(toned.info(), nullptr);
            std::printf("  brightness %3d, level %d: mean level %.3f, the filter's curve %.3f\n", t.brightness,
                        t.level, got / 255, expected / 255);
            // Means are compared, not pixels: the expected value tones a page already decoded,
            // while the scanner tones before it encodes, so codec loss falls differently on the
            // two.
            EXPECT_NEAR(got, expected, 1.5);
            lowest = std::min(lowest, got);
            highest = std::max(highest, got);
        }
        // Guards against settings without effect: if scanner and filter both ignored them, every
        // check above would still hold, but the means would lie close together.
        EXPECT_GT(highest - lowest, 40) << "settings far apart give pages far apart";
    }
}

TEST(SimulatedScanner, ALargeWindowComesWholeAndOneBeyondTheScannerIsRefused) {
    // Bands of an odd height give the whole side's bytes; the two-sided
    // writer's row form the same stream.
    KezSim::SheetLook look;
    look.printed = true;
    look.angleDeg = 2;
    for (const long spp : {1L, 3L}) {
        // 301 by 457 is a multiple of neither 8 nor 97, so partial blocks and a short last band
        // are part of the check.
        const KezSim::SideLayout side{200, 200, 301, 457, spp, 8};
        const ByteString whole = KezSim::drawSide(side, false, look);
        ByteString banded(whole.size());
        const KezSim::SideRows rows = KezSim::sideRows(side, look);
        for (long y = 0; y < side.lines; y += 97)
            rows(y, std::min(97L, side.lines - y), banded.data() + y * side.width * spp);
        EXPECT_TRUE(banded == whole) << spp;
        KezSim::TwoSidedJpegSpec spec;
        spec.width = side.width;
        spec.lines = side.lines;
        spec.samples = static_cast<int>(spp);
        EXPECT_TRUE(KezSim::makeTwoSidedJpeg(spec, whole, whole).sheet ==
                    KezSim::makeTwoSidedJpeg(spec, KezSim::sideRows(side, look), KezSim::sideRows(side, look)).sheet);
    }

    Scenario scenario;
    std::string error;
    ASSERT_TRUE(Scenario::parse("model halvo\nprinted 0\nreal_sheets 0\npage feeder\nsheets 2\n", scenario, error))
        << error;
    SimConnection connection(scenario);
    COrvaQZ& scanner = connection.scanner();
    SScanWindow w{};
    w.bImageComposition = 2;
    w.bBitsPerPixel = 8;
    // Feeds one sheet per call. The scenario's two sheets are used by the small window and the
    // large one, and the refused windows at the end never get as far as a SCAN.
    const auto scanSheet = [&] {
        const unsigned char ids[1] = {0};
        EXPECT_EQ(scanner.ExecScan(1, ids), 0u);
        std::uint32_t end = 1;
        const ByteString bytes = readPage(scanner, &end);
        EXPECT_EQ(end, 0u);
        return bytes;
    };
    // The restart markers after a stream's start of scan.
    const auto restarts = [](const ByteString& s) {
        long n = 0;
        // Starts behind the two-byte start-of-image marker. From there each segment is its marker
        // and a big-endian length that counts itself, so the walk can hop from one to the next
        // until it meets the start of scan, 0xDA.
        std::size_t i = 2;
        while (i + 4 <= s.size() && s[i] == 0xFF && s[i + 1] != 0xDA) i += 2 + (std::size_t{s[i + 2]} << 8 | s[i + 3]);
        // Within the scan data a 0xFF that belongs to the image is followed by a 0 byte, so 0xFF
        // with D0 to D7 after it can only be a restart marker.
        for (i += 2; i + 1 < s.size(); ++i) n += s[i] == 0xFF && s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7;
        return n;
    };

    // A small side's stream has the large one's shape: a restart marker
    // after every row of blocks (here 8 lines of gray).
    w.wXResolution = w.wYResolution = 100;
    w.dwWidth = w.dwLength = 1200;
    ASSERT_EQ(scanner.ExecSetWindow(&w), 0u);
    const ByteString small = scanSheet();
    // Markers stand between the rows of blocks: 100 lines make 13 rows of 8, the last one partial,
    // and so 12 markers. The large page's 8400 lines make 1050 rows and 1049 markers.
    EXPECT_EQ(restarts(small), 12) << "100 lines";
    Kez::Morvi::CImg smallPage;
    ASSERT_TRUE(Kez::Morvi::CImgJpg::Decompress(small.data(), small.size(), smallPage));
    EXPECT_EQ(smallPage.info().lWidth, 100);
    EXPECT_EQ(smallPage.info().lHeight, 100);

    w.wXResolution = w.wYResolution = 600;
    w.dwWidth = 10208;  // the scanner's window: 8.51 by 14 inches
    w.dwLength = 16800;
    ASSERT_EQ(scanner.ExecSetWindow(&w), 0u);
    const ByteString bytes = scanSheet();
    EXPECT_EQ(restarts(bytes), 1049) << "8400 lines";
    Kez::Morvi::CImg page;
    ASSERT_TRUE(Kez::Morvi::CImgJpg::Decompress(bytes.data(), bytes.size(), page));
    const Kez::tagIMAGEINFO& d = page.info();
    ASSERT_EQ(d.lWidth, 5104);
    ASSERT_EQ(d.lHeight, 8400);
    const auto* px = static_cast<const std::uint8_t*>(d.lpImage);
    const auto level = [&](long y) { return static_cast<int>(px[y * d.lSync + d.lWidth / 2]); };
    EXPECT_NEAR(level(8400 * 85 / 100), 235, 12) << "the sheet, low on the page";
    EXPECT_NEAR(level(8400 * 97 / 100), 170, 12) << "the backing below it";
    unsigned char info[16] = {};
    unsigned length = sizeof info;
    ASSERT_EQ(scanner.ExecRead(&length, info, COrvaQZ::kPageInfo1), 0u);
    // All four bytes are joined, high one first. The value is the window's length in 1/1200 inch,
    // so it is twice the 8400 lines scanned at 600 dpi.
    EXPECT_EQ(info[12] << 24 | info[13] << 16 | info[14] << 8 | info[15], 16800);

    // The first case is one unit over the 10208 accepted above, at a resolution that was fine. The
    // second has a width that fits and only the resolution out of range, so each refusal has a
    // single cause.
    for (const auto& [what, width, resolution] :
         {std::tuple{"wider than the scanner's window", 10209u, 600}, std::tuple{"finer than 1200 dpi", 1200u, 2400}}) {
        SCOPED_TRACE(what);
        w.dwWidth = width;
        w.wXResolution = w.wYResolution = static_cast<std::uint16_t>(resolution);
        EXPECT_EQ(scanner.SenseRecovery(scanner.ExecSetWindow(&w)), COrvaQZ::kIllegalRequest);
    }
}
