// The preview frame without a toolkit: crop geometry, drags as event
// sequences, the idle tick and what it draws. The page is 12000 x 18000
// base units (10 x 15 inches at 1200 per inch) in a 240 x 340 scroll view,
// so the image frame is (20, 20, 200, 300) and a point is 60 base units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Halvo/UI/Model/PreviewFrame.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "UIFixtures.h"

using namespace HalvoUI;
using Kez::Platform::Clock;
using Kez::Platform::NotificationCenter;
using Op = RecordingContext::Op;

namespace {

class PreviewFrameTest : public UITest::ModelTest {
protected:
    PreviewFrameTest() {
        clock = std::make_shared<Kez::Platform::VirtualClock>();
        Clock::setShared(clock);
        window = FWindow::make({0, 0, 300, 400}, kTitledWindowMask);
        scroll = UITest::AddView<ScrollView>(window->contentView(), {10, 10, 240, 340});
        frame = std::make_shared<QZPreviewFrame>();
        frame->setFrame({0, 0, 240, 340});
        scroll->setDocumentView(frame);
        frame->setBaseResolution(1200);
        frame->setBaseSize({12000, 18000});
        frame->setMinCropSize({1200, 1200});
        for (const char* name : {kPreviewFrameCropChanging, kPreviewFrameCropChanged}) {
            NotificationCenter::defaultCenter().addObserver(this, name, [this](const auto& n) {
                posts.push_back({n.name, CropRectFromNotification(n).value_or(Rect{-1, -1, -1, -1}),
                                 frame->cropRect()});
            });
        }
    }
    ~PreviewFrameTest() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        frame.reset();
        Clock::setShared(nullptr);
    }

    // Puts the pointer at `p`, lets the idle tick find its region, and drags
    // through `points`, the last one being where the mouse goes up.
    void drag(Point p, std::vector<Point> points) {
        frame->mouseMoved(p);
        frame->mouseIdle();
        frame->mouseDown(p);
        for (std::size_t i = 0; i + 1 < points.size(); ++i) frame->mouseDragged(points[i]);
        frame->mouseUp(points.back());
    }
    int count(const char* name) const {
        int n = 0;
        for (const Post& post : posts) n += post.name == name;
        return n;
    }
    std::vector<Op> draw() const {
        RecordingContext context;
        frame->drawRect(context);
        return context.ops;
    }

    struct Post {
        std::string name;
        Rect rect;
        Rect cropWhilePosted;
    };
    std::vector<Post> posts;
    std::shared_ptr<Kez::Platform::VirtualClock> clock;
    std::shared_ptr<FWindow> window;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<QZPreviewFrame> frame;
};

TEST_F(PreviewFrameTest, ThePageIsCentredInsetAndIntegral) {
    EXPECT_EQ(frame->imageFrame(), (Rect{20, 20, 200, 300}));
    // Height-limited, the width centred and rounded outward.
    frame->setBaseSize({10200, 13200});
    EXPECT_EQ(frame->imageFrame(), (Rect{20, 40, 200, 260}));
    frame->setBaseSize({18000, 12000});
    EXPECT_EQ(frame->imageFrame(), (Rect{20, 103, 200, 134}));
    frame->setBaseSize({0, 0});
    EXPECT_EQ(frame->imageFrame(), (Rect{}));
}

TEST_F(PreviewFrameTest, SettingTheCropCutsAtThePageEdgeOrWidensToTheMinimum) {
    struct Case {
        Rect in, stored;
    } const cases[] = {
        // Past the right edge: cut there, even below the minimum width.
        {{11000, 600, 2000, 3000}, {11000, 600, 1000, 3000}},
        // Inside but narrower and shorter than the minimum: widened.
        {{600, 600, 600, 300}, {600, 600, 1200, 1200}},
        // Past the bottom edge; x and y are never clamped.
        {{-600, 17500, 6000, 1000}, {-600, 17500, 6000, 500}},
        {{0, 0, 12000, 18000}, {0, 0, 12000, 18000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height);
        posts.clear();
        const Rect before = frame->cropRect();
        frame->setCropRect(c.in);
        EXPECT_EQ(frame->cropRect(), c.stored);
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].name, kPreviewFrameCropChanged);
        EXPECT_EQ(posts[0].rect, c.stored);
        // Posted before it is stored: observers still see the previous crop.
        EXPECT_EQ(posts[0].cropWhilePosted, before);
        EXPECT_EQ(frame->cropBounds(), (Rect{20 + c.stored.x / 60, 20 + c.stored.y / 60, c.stored.width / 60,
                                             c.stored.height / 60}));
    }
    // The same rectangle again still posts.
    posts.clear();
    frame->setCropRect(frame->cropRect());
    EXPECT_EQ(count(kPreviewFrameCropChanged), 1);
}

TEST_F(PreviewFrameTest, WithoutAPageOrAFrameNothingIsDividedAndTheCropStays) {
    frame->setCropRect({1200, 1200, 2400, 2400});
    posts.clear();
    frame->setBaseSize({0, 18000});
    frame->setCropRect({0, 0, 6000, 6000});
    EXPECT_EQ(frame->cropRect(), (Rect{1200, 1200, 2400, 2400}));
    EXPECT_TRUE(posts.empty());
    frame->setMouseTrackerEnabled(true);
    frame->setPreviewImage(std::make_shared<PreviewImage>(PreviewImage{"page", 100, 150}));
    frame->setPreviewResolution(10);
    for (const Op& op : draw()) EXPECT_NE(op.kind, Op::Kind::Image);

    // A page in a view too small for the inset has no frame either.
    frame->setBaseSize({12000, 18000});
    frame->setFrame({0, 0, 30, 30});
    frame->setBaseSize({12000, 18000});
    EXPECT_EQ(frame->imageFrame(), (Rect{}));
    frame->setCropRect({0, 0, 6000, 6000});
    EXPECT_EQ(frame->cropRect(), (Rect{1200, 1200, 2400, 2400}));
}

TEST_F(PreviewFrameTest, TheTopLeftHandleStopsAtTheFrameCornerAndKeepsTheMinimumPastTheOppositeCorner) {
    frame->setMouseTrackerEnabled(true);
    frame->setCropRect({1200, 1200, 6000, 6000});  // (40, 40, 100, 100) in points
    posts.clear();
    drag({40, 40}, {{0, 0}});
    EXPECT_EQ(frame->cropRect(), (Rect{0, 0, 7200, 7200}));
    EXPECT_EQ(frame->cropBounds(), (Rect{20, 20, 120, 120}));

    posts.clear();
    drag({20, 20}, {{60, 60}, {400, 500}});
    // Anchored at the bottom-right (140, 140), at the minimum of 20 points.
    EXPECT_EQ(frame->cropBounds(), (Rect{120, 120, 20, 20}));
    EXPECT_EQ(frame->cropRect(), (Rect{6000, 6000, 1200, 1200}));
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].name, kPreviewFrameCropChanging);
    EXPECT_EQ(posts[0].rect, (Rect{2400, 2400, 4800, 4800}));
    EXPECT_EQ(posts[2].name, kPreviewFrameCropChanged);
    EXPECT_EQ(posts[2].rect, (Rect{6000, 6000, 1200, 1200}));
    EXPECT_FALSE(frame->isTracking());
}

TEST_F(PreviewFrameTest, EdgeAndMoveDragsStayInsideTheImageFrame) {
    frame->setMouseTrackerEnabled(true);
    struct Case {
        Point from, to;
        Rect bounds;
    } const cases[] = {
        {{140, 140}, {500, 500}, {40, 40, 180, 280}},  // bottom-right handle to the frame's corner
        {{140, 90}, {10, 90}, {40, 40, 20, 100}},      // right edge: the minimum width
        {{90, 40}, {90, -50}, {40, 20, 100, 120}},     // top edge: the frame's top
        {{90, 90}, {900, -900}, {120, 20, 100, 100}},  // the whole crop: kept inside
        {{90, 90}, {-900, 900}, {20, 220, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.x << "," << c.from.y);
        frame->setCropRect({1200, 1200, 6000, 6000});
        drag(c.from, {c.to});
        EXPECT_EQ(frame->cropBounds(), c.bounds);
        EXPECT_TRUE(frame->imageFrame().containsRect(frame->cropBounds()));
    }
}

TEST_F(PreviewFrameTest, OnlyTheMovedComponentsAreConvertedBack) {
    frame->setMouseTrackerEnabled(true);
    // 1250 base units is no whole number of points; a right-edge drag must
    // leave x, y and the height as they were.
    frame->setCropRect({1250, 1250, 6010, 6010});
    drag({frame->cropBounds().maxX(), frame->cropBounds().y + frame->cropBounds().height / 2}, {{150, 90}});
    EXPECT_EQ(frame->cropRect().x, 1250);
    EXPECT_EQ(frame->cropRect().y, 1250);
    EXPECT_EQ(frame->cropRect().height, 6010);
    EXPECT_NEAR(frame->cropRect().width, (150 - (20 + 1250.0 / 60)) * 60, 1e-9);
}

TEST_F(PreviewFrameTest, ADragThatEndsWhereItStartedPostsOnlyTheEnd) {
    frame->setMouseTrackerEnabled(true);
    frame->setCropRect({1200, 1200, 6000, 6000});
    posts.clear();
    drag({90, 90}, {{90, 90}, {90, 90}});
    EXPECT_EQ(count(kPreviewFrameCropChanging), 0);
    ASSERT_EQ(count(kPreviewFrameCropChanged), 1);
    EXPECT_EQ(posts.back().rect, (Rect{1200, 1200, 6000, 6000}));

    // Away from the crop nothing is dragged at all.
    posts.clear();
    drag({200, 300}, {{100, 100}});
    EXPECT_TRUE(posts.empty());
}

TEST_F(PreviewFrameTest, HitRegionsAreTestedInOrder) {
    frame->setCropRect({1200, 1200, 6000, 6000});  // (40, 40, 100, 100)
    struct Case {
        Point p;
        int region;
    } const cases[] = {
        {{36, 36}, 0},  {{44.9, 44.9}, 0}, {{45, 45}, 8},   {{140, 40}, 1}, {{140, 140}, 2},
        {{40, 140}, 3}, {{90, 40}, 4},     {{140, 90}, 5},  {{90, 140}, 6}, {{40, 90}, 7},
        {{35.9, 40}, -1}, {{150, 150}, -1},
    };
    for (const Case& c : cases) {
        frame->mouseMoved(c.p);
        EXPECT_EQ(frame->testMouseRegion(), c.region) << c.p.x << "," << c.p.y;
    }
    frame->mouseExited();
    EXPECT_EQ(frame->testMouseRegion(), -1);
}

TEST_F(PreviewFrameTest, TheIdleTickSetsCursorsOnlyInTheKeyWindowAndMarchesTheAnts) {
    frame->setMouseTrackerEnabled(true);
    frame->setCropRect({1200, 1200, 6000, 6000});
    frame->mouseMoved({140, 90});
    frame->mouseIdle();
    EXPECT_EQ(frame->mouseRegion(), 5);
    EXPECT_EQ(frame->documentCursor(), kArrowCursor);  // the window is not key
    window->makeKeyAndOrderFront();
    frame->mouseIdle();
    EXPECT_EQ(frame->documentCursor(), 5);
    EXPECT_STREQ(kPreviewCursors[5].image, "TPL_DragMouseH_N.tiff");

    // The timer ticks every 0.2 s in the default mode; six ticks come back.
    const int start = frame->linePhase();
    Kez::Platform::RunLoop::main().runFor(Clock::seconds(0.2 * 5 + 0.1), Kez::Platform::RunLoopMode::Default);
    EXPECT_EQ(frame->linePhase(), (start + 5) % 6);
    frame->mouseIdle();
    EXPECT_EQ(frame->linePhase(), start);

    // Zoomed in with the hand: the open hand over the visible page.
    frame->setZoomRatio(2);
    frame->setDragImageMode(true);
    frame->mouseIdle();
    EXPECT_EQ(frame->documentCursor(), kOpenHandCursor);
    EXPECT_EQ(frame->mouseRegion(), -1);
}

TEST_F(PreviewFrameTest, ZoomFitsThePageAndTheCropFollows) {
    frame->setCropRect({1200, 1200, 6000, 6000});
    frame->setZoomRatio(2);
    // 480 x 680 zoomed; the page's aspect gives 453.3 x 680, made integral.
    EXPECT_EQ(frame->frame(), (Rect{0, 0, 454, 680}));
    EXPECT_EQ(frame->imageFrame(), (Rect{0, 0, 454, 680}));
    const double sx = 454 / 12000.0, sy = 680 / 18000.0;
    EXPECT_EQ(frame->cropBounds(), (Rect{1200 * sx, 1200 * sy, 6000 * sx, 6000 * sy}));
    // A wide page never makes the view smaller than the scroll view.
    frame->setBaseSize({36000, 6000});
    frame->setZoomRatio(1.5);
    EXPECT_EQ(frame->frame(), (Rect{0, 0, 360, 340}));
    frame->setBaseSize({12000, 18000});
    frame->setZoomRatio(1);
    EXPECT_EQ(frame->imageFrame(), (Rect{20, 20, 200, 300}));

    // A resized scroll view re-lays the page.
    scroll->setPostsFrameChangedNotifications(true);
    scroll->setFrame({10, 10, 440, 640});
    EXPECT_EQ(frame->frame(), (Rect{0, 0, 440, 640}));
    EXPECT_EQ(frame->imageFrame(), (Rect{20, 20, 400, 600}));
}

TEST_F(PreviewFrameTest, TheImageDragScrollsByTheZoomedDistance) {
    frame->setZoomRatio(2);
    frame->setDragImageMode(true);
    frame->mouseDown({100, 100});
    EXPECT_EQ(frame->documentCursor(), kClosedHandCursor);
    frame->mouseDragged({90, 80});
    EXPECT_EQ(scroll->documentVisibleRect().x, 10 * 2 - 1);
    EXPECT_EQ(scroll->documentVisibleRect().y, 20 * 2 - 1);
    frame->mouseUp({90, 80});
    EXPECT_EQ(frame->documentCursor(), kOpenHandCursor);
    EXPECT_FALSE(frame->isTracking());
}

TEST_F(PreviewFrameTest, TheCropIsDrawnWhiteThenDashedAtThePhaseWithEightHandles) {
    frame->setMouseTrackerEnabled(true);
    frame->setCropRect({1200, 1200, 6000, 6000});
    frame->mouseIdle();
    frame->mouseIdle();
    RecordingContext context;
    frame->drawCrop(context);
    const std::vector<Op>& ops = context.ops;
    ASSERT_EQ(ops.size(), 2u + 16u);
    EXPECT_EQ(ops[0].kind, Op::Kind::StrokeRect);
    EXPECT_EQ(ops[0].rect, (Rect{40, 40, 100, 100}));
    EXPECT_EQ(ops[0].color, Color::white());
    EXPECT_TRUE(ops[0].stroke.dashes.empty());
    EXPECT_EQ(ops[1].color, Color::black());
    EXPECT_EQ(ops[1].stroke, (Stroke{1, {4, 2}, 2}));
    const Point corners[8] = {{40, 40}, {140, 40}, {140, 140}, {40, 140}, {90, 40}, {140, 90}, {90, 140}, {40, 90}};
    for (int i = 0; i < 8; ++i) {
        const Rect handle{corners[i].x - 3, corners[i].y - 3, 6, 6};
        EXPECT_EQ(ops[2 + 2 * i].kind, Op::Kind::FillRect);
        EXPECT_EQ(ops[2 + 2 * i].rect, handle);
        EXPECT_EQ(ops[2 + 2 * i].color, Color::white());
        EXPECT_EQ(ops[3 + 2 * i].kind, Op::Kind::StrokeRect);
        EXPECT_EQ(ops[3 + 2 * i].rect, handle);
    }
    // Zoomed in, the border moves down a point and loses one in each size.
    frame->setZoomRatio(2);
    RecordingContext zoomed;
    frame->drawCrop(zoomed);
    const Rect b = frame->cropBounds();
    EXPECT_EQ(zoomed.ops[0].rect, (Rect{b.x, b.y + 1, b.width - 1, b.height - 1}));
}

TEST_F(PreviewFrameTest, ThePageImageIsScaledToTheFrameAndSnapsWithinFourPoints) {
    struct Case {
        int width, height;
        Rect drawn;
    } const cases[] = {
        // 50 dpi over 10 inches is 500 pixels: the frame's width plus one.
        {500, 750, {20, 19, 201, 301}},
        {498, 747, {20, 19, 201, 301}},
        // A prescan that stopped early covers only its part of the page.
        {500, 300, {20, 19, 201, 120}},
        // Half the page's width: no snap.
        {250, 375, {20, 19, 100, 150}},
    };
    frame->setPreviewResolution(50);
    for (const Case& c : cases) {
        frame->setPreviewImage(std::make_shared<PreviewImage>(PreviewImage{"prescan", c.width, c.height}));
        const std::vector<Op> ops = draw();
        ASSERT_EQ(ops.size(), 4u) << c.width;
        EXPECT_EQ(ops[0].rect, frame->bounds());
        EXPECT_EQ(ops[2].rect, (Rect{19, 19, 202, 302}));  // the white plate
        EXPECT_EQ(ops[3].kind, Op::Kind::Image);
        EXPECT_EQ(ops[3].text, "prescan");
        EXPECT_EQ(ops[3].rect, c.drawn) << c.width;
    }
}

TEST_F(PreviewFrameTest, TheInformationTextTakesTheLargestFittingSizeAndStopsAtEightPoints) {
    auto textOp = [this] {
        for (const Op& op : draw()) {
            if (op.kind == Op::Kind::Text) return op;
        }
        return Op{};
    };
    // Recorded text is 7 points a character: 40 characters are 280 points,
    // so words wrap into the 168 points left at 16 points.
    frame->setInformationMessage("Press Preview to see the page.");
    Op op = textOp();
    EXPECT_EQ(op.text, "Press Preview to see the page.");
    EXPECT_EQ(op.font.size, 16);
    // Two letters are never wider than 18 points: the search ends at 8.
    frame->setInformationMessage("OK");
    op = textOp();
    EXPECT_EQ(op.font.size, 8);
    EXPECT_EQ(op.rect, (Rect{120 - 7, 170 - 4, 14, 8}));
    // With an image no text is drawn.
    frame->setPreviewImage(std::make_shared<PreviewImage>(PreviewImage{"prescan", 10, 10}));
    EXPECT_EQ(textOp().kind, Op::Kind::FillRect);
}

}  // namespace
