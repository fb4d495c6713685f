// The scanner session's base behaviour, the connection over a scanner
// bundle (descriptor, transport, forwarding, responses) and the loading of
// the bundles from the data source's Frameworks folder.
#include <gtest/gtest.h>

#include "Halvo/Core/Connection/OrvaQZ.h"
#include "HalvoScanner/SimBundle.h"
#include "Platform/Bundle.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using Kez::Platform::Array;
using Kez::Platform::Bytes;

namespace {

// The session without a transport: its states and results.
class PlainSession : public CDocScanner {
public:
    using CDocScanner::CDocScanner;
    // Both overrides report 0 and leave the buffer and count alone, so every state or result the
    // first test sees comes from the base class itself.
    std::uint32_t ReadData(void*, std::uint32_t*, std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t WriteData(void*, std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t reserved() const { return mReserved; }
};

// Byte i holds i + 1 cut to eight bits: 1, 2, 3 and so on, with 0 at index 255 and 1 again at 256.
// The first four therefore read as 0x04030201 on a little-endian machine, and a byte that lands in
// the wrong place shows up. Size 0 gives an empty array.
Bytes descriptorOf(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

}  // namespace

TEST(DocScanner, BaseSessionMovesThroughItsStatesAndDecodesTransportResults) {
    const Bytes descriptor = descriptorOf(8);
    PlainSession session(&descriptor);
    EXPECT_EQ(session.GetState(), CDocScanner::kClosed);
    // Each call is paired with the state expected after it. The steps run on one session, so their
    // order matters: FinishScan appears twice, once where the state is already 1 and must stay so,
    // and once to bring 4 back to 1.
    const std::pair<std::uint32_t (CDocScanner::*)(), std::uint32_t> steps[] = {
        {&CDocScanner::OpenSession, 1}, {&CDocScanner::FinishScan, 1}, {&CDocScanner::ScanComplete, 4},
        {&CDocScanner::FinishScan, 1},  {&CDocScanner::CloseSession, 0},
    };
    for (const auto& [step, state] : steps) {
        EXPECT_EQ((session.*step)(), 0u);
        EXPECT_EQ(session.GetState(), state);
    }
    // The table ended with CloseSession, so this StartScan comes from the closed state and without
    // a parameter, and still moves the session to 2.
    EXPECT_EQ(session.StartScan(nullptr), 0u);
    EXPECT_EQ(session.GetState(), 2u);
    session.ReserveScan();
    EXPECT_EQ(session.reserved(), 1u);
    session.ReleaseScan();
    EXPECT_EQ(session.reserved(), 0u);
    session.SetScannerError(0x30000);
    EXPECT_EQ(session.GetScannerError(), 0x30000u);

    // The base decoding keeps no detail of a failure: one low bit, a middle bit or all bits set
    // give the same 0xF0000, and only 0 passes as success.
    for (std::uint32_t result : {0x1u, 0x1000u, 0x100000u, 0xFFFFFFFFu}) EXPECT_EQ(session.DecodeIOResult(result), 0xF0000u);
    EXPECT_EQ(session.DecodeIOResult(0), 0u);
}

TEST(DocScanner, DescriptorsOutsideFourTo1032BytesBuildNoConnection) {
    LinkedBundles bundles;
    const SScannerDesc request = Request(kScannerKindUSB);
    // The list stays unreleased until the end of the test, so a bundle is loaded throughout and a
    // missing transport below can only be due to the descriptor.
    Array* list = CDocUniversalScanner::CreateScannerList(&request);  // loads the module
    ASSERT_NE(list, nullptr);

    // Both ends of the accepted range, which count as inside it.
    for (std::size_t size : {std::size_t{4}, std::size_t{1032}}) {
        SCOPED_TRACE(size);
        const Bytes descriptor = descriptorOf(size);
        COrvaQZ scanner(&descriptor);
        ASSERT_TRUE(scanner.DescriptorTaken());
        EXPECT_EQ(scanner.DescriptorWord(), 0x04030201u);
        // DescriptorBytes starts after the four-byte word, so the last byte of a descriptor sits
        // at size - 5. For 1032 that is index 1027, holding 1032 cut to eight bits, which is 8. A
        // size of 4 leaves nothing after the word to look at.
        if (size > 4) {
            EXPECT_EQ(scanner.DescriptorBytes()[size - 5], static_cast<std::uint8_t>(size));
        }
        EXPECT_NE(scanner.Transport(), nullptr);
    }
    // Taken after the accepted sizes have been built, so that the comparison at the end counts
    // only what the refused ones add.
    const int built = LinkedBundles::usb().scanners;
    // 3 and 1033 are the nearest sizes outside the range; 0 and 4096 lie further out. The object
    // can still be constructed, but it takes no descriptor and its calls answer kNoTransport
    // without leaving the closed state.
    for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{1033}, std::size_t{4096}}) {
        SCOPED_TRACE(size);
        const Bytes descriptor = descriptorOf(size);
        COrvaQZ scanner(&descriptor);
        EXPECT_FALSE(scanner.DescriptorTaken());
        EXPECT_EQ(scanner.DescriptorWord(), 0u);
        EXPECT_EQ(scanner.Transport(), nullptr);
        EXPECT_EQ(scanner.OpenSession(), CDocUniversalScanner::kNoTransport);
        EXPECT_EQ(scanner.ExecTestUnitReady(), CDocUniversalScanner::kNoTransport);
        EXPECT_EQ(scanner.GetState(), CDocScanner::kClosed);
    }
    COrvaQZ unlisted(nullptr);
    EXPECT_EQ(unlisted.Transport(), nullptr);
    EXPECT_EQ(LinkedBundles::usb().scanners, built);  // the bundle was never asked
    CDocUniversalScanner::ReleaseScannerList(list);
}

TEST(DocScanner, ConnectionIsBuiltOnTheFirstScannerOfTheList) {
    KezSim::Scenario scenario;
    scenario.scanners = 3;
    LinkedBundles bundles(scenario);
    const SScannerDesc request = Request(kScannerKindUSB);
    Array* list = CDocUniversalScanner::CreateScannerList(&request);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    COrvaQZ scanner(list->at(0).bytes());
    // The list goes back before the session is opened, so the calls below show that a connection
    // goes on working without the list its descriptor came from.
    CDocUniversalScanner::ReleaseScannerList(list);
    EXPECT_EQ(LinkedBundles::usb().scanners, 1);
    EXPECT_EQ(LinkedBundles::usb().listReleases, 1);

    ASSERT_EQ(scanner.OpenSession(), 0u);
    EXPECT_EQ(scanner.GetState(), CDocScanner::kSessionOpen);
    // Sixteen characters and a terminator: the product name is padded with blanks to 16, and the
    // zeroed last byte ends the string for the comparison. The null arguments are the inquiry
    // fields this test does not ask for.
    char product[17] = {};
    ASSERT_EQ(scanner.ExecInquiry(nullptr, product, nullptr, nullptr), 0u);
    EXPECT_STREQ(product, "HALVO SIM 0     ");
    EXPECT_EQ(scanner.DescriptorWord(), kScannerKindUSB);
    EXPECT_EQ(scanner.CloseSession(), 0u);
    EXPECT_EQ(scanner.GetState(), CDocScanner::kClosed);
}

TEST(DocScanner, ListsAndConnectionsGoBackToTheBundleTheyCameFrom) {
    LinkedBundles bundles;
    const SScannerDesc usbRequest = Request(kScannerKindUSB);
    const SScannerDesc netRequest = Request(kScannerKindNetwork);

    Array* usbList = CDocUniversalScanner::CreateScannerList(&usbRequest);
    Array* netList = CDocUniversalScanner::CreateScannerList(&netRequest);  // now the loaded bundle
    ASSERT_TRUE(usbList != nullptr && netList != nullptr);
    // Built on the USB list after the network bundle was loaded.
    auto usbScanner = std::make_unique<COrvaQZ>(usbList->at(0).bytes());
    auto netScanner = std::make_unique<COrvaQZ>(netList->at(0).bytes());
    EXPECT_EQ(LinkedBundles::usb().scanners, 1);
    EXPECT_EQ(LinkedBundles::network().scanners, 1);

    CDocUniversalScanner::ReleaseScannerList(usbList);
    EXPECT_EQ(LinkedBundles::usb().listReleases, 1);
    CDocUniversalScanner::ReleaseScannerList(usbList);  // already released: left alone
    CDocUniversalScanner::ReleaseScannerList(nullptr);
    // Neither the repeated release nor the null one reached a bundle: the USB count is still 1,
    // and nothing was charged to the network bundle, though it was the last one loaded.
    EXPECT_EQ(LinkedBundles::usb().listReleases, 1);
    EXPECT_EQ(LinkedBundles::network().listReleases, 0);

    // The USB connection is destroyed while the network bundle is the loaded one. Its release must
    // be counted by the USB bundle, and the network connection must still open and answer
    // afterwards.
    usbScanner.reset();
    EXPECT_EQ(LinkedBundles::usb().scannerReleases, 1);
    EXPECT_EQ(LinkedBundles::network().scannerReleases, 0);
    EXPECT_EQ(netScanner->OpenSession(), 0u);
    EXPECT_EQ(netScanner->ExecTestUnitReady(), 0u);
    netScanner.reset();
    CDocUniversalScanner::ReleaseScannerList(netList);
    EXPECT_EQ(LinkedBundles::network().scannerReleases, 1);
    EXPECT_EQ(LinkedBundles::network().listReleases, 1);
}

TEST(DocScanner, ResponseFromTheStreamOrAsTheTransportGivesIt) {
    // Through the stream the data source reads the 8-byte container itself;
    // through the call it takes status and value as given.
    for (bool onStream : {true, false}) {
        SCOPED_TRACE(onStream ? "stream" : "call");
        KezSim::Scenario scenario;
        scenario.responsesOnStream = onStream;
        scenario.page = KezSim::CountingPattern(40);
        // The fault strikes the second unit-ready command: the first call below answers 0, the
        // second kCheckCondition, which SenseRecovery then turns into kNotReady. Both response
        // modes must give this same sequence.
        scenario.faults.push_back({0x00, 2, KezSim::FaultKind::Check2, 0, 0x20401});
        SimConnection connection(scenario);
        COrvaQZ& scanner = connection.scanner();

        std::uint32_t value = 7;
        std::uint32_t status = 0;
        // The expected value is the flag itself, so the call must return 1 in the stream pass and
        // 0 in the other.
        EXPECT_EQ(connection.transport().Response(&status, &value), onStream);  // nothing waits: the call mode says so
        EXPECT_EQ(scanner.ExecTestUnitReady(), 0u);
        EXPECT_EQ(scanner.ExecTestUnitReady(), COrvaQZ::kCheckCondition);
        EXPECT_EQ(scanner.SenseRecovery(COrvaQZ::kCheckCondition), COrvaQZ::kNotReady);

        unsigned char buffer[64] = {};
        // The buffer is larger than the 40-byte page on purpose. The read then runs into the
        // page's end, answers a check condition, and still sets length to the 40 bytes the page
        // had.
        unsigned int length = sizeof buffer;
        EXPECT_EQ(scanner.ExecRead(&length, buffer, COrvaQZ::kImageData), COrvaQZ::kCheckCondition);  // the page's end
        EXPECT_EQ(length, 40u);  // the offer came with the first response
    }
}

TEST(DocScanner, ScannerBundlesLoadFromTheDataSourcesFrameworksFolder) {
    SourceBundle& source = SourceBundle::get();
    source.linkStaged();
    // Clears any scenario set inside the test program, since this test works with bundles loaded
    // from the folder.
    KezSim::Bundle::SetScenario(std::nullopt);
    ::setenv(KezSim::kScenarioVariable, "", 1);

    const SScannerDesc usbRequest = Request(kScannerKindUSB);
    SScannerDesc netRequest = Request(kScannerKindNetwork);
    std::snprintf(netRequest.form.network.address, sizeof netRequest.form.network.address, "192.0.2.7");
    netRequest.form.network.port = 50000;

    Array* usbList = CDocUniversalScanner::CreateScannerList(&usbRequest);
    ASSERT_NE(usbList, nullptr);
    ASSERT_NE(CDocUniversalScanner::sModules, nullptr);
    auto usbScanner = std::make_unique<COrvaQZ>(usbList->at(0).bytes());
    CDocUniversalScanner::ReleaseScannerList(usbList);
    // A second reference to the USB module, held while the network bundle loads, so that the
    // comparison below is between two modules that both still exist.
    ScannerModuleRef usbModule = CDocUniversalScanner::sModules;

    Array* netList = CDocUniversalScanner::CreateScannerList(&netRequest);
    ASSERT_NE(netList, nullptr);
    EXPECT_NE(CDocUniversalScanner::sModules, usbModule);
    auto netScanner = std::make_unique<COrvaQZ>(netList->at(0).bytes());
    CDocUniversalScanner::ReleaseScannerList(netList);
    // Drops the test's own reference. From here the test no longer holds the USB module itself,
    // which gives the use of usbScanner below its meaning.
    usbModule.reset();

    // The USB connection outlives the switch to the network bundle.
    ASSERT_EQ(usbScanner->OpenSession(), 0u);
    EXPECT_EQ(usbScanner->ExecTestUnitReady(), 0u);
    EXPECT_EQ(usbScanner->DescriptorWord(), kScannerKindUSB);
    usbScanner.reset();
    ASSERT_EQ(netScanner->OpenSession(), 0u);
    EXPECT_EQ(netScanner->ExecTestUnitReady(), 0u);
    EXPECT_EQ(netScanner->DescriptorWord(), kScannerKindNetwork);
}

TEST(DocScanner, NoListWithoutAUsableBundle) {
    SourceBundle& source = SourceBundle::get();
    KezSim::Bundle::SetScenario(std::nullopt);
    const SScannerDesc usbRequest = Request(kScannerKindUSB);
    const SScannerDesc netRequest = Request(kScannerKindNetwork);

    source.unlink("QZNetworkScanner.bundle");
    EXPECT_EQ(CDocUniversalScanner::CreateScannerList(&netRequest), nullptr);
    // A failed load leaves no module behind, neither the one asked for nor an earlier one.
    EXPECT_EQ(CDocUniversalScanner::sModules, nullptr);

    // The name resolves again, but to a different bundle, and the request must fail just as it did
    // with the link gone.
    source.link("QZNetworkScanner.bundle", HALVO_NO_FUNCTIONS_BUNDLE);
    EXPECT_EQ(CDocUniversalScanner::CreateScannerList(&netRequest), nullptr);

    source.link("QZUSBScanner.bundle", source.path() + "/Contents/Linux");  // not a bundle
    EXPECT_EQ(CDocUniversalScanner::CreateScannerList(&usbRequest), nullptr);

    // With the staged bundles back in place, the next two refusals are due to the requests: a kind
    // that is not known, and no request at all.
    source.linkStaged();
    const SScannerDesc unknown = Request(0x5F626C65);
    EXPECT_EQ(CDocUniversalScanner::CreateScannerList(&unknown), nullptr);
    EXPECT_EQ(CDocUniversalScanner::CreateScannerList(nullptr), nullptr);

    // A connection built while no bundle is loaded has no transport.
    const Bytes descriptor = descriptorOf(16);
    COrvaQZ scanner(&descriptor);
    EXPECT_EQ(scanner.Transport(), nullptr);
    EXPECT_EQ(scanner.ClearIO(), CDocUniversalScanner::kNoTransport);

    // The failures above must not stick: a proper request after them loads its bundle and lists
    // one scanner.
    Array* list = CDocUniversalScanner::CreateScannerList(&usbRequest);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), 1u);
    CDocUniversalScanner::ReleaseScannerList(list);
}
