// Whose presenter shows the source's alerts when a host loads it as a
// module: the maker's own application (host code 10) that exports the
// "ZuAlert" presenter shows them itself, its answers honoured; another
// host, or one that exports none, gets the platform's. The empty feeder's
// no-page alert (scenario `sheets 0`) is the alert asked about.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Halvo/Core/Base/Twain.h"
#include "Platform/AlertEntry.h"
#include "SessionFixture.h"
#include "TwainHost/Host.h"
#include "support/ToolRun.h"
#include "support/Watchdog.h"

using KezTest::kSessionExecutable;
using KezTest::Session;

namespace {

constexpr const char* kOwnMaker = "Orvat Electronics";

std::vector<std::string> AlertLines(const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = out.find("alert: "); at != std::string::npos; at = out.find("alert: ", at + 1))
        lines.push_back(out.substr(at, out.find('\n', at) - at));
    return lines;
}

}  // namespace

TEST_F(Session, TheOwnApplicationsExportedPresenterShowsTheAlerts) {
    const KezTest::WithoutDisplay noDisplay;  // nobody answers its alerts
    KezTest::Watchdog watchdog(std::chrono::seconds(120));
    Scenario("page interleaved\nsheets 0\n");
    struct Case {
        const char* what;
        const char* maker;
        std::vector<std::string> answers;
        std::size_t ownAlerts;  // alerts the host's presenter was given
        bool platformAlert;     // the platform's presenter told one
        TW_UINT16 transfer;
    };
    const Case cases[] = {
        // OK tries the empty feeder again: a second alert, which Cancel ends.
        {"OK, then Cancel", kOwnMaker, {"0", "1"}, 2, false, TWRC_CANCEL},
        {"Cancel at once", kOwnMaker, {"1"}, 1, false, TWRC_CANCEL},
        {"the modal run aborted", kOwnMaker, {"abort"}, 1, false, TWRC_CANCEL},
        // A button the alert has not is no OK: the alert ends unanswered.
        {"a button out of range", kOwnMaker, {"bad"}, 1, false, TWRC_CANCEL},
        {"another maker's host", "Kez test host", {"0"}, 0, true, TWRC_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{kSessionExecutable, c.maker};
        args.insert(args.end(), c.answers.begin(), c.answers.end());
        const KezTest::ToolRun run = KezTest::runTool(folder, OWN_ALERT_HOST, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> alerts = AlertLines(run.out);
        ASSERT_EQ(alerts.size(), c.ownAlerts) << run.out;
        for (const std::string& line : alerts) {
            // The whole alert crossed: its texts, style, buttons, and Return on OK.
            EXPECT_EQ(line,
                      "alert: There is no page to scan. | Load a page and click OK to scan it, or click Cancel to "
                      "stop. | style 2 | modal 1 | return 0 | buttons [OK] [Cancel]");
        }
        EXPECT_EQ(run.err.find("(answered") != std::string::npos, c.platformAlert) << run.err;
        EXPECT_EQ(run.err.find("gave no answer") != std::string::npos, c.answers[0] == "bad") << run.err;
        EXPECT_NE(run.out.find("transfer: " + std::to_string(c.transfer) + "\n"), std::string::npos) << run.out;
    }
}

// This program exports no presenter: the maker's own application loading the
// source gets the platform's alert, which nobody can answer (Cancel).
TEST_F(Session, TheOwnApplicationWithoutAnExportedPresenterGetsThePlatformsAlert) {
    const KezTest::WithoutDisplay noDisplay;  // nobody answers its alerts
    KezTest::Watchdog watchdog(std::chrono::seconds(60));
    ASSERT_EQ(::dlsym(RTLD_DEFAULT, KEZ_ALERT_ENTRY_PREFIX "ZuAlert"), nullptr);
    Scenario("page interleaved\nsheets 0\n");
    TW_IDENTITY application = Kez::TwainHost::ApplicationIdentity();
    std::memset(application.Manufacturer, 0, sizeof application.Manufacturer);
    std::strncpy(application.Manufacturer, kOwnMaker, sizeof application.Manufacturer - 1);
    Kez::TwainHost::Host own(application);
    std::string error;
    ASSERT_TRUE(own.OpenSource(kSessionExecutable, nullptr, &error)) << error;
    ASSERT_EQ(own.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    TW_USERINTERFACE ui{0, 0, nullptr};
    ASSERT_EQ(own.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS) << own.Status();
    TW_IMAGEINFO info{};
    ASSERT_EQ(own.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    std::vector<std::uint8_t> buffer(1 << 20);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
    testing::internal::CaptureStderr();
    const TW_UINT16 rc = own.Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, TWRC_CANCEL);
    EXPECT_NE(said.find("[alert]"), std::string::npos) << said;
    EXPECT_NE(said.find("answered \"Cancel\""), std::string::npos) << said;
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(own.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(own.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    EXPECT_EQ(own.CloseSource(), TWRC_SUCCESS);
}
