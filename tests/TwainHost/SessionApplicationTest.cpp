// The loadable source as TWAIN applications drive it, through the test host
// over the simulated Halvo scanner (scenario `page interleaved`, which
// scans): an empty feeder ends, an abandoned image leaves the batch whole,
// native and file transfers finish, the frame of a fresh install, the
// capability answers applications rely on, the states of the buffer
// triplet, device events only for those who ask, a bundle installed by
// another user, and every listed resolution simplex and duplex.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/Core/Base/Twain.h"
#include "SessionFixture.h"
#include "TwainHost/Host.h"
#include "support/ToolRun.h"
#include "support/Watchdog.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;
using KezTest::Answer;
using KezTest::Ask;
using KezTest::Count;
using KezTest::Fix;
using KezTest::kSessionExecutable;
using KezTest::ScanAll;
using KezTest::U16;
using KezTest::U32;
using KezTest::Session;

namespace {

constexpr TW_UINT16 kTiff = 0, kJpeg = 4;  // TWFF_TIFF, TWFF_JFIF

// A memory transfer's record over the application's own `buffer`.
TW_IMAGEMEMXFER Into(std::vector<std::uint8_t>& buffer) {
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};  // owned, a pointer
    return xfer;
}



}  // namespace

// With nobody to load the feeder, the no-page alert answers Cancel: the
// transfer ends with TWRC_CANCEL, Count 0, the source stays usable; the
// alert is told once. A hang fails within the watchdog's time.
TEST_F(Session, AnEmptyFeederEndsTheTransferWithCancel) {
    const KezTest::WithoutDisplay noDisplay;  // nobody answers its alerts
    struct Case {
        const char* what;
        const char* scenario;
        bool batchFirst;  // a whole batch before the empty one
        bool resetFirst;  // MSG_RESET of a batch before the empty one
    };
    const Case cases[] = {
        {"no sheet at all", "page interleaved\nsheets 0\n", false, false},
        {"a second ENABLEDS after a finished batch", "page interleaved\nsheets 1\nprinted 1\n", true, false},
        {"a second ENABLEDS after a RESET", "page interleaved\nsheets 1\nprinted 1\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KezTest::Watchdog watchdog(std::chrono::seconds(60));
        Scenario(c.scenario);
        Open();
        TW_USERINTERFACE ui{0, 0, nullptr};
        TW_PENDINGXFERS pending{};
        if (c.batchFirst) {
            EXPECT_EQ(ScanAll(host, ScanSettings{}).size(), 1u);
        }
        if (c.resetFirst) {
            // The one sheet's image taken, then MSG_RESET in place of MSG_ENDXFER.
            EnableHeadless(false);
            TW_IMAGEINFO info{};
            ASSERT_EQ(Send(DAT_IMAGEINFO, MSG_GET, &info, DG_IMAGE), TWRC_SUCCESS);
            std::vector<std::uint8_t> page(64 << 20);
            TW_IMAGEMEMXFER xfer = Into(page);
            ASSERT_EQ(Send(DAT_IMAGEMEMXFER, MSG_GET, &xfer, DG_IMAGE), TWRC_XFERDONE);
            EXPECT_EQ(Send(DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
            EXPECT_EQ(Send(DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
        }
        EnableHeadless(false);
        TW_IMAGEINFO info{};
        ASSERT_EQ(Send(DAT_IMAGEINFO, MSG_GET, &info, DG_IMAGE), TWRC_SUCCESS);
        std::vector<std::uint8_t> buffer(1 << 20);
        TW_IMAGEMEMXFER xfer = Into(buffer);
        testing::internal::CaptureStderr();
        TW_UINT16 rc;
        {
            // A hang is told on the real error stream, not the captured one.
            KezTest::Watchdog transfer(std::chrono::seconds(30), [] {
                const std::string said = testing::internal::GetCapturedStderr();
                std::fprintf(stderr, "the transfer with an empty feeder never returned; the source said:\n%s\n",
                             said.substr(0, 2000).c_str());
            });
            rc = Send(DAT_IMAGEMEMXFER, MSG_GET, &xfer, DG_IMAGE);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, TWRC_CANCEL);
        EXPECT_EQ(Count(said, "[alert]"), 1u) << said;
        EXPECT_NE(said.find("answered \"Cancel\""), std::string::npos) << said;
        EXPECT_EQ(Send(DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        EXPECT_EQ(pending.Count, 0);
        EXPECT_EQ(Send(DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS) << "back in state 5";
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    }
}

// MSG_ENDXFER in state 7 drops the rest of the image: the next image is
// whole, its own (the same pixels a full scan gives), and the batch ends.
TEST_F(Session, AnAbandonedImageLeavesTheNextWholeAndItsOwn) {
    KezTest::Watchdog watchdog(std::chrono::seconds(120));
    Scenario("page interleaved\nsheets 2\nprinted 1\n");
    ScanSettings gray;
    gray.pixelType = 1;
    gray.resolution = 100;
    Open();
    const std::vector<ScannedImage> full = ScanAll(host, gray);
    ASSERT_EQ(full.size(), 2u);
    host.CloseSource();

    Open();
    ASSERT_EQ(host.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, 1), TWRC_SUCCESS);
    ASSERT_EQ(host.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, 100), TWRC_SUCCESS);
    EnableHeadless(false);
    TW_IMAGEINFO info{};
    ASSERT_EQ(Send(DAT_IMAGEINFO, MSG_GET, &info, DG_IMAGE), TWRC_SUCCESS);
    const std::size_t row = full[0].bytesPerRow;
    std::vector<std::uint8_t> strip(row * 50);  // 24 strips a page
    for (int i = 0; i < 3; ++i) {
        TW_IMAGEMEMXFER xfer = Into(strip);
        ASSERT_EQ(Send(DAT_IMAGEMEMXFER, MSG_GET, &xfer, DG_IMAGE), TWRC_SUCCESS);
        EXPECT_EQ(xfer.Rows, 50u);
    }
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(Send(DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    ASSERT_NE(pending.Count, 0) << "the second sheet is still to come";

    ASSERT_EQ(Send(DAT_IMAGEINFO, MSG_GET, &info, DG_IMAGE), TWRC_SUCCESS);
    EXPECT_EQ(info.ImageWidth, full[1].info.ImageWidth);
    EXPECT_EQ(info.ImageLength, full[1].info.ImageLength);
    std::vector<std::uint8_t> second;
    TW_UINT16 rc;
    int calls = 0;
    do {
        TW_IMAGEMEMXFER xfer = Into(strip);
        rc = Send(DAT_IMAGEMEMXFER, MSG_GET, &xfer, DG_IMAGE);
        if (rc == TWRC_SUCCESS) {
            EXPECT_GT(xfer.Rows, 0u) << "a success always carries rows";
        }
        if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE)
            second.insert(second.end(), strip.begin(), strip.begin() + xfer.BytesWritten);
    } while (rc == TWRC_SUCCESS && ++calls < 100);
    ASSERT_EQ(rc, TWRC_XFERDONE);
    EXPECT_TRUE(second == full[1].rows) << "image 2 is the full scan's image 2";
    ASSERT_EQ(Send(DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// A native transfer hands over the page as a device-independent bitmap:
// the header, a palette for 1- and 8-bit pages, rows bottom-up padded to 4
// bytes (colour as BGR), the memory transfer's pixels; only in states 6-7.
TEST_F(Session, ANativeTransferHandsOverTheBitmapOfThePage) {
    Scenario("page interleaved\nsheets 1\nprinted 1\n");
    struct Case {
        TW_UINT16 pixelType;
        std::uint16_t bits;
        std::uint32_t colours;
    };
    for (const Case c : {Case{0, 1, 2}, Case{1, 8, 256}, Case{2, 24, 0}}) {
        SCOPED_TRACE(c.bits);
        ScanSettings settings;
        settings.pixelType = c.pixelType;
        settings.resolution = 100;
        Open();
        const std::vector<ScannedImage> memory = ScanAll(host, settings);
        host.CloseSource();
        Open();
        TW_HANDLE none = nullptr;
        EXPECT_EQ(Send(DAT_IMAGENATIVEXFER, MSG_GET, &none, DG_IMAGE), TWRC_FAILURE) << "state 4";
        EXPECT_EQ(host.Status(), TWCC_SEQERROR);
        settings.nativeTransfer = true;
        const std::vector<ScannedImage> native = ScanAll(host, settings);
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
        ASSERT_EQ(memory.size(), 1u);
        ASSERT_EQ(native.size(), 1u);
        const std::vector<std::uint8_t>& dib = native[0].dib;
        const std::uint32_t width = U32(dib, 4), height = U32(dib, 8);
        EXPECT_EQ(U32(dib, 0), 40u);
        EXPECT_EQ(width, static_cast<std::uint32_t>(memory[0].info.ImageWidth));
        EXPECT_EQ(height, static_cast<std::uint32_t>(memory[0].info.ImageLength));
        EXPECT_EQ(U16(dib, 12), 1);
        EXPECT_EQ(U16(dib, 14), c.bits);
        EXPECT_EQ(U32(dib, 16), 0u) << "uncompressed";
        EXPECT_EQ(U32(dib, 32), c.colours);
        const std::size_t stride = (width * c.bits + 31) / 32 * 4;
        ASSERT_EQ(dib.size(), 40 + 4 * c.colours + stride * height);
        if (c.colours) {
            EXPECT_EQ(U32(dib, 40), 0u) << "index 0 black";
            EXPECT_EQ(U32(dib, 40 + 4 * (c.colours - 1)), 0x00FFFFFFu) << "the last index white";
        }
        const std::uint8_t* rows = dib.data() + 40 + 4 * c.colours;
        const std::size_t used = memory[0].bytesPerRow;
        bool same = true;
        for (std::uint32_t y = 0; y < height && same; ++y) {
            const std::uint8_t* in = memory[0].rows.data() + used * y;
            const std::uint8_t* out = rows + stride * (height - 1 - y);
            if (c.bits != 24) {
                same = std::memcmp(in, out, (width * c.bits + 7) / 8) == 0;
                continue;
            }
            for (std::uint32_t x = 0; x < width && same; ++x)
                same = out[3 * x] == in[3 * x + 2] && out[3 * x + 1] == in[3 * x + 1] && out[3 * x + 2] == in[3 * x];
        }
        EXPECT_TRUE(same) << "the memory transfer's pixels, bottom-up";
        EXPECT_EQ(Host::OutstandingHandles(), 0u);
    }
}

// A file transfer answers TWRC_XFERDONE (the host's Scan takes nothing
// else), and the formats listed are the ones written, TIFF the default.
TEST_F(Session, FileTransfersAnswerDoneAndListTheFormatsWritten) {
    Scenario("page interleaved\nsheets 2\nprinted 1\n");
    Open();
    const Answer formats = Ask(host, ICAP_IMAGEFILEFORMAT);
    ASSERT_EQ(formats.conType, TWON_ENUMERATION);
    ASSERT_EQ(U32(formats.bytes, 2), 2u) << "TIFF and JPEG";
    EXPECT_EQ(U16(formats.bytes, 14), kTiff);
    EXPECT_EQ(U16(formats.bytes, 16), kJpeg);
    EXPECT_EQ(U32(formats.bytes, 6), 0u) << "current: TIFF";
    EXPECT_EQ(U32(formats.bytes, 10), 0u) << "default: TIFF";
    for (const TW_UINT16 format : {kTiff, kJpeg}) {
        ScanSettings settings;
        settings.resolution = 100;
        settings.fileTransfer = true;
        settings.fileFormat = format;
        settings.fileName = [format](int i) {
            return "page-" + std::to_string(i) + (format == kTiff ? ".tif" : ".jpg");
        };
        EXPECT_EQ(ScanAll(host, settings).size(), 2u);
        Scenario("page interleaved\nsheets 2\nprinted 1\n");  // the feeder filled again
        host.CloseSource();
        Open();
    }
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// Fresh and reset, the layout and ICAP_FRAMES give the frame the source
// scans: the default paper, the size of the image it hands over.
TEST_F(Session, AFreshInstallReportsTheFrameItScans) {
    Scenario("page interleaved\nsheets 1\nprinted 1\n");
    Open();
    const auto check = [&](TW_UINT16 msg, const char* what) {
        SCOPED_TRACE(what);
        TW_IMAGELAYOUT layout{};
        ASSERT_EQ(Send(DAT_IMAGELAYOUT, msg, &layout, DG_IMAGE), TWRC_SUCCESS);
        EXPECT_EQ(Fix(layout.Frame.Left), 0.0);
        EXPECT_NEAR(Fix(layout.Frame.Right), 8.27, 0.02) << "A4";
        EXPECT_NEAR(Fix(layout.Frame.Bottom), 11.69, 0.02);
    };
    check(MSG_GET, "fresh");
    const Answer frames = Ask(host, ICAP_FRAMES, MSG_GETCURRENT);
    TW_FRAME frame{};
    ASSERT_GE(frames.bytes.size(), 2 + sizeof frame);
    std::memcpy(&frame, frames.bytes.data() + 2, sizeof frame);
    EXPECT_NEAR(Fix(frame.Bottom), 11.69, 0.02) << "ICAP_FRAMES";
    check(MSG_RESET, "reset");
    ScanSettings settings;
    settings.resolution = 100;
    const std::vector<ScannedImage> images = ScanAll(host, settings);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NEAR(images[0].info.ImageWidth, 827, 2);
    EXPECT_NEAR(images[0].info.ImageLength, 1169, 2);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// A TW_BOOL reads back 0 or 1; all images after duplex keeps duplex, so the
// most common order of an application gets both sides.
TEST_F(Session, BooleansReadBackAsOneAndAllImagesKeepsDuplex) {
    Scenario("page interleaved\nsheets 2\nprinted 1\n");
    Open();
    for (const TW_UINT16 id : {CAP_DUPLEXENABLED, CAP_INDICATORS}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(host.SetOneValue(id, TWTY_BOOL, 7), TWRC_SUCCESS);
        EXPECT_EQ(U16(Ask(host, id, MSG_GETCURRENT).bytes, 2), 1);
    }
    ASSERT_EQ(host.SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    EXPECT_EQ(U16(Ask(host, CAP_DUPLEXENABLED, MSG_GETCURRENT).bytes, 2), 1) << "duplex kept";
    ScanSettings settings;
    settings.negotiate = false;  // as set above
    settings.resolution = 100;
    EXPECT_EQ(ScanAll(host, settings).size(), 4u) << "two sheets, both sides";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// DAT_SETUPMEMXFER: open, enabled and transfer ready, never before OPENDS.
TEST_F(Session, TheBufferTripletAnswersInTheStatesOfATransfer) {
    Scenario("page interleaved\nsheets 1\nprinted 1\n");
    ASSERT_TRUE(host.Load(kSessionExecutable));
    TW_SETUPMEMXFER setup{};
    EXPECT_EQ(Send(DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_FAILURE) << "before OPENDS";
    EXPECT_EQ(host.Status(), TWCC_SEQERROR);
    host.Unload();
    Open();
    EXPECT_EQ(Send(DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS) << "open";
    EnableHeadless(false);
    EXPECT_EQ(Send(DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS) << "transfer ready";
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(Send(DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    ASSERT_EQ(pending.Count, 0);
    EXPECT_EQ(Send(DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS) << "enabled, the batch over";
    TW_USERINTERFACE ui{0, 0, nullptr};
    EXPECT_EQ(Send(DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// Device events come only to an application that asked for them with
// CAP_DEVICEEVENT.
TEST_F(Session, DeviceEventsComeOnlyWhenAskedFor) {
    Scenario("page interleaved\nsheets 3\nprinted 1\n");
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        Open();
        if (asked) {
            const TW_UINT16 events[] = {0x8002, 0x8003};
            std::vector<std::uint8_t> array(6 + sizeof events);
            const TW_UINT16 type = TWTY_UINT16;
            const TW_UINT32 count = 2;
            std::memcpy(array.data(), &type, 2);
            std::memcpy(array.data() + 2, &count, 4);
            std::memcpy(array.data() + 6, events, sizeof events);
            TW_CAPABILITY cap{CAP_DEVICEEVENT, TWON_ARRAY, array.data()};
            const TW_UINT16 unknown = 0x0005;  // a TWAIN event the source never sends
            std::memcpy(array.data() + 6, &unknown, 2);
            EXPECT_EQ(Send(DAT_CAPABILITY, MSG_SET, &cap), TWRC_FAILURE);
            EXPECT_EQ(host.Status(), TWCC_BADVALUE);
            std::memcpy(array.data() + 6, events, sizeof events);
            ASSERT_EQ(Send(DAT_CAPABILITY, MSG_SET, &cap), TWRC_SUCCESS);
            EXPECT_EQ(U32(Ask(host, CAP_DEVICEEVENT, MSG_GET).bytes, 2), 3u) << "the three it can send";
            EXPECT_EQ(U32(Ask(host, CAP_DEVICEEVENT, MSG_GETCURRENT).bytes, 2), 2u);
        } else {
            EXPECT_EQ(U32(Ask(host, CAP_DEVICEEVENT, MSG_GETCURRENT).bytes, 2), 0u) << "none by default";
            const Answer supported = Ask(host, CAP_SUPPORTEDCAPS);
            bool listed = false;
            for (std::size_t at = 6; at + 2 <= supported.bytes.size(); at += 2)
                listed |= U16(supported.bytes, at) == CAP_DEVICEEVENT;
            EXPECT_TRUE(listed) << "CAP_SUPPORTEDCAPS names it";
        }
        ScanSettings settings;
        settings.resolution = 100;
        EXPECT_EQ(ScanAll(host, settings).size(), 3u);
        const std::vector<TW_UINT16> later = host.TakeCallbacks();
        const auto events = std::count(later.begin(), later.end(), MSG_DEVICEEVENT);
        if (asked)
            EXPECT_GE(events, 2) << "the later sheets' starts";
        else
            EXPECT_EQ(events, 0);
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    }
}

// A bundle installed by root (or a user's copy whose Info.plist is root's)
// opens and scans for another user: a child drops to an unprivileged uid
// and runs the tool against the copy.
TEST_F(Session, ABundleInstalledByAnotherUserOpensForEveryUser) {
    ASSERT_EQ(::geteuid(), 0u) << "this test runs as root (as CI does): it needs another user to run the source as";
    constexpr uid_t kUser = 65534;
    namespace fs = std::filesystem;
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // The tool as another user runs it: a copy in the test's own folder, as
    // the build tree may lie in a folder only root may enter.
    const std::string tool = folder + "/twain-host";
    fs::copy_file(TWAIN_HOST_TOOL, tool);
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    for (const bool wholeBundleRoots : {true, false}) {
        SCOPED_TRACE(wholeBundleRoots ? "the whole bundle root's" : "only Info.plist root's");
        const std::string install = folder + (wholeBundleRoots ? "/installed" : "/copied");
        fs::create_directories(install);
        fs::copy(HALVO_BUNDLE, install + "/Halvo.ds", fs::copy_options::recursive);
        const std::string home = install + "-home";
        fs::create_directories(home);
        std::ofstream(home + "/scenario") << "page interleaved\nsheets 1\nprinted 1\n";
        ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
        ASSERT_EQ(::chown((home + "/scenario").c_str(), kUser, kUser), 0);
        if (!wholeBundleRoots) {
            for (const auto& entry : fs::recursive_directory_iterator(install))
                ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
            ASSERT_EQ(::chown((install + "/Halvo.ds/Contents/Info.plist").c_str(), 0, 0), 0);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0 ||
                ::chdir(home.c_str()) != 0)
                ::_exit(120);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("KEZ_SIM_SCENARIO", (home + "/scenario").c_str(), 1);
            const int out = ::open((home + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(tool.c_str(), tool.c_str(), "--dir", install.c_str(), "--scan", "pages", "--resolution",
                    "100", static_cast<char*>(nullptr));
            ::_exit(121);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::ifstream in(home + "/out.txt");
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << said;
        EXPECT_NE(said.find("1 page scanned, 1 page written,"), std::string::npos) << said;
    }
}

namespace {

// Where a delivered page holds its sheet (the plain scenario's sheet at
// 80 % of the window on the gray backing, its lamp shadows along the top
// and bottom edges): the last row of the bottom edge's shadow (a row dark
// across three quarters of the page's middle half), the last printed row
// above it (the first row up from the shadow, past the paper below the
// print, with a few dark pixels), and whether the page's last rows are one
// flat level, as the cut-out's platen fill leaves them. -1 for what is not
// found. (In black and white the backing comes black: the edge is then the
// page's last row, and the last printed row the sheet's last dark row.)
struct SheetRows {
    long bottomEdge = -1;
    long lastPrint = -1;
    bool flatEnd = false;
};

SheetRows FindSheetRows(const ScannedImage& image) {
    SheetRows found;
    const long width = image.info.ImageWidth, height = image.info.ImageLength;
    const int bits = image.info.BitsPerPixel;
    if (width <= 0 || height <= 0 || image.rows.size() < std::size_t(height) * image.bytesPerRow) return found;
    // A pixel's level: gray, colour's green, a set bit of line art black.
    const auto level = [&](long x, long y) -> int {
        const std::uint8_t* row = image.rows.data() + std::size_t(y) * image.bytesPerRow;
        if (bits == 1) return (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 0 : 255;
        return bits == 24 ? row[3 * x + 1] : row[x];
    };
    const long x0 = width / 4, x1 = 3 * width / 4;
    const auto dark = [&](long y) {
        long n = 0;
        for (long x = x0; x < x1; ++x) n += level(x, y) < 128 ? 1 : 0;
        return n;
    };
    long y = height - 1;
    while (y >= 0 && dark(y) * 4 < (x1 - x0) * 3) --y;
    found.bottomEdge = y;
    while (y >= 0 && dark(y) * 4 >= (x1 - x0) * 3) --y;
    while (y >= 0 && dark(y) < 3) --y;
    found.lastPrint = y;
    if (bits != 1) {
        const int first = level(0, height - 1);
        found.flatEnd = true;
        for (long r = std::max(0L, height - 8); r < height && found.flatEnd; ++r)
            for (long x = 0; x < width; ++x)
                if (level(x, r) != first) {
                    found.flatEnd = false;
                    break;
                }
    }
    return found;
}

}  // namespace

// Every resolution the source lists scans in every mode, simplex and
// duplex (a two-sided band's width truncated once came out odd at 400 dpi,
// and the filter refused it); both sides of a sheet come at the size of the
// paper at that resolution, and whole: the sheet's bottom edge and its last
// printed row lie where the 100-dpi page of the same mode and side puts
// them, scaled, within 2 pixels at 100 dpi, and no page ends in the flat
// rows of a sheet cut short (colour at 400 dpi once lost its bottom 30 %).
// The tool takes exactly the listed values.
TEST_F(Session, EveryListedResolutionScansInEveryModeSimplexAndDuplex) {
    Scenario("page interleaved\nsheets 1\nprinted 1\n");
    SheetRows at100[3][2][2];  // by pixel type, duplex, side
    for (const int resolution : {100, 150, 200, 240, 300, 400, 600}) {
        for (const TW_UINT16 pixelType : {0, 1, 2}) {
            for (const bool duplex : {false, true}) {
                SCOPED_TRACE(std::to_string(resolution) + " dpi, pixel type " + std::to_string(pixelType) +
                             (duplex ? ", duplex" : ", simplex"));
                Open();
                ScanSettings settings;
                settings.pixelType = pixelType;
                settings.resolution = resolution;
                settings.duplex = duplex;
                const std::vector<ScannedImage> images = ScanAll(host, settings);
                EXPECT_EQ(images.size(), duplex ? 2u : 1u);
                for (std::size_t side = 0; side < images.size() && side < 2; ++side) {
                    const ScannedImage& image = images[side];
                    SCOPED_TRACE(side == 0 ? "front" : "back");
                    EXPECT_EQ(image.info.XResolution.Whole, resolution);
                    EXPECT_NEAR(image.info.ImageWidth, 8.27 * resolution, 2 + resolution / 100);
                    EXPECT_EQ(image.rows.size(), std::size_t(image.info.ImageLength) * image.bytesPerRow);
                    const SheetRows rows = FindSheetRows(image);
                    SheetRows& reference = at100[pixelType][duplex][side];
                    if (resolution == 100) reference = rows;
                    EXPECT_GT(rows.bottomEdge, image.info.ImageLength * 3 / 4);
                    EXPECT_GT(rows.lastPrint, image.info.ImageLength / 2);
                    EXPECT_FALSE(rows.flatEnd);
                    const double scale = resolution / 100.0;
                    EXPECT_NEAR(rows.bottomEdge, reference.bottomEdge * scale, 2 * scale);
                    EXPECT_NEAR(rows.lastPrint, reference.lastPrint * scale, 2 * scale);
                }
                host.CloseSource();
                Scenario("page interleaved\nsheets 1\nprinted 1\n");
            }
        }
    }
    const std::string dir = folder;
    for (const char* value : {"50", "250", "601"}) {
        const KezTest::ToolRun run = KezTest::runTool(dir, TWAIN_HOST_TOOL, {"--scan", "out", "--resolution", value});
        EXPECT_EQ(run.status, 2) << value;
        EXPECT_NE(run.err.find("100, 150, 200, 240, 300, 400 or 600"), std::string::npos) << run.err;
    }
    const KezTest::ToolRun help = KezTest::runTool(dir, TWAIN_HOST_TOOL, {"--help"});
    EXPECT_NE(help.out.find("240, 300, 400 or 600"), std::string::npos) << help.out;
}

namespace {

// The slant of a page's print, degrees clockwise: the top edge of the
// printed sheets' heading band (the first run down a column of 4 mm of
// rows 40 levels or more below the paper, the commonest level of the
// page's upper half, past the thin lamp shadow above the sheet) at every
// 2 mm across the middle 40 % of the page, a line fitted through them by
// least squares. NaN when fewer than ten columns show it.
double PrintSlant(const std::uint8_t* pixels, long width, long height, long sync, int samples, long dpi) {
    const auto level = [&](long x, long y) { return pixels[y * sync + x * samples + (samples == 3 ? 1 : 0)]; };
    long histogram[256] = {};
    for (long y = 0; y < height / 2; y += 4)
        for (long x = 0; x < width; x += 4) ++histogram[level(x, y)];
    const int paper = static_cast<int>(std::max_element(histogram, histogram + 256) - histogram);
    const long run = dpi * 4 / 25, step = std::max(1L, dpi * 2 / 25);
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (long x = width * 3 / 10; x < width * 7 / 10; x += step) {
        long count = 0;
        for (long y = 0; y < height / 2; ++y) {
            count = level(x, y) + 40 <= paper ? count + 1 : 0;
            if (count < run) continue;
            const double top = static_cast<double>(y - run + 1);
            n += 1;
            sx += x;
            sy += top;
            sxx += double(x) * x;
            sxy += double(x) * top;
            break;
        }
    }
    if (n < 10) return std::nan("");
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return std::atan(slope) * 180 / M_PI;
}

// An 8-bit (palette) or 24-bit BMP file's rows as gray levels, top down
// (the palette's or the pixel's green); false for anything else.
bool ReadBmpGray(const std::string& path, std::vector<std::uint8_t>& gray, long& width, long& height) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    const std::uint32_t offset = U32(b, 10), header = U32(b, 14);
    width = static_cast<std::int32_t>(U32(b, 18));
    const std::int32_t rawHeight = static_cast<std::int32_t>(U32(b, 22));
    const int bits = U16(b, 28);
    height = std::labs(rawHeight);
    if (width <= 0 || height <= 0 || width > 30000 || height > 30000 || (bits != 8 && bits != 24)) return false;
    const std::size_t stride = (std::size_t(width) * bits / 8 + 3) / 4 * 4;
    if (offset + stride * std::size_t(height) > b.size() || 14 + header + (bits == 8 ? 1024u : 0u) > offset) return false;
    gray.assign(std::size_t(width) * height, 0);
    for (long y = 0; y < height; ++y) {
        const std::uint8_t* row = b.data() + offset + stride * std::size_t(rawHeight > 0 ? height - 1 - y : y);
        for (long x = 0; x < width; ++x)
            gray[std::size_t(y) * width + x] = bits == 24 ? row[3 * x + 1] : b[14 + header + 4 * row[x] + 1];
    }
    return true;
}

double PrintSlant(const ScannedImage& image) {
    const int samples = image.info.BitsPerPixel == 24 ? 3 : 1;
    return PrintSlant(image.rows.data(), image.info.ImageWidth, image.info.ImageLength, image.bytesPerRow, samples,
                      image.info.XResolution.Whole);
}

}  // namespace

// ICAP_AUTOMATICDESKEW straightens slanted printed sheets (the feeder's
// real sheets at 2, -1.5 and 3 degrees, gray at 300 dpi): the print's
// slant under 0.1 degree, each page at least as straight as halvo-filter
// --deskew makes the same sheet's page scanned without deskew, on which
// the slant stays. (The corner request once handed the detector the whole
// scan's length as the document's, and it answered its hint unturned.)
TEST_F(Session, AutomaticDeskewStraightensSlantedSheets) {
    const std::string scenario = "page interleaved\nsheets 3\nprinted 1\nreal_sheets 1\n";
    const double slants[3] = {2.0, -1.5, 3.0};
    std::vector<ScannedImage> pages[2];
    // Deskew last off: the saved settings outlive the test in the program.
    for (const bool deskew : {true, false}) {
        Scenario(scenario);
        Open();
        ASSERT_EQ(host.SetOneValue(ICAP_AUTOMATICDESKEW, TWTY_BOOL, deskew ? 1 : 0), TWRC_SUCCESS);
        // Brightness level 60 and contrast level 2 (-535 and -800 of
        // -1000 ... 1000): the page without deskew, which the scanner tones,
        // keeps its backing about as far below its paper as it is drawn
        // (the default tone lifts the backing to 230 under a paper of 255,
        // too close for the tool to find the sheet's edges).
        ASSERT_EQ(host.SetOneValue(ICAP_BRIGHTNESS, TWTY_FIX32, static_cast<TW_UINT16>(-535)), TWRC_SUCCESS);
        ASSERT_EQ(host.SetOneValue(ICAP_CONTRAST, TWTY_FIX32, static_cast<TW_UINT16>(-800)), TWRC_SUCCESS);
        ScanSettings settings;
        settings.pixelType = 1;
        pages[deskew] = ScanAll(host, settings);
        ASSERT_EQ(pages[deskew].size(), 3u);
        EXPECT_EQ(host.SetOneValue(ICAP_BRIGHTNESS, TWTY_FIX32, 0), TWRC_SUCCESS);  // the default levels kept
        EXPECT_EQ(host.SetOneValue(ICAP_CONTRAST, TWTY_FIX32, 0), TWRC_SUCCESS);
        host.CloseSource();
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("sheet " + std::to_string(i + 1));
        const ScannedImage& off = pages[0][i];
        const double before = PrintSlant(off), after = PrintSlant(pages[1][i]);
        ASSERT_FALSE(std::isnan(before));
        ASSERT_FALSE(std::isnan(after));
        EXPECT_NEAR(before, slants[i], 0.15);
        EXPECT_LT(std::fabs(after), 0.1);

        // The deskew-off page through the tool.
        const std::string in = folder + "/off.pgm", out = folder + "/tool";
        std::filesystem::create_directories(out);
        {
            std::ofstream pgm(in, std::ios::binary);
            pgm << "P5\n" << off.info.ImageWidth << " " << off.info.ImageLength << "\n255\n";
            for (long y = 0; y < off.info.ImageLength; ++y)
                pgm.write(reinterpret_cast<const char*>(off.rows.data() + y * off.bytesPerRow), off.info.ImageWidth);
        }
        const KezTest::ToolRun run = KezTest::runTool(folder, HALVO_FILTER_TOOL, {"--deskew", "--dpi", "300", in, out});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::uint8_t> straight;
        long width = 0, height = 0;
        ASSERT_TRUE(ReadBmpGray(out + "/front.bmp", straight, width, height));
        const double tool = PrintSlant(straight.data(), width, height, width, 1, 300);
        ASSERT_FALSE(std::isnan(tool));
        // Within the measurement's own spread of a few hundredths.
        EXPECT_LE(std::fabs(after), std::fabs(tool) + 0.05) << "the tool's " << tool;
        std::printf("sheet %d: slant %.3f without deskew, %.3f with it, %.3f by the tool\n", i + 1, before, after, tool);
    }
}

namespace {

TW_FIX32 Fix32(double value) {
    const auto v = static_cast<TW_INT32>(std::lround(value * 65536));
    return TW_FIX32{static_cast<TW_INT16>(v >> 16), static_cast<TW_UINT16>(v & 0xFFFF)};
}

TW_FRAME Frame(double left, double top, double right, double bottom) {
    return TW_FRAME{Fix32(left), Fix32(top), Fix32(right), Fix32(bottom)};
}

}  // namespace

// Frames and paper sizes, in inches at 100 dpi, set through ICAP_FRAMES,
// DAT_IMAGELAYOUT or ICAP_SUPPORTEDSIZES: what ICAP_FRAMES and the layout
// read back, the image information and the page delivered all have the
// frame's size. A frame that reaches past the A4 paper's right or bottom
// edge is scanned on the largest paper (it once came as the whole A4); a
// paper size brings its own frame (Legal once kept A4's); a frame beyond
// the largest paper is refused both ways and changes nothing.
TEST_F(Session, FramesAndPaperSizesAgreeWithThePageDelivered) {
    enum class Road { Frames, Layout, Size };
    struct Case {
        const char* what;
        Road road;
        TW_FRAME frame;
        TW_UINT16 size;  // TWSS code for Road::Size
        double width, length;  // inches expected
    };
    const Case cases[] = {
        {"frame inside A4", Road::Frames, Frame(1, 1, 5, 7), 0, 4, 6},
        {"frame past A4's right edge", Road::Frames, Frame(0.5, 0, 8.5, 11), 0, 8, 11},
        {"frame just past A4's right edge", Road::Frames, Frame(0.1, 0, 8.3, 11), 0, 8.2, 11},
        {"frame past A4's right and bottom edges", Road::Frames, Frame(1, 1, 8.5, 11.5), 0, 7.5, 10.5},
        {"layout past A4's right edge", Road::Layout, Frame(0.5, 0, 8.5, 11), 0, 8, 11},
        {"layout past A4's bottom edge", Road::Layout, Frame(0, 2, 4, 13), 0, 4, 11},
        {"US Legal", Road::Size, {}, 4, 8.5, 14},
        {"US Letter", Road::Size, {}, 3, 8.5, 11},
        {"A5", Road::Size, {}, 5, 5.83, 8.27},
        {"A6", Road::Size, {}, 13, 4.13, 5.83},
        // Last, a fresh install's paper: the settings saved with the last
        // scan outlive the test in the program.
        {"A4", Road::Size, {}, 1, 8.27, 11.69},
    };
    constexpr double kDpi = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario("page interleaved\nsheets 1\nprinted 1\n");
        Open();
        ASSERT_EQ(host.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, 100), TWRC_SUCCESS);
        ASSERT_EQ(host.SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, 100), TWRC_SUCCESS);
        if (c.road == Road::Frames) {
            ASSERT_EQ(host.SetOneValue(ICAP_FRAMES, TWTY_FRAME, &c.frame, sizeof c.frame), TWRC_SUCCESS);
        } else if (c.road == Road::Layout) {
            TW_IMAGELAYOUT layout{};
            layout.Frame = c.frame;
            ASSERT_EQ(Send(DAT_IMAGELAYOUT, MSG_SET, &layout, DG_IMAGE), TWRC_SUCCESS);
        } else {
            ASSERT_EQ(host.SetOneValue(ICAP_SUPPORTEDSIZES, TWTY_UINT16, c.size), TWRC_SUCCESS);
        }
        const Answer frames = Ask(host, ICAP_FRAMES, MSG_GETCURRENT);
        TW_FRAME read{};
        ASSERT_GE(frames.bytes.size(), 2 + sizeof read);
        std::memcpy(&read, frames.bytes.data() + 2, sizeof read);
        TW_IMAGELAYOUT layout{};
        ASSERT_EQ(Send(DAT_IMAGELAYOUT, MSG_GET, &layout, DG_IMAGE), TWRC_SUCCESS);
        for (const TW_FRAME& f : {read, layout.Frame}) {
            EXPECT_NEAR(Fix(f.Right) - Fix(f.Left), c.width, 0.015);
            EXPECT_NEAR(Fix(f.Bottom) - Fix(f.Top), c.length, 0.015);
        }
        ScanSettings settings;
        settings.resolution = 100;
        settings.pixelType = 1;
        const std::vector<ScannedImage> images = ScanAll(host, settings);
        ASSERT_EQ(images.size(), 1u);
        const TW_IMAGEINFO& info = images[0].info;
        EXPECT_NEAR(info.ImageWidth, (Fix(read.Right) - Fix(read.Left)) * kDpi, 1);
        EXPECT_NEAR(info.ImageLength, (Fix(read.Bottom) - Fix(read.Top)) * kDpi, 1);
        EXPECT_EQ(images[0].rows.size(), std::size_t(info.ImageLength) * images[0].bytesPerRow);
        host.CloseSource();
    }

    // Beyond the largest paper (8.51 x 14 in): refused through either
    // road with TWCC_BADVALUE, the frame kept (the last case's, saved).
    Scenario("page interleaved\nsheets 1\nprinted 1\n");
    Open();
    TW_IMAGELAYOUT kept{};
    ASSERT_EQ(Send(DAT_IMAGELAYOUT, MSG_GET, &kept, DG_IMAGE), TWRC_SUCCESS);
    const TW_FRAME beyond = Frame(0, 0, 9, 15);
    EXPECT_EQ(host.SetOneValue(ICAP_FRAMES, TWTY_FRAME, &beyond, sizeof beyond), TWRC_FAILURE);
    EXPECT_EQ(host.Status(), TWCC_BADVALUE);
    TW_IMAGELAYOUT layout{};
    layout.Frame = beyond;
    EXPECT_EQ(Send(DAT_IMAGELAYOUT, MSG_SET, &layout, DG_IMAGE), TWRC_FAILURE);
    EXPECT_EQ(host.Status(), TWCC_BADVALUE);
    ASSERT_EQ(Send(DAT_IMAGELAYOUT, MSG_GET, &layout, DG_IMAGE), TWRC_SUCCESS);
    EXPECT_EQ(std::memcmp(&layout.Frame, &kept.Frame, sizeof kept.Frame), 0);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}
// With automatic size the image information scans the page: an empty
// feeder's Cancel refuses DAT_IMAGEINFO and ends the batch there. The
// application then ends the transfer as TWAIN has it, with MSG_ENDXFER or
// MSG_RESET (the sample application's way), which answer Count 0; or it
// disables the source at once. Either way the source is back in state 5.
TEST_F(Session, AnEmptyFeederMetByTheImageInformationLetsTheApplicationEndTheTransfer) {
    const KezTest::WithoutDisplay noDisplay;  // nobody answers its alerts
    struct Case {
        const char* what;
        TW_UINT16 end;  // the application's end of the transfer; 0 for none
    };
    const Case cases[] = {{"MSG_ENDXFER", MSG_ENDXFER}, {"MSG_RESET", MSG_RESET}, {"straight to DISABLEDS", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KezTest::Watchdog watchdog(std::chrono::seconds(60));
        Scenario("page interleaved\nsheets 0\n");
        Open();
        ASSERT_EQ(host.SetOneValue(QZCAP_AUTOSIZE, TWTY_INT32, 1), TWRC_SUCCESS);
        EnableHeadless(false);
        TW_IMAGEINFO info{};
        testing::internal::CaptureStderr();
        const TW_UINT16 rc = Send(DAT_IMAGEINFO, MSG_GET, &info, DG_IMAGE);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, TWRC_CANCEL);
        EXPECT_EQ(Count(said, "[alert]"), 1u) << said;
        TW_PENDINGXFERS pending{};
        if (c.end != 0) {
            pending.Count = 7;
            EXPECT_EQ(Send(DAT_PENDINGXFERS, c.end, &pending), TWRC_SUCCESS) << host.Status();
            EXPECT_EQ(pending.Count, 0);
            EXPECT_EQ(Send(DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_FAILURE) << "only one end is owed";
        }
        TW_USERINTERFACE ui{0, 0, nullptr};
        EXPECT_EQ(Send(DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS) << "back in state 5";
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    }
}
