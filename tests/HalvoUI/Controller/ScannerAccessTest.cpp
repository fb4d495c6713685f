// The window's calls on the scanner through a scripted scanner: the
// information record, the maintenance writes, the preview filter, the
// thumbnail copy, and the double-feed alert with its worker thread.
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "ControllerFixtures.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Model/ItemFunctions.h"

using namespace HalvoUI;
using Kez::Platform::Bitmap;
using Kez::Platform::Clock;
using Kez::Platform::DictionaryRef;

namespace {

// Answers as scripted and records what reaches it. Thread-safe where the
// worker calls it (the thumbnail operations).
class ScriptedScanner final : public IWindowScanner {
public:
    // The name is logged before the failure check, so a refused query still counts among the
    // queries. An empty failing matches none of the names the tests expect, and a name without a
    // branch below answers 0 and leaves out untouched.
    std::uint32_t GetStatus(const char* name, void* out) override {
        queries.push_back(name);
        if (failing == name) return 1;
        const std::string n = name;
        // The copies take the member's full size, so the caller's buffer must hold 97 bytes for
        // ScannerInfo and three 32-bit counters for ServiceData.
        if (n == "ScannerInfo") std::memcpy(out, info, sizeof info);
        if (n == "ServiceData") std::memcpy(out, service, sizeof service);
        if (n == "MaxScanLength") std::memcpy(out, &maxLength, sizeof maxLength);
        if (n == "VerticalScalingControlValue") std::memcpy(out, &scaling, sizeof scaling);
        return 0;
    }
    std::uint32_t ClearRollerCounter(unsigned char pad) override {
        cleared.push_back(pad);
        return 0;
    }
    // Zero is refused with status 3, which lets a test see a nonzero status other than 1 turned
    // into a failure.
    std::uint32_t SetMaxScanLength(unsigned int length) override { return length == 0 ? 3 : 0; }
    std::uint32_t SetVerticalScalingControlValue(double) override { return 0; }
    // Plays three outcomes: success with the page left where it is, failure with status 1, or a
    // new buffer handed back through the pointers. rotate is looked at first, so filterFails has
    // no effect while it is set.
    std::uint32_t ApplyImageFilter(unsigned char** data, int* width, int* height, int* rowBytes, int bitsPerSample,
                                   int samplesPerPixel, int resolution, const DictionaryRef&) override {
        ++filtered;
        filterResolution = resolution;
        if (!rotate) return filterFails ? 1 : 0;
        // A quarter turn of an 8-bit gray page into a new buffer.
        const int w = *height, h = *width, row = (w + 3) & ~3;
        // The buffer comes from malloc and passes to the caller through *data; no pointer to it is
        // kept here. row is the new width rounded up to a multiple of four: 200 stays 200, while
        // 30 would become 32.
        auto* out = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(row) * h));
        // Row y of the result is column y of the source. The loop reads with the source's stride,
        // so *rowBytes and the sizes may be overwritten only after it.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out[y * row + x] = (*data)[x * *rowBytes + y];
        *data = out;
        *width = w;
        *height = h;
        *rowBytes = row;
        return 0;
    }
    // The sizes go out unchecked, so a test can offer zero, negative or huge ones and see the
    // controller refuse them. Rows carry no padding, which matches the offsets CopyThumbnailImage
    // writes to.
    std::uint32_t GetThumbnailImageInfo(int* width, int* height, int* rowBytes, int* bitsPerSample,
                                        int* samplesPerPixel) override {
        if (!kept) return 1;
        *width = pageWidth;
        *height = pageHeight;
        *rowBytes = pageWidth;
        *bitsPerSample = 8;
        *samplesPerPixel = 1;
        return 0;
    }
    // Fills each line with the low 8 bits of its number, so a pixel tells which line it came from.
    // The hook runs before the stop question, so a line that leads to a stop has already been
    // counted. A nonzero answer ends the copy and becomes the status.
    std::uint32_t CopyThumbnailImage(unsigned char* buffer, unsigned char (*cancel)(void*), void* context) override {
        for (int y = 0; y < pageHeight; ++y) {
            std::memset(buffer + static_cast<std::size_t>(y) * pageWidth, y & 0xFF, static_cast<std::size_t>(pageWidth));
            if (lineCopied) lineCopied(y);
            if (cancel) {
                if (unsigned char stop = cancel(context)) return stop;
            }
        }
        return 0;
    }

    // The tests put the name at offset 0, the version at 64 and a flag in the last byte, 96.
    std::uint8_t info[97] = {};
    // In this order: the total scan count, the roller count and the pad count.
    std::uint32_t service[3] = {1000, 200, 30};
    std::uint32_t maxLength = 5588;
    double scaling = 1.25;
    std::string failing;
    std::vector<std::string> queries;
    std::vector<unsigned char> cleared;
    std::atomic<int> filtered{0};
    int filterResolution = 0;
    bool rotate = false, filterFails = false;
    std::atomic<bool> kept{true};
    int pageWidth = 100, pageHeight = 200;
    // The copy reads this hook and the page sizes without a lock, so they must be set before the
    // call that starts the copy. The hook runs on the thread that copies.
    std::function<void(int)> lineCopied;
};

class ScannerAccessTest : public UITest::ControllerTest {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a data
    // source without capabilities.
    void SetUp() override {
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
        make();
        controller->setScanner(device);
    }
    COrvaQZDS ds;
    // Shared, so a test can go on changing the script after the controller has been given the
    // scanner.
    std::shared_ptr<ScriptedScanner> device = std::make_shared<ScriptedScanner>();
};

TEST_F(ScannerAccessTest, InformationComesFromTheFourQueriesInOrder) {
    // Thirteen characters without a terminator: the zeros already in the record end the string.
    // Blanks on both sides, and the tab after the version, must be gone from the answer.
    std::memcpy(device->info, "  Halvo 7200 ", 13);
    std::memcpy(device->info + 64, "1.05\t", 5);
    device->info[96] = 1;
    const DictionaryRef info = controller->getScannerInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(device->queries,
              (std::vector<std::string>{"ScannerInfo", "ServiceData", "MaxScanLength", "VerticalScalingControlValue"}));
    EXPECT_EQ(*info->get("ScannerName").string(), "Halvo 7200");
    EXPECT_EQ(*info->get("ScannerVersion").string(), "1.05");
    EXPECT_TRUE(info->get("SupportDfdByUSS").asBool());
    EXPECT_EQ(info->get("TotalScanCount").asInt64(), 1000);
    EXPECT_EQ(info->get("RollerCount").asInt64(), 200);
    EXPECT_EQ(info->get("PadCount").asInt64(), 30);
    EXPECT_EQ(info->get("MaxScanLength").asInt64(), 5588);
    EXPECT_EQ(info->get("VerticalScalingControlValue").asDouble(), 1.25);

    // A name filling all 32 bytes without a NUL stops at the field's end.
    std::memset(device->info, 'N', 64);
    // Bytes 32 to 63 were filled too, so a reader that ran past the field would return more than
    // 32 characters.
    EXPECT_EQ(controller->getScannerInfo()->get("ScannerName").string()->size(), 32u);

    device->failing = "MaxScanLength";
    // The two earlier calls have left eight names in the log. Three afterwards means that the
    // fourth query is not sent once the third has failed, and the whole record is dropped.
    device->queries.clear();
    EXPECT_FALSE(controller->getScannerInfo());
    EXPECT_EQ(device->queries.size(), 3u);
}

TEST_F(ScannerAccessTest, MaintenanceWritesPassTheirValueOnAndReportSuccess) {
    EXPECT_TRUE(controller->clearRollerCount(256));  // only the low 8 bits: the roller
    EXPECT_TRUE(controller->clearRollerCount(1));
    EXPECT_EQ(device->cleared, (std::vector<unsigned char>{0, 1}));
    EXPECT_TRUE(controller->setMaxScanLength(5588));
    EXPECT_FALSE(controller->setMaxScanLength(0));
    EXPECT_TRUE(controller->setVerticalScalingControlValue(1.0));
    // With no scanner set, the writes must answer false instead of reaching through a null
    // pointer.
    controller->setScanner(nullptr);
    EXPECT_FALSE(controller->clearRollerCount(0));
    EXPECT_FALSE(controller->setMaxScanLength(1));
}

TEST_F(ScannerAccessTest, AFilterInPlaceAnswersNoneAndARotationANewBitmap) {
    std::unique_ptr<Bitmap> page = Bitmap::make(100, 200, 8, 1, false);
    ASSERT_TRUE(page);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 100; ++x) page->row(y)[x] = static_cast<std::uint8_t>(x + y);
    // Null is the answer both for a filter that worked in place and for one that failed, so the
    // result alone does not tell the two apart.
    EXPECT_FALSE(controller->applyFilterWithImage(*page, nullptr));
    device->filterFails = true;
    EXPECT_FALSE(controller->applyFilterWithImage(*page, nullptr));
    device->filterFails = false;
    device->rotate = true;
    std::unique_ptr<Bitmap> turned = controller->applyFilterWithImage(*page, nullptr);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width(), 200);
    EXPECT_EQ(turned->height(), 100);
    EXPECT_EQ(turned->bytesPerRow(), 200u);
    // The pixel at row 150, column 7 of the page holds 150 + 7 = 157 and must turn up at row 7,
    // column 150.
    EXPECT_EQ(turned->row(7)[150], page->row(150)[7]);
}

TEST_F(ScannerAccessTest, ThumbnailCopyStopsWhenAskedAndGivesNothingForABadGeometry) {
    int lines = 0;
    device->lineCopied = [&](int) { ++lines; };
    std::unique_ptr<Bitmap> whole = controller->createThumbnailImage([] { return 0u; }, false, nullptr, 0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->row(199)[0], 199);
    lines = 0;
    // Stopped at line 10: nothing, and no filter even in the prescan state.
    EXPECT_FALSE(controller->createThumbnailImage([&] { return lines > 10 ? 1u : 0u; }, true, nullptr, 0));
    EXPECT_EQ(lines, 11);
    EXPECT_EQ(device->filtered, 0);
    // Only the answer's low 8 bits count: 0x100 is no stop.
    EXPECT_TRUE(controller->createThumbnailImage([] { return 0x100u; }, false, nullptr, 0));
    // These sizes must be refused before the copy begins: a width of -5 would reach memset here as
    // an enormous unsigned length.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 10}, {10, 0}, {-5, 10}, {1 << 20, 10}}) {
        device->pageWidth = w;
        device->pageHeight = h;
        EXPECT_FALSE(controller->createThumbnailImage([] { return 0u; }, false, nullptr, 0)) << w << "x" << h;
    }
    device->kept = false;
    EXPECT_FALSE(controller->createThumbnailImage([] { return 0u; }, false, nullptr, 0));
}

TEST_F(ScannerAccessTest, InThePrescanStateThePictureIsTheFilteredPage) {
    device->rotate = true;
    std::unique_ptr<Bitmap> picture = controller->createThumbnailImage([] { return 0u; }, true, nullptr, 150);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 200);
    EXPECT_EQ(picture->height(), 100);
    EXPECT_EQ(picture->row(0)[199], 199);  // the pixels turned with the size
    EXPECT_EQ(device->filterResolution, 150);
}

// The double-feed alert always waits for its worker: whether the copy ends
// before the alert, is stopped by it, or finds no page; the picture view is
// empty afterwards. (Also run under ThreadSanitizer.)
TEST_F(ScannerAccessTest, TheDoubleFeedAlertWaitsForItsWorker) {
    struct Case {
        const char* what;
        int lines;
        bool kept;
        // Seconds on the run loop's clock until the queued answer ends the alert. Zero also leaves
        // out the look at the view during the run.
        double answerAfter;
    };
    const Case cases[] = {
        {"copy ends first", 20, true, 1.0},
        {"alert ends during a long copy", 200000, true, 0.0},
        {"no page kept", 20, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->pageWidth = 64;
        // At 64 bytes a line, 200000 lines are 12,800,000 bytes, meant to keep the worker busy
        // when the alert ends at once.
        device->pageHeight = c.lines;
        device->kept = c.kept;
        std::atomic<int> copied{0};
        // The hook counts on the worker's thread, hence the atomic. It refers to a local of this
        // pass, so the worker must be finished before the pass ends.
        device->lineCopied = [&](int) { ++copied; };
        std::string shownDuringRun;
        if (c.answerAfter > 0) {
            // The worker's picture reaches the view on the main thread while
            // the alert is up: the loop turns (without time passing) until
            // the handed-over picture has been shown.
            Kez::Platform::RunLoop::main().performAfter(
                Clock::seconds(0.5), this, Kez::Platform::modes(Kez::Platform::RunLoopMode::ModalPanel), [&] {
                    auto view = std::dynamic_pointer_cast<ImageView>(
                        o().mDoubleFeedErrorAlert->contentView()->viewWithTag(2000));
                    // The worker runs in real time while the loop's clock stands still, so the
                    // limit comes from steady_clock and keeps a lost picture from hanging the
                    // test.
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (view->image().empty() && std::chrono::steady_clock::now() < limit) {
                        // A zero duration handles work that is ready without bringing the answer
                        // due at 1.0 any closer, so the alert stays up during the wait.
                        Kez::Platform::RunLoop::main().runFor(Clock::Duration::zero(),
                                                              Kez::Platform::RunLoopMode::ModalPanel);
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    shownDuringRun = view->image();
                });
        }
        // Queued before the alert runs, because the modal call does not return until it has an
        // answer.
        Application::shared().queueModalAnswer(3, Clock::seconds(c.answerAfter));
        EXPECT_EQ(controller->runModalContinueModeAlert(true, "Double feed"), 3);
        auto view = std::dynamic_pointer_cast<ImageView>(o().mDoubleFeedErrorAlert->contentView()->viewWithTag(2000));
        EXPECT_EQ(view->image(), "");
        EXPECT_FALSE(controller->doubleFeedPicture());
        if (c.answerAfter > 0) {
            EXPECT_EQ(shownDuringRun, kDoubleFeedPictureName);
            EXPECT_TRUE(o().mDoubleFeedImageProgress->isHidden());
        }
        // Nothing of the worker is left to run.
        run(1.0);
        // A picture handed over late would have been shown during that extra second.
        EXPECT_EQ(view->image(), "");
        EXPECT_EQ(o().mDoubleFeedErrorAlert->level(), kModalPanelWindowLevel);
    }
}

TEST_F(ScannerAccessTest, ResizingTheDoubleFeedAlertKeepsTheIndicatorOnThePicturesMiddle) {
    FWindow& alert = *o().mDoubleFeedErrorAlert;
    View& picture = *alert.contentView()->viewWithTag(2000);
    picture.setFrame({20, 100, 300, 400});
    controller->windowDidResize(alert);
    // The picture's middle is x 20 + 150 = 170 and y 100 + 200 = 300; half of the 32-point
    // indicator taken off gives 154 and 284.
    EXPECT_EQ(o().mDoubleFeedImageProgress->frame(), (Rect{154, 284, 32, 32}));
}

}  // namespace
