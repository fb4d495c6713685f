// The alerts of device and source codes: their texts from the bundle, the
// buttons and answers, the unknown-error number substituted without printf,
// and the user notification for a host that runs in the background.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Platform/Alerts.h"
#include "Kez/KezPaths.h"
#include "Platform/Preferences.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using Kez::Platform::Alert;
using Kez::Platform::AlertAnswer;

namespace {

// Fixture for the alert tests. Each test gets a fresh scripted presenter, which plays back queued
// answers and records what it was asked to show, so a test can read an alert without a dialog.
class Alerts : public ::testing::Test {
protected:
    void SetUp() override {
        SourceBundle::get();
        presenter = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
        Kez::Platform::setAlertPresenter(presenter);
    }
    void TearDown() override {
        Kez::Platform::setAlertPresenter(nullptr);
        // Tests create the client with a bare new and keep no pointer, so sClientApp is the handle
        // through which it is freed. In tests without a host this deletes null, which does
        // nothing.
        delete CClientApp::sClientApp;
    }
    // Shows one alert and returns it as the presenter recorded it. The button is queued first
    // because ShowAlert asks for its answer during the call. Exactly one new alert is expected, so
    // codes that show none have to call ds.ShowAlert directly.
    Alert Shown(std::uint32_t code, TW_UINT16 answer, int button = AlertAnswer::kFirstButton) {
        presenter->queue({button, false});
        const std::size_t before = presenter->shown().size();
        // Seeded with a failure code, so that TWCC_SUCCESS afterwards proves ShowAlert wrote it
        // and did not merely leave it alone.
        ds.mConditionCode = TWCC_BADVALUE;
        EXPECT_EQ(ds.ShowAlert(code), answer);
        EXPECT_EQ(ds.mConditionCode, TWCC_SUCCESS);
        EXPECT_EQ(presenter->shown().size(), before + 1);
        // The checks above do not end the helper when they fail, so an empty list has to be caught
        // here: back() on it would be undefined.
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
    // A number is taken only from codes based on 0x8000000: 0x8000001 gives 1, while 0x12345 has
    // no such base and gives 0.
    EXPECT_EQ(Shown(0x12345, 3).message, "An error occurred (0).");
    EXPECT_EQ(Shown(0x12345, 3).informative, "Scan again. If the error comes back, restart the scanner.");

    // Codes without an alert.
    const std::size_t before = presenter->shown().size();
    // These bypass Shown, which would insist on one more alert. A cancel still answers 3, the stop
    // answer, without asking the user; the other two answer 0.
    EXPECT_EQ(ds.ShowAlert(0), 0);
    EXPECT_EQ(ds.ShowAlert(COrvaQZ::kBatchEnded), 0);
    EXPECT_EQ(ds.ShowAlert(COrvaQZ::kCancelled), 3);
    EXPECT_EQ(presenter->shown().size(), before);
}

TEST_F(Alerts, TheTestListShowsEveryCodeInOrderWithItsOwnText) {
    std::vector<std::string> messages;
    for (const std::uint32_t code : COrvaQZDS::kAlertTestList) {
        SCOPED_TRACE(code);
        // With the first button pressed, kNoPage is the one code of the list that answers 2 (scan
        // again); the others answer 3.
        const Alert a = Shown(code, code == COrvaQZ::kNoPage ? 2 : 3);
        EXPECT_NE(a.message.find(' '), std::string::npos) << "a text, not a key: " << a.message;
        // A bundle key is recognised by its form: no space, and "Message" or "Info" within it. A
        // text added to the list must avoid those words, or this check takes it for a key.
        EXPECT_EQ(a.message.find("Message"), std::string::npos) << a.message;
        EXPECT_EQ(a.informative.find("Info"), std::string::npos) << a.informative;
        messages.push_back(a.message);
    }
    // Fatal on purpose, since front() and back() need a filled vector. An alert added to or
    // removed from the list changes this count, and the 17 in the reminder test with it.
    ASSERT_EQ(messages.size(), 17u);
    EXPECT_EQ(messages.front(), "No scanner was found.");
    EXPECT_EQ(messages.back(), "An error occurred (1).");
}

TEST_F(Alerts, ABackgroundHostGetsAUserNotification) {
    TW_IDENTITY host{};
    new CClientApp(&host, SHostProcess{true});
    ASSERT_TRUE(CClientApp::sClientApp->IsBackgroundOnly());
    // Only the presentation differs for a background host: the second button still maps to 3, as
    // it does in the modal case.
    const Alert a = Shown(COrvaQZ::kNoPage, 3, AlertAnswer::kSecondButton);
    EXPECT_EQ(a.presentation, Alert::Presentation::UserNotification);
    EXPECT_EQ(a.message, "There is no page to scan.");
}

// The maker's own application registers its alert presenter by name: the
// table's alerts go to it, a code outside the table and every other host
// to the platform's; without the registration host code 10 gets the
// platform's too.
TEST_F(Alerts, TheOwnApplicationsRegisteredPresenterShowsItsAlerts) {
    const auto own = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
    // The lookup goes by name, so both presenters are in place at once, and each case checks that
    // one count grew while the other stood still.
    Kez::Platform::registerAlertPresenter(COrvaQZDS::kOwnAlertPresenterName, own);
    struct Case {
        const char* manufacturer;
        std::uint32_t code;
        bool ownPresenter;
    };
    const Case cases[] = {
        {CClientApp::kOwnMaker, COrvaQZ::kPaperJam, true},
        {CClientApp::kOwnMaker, COrvaQZ::kNoPage, true},
        {CClientApp::kOwnMaker, 0x12345, false},
        {"Someone Else", COrvaQZ::kPaperJam, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer) + " " + std::to_string(c.code));
        delete CClientApp::sClientApp;
        TW_IDENTITY host{};
        // The identity holds a Pascal string: a length byte, then the characters. "Someone Else"
        // stores 12 in byte 0 and its letters in bytes 1 to 12.
        host.Manufacturer[0] = static_cast<char>(std::strlen(c.manufacturer));
        std::memcpy(host.Manufacturer + 1, c.manufacturer, std::strlen(c.manufacturer));
        new CClientApp(&host);
        // The right-hand side compares pointers, not text. It holds because the maker's own rows
        // store that very constant; a row spelling the same name as a literal could compare
        // unequal.
        ASSERT_EQ(CClientApp::sClientApp->GetHostCode() == CClientApp::kOwnApplication,
                  c.manufacturer == CClientApp::kOwnMaker);
        const std::size_t ownBefore = own->shown().size(), platformBefore = presenter->shown().size();
        ds.ShowAlert(c.code);
        EXPECT_EQ(own->shown().size(), ownBefore + (c.ownPresenter ? 1 : 0));
        EXPECT_EQ(presenter->shown().size(), platformBefore + (c.ownPresenter ? 0 : 1));
    }
    // TearDown does not undo a registration, so it is removed here; registering null clears the
    // name, as the lookup below confirms.
    Kez::Platform::registerAlertPresenter(COrvaQZDS::kOwnAlertPresenterName, nullptr);
    EXPECT_EQ(Kez::Platform::registeredAlertPresenter(COrvaQZDS::kOwnAlertPresenterName), nullptr);
    const std::size_t before = presenter->shown().size();
    ds.ShowAlert(COrvaQZ::kPaperJam);
    EXPECT_EQ(presenter->shown().size(), before + 1) << "host code 10 without its presenter";
}

// Only the first integer directive is replaced, so a second %d stays as text. A doubled %% becomes
// one % and does not use up the number, while %s, %n and a lone % at the end pass through
// unchanged.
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

// --- continue mode ---------------------------------------------------------------------------

namespace {

using Kez::Platform::Clock;
using Kez::Platform::RunLoop;
using Kez::Platform::RunLoopMode;

// A connection whose panel keys read `keys` from `pressAt` on (virtual
// time), after `heldUntil` had them held from before.
class PanelScanner : public COrvaQZ {
public:
    PanelScanner() : COrvaQZ(nullptr) {}
    // The held phase wins over a press: 0x1 until heldUntil, then `keys` once pressed and pressAt
    // is reached, else 0. Other status names succeed with a value of 0.
    std::uint32_t GetStatus(const char* name, void* out) override {
        std::uint32_t value = 0;
        const Clock::TimePoint now = Clock::shared()->now();
        if (std::string(name) == "OperationpanelEZKeyStatus")
            value = now < heldUntil ? 0x1 : (pressed && now >= pressAt) ? keys : 0;
        if (out) std::memcpy(out, &value, sizeof value);
        return 0;
    }
    std::uint32_t keys = 0;
    bool pressed = false;
    Clock::TimePoint pressAt{}, heldUntil{};
};

// A window whose continue-mode alert stays up (the run loop turning in the
// modal-panel mode) for three seconds, then answers `answer`.
class AlertWindow : public IQZUIController {
public:
    // Thirty turns of 0.1 s make the three seconds, in virtual time. Turning the loop in the
    // modal-panel mode lets a key-polling timer fire; its abort request ends the wait early, and
    // kAborted is returned in place of `answer`.
    int runModalContinueModeAlert(bool doubleFeed, const std::string& message) override {
        shown.push_back({doubleFeed, message});
        Kez::Platform::ModalScope modal;
        for (int i = 0; i < 30 && !Kez::Platform::modalAbortRequested(); ++i)
            RunLoop::current().runFor(Clock::seconds(0.1), RunLoopMode::ModalPanel);
        return Kez::Platform::modalAbortRequested() ? AlertAnswer::kAborted : answer;
    }
    int answer = 1;
    std::vector<std::pair<bool, std::string>> shown;
};

// Fixture for continue mode: a source wired to a fake panel and a fake window, all on a virtual
// clock, so that waits of several seconds cost no real time and can be measured exactly.
class ContinueMode : public ::testing::Test {
protected:
    void SetUp() override {
        SourceBundle::get();
        Clock::setShared(clock);
        ASSERT_TRUE(ds.SetupCapabilities());
        scanner = new PanelScanner;
        ds.mScanner = scanner;
        auto w = std::make_unique<AlertWindow>();
        // The raw pointer is taken before the move, since ds owns the window from then on. It is
        // valid only until mUIController is reset.
        window = w.get();
        ds.mUIController = std::move(w);
    }
    void TearDown() override { Clock::setShared(nullptr); }

    std::shared_ptr<Kez::Platform::VirtualClock> clock = std::make_shared<Kez::Platform::VirtualClock>();
    COrvaQZDS ds;
    PanelScanner* scanner = nullptr;
    AlertWindow* window = nullptr;
};

}  // namespace

TEST_F(ContinueMode, PanelKeysAnswerTheDoubleFeedAlert) {
    struct Case {
        const char* name;
        std::uint32_t keys;
        TW_UINT16 result;
        std::int32_t pending;
    };
    const Case cases[] = {
        {"0x4000 keeps the sheet: both sides are handed over", 0x4000, 0, 2},
        {"0x8000 stops", 0x8000, 3, 0},
        {"another key goes on", 0x0001, 2, 0},
    };
    // With duplex on, a kept sheet counts two pending images, which is the 2 in the first row; the
    // simplex case in the next test gives 1.
    SetCapUIntValue(ds.mCapPool.get(), CAP_DUPLEXENABLED, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the 0x8000 row this answer would lead to the same 3, so there it is the elapsed time
        // that shows the key ended the alert.
        window->answer = 99;  // the mouse would stop
        scanner->pressed = true;
        scanner->keys = c.keys;
        scanner->pressAt = clock->now() + Clock::seconds(0.5);
        const Clock::TimePoint start = clock->now();
        // Neither 0 nor 2, so each row's expected count has to be written by the call.
        ds.mPendingImages = 5;
        ds.mConditionCode = TWCC_BADVALUE;
        EXPECT_EQ(ds.ShowContinueModeAlert(COrvaQZ::kKeptDoubleFeed), c.result);
        EXPECT_EQ(ds.mPendingImages, c.pending);
        EXPECT_EQ(ds.mConditionCode, TWCC_SUCCESS);
        // The key's answer travels through this static; it must be back at -1, or one alert's key
        // could answer the next.
        EXPECT_EQ(COrvaQZDS::sResultAbortModal, -1);
        // Pressed at 0.5 s, seen by the check at 0.7 s.
        EXPECT_LT(clock->now() - start, Clock::seconds(1.0));
        ASSERT_FALSE(window->shown.empty());
        EXPECT_TRUE(window->shown.back().first);
        EXPECT_EQ(window->shown.back().second, "Two sheets were fed at once.");
    }
    EXPECT_EQ(ds.mScanMode, 6u);
    EXPECT_EQ(ds.mRequestedImages, 2);
}

TEST_F(ContinueMode, AKeyHeldFromBeforeAndOtherCodesLeaveTheAnswerToTheWindow) {
    scanner->heldUntil = clock->now() + Clock::seconds(1);
    window->answer = 1;
    const Clock::TimePoint start = clock->now();
    EXPECT_EQ(ds.ShowContinueModeAlert(COrvaQZ::kKeptDoubleFeed), 2);
    // The result alone proves little: the held key 0x1 would also give 2, as the previous test
    // shows. One second until release plus the three-second alert makes 4 s, checked with 0.1 s to
    // spare.
    EXPECT_GE(clock->now() - start, Clock::seconds(3.9)) << "the release wait, then the whole alert";

    // Other codes: no timer, the plain variant.
    scanner->pressed = true;
    // The key counts as down at once, since pressAt keeps its default. If it were polled here it
    // would give 0, yet the window's answer 0 below still leads to 3.
    scanner->keys = 0x4000;
    window->answer = 3;
    ds.mPendingImages = 0;
    EXPECT_EQ(ds.ShowContinueModeAlert(COrvaQZ::kPaperJam), 0);
    EXPECT_FALSE(window->shown.back().first);
    EXPECT_EQ(window->shown.back().second, "The paper has jammed.");
    EXPECT_EQ(ds.mPendingImages, 1) << "simplex";
    window->answer = 0;
    EXPECT_EQ(ds.ShowContinueModeAlert(0x8000005), 3);
    EXPECT_EQ(window->shown.back().second, "An error occurred (5).");

    // Without a window the alert answers 0: stop.
    ds.mUIController.reset();
    EXPECT_EQ(ds.ShowContinueModeAlert(COrvaQZ::kPaperJam), 3);
}

// --- exchange reminders ------------------------------------------------------------------------

namespace {

// Kept outside the window because ShowRollerExchangeAlert creates the window through the
// registered maker and releases it before returning, so the test never holds one to ask.
struct ReminderCalls {
    int made = 0;
    std::vector<bool> pads;
} sReminders;

class ReminderWindow : public IQZUIController {
public:
    ReminderWindow() { ++sReminders.made; }
    int runModalRollerExchangeAlert(const Kez::Platform::Value&, bool isPad, bool) override {
        sReminders.pads.push_back(isPad);
        return 0;
    }
};

class CountsScanner : public COrvaQZ {
public:
    CountsScanner() : COrvaQZ(nullptr) {}
    // "ServiceData" hands over all three counts, 12 bytes, so `out` must have room for them.
    // "ScannerInfo" succeeds without writing to `out`, and other names fail with 1.
    std::uint32_t GetStatus(const char* name, void* out) override {
        if (std::string(name) == "ServiceData") {
            if (out) std::memcpy(out, counts, sizeof counts);
            return 0;
        }
        return std::string(name) == "ScannerInfo" ? 0 : 1;
    }
    std::uint32_t counts[3] = {};
};

}  // namespace

TEST_F(Alerts, TheExchangeRemindersAndTheTestList) {
    // mkdtemp replaces the X's in place, so this has to be a mutable string; afterwards it holds
    // the real directory name.
    std::string home = (std::filesystem::temp_directory_path() / "halvo-alert-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    Kez::KezPaths::setHomeRoot(home + "/");
    registerUIControllerMaker(kUIControllerClassName,
                              []() -> std::unique_ptr<IQZUIController> { return std::make_unique<ReminderWindow>(); });
    auto* scanner = new CountsScanner;
    ds.mScanner = scanner;

    struct Case {
        std::uint32_t roller, pad;
        std::vector<bool> pads;  // the reminders shown: false roller, true pad
    };
    // The default limits are inclusive: 200000 for the roller and 10000 for the pad. One below
    // either shows nothing, and with both reached the roller's reminder comes first.
    const Case cases[] = {
        {200000, 0, {false}},
        {199999, 9999, {}},
        {250000, 10000, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roller);
        sReminders = {};
        scanner->counts[1] = c.roller;
        scanner->counts[2] = c.pad;
        // The check runs only while this is set and clears it again, so each row has to arm it
        // anew.
        ds.mRollerCheckPending = 1;
        ds.ShowRollerExchangeAlert();
        EXPECT_EQ(sReminders.pads, c.pads);
        EXPECT_EQ(ds.mRollerCheckPending, 0);
        EXPECT_EQ(ds.mUIController, nullptr) << "used and released";
    }
    // Once per open: nothing more until the check is pending again.
    sReminders = {};
    // The last row left the flag at 0 with both counts still over their limits, so the flag alone
    // keeps a window from being made.
    ds.ShowRollerExchangeAlert();
    EXPECT_EQ(sReminders.made, 0);

    // The preference file's thresholds, and every alert of the test list.
    Kez::Platform::Preferences::write(
        Kez::Platform::Preferences::pathFor(kDataSourceIdentifier),
        Kez::Platform::Dictionary::make({{"ExchangeRollerCount", Kez::Platform::Value(300000)},
                                         {"CheckErrorMessage", Kez::Platform::Value(true)}}));
    // Over the default 200000 but under the 300000 just written, so an empty reminder list shows
    // that the preference replaced the default.
    scanner->counts[1] = 250000;
    scanner->counts[2] = 0;
    ds.mRollerCheckPending = 1;
    const std::size_t before = presenter->shown().size();
    ds.ShowRollerExchangeAlert();
    EXPECT_EQ(sReminders.pads, std::vector<bool>{});
    // CheckErrorMessage makes the same call run through the whole test list, so 17 alerts are
    // added and `before` is the index of the first.
    ASSERT_EQ(presenter->shown().size(), before + 17);
    EXPECT_EQ(presenter->shown()[before].message, "No scanner was found.");
    EXPECT_EQ(presenter->shown()[before + 12].message, "There is no page to scan.");
    EXPECT_EQ(presenter->shown().back().message, "An error occurred (1).");

    // The maker registry and the home root are shared by the whole program and TearDown leaves
    // them alone, so they are put back here, before the directory is deleted.
    registerUIControllerMaker(kUIControllerClassName, nullptr);
    Kez::KezPaths::setHomeRoot("");
    std::filesystem::remove_all(home);
}
