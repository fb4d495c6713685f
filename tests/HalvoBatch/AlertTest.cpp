// The alerts of device and source codes: their texts from the bundle, the
// buttons and answers, the unknown-error number substituted without printf,
// and the user notification for a host that runs in the background.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Halvo/Core/ClientApp.h"
#include "Halvo/Core/OrvaQZ.h"
#include "Halvo/Core/OrvaQZDS.h"
#include "Platform/Alerts.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using Kez::Platform::Alert;
using Kez::Platform::AlertAnswer;

namespace {

class Alerts : public ::testing::Test {
protected:
    void SetUp() override {
        SourceBundle::get();
        presenter = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
        Kez::Platform::setAlertPresenter(presenter);
    }
    void TearDown() override {
        Kez::Platform::setAlertPresenter(nullptr);
        delete CClientApp::sClientApp;
    }
    Alert Shown(std::uint32_t code, TW_UINT16 answer, int button = AlertAnswer::kFirstButton) {
        presenter->queue({button, false});
        const std::size_t before = presenter->shown().size();
        ds.mConditionCode = TWCC_BADVALUE;
        EXPECT_EQ(ds.ShowAlert(code), answer);
        EXPECT_EQ(ds.mConditionCode, TWCC_SUCCESS);
        EXPECT_EQ(presenter->shown().size(), before + 1);
        return presenter->shown().empty() ? Alert{} : presenter->shown().back();
    }

    std::shared_ptr<Kez::Platform::ScriptedAlertPresenter> presenter;
    COrvaQZDS ds;
};

}  // namespace

TEST_F(Alerts, TheTableTextsButtonsAndAnswers) {
    Alert a = Shown(COrvaQZ::kPaperJam, 3);
    EXPECT_EQ(a.message, "The paper has jammed.");
    EXPECT_EQ(a.informative, "Open the scanner, remove the jammed paper, then scan again.");
    EXPECT_EQ(a.style, Alert::Style::Critical);
    EXPECT_EQ(a.presentation, Alert::Presentation::Modal);
    EXPECT_EQ(a.buttons, std::vector<std::string>{"OK"});

    // No page: OK scans again (2), Cancel stops (3).
    a = Shown(COrvaQZ::kNoPage, 2, AlertAnswer::kFirstButton);
    EXPECT_EQ(a.buttons, (std::vector<std::string>{"OK", "Cancel"}));
    Shown(COrvaQZ::kNoPage, 3, AlertAnswer::kSecondButton);

    // The unknown error carries the filter's own code, else 0.
    EXPECT_EQ(Shown(0x8000001, 3).message, "An error occurred (1).");
    EXPECT_EQ(Shown(0x12345, 3).message, "An error occurred (0).");
    EXPECT_EQ(Shown(0x12345, 3).informative, "Scan again. If the error comes back, restart the scanner.");

    // Codes without an alert.
    const std::size_t before = presenter->shown().size();
    EXPECT_EQ(ds.ShowAlert(0), 0);
    EXPECT_EQ(ds.ShowAlert(COrvaQZ::kBatchEnded), 0);
    EXPECT_EQ(ds.ShowAlert(COrvaQZ::kCancelled), 3);
    EXPECT_EQ(presenter->shown().size(), before);
}

TEST_F(Alerts, TheTestListShowsEveryCodeInOrderWithItsOwnText) {
    std::vector<std::string> messages;
    for (const std::uint32_t code : COrvaQZDS::kAlertTestList) {
        SCOPED_TRACE(code);
        const Alert a = Shown(code, code == COrvaQZ::kNoPage ? 2 : 3);
        EXPECT_NE(a.message.find(' '), std::string::npos) << "a text, not a key: " << a.message;
        EXPECT_EQ(a.message.find("Message"), std::string::npos) << a.message;
        EXPECT_EQ(a.informative.find("Info"), std::string::npos) << a.informative;
        messages.push_back(a.message);
    }
    ASSERT_EQ(messages.size(), 17u);
    EXPECT_EQ(messages.front(), "No scanner was found.");
    EXPECT_EQ(messages.back(), "An error occurred (1).");
}

TEST_F(Alerts, ABackgroundHostGetsAUserNotification) {
    TW_IDENTITY host{};
    new CClientApp(&host, SHostProcess{true});
    ASSERT_TRUE(CClientApp::sClientApp->IsBackgroundOnly());
    const Alert a = Shown(COrvaQZ::kNoPage, 3, AlertAnswer::kSecondButton);
    EXPECT_EQ(a.presentation, Alert::Presentation::UserNotification);
    EXPECT_EQ(a.message, "There is no page to scan.");
}

TEST(AlertText, TheNumberIsSubstitutedNeverFormatted) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"Error %d.", "Error 7."},
        {"Error %ld, then %d.", "Error 7, then %d."},
        {"100%% sure: %u", "100% sure: 7"},
        {"%s and %n stay %", "%s and %n stay %"},
        {"no directive", "no directive"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatWithInteger(c.text, 7), c.shown) << c.text;
}
