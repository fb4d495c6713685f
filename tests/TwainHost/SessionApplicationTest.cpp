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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Halvo/Core/Twain.h"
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
        EXPECT_NE(said.find("1 page,"), std::string::npos) << said;
    }
}

// Every resolution the source lists scans in every mode, simplex and
// duplex (a two-sided band's width truncated once came out odd at 400 dpi,
// and the filter refused it); both sides of a sheet come at the size of the
// paper at that resolution. The tool takes exactly the listed values.
TEST_F(Session, EveryListedResolutionScansInEveryModeSimplexAndDuplex) {
    Scenario("page interleaved\nsheets 1\nprinted 1\n");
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
                for (const ScannedImage& image : images) {
                    EXPECT_EQ(image.info.XResolution.Whole, resolution);
                    EXPECT_NEAR(image.info.ImageWidth, 8.27 * resolution, 2 + resolution / 100);
                    EXPECT_EQ(image.rows.size(), std::size_t(image.info.ImageLength) * image.bytesPerRow);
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
