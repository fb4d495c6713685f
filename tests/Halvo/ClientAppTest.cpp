#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Halvo/Core/Base/ClientApp.h"
#include "Platform/ProcessInfo.h"

namespace {

enum Form { P, C };  // length-byte or C string

void Put(TW_STR32& field, const std::string& text, Form form) {
    std::memset(field, 0, sizeof field);
    if (form == P) {
        field[0] = static_cast<char>(text.size());
        std::memcpy(field + 1, text.data(), text.size());
    } else {
        std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
    }
}

TW_IDENTITY Host(const std::string& manufacturer, const std::string& product, Form form) {
    TW_IDENTITY id{};
    Put(id.Manufacturer, manufacturer, form);
    Put(id.ProductName, product, form);
    return id;
}

// A table of made-up hosts with the overlaps that make the order matter:
// row 2's texts also hold row 3's maker, rows 4 and 5 hold row 6's texts.
const SHostRow kHostRows[] = {
    {"Pomelo Computer", "BridgeKit", CClientApp::kBridgeHost},
    {"Pomelo Computer, Inc.", "Picture Intake", CClientApp::kCaptureHost},
    {"Pomelo", "Picture Intake TWAIN", CClientApp::kCaptureTwainHost},
    {"Quillon", "Quillon Reader", CClientApp::kReaderHost},
    {"Quillon Systems, Inc.", "Quillon Darkroom 3", CClientApp::kPhotoEditorHost},
    {"Quillon", "Quillon", CClientApp::kSuiteHost},
    {"Farrow", "Farrow", CClientApp::kOfficeHost},
    {"TessikInc", "ScanDeck", CClientApp::kPartnerHost},
};
const SHostTable kHostTable{kHostRows, std::size(kHostRows), "Tessik"};

struct ClientApp : ::testing::Test {
    void SetUp() override { CClientApp::sHostTable = &kHostTable; }
    void TearDown() override { CClientApp::sHostTable = &CClientApp::kBuiltInHostTable; }
};

}  // namespace

TEST_F(ClientApp, RecognisesHostsByTableOrderAndFollowUpRules) {
    struct Case {
        const char* manufacturer;
        const char* product;
        Form form;
        std::int32_t code;
    };
    const Case cases[] = {
        {"Pomelo Computer", "BridgeKit 1.2", P, 1},
        {"Pomelo Computer, Inc.", "Picture Intake TWAIN", P, 2},  // row 2 before row 3
        {"Pomelo Inc.", "Picture Intake TWAIN", P, 3},
        {"Quillon Systems, Inc.", "Quillon Reader 9", P, 7},
        {"Quillon Systems, Inc.", "Quillon Darkroom 3", P, 5},
        {"Quillon Systems", "Quillon Viewer", P, 4},
        {"Quillon Systems", "Quillon Viewer", C, 8},  // the same host with C strings
        {"Farrow", "Farrow Paint", P, 6},
        {"Farrow", "Farrow Paint", C, 6},
        {"TessikInc", "ScanDeck", P, 9},
        {"Someone", "Some Scanning", P, 0},
        {"Someone", "Some Scanning", C, 0},
        {"Orvat", "Anything", P, 10},  // only the first 5 characters are compared
        {"Orvat Electronics", "Anything", C, 10},
        {"Orvat Electronics", "Anything", P, 10},
        {"Orvat", "Anything", C, 10},
        {"Orvat Electronics Co", "Anything", P, 0},  // longer than the name
        {"Orvax", "Anything", P, 0},
        {"", "Anything", P, 9},  // both prefix tests compare nothing
        {"Tess", "Anything", P, 9},
        {"Tessik", "Anything", C, 9},
    };
    for (const Case& c : cases) {
        const TW_IDENTITY id = Host(c.manufacturer, c.product, c.form);
        EXPECT_EQ(CClientApp::Recognise(id), c.code)
            << c.manufacturer << " / " << c.product << (c.form == P ? " (length byte)" : " (C string)");
    }
}

TEST_F(ClientApp, UnterminatedFieldIsReadOnlyToItsEnd) {
    // 34 characters without a NUL, and a ProductFamily right behind that
    // would complete "Farrow" if the copy ran on.
    TW_IDENTITY id{};
    std::memset(id.Manufacturer, 'x', sizeof id.Manufacturer);
    std::memcpy(id.Manufacturer + sizeof id.Manufacturer - 3, "Far", 3);
    Put(id.ProductFamily, "row", C);
    Put(id.ProductName, "Farrow Paint", C);
    ASSERT_EQ(static_cast<const void*>(id.Manufacturer + 34), static_cast<const void*>(id.ProductFamily));
    EXPECT_EQ(CClientApp::FieldText(id.Manufacturer).size(), 34u);
    EXPECT_EQ(CClientApp::Recognise(id), 0);

    Put(id.Manufacturer, "Farrow", C);
    EXPECT_EQ(CClientApp::Recognise(id), 6);
}

TEST_F(ClientApp, WithoutATableOnlyTheOwnApplicationIsKnown) {
    CClientApp::sHostTable = nullptr;
    EXPECT_EQ(CClientApp::Recognise(Host("Farrow", "Farrow Paint", P)), 0);
    EXPECT_EQ(CClientApp::Recognise(Host("Orvat", "Anything", P)), 10);
    EXPECT_EQ(CClientApp::Recognise(Host("", "Anything", P)), 10);
}

TEST_F(ClientApp, InstanceAnswersForItsHostAndProcess) {
    const TW_IDENTITY capture = Host("Pomelo Computer, Inc.", "Picture Intake", P);
    auto* first = new CClientApp(&capture, SHostProcess{});
    EXPECT_EQ(CClientApp::sClientApp, first);
    EXPECT_TRUE(first->RequireNextTransferRequest());
    EXPECT_TRUE(first->IsDisableDetectPageType());
    EXPECT_FALSE(first->IsBackgroundOnly());

    // A background-only process answers so whatever the identity; a new
    // instance replaces (and deletes) the earlier one.
    Kez::Platform::ProcessInfo::setInformation(
        Kez::Platform::Dictionary::make({{"LSBackgroundOnly", Kez::Platform::Value(true)}}));
    const TW_IDENTITY own = Host("Orvat Electronics", "Orvat Scan", C);
    auto* second = new CClientApp(&own);
    Kez::Platform::ProcessInfo::setInformation(nullptr);
    EXPECT_EQ(CClientApp::sClientApp, second);
    EXPECT_TRUE(second->IsBackgroundOnly());
    EXPECT_EQ(second->GetHostCode(), CClientApp::kOwnApplication);
    EXPECT_FALSE(second->RequireNextTransferRequest());
    EXPECT_FALSE(second->IsDisableDetectPageType());
    delete second;
    EXPECT_EQ(CClientApp::sClientApp, nullptr);

    CClientApp unknown(nullptr, SHostProcess{});
    EXPECT_EQ(unknown.GetHostCode(), 0);
    EXPECT_FALSE(unknown.IsDisableDetectPageType());
    EXPECT_FALSE(unknown.IsBackgroundOnly());
}

// The table the source comes with: installed before anyone installs another,
// its rows recognised in their order, and each code's answers to the two
// questions the page loop and the headless enable ask.
TEST(BuiltInHostTable, IsInstalledAndDecidesByItsOrder) {
    ASSERT_EQ(CClientApp::sHostTable, &CClientApp::kBuiltInHostTable);
    struct Case {
        const char* manufacturer;
        const char* product;
        Form form;
        std::int32_t code;
        bool nextRequest, noPageType;
    };
    const Case cases[] = {
        {"Corlen Systems", "Relay 2.1", P, 1, false, true},
        {"Corlen Systems, Ltd.", "Gatherer TWAIN", P, 2, true, true},  // row 2 before row 3
        {"Corlen", "Gatherer TWAIN", C, 3, true, true},
        {"Vastrel Media, Ltd.", "Vastrel Viewer 11", P, 7, false, true},
        {"Vastrel Media, Ltd.", "Vastrel Canvas 3", P, 5, true, true},
        {"Vastrel Media", "Vastrel Sketch", P, 4, true, true},  // rows 4 and 5 miss, row 6 matches
        {"Vastrel Media", "Vastrel Sketch", C, 8, false, false},
        {"Mirrow", "Mirrow Paint", C, 6, false, true},
        {"DelmarkLtd", "PageDesk", P, 9, false, true},
        {"Delmark", "Anything", C, 9, false, true},  // the partner's prefix alone
        {"", "Anything", P, 9, false, true},         // both prefix tests compare nothing
        {"Orvat", "Anything", P, 10, false, false},
        {"Someone", "Relay", P, 0, false, false},
        {"Corlen Systems", "relay", P, 0, false, false},  // case counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer) + " / " + c.product + (c.form == P ? " (length byte)" : ""));
        const TW_IDENTITY id = Host(c.manufacturer, c.product, c.form);
        const CClientApp app(&id, SHostProcess{});
        EXPECT_EQ(app.GetHostCode(), c.code);
        EXPECT_EQ(app.RequireNextTransferRequest(), c.nextRequest);
        EXPECT_EQ(app.IsDisableDetectPageType(), c.noPageType);
    }
}
