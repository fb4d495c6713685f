// The loadable source opened and scanned with through the test host, over
// the simulated Halvo scanner of the staged scanner bundles: a headless
// batch in memory and as files, the session's refusals, closing in the
// middle of a batch, and the scanner lock between processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/Core/Base/Twain.h"
#include "Platform/Bitmap.h"
#include "Platform/Files.h"
#include "support/ToolRun.h"
#include "TwainHost/Host.h"
#include "support/ProcessThreads.h"
#include "SessionFixture.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;
using KezTest::kSessionExecutable;
using KezTest::Session;

namespace {

// The reader of Qt's display connection, which goes with the application
// the source made.
constexpr const char* kToolkitDisplayThread = "QXcbEventQueue";
constexpr const char* kSourceProcess = "halvo-source";

bool ToolkitThreadRuns() { return KezTest::threadsNamed(kToolkitDisplayThread) + KezTest::LastingToolkitThreads() > 0; }

// The files of this process's mappings that the source's own work would
// bring: the toolkit, the image library, the scanner bundles, the OpenMP
// runtime. None is the application's while a session runs.
std::vector<std::string> SourceWorkMappedHere() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        for (const char* mark : {"libQt", "libMorvi", ".bundle/", "libgomp", "halvo-source"})
            if (path.find(mark) != std::string::npos) found.insert(path);
    }
    return {found.begin(), found.end()};
}

// Whether the session has a display the window can use.
bool DisplaySet() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

}  // namespace

TEST_F(Session, AHeadlessDuplexBatchInMemoryThenClosed) {
    Open();
    EXPECT_NE(host.Source().Id, 0u);
    // Without its progress window: on a desktop the indicators would show it.
    ASSERT_EQ(host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 0), TWRC_SUCCESS);
    std::vector<ScannedImage> images;
    ScanSettings settings;
    settings.duplex = true;
    settings.pixelType = 1;
    settings.resolution = 150;
    std::string error;
    ASSERT_TRUE(host.Scan(settings, [&](const ScannedImage& image) {
        images.push_back(image);
        return true;
    }, &error)) << error;
    ASSERT_EQ(images.size(), 6u) << "three sheets, both sides";
    // Without ShowUI and the indicators no window is shown: the session
    // started no toolkit, with a display or without (an earlier test's
    // lasting thread stays).
    EXPECT_EQ(KezTest::threadsNamed(kToolkitDisplayThread), 0);
    for (const ScannedImage& image : images) {
        EXPECT_EQ(image.info.BitsPerPixel, 8);
        EXPECT_EQ(image.info.XResolution.Whole, 150);
        ASSERT_GT(image.bytesPerRow, 0u);
        EXPECT_EQ(image.rows.size(), static_cast<std::size_t>(image.info.ImageLength) * image.bytesPerRow);
        // A printed sheet: dark print on light paper.
        const auto [low, high] = std::minmax_element(image.rows.begin(), image.rows.end());
        EXPECT_LT(*low, 64);
        EXPECT_GT(*high, 192);
    }
    // Disabled again, still open: the transfer group answers, a second batch may follow.
    TW_UINT32 group = 0;
    EXPECT_EQ(Send(DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
    EXPECT_EQ(KezTest::threadsOfProcessSettled(threads), threads) << "CLOSEDS leaves no thread behind";
    EXPECT_EQ(Host::OutstandingHandles(), 0u);
}

// A window session, twice in one process: under a display ENABLEDSUIONLY
// starts the toolkit for its window, and CLOSEDS stops it again, leaving
// only the two lasting threads (the second window starts no other); without
// one it answers condition 5 and starts nothing.
TEST_F(Session, AWindowSessionRunsInTheSourcesProcessAndCloseEndsIt) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first window" : "second window");
        Open();
        EXPECT_EQ(KezTest::childrenNamed(kSourceProcess).size(), 1u) << "OPENDS starts the source's process";
        TW_USERINTERFACE ui{1, 0, nullptr};
        if (DisplaySet()) {
            ASSERT_EQ(Send(DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui), TWRC_SUCCESS) << host.Status();
        } else {
            EXPECT_EQ(Send(DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui), TWRC_FAILURE);
            EXPECT_EQ(host.Status(), TWCC_OPERATIONERROR);
        }
        // The window, its display connection, its toolkit and the scanner's
        // work are the source's process's.
        EXPECT_FALSE(ToolkitThreadRuns());
        EXPECT_EQ(SourceWorkMappedHere(), std::vector<std::string>{});
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
        EXPECT_EQ(KezTest::childrenNamedSettled(kSourceProcess, 0), 0u) << "CLOSEDS ends the source's process";
        EXPECT_EQ(ThreadsLeft(), std::vector<std::string>{}) << "CLOSEDS leaves no thread but the lasting ones";
        if (round == 0) threadIds = KezTest::threadIdsOfProcess();  // the second window starts no other
    }
}

// The source's process holds none of the application's descriptors but
// the ones the entry gives it: a pipe the application made without
// close-on-exec before OPENDS (as a library does that starts a helper and
// reads its answer to the end, D-Bus's start of a session bus among them)
// ends for its reader once the application closes its writing end, with
// the source open. (Once the source's process kept every such descriptor
// for its whole life: a Qt application whose first loop turn started the
// session bus while its worker opened the source waited for the batch's
// end in that turn, its loop stopped.)
TEST_F(Session, TheSourcesProcessKeepsNoneOfTheApplicationsDescriptors) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // Above the numbers the entry gives the source's process.
    for (int& end : pipe) {
        const int moved = ::fcntl(end, F_DUPFD, 100);
        ASSERT_GE(moved, 100);
        ::close(end);
        end = moved;
    }
    Open();
    ASSERT_EQ(KezTest::childrenNamed(kSourceProcess).size(), 1u);
    ::close(pipe[1]);
    pollfd reader{pipe[0], POLLIN, 0};
    EXPECT_EQ(::poll(&reader, 1, 0), 1) << "the pipe's writing end lives on in the source's process";
    EXPECT_TRUE(reader.revents & POLLHUP);
    ::close(pipe[0]);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

TEST_F(Session, FileTransfersWriteFilesTheBitmapReadsBack) {
    Scenario("page interleaved\nsheets 2\nprinted 1\n");
    Open();
    ScanSettings settings;
    settings.duplex = true;
    settings.resolution = 100;
    settings.fileTransfer = true;
    settings.fileFormat = 4;  // JPEG
    settings.fileName = [](int i) { return "side-" + std::to_string(i) + ".jpg"; };
    const std::vector<ScannedImage> images = KezTest::ScanAll(host, settings);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    ASSERT_EQ(images.size(), 4u);
    for (const ScannedImage& image : images) {
        SCOPED_TRACE(image.file);
        const auto bytes = Kez::Platform::Files::read(folder + "/" + image.file);
        ASSERT_TRUE(bytes);
        const auto bitmap = Kez::Platform::Bitmap::fromJpeg(bytes->data(), bytes->size());
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width(), image.info.ImageWidth);
        EXPECT_EQ(bitmap->height(), image.info.ImageLength);
        EXPECT_EQ(bitmap->samplesPerPixel(), 3);
    }
}

TEST_F(Session, TheSessionsTripletsRefuseWhatTheStateDoesNotAllow) {
    // OPENDS answers the identity under the Id the manager gave; the
    // callbacks come from it (the host refuses any other).
    ASSERT_TRUE(host.Load(kSessionExecutable));
    const TW_UINT32 id = host.Source().Id;
    host.Unload();
    Open();
    EXPECT_EQ(host.Source().Id, id + 1) << "a fresh load, a fresh Id";
    TW_IDENTITY asked{};
    asked.Id = host.Source().Id;
    EXPECT_EQ(Send(DAT_IDENTITY, MSG_GET, &asked), TWRC_SUCCESS);
    EXPECT_EQ(asked.Id, host.Source().Id);

    TW_USERINTERFACE ui{0, 0, nullptr};
    TW_PENDINGXFERS pending{};
    TW_DEVICEEVENT event;
    std::memset(&event, 0xAB, sizeof event);
    EXPECT_EQ(Send(DAT_DEVICEEVENT, MSG_GET, &event), TWRC_SUCCESS);
    EXPECT_EQ(event.Event, 0x8001u);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&event)[sizeof event - 1], 0) << "the record is cleared";

    struct Case {
        const char* what;
        TW_UINT16 dat, msg;
        void* data;
        TW_UINT16 rc, condition;
    };
    const Case open[] = {
        {"open again", DAT_IDENTITY, MSG_OPENDS, &asked, TWRC_FAILURE, TWCC_SEQERROR},
        {"disable while open", DAT_USERINTERFACE, MSG_DISABLEDS, &ui, TWRC_FAILURE, TWCC_SEQERROR},
        {"enable without its record", DAT_USERINTERFACE, MSG_ENABLEDS, nullptr, TWRC_FAILURE, TWCC_BADVALUE},
        {"end of transfer while open", DAT_PENDINGXFERS, MSG_ENDXFER, &pending, TWRC_FAILURE, TWCC_SEQERROR},
    };
    for (const Case& c : open) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(c.dat, c.msg, c.data), c.rc);
        EXPECT_EQ(host.Status(), c.condition);
    }

    // Without the window the host hears MSG_XFERREADY before ENABLEDS returns: state 4.
    host.TakeCallbacks();
    EnableHeadless(false);
    EXPECT_EQ(host.TakeCallbacks(), std::vector<TW_UINT16>{MSG_XFERREADY});
    const std::uint32_t abortRequest = 0x41625271;  // 'AbRq'
    TW_PASSTHRU passThru{const_cast<std::uint32_t*>(&abortRequest), 4, 0, nullptr, 0, 0};
    const Case ready[] = {
        {"disable in state 4", DAT_USERINTERFACE, MSG_DISABLEDS, &ui, TWRC_FAILURE, TWCC_SEQERROR},
        {"enable in state 4", DAT_USERINTERFACE, MSG_ENABLEDS, &ui, TWRC_FAILURE, TWCC_SEQERROR},
        {"end of transfer without its record", DAT_PENDINGXFERS, MSG_ENDXFER, nullptr, TWRC_FAILURE, TWCC_BADVALUE},
        {"an abort request outside a wait", DAT_PASSTHRU, MSG_PASSTHRU, &passThru, TWRC_CHECKSTATUS, TWCC_SEQERROR},
    };
    for (const Case& c : ready) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(c.dat, c.msg, c.data), c.rc);
        EXPECT_EQ(host.Status(), c.condition);
    }
    // Ending the transfer without having taken the image ends the batch.
    EXPECT_EQ(Send(DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    EXPECT_EQ(Send(DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS) << "state 2";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

TEST_F(Session, ClosingInTheMiddleOfABatchFreesTheScannerForTheNextProcess) {
    for (const bool transferring : {false, true}) {
        SCOPED_TRACE(transferring ? "state 5" : "state 4");
        Open();
        EnableHeadless(true);
        if (transferring) {
            TW_IMAGEINFO info{};
            ASSERT_EQ(Send(DAT_IMAGEINFO, MSG_GET, &info, DG_IMAGE), TWRC_SUCCESS);
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(info.ImageWidth) * 3 * 8);
            TW_IMAGEMEMXFER xfer{};
            xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
            ASSERT_EQ(Send(DAT_IMAGEMEMXFER, MSG_GET, &xfer, DG_IMAGE), TWRC_SUCCESS);
        }
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
        EXPECT_EQ(ThreadsLeft(), std::vector<std::string>{}) << "the connection's threads were joined";

        // Another process opens at once: the lock was released.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Host other;
            const bool opened = other.OpenSource(kSessionExecutable);
            if (opened) other.CloseSource();
            ::_exit(opened ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(Session, AHostKilledWhileOpenLeavesTheScannerFree) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Host other;
        const char opened = other.OpenSource(kSessionExecutable) ? 1 : 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &opened, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(opened, 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    Open();
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

TEST_F(Session, ASecondProcessGivesUpWithMaxConnectionsWhileTheFirstHoldsTheScanner) {
    Open();
    const auto start = std::chrono::steady_clock::now();
    // The platform layer's process-long objects, made by a source that is
    // unloaded after its refusal, are no concern of this test.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options ? options : "";
    ::setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    const KezTest::ToolRun run =
        KezTest::runTool(folder, TWAIN_HOST_TOOL, {"--scan", folder + "/out", "--dir", HALVO_BUNDLE});
    if (options)
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("OPENDS answered 1 (condition 4)"), std::string::npos) << run.err;
    // Three tries about 1.5 s apart.
    EXPECT_GE(waited, std::chrono::milliseconds(4400));
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// A refused OPENDS answers the source's own condition every time, and the
// DAT_STATUS after it tells the same. The refusing source's process ends at
// once, and its end seen first once made the refusal an operation error
// (a loaded machine turned a busy scanner's refusal into one).
TEST_F(Session, ARefusedOpenAnswersTheSourcesOwnConditionEveryTime) {
    Scenario("no such line\n");  // no scanner
    for (int attempt = 0; attempt < 40; ++attempt) {
        SCOPED_TRACE(attempt);
        TW_UINT16 condition = TWCC_SUCCESS;
        std::string error;
        ASSERT_FALSE(host.OpenSource(kSessionExecutable, &condition, &error));
        EXPECT_EQ(condition, TWCC_NODS) << error;
    }
}

TEST_F(Session, TwoHundredDuplexSheetsInOneContinuousBatchLeaveNothingBehind) {
    Scenario("page interleaved\nsheets 200\n");
    Open();
    ScanSettings settings;
    settings.duplex = true;
    settings.pixelType = 1;
    settings.resolution = 100;
    int images = 0;
    std::string error;
    ASSERT_TRUE(host.Scan(settings, [&](const ScannedImage& image) {
        EXPECT_EQ(image.rows.size(), static_cast<std::size_t>(image.info.ImageLength) * image.bytesPerRow);
        ++images;
        return true;
    }, &error)) << error;
    EXPECT_EQ(images, 400);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(ThreadsLeft(), std::vector<std::string>{});
    EXPECT_EQ(Host::OutstandingHandles(), 0u);
    // Leaks, if any, fail the program at exit under the sanitizers.
}

// The source knows a few applications by their identity from its built-in
// host table, read at OPENDS: the same batch asked by hosts that differ only
// in their Manufacturer and ProductName.
TEST_F(Session, TheBuiltInHostTableKnowsTheApplicationAtOpen) {
    Scenario("page interleaved\nsheets 3\nprinted 1\n");
    const auto identity = [](const char* manufacturer, const char* product) {
        TW_IDENTITY id = Kez::TwainHost::ApplicationIdentity();
        std::memset(id.Manufacturer, 0, sizeof id.Manufacturer);
        std::memset(id.ProductName, 0, sizeof id.ProductName);
        std::strcpy(id.Manufacturer, manufacturer);
        std::strcpy(id.ProductName, product);
        return id;
    };
    ScanSettings gray;
    gray.pixelType = 1;
    gray.resolution = 200;
    struct Batch {
        bool ok = false;
        std::string error;
        std::vector<TW_INT32> widths;
        TW_UINT16 textOrientation = 0;  // MSG_SET's answer
    };
    const auto scan = [&](const TW_IDENTITY& application, const ScanSettings& settings) {
        Batch batch;
        Host app(application);
        if (!app.OpenSource(kSessionExecutable, nullptr, &batch.error)) return batch;
        batch.textOrientation = app.SetOneValue(QZCAP_TEXTORIENTATION, TWTY_INT32, 0);
        batch.ok = app.Scan(settings, [&](const ScannedImage& image) {
            batch.widths.push_back(image.info.ImageWidth);
            EXPECT_EQ(image.rows.size(), static_cast<std::size_t>(image.info.ImageLength) * image.bytesPerRow);
            return true;
        }, &batch.error);
        EXPECT_EQ(app.CloseSource(), TWRC_SUCCESS);
        return batch;
    };

    // An application the table does not know: every image at once, its
    // gray rows as wide as the page, text orientation offered.
    const Batch plain = scan(Kez::TwainHost::ApplicationIdentity(), gray);
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_EQ(plain.widths.size(), 3u);
    ASSERT_EQ(plain.widths[0] % 2, 1) << "an odd width, to see it rounded";
    EXPECT_EQ(plain.textOrientation, TWRC_SUCCESS);

    // Row 7: gray rows rounded down to an even byte count.
    const Batch office = scan(identity("Mirrow", "Mirrow Paint"), gray);
    ASSERT_TRUE(office.ok) << office.error;
    EXPECT_EQ(office.widths, std::vector<TW_INT32>(3, plain.widths[0] - 1));

    // The partner: text orientation is not offered.
    const Batch partner = scan(identity("DelmarkLtd", "PageDesk"), gray);
    ASSERT_TRUE(partner.ok) << partner.error;
    EXPECT_EQ(partner.textOrientation, TWRC_FAILURE);
    EXPECT_EQ(partner.widths, plain.widths);

    // Row 2: each image of the batch on a request of its own. After the
    // first image's MSG_ENDXFER the source stays in state 5 until its
    // MSG_XFERREADY: an application that asks for the next image at once is
    // refused as out of sequence; one that waits for the callback, turning
    // its GLib main context, gets every image.
    const TW_IDENTITY capture = identity("Corlen Systems, Ltd.", "Gatherer");
    const Batch hasty = scan(capture, gray);
    EXPECT_FALSE(hasty.ok);
    EXPECT_EQ(hasty.widths.size(), 1u);
    EXPECT_NE(hasty.error.find("(condition 11)"), std::string::npos) << hasty.error;
    ScanSettings waiting = gray;
    waiting.readyForEachImage = true;
    const Batch patient = scan(capture, waiting);
    ASSERT_TRUE(patient.ok) << patient.error;
    EXPECT_EQ(patient.widths, plain.widths);
    EXPECT_EQ(Host::OutstandingHandles(), 0u);
}

// The tool's window road without a display: the source answers ENABLEDS
// with condition 5 and the tool says why and fails; options that cannot go
// together are refused before anything is opened.
TEST_F(Session, TheToolsWindowRunsNeedADisplayAndTheirOptionsFit) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::string out = folder + "/out";
    const Case cases[] = {
        {{"--scan", out, "--show-ui", "--dir", HALVO_BUNDLE}, 1, "no display can be reached"},
        {{"--scan", out, "--setup-only", "--dir", HALVO_BUNDLE}, 1, "no display can be reached"},
        {{"--show-ui"}, 2, "--show-ui needs --scan"},
        {{"--setup-only", "--dir", HALVO_BUNDLE}, 1, "no display can be reached"},
        {{"--scan", out, "--show-ui", "--setup-only"}, 2, "exclude each other"},
        {{"--scan", out, "--setup-only", "--mode", "gray"}, 2, "--setup-only scans nothing"},
    };
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        ::unsetenv(name);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        const KezTest::ToolRun run = KezTest::runTool(folder, TWAIN_HOST_TOOL, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    for (const auto& [name, value] : saved) ::setenv(name, value.c_str(), 1);
}

// The "no thread left" check goes by identity: a thread left running under
// a lasting thread's name (a thread inherits its starter's name) is counted
// as left, not taken for the lasting one the first check met.
TEST(LastingThreads, AThreadLeftUnderTheToolkitsNameIsCounted) {
    const char* const kLasting = KezTest::kToolkitLastingThreads[0];
    KezTest::LastingThreads lasting;
    const std::set<long> before = KezTest::threadIdsOfProcess();
    std::mutex mutex;
    std::condition_variable ended;
    bool end = false;
    const auto parked = [&] {
        return std::thread([&] {
            ::pthread_setname_np(::pthread_self(), kLasting);
            std::unique_lock<std::mutex> hold(mutex);
            ended.wait(hold, [&] { return end; });
        });
    };
    const auto named = [&](long count) {
        for (int i = 0; i < 1000 && KezTest::threadsNamed(kLasting) < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const long already = KezTest::threadsNamed(kLasting);  // a real one an earlier test made
    std::thread toolkit = parked();
    named(already + 1);
    EXPECT_EQ(lasting.leftSince(before), std::vector<std::string>{}) << "the lasting one";
    std::thread reader = parked();
    named(already + 2);
    EXPECT_EQ(lasting.leftSince(before).size(), 1u) << "another of its name, left";
    {
        std::lock_guard<std::mutex> hold(mutex);
        end = true;
    }
    ended.notify_all();
    toolkit.join();
    reader.join();
}
