#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Halvo/Core/ClientApp.h"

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

}  // namespace

TEST(ClientApp, RecognisesHostsByTableOrderAndFollowUpRules) {
    struct Case {
        const char* manufacturer;
        const char* product;
        Form form;
        std::int32_t code;
    };
    const Case cases[] = {
        {"Apple Computer", "TWAINBridge 1.2", P, 1},
        {"Apple Computer, Inc.", "Image Capture TWAIN", P, 2},  // row 2 before row 3
        {"Apple Inc.", "Image Capture TWAIN", P, 3},
        {"Adobe Systems, Inc.", "Adobe Acrobat 9", P, 7},
        {"Adobe Systems, Inc.", "Adobe Photoshop CS3", P, 5},
        {"Adobe Systems", "Adobe Reader", P, 4},
        {"Adobe Systems", "Adobe Reader", C, 8},  // the Adobe host with C strings
        {"Microsoft", "Microsoft Paint", P, 6},
        {"Microsoft", "Microsoft Paint", C, 6},
        {"NewSoftInc", "ScanModule", P, 9},
        {"Someone", "Some Scanning", P, 0},
        {"Someone", "Some Scanning", C, 0},
        {"Orvat", "Anything", P, 10},  // only the first 5 characters are compared
        {"Orvat Electronics", "Anything", C, 10},
        {"Orvat Electronics", "Anything", P, 10},
        {"Orvat", "Anything", C, 10},
        {"Orvat Electronics Co", "Anything", P, 0},  // longer than the name
        {"Orvax", "Anything", P, 0},
        {"", "Anything", P, 9},  // both prefix tests compare nothing
        {"News", "Anything", P, 9},
        {"Newsoft", "Anything", C, 9},
    };
    for (const Case& c : cases) {
        const TW_IDENTITY id = Host(c.manufacturer, c.product, c.form);
        EXPECT_EQ(CClientApp::Recognise(id), c.code)
            << c.manufacturer << " / " << c.product << (c.form == P ? " (length byte)" : " (C string)");
    }
}

TEST(ClientApp, UnterminatedFieldIsReadOnlyToItsEnd) {
    // 34 characters without a NUL, and a ProductFamily right behind that
    // would complete "Microsoft" if the copy ran on.
    TW_IDENTITY id{};
    std::memset(id.Manufacturer, 'x', sizeof id.Manufacturer);
    std::memcpy(id.Manufacturer + sizeof id.Manufacturer - 5, "Micro", 5);
    Put(id.ProductFamily, "soft", C);
    Put(id.ProductName, "Microsoft Paint", C);
    ASSERT_EQ(static_cast<const void*>(id.Manufacturer + 34), static_cast<const void*>(id.ProductFamily));
    EXPECT_EQ(CClientApp::FieldText(id.Manufacturer).size(), 34u);
    EXPECT_EQ(CClientApp::Recognise(id), 0);

    Put(id.Manufacturer, "Microsoft", C);
    EXPECT_EQ(CClientApp::Recognise(id), 6);
}

TEST(ClientApp, InstanceAnswersForItsHostAndProcess) {
    const TW_IDENTITY imageCapture = Host("Apple Computer, Inc.", "Image Capture", P);
    auto* first = new CClientApp(&imageCapture, SHostProcess{});
    EXPECT_EQ(CClientApp::sClientApp, first);
    EXPECT_TRUE(first->RequireNextTransferRequest());
    EXPECT_TRUE(first->IsDisableDetectPageType());
    EXPECT_FALSE(first->IsBackgroundOnly());

    // A background-only process answers so whatever the identity; a new
    // instance replaces (and deletes) the earlier one.
    CClientApp::sProcessReader = [] { return SHostProcess{true}; };
    const TW_IDENTITY own = Host("Orvat Electronics", "Orvat Scan", C);
    auto* second = new CClientApp(&own);
    CClientApp::sProcessReader = nullptr;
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
