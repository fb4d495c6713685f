// The gamma curve view without a toolkit: tables from gammas, drawing as
// recorded operations, and mouse editing as call sequences. The usual view
// is 258 x 258 points, so r = (1, 1, 256, 256): a point's column is x - 1
// and its level 256 - y.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Model/PlatformNames.h"
#include "UIFixtures.h"

using namespace HalvoUI;
using Kez::Platform::NotificationCenter;
using Op = RecordingContext::Op;
using Table = QZGammaView::Table;

namespace {

Table Identity() {
    Table t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
    return t;
}

class GammaViewTest : public UITest::ModelTest {
protected:
    GammaViewTest() {
        view->setFrame({0, 0, 258, 258});
        NotificationCenter::defaultCenter().addObserver(this, kGammaViewCurveEdit, [this](const auto& n) {
            posts.push_back(n.object.isNull() ? std::nullopt : std::optional<float>(n.object.asFloat()));
        });
    }
    ~GammaViewTest() override { NotificationCenter::defaultCenter().removeObserver(this); }

    // Mouse down at the first point, dragged through the others, up at the last.
    static void Drag(QZGammaView& v, const std::vector<Point>& points) {
        v.mouseDown(points.front());
        for (std::size_t i = 1; i < points.size(); ++i) v.mouseDragged(points[i]);
        v.mouseUp(points.back());
    }
    std::vector<Op> draw() const {
        RecordingContext context;
        view->drawRect(context);
        EXPECT_FALSE(context.antialiasing);
        return context.ops;
    }

    std::shared_ptr<QZGammaView> view = std::make_shared<QZGammaView>();
    std::vector<std::optional<float>> posts;  // nullopt: posted with nil
};

TEST_F(GammaViewTest, StartsWithIdentityTablesUnitGammasAndIsFlipped) {
    EXPECT_EQ(view->className(), std::string(kClassPrefix) + "QZGammaView");
    EXPECT_TRUE(view->isFlipped());
    EXPECT_TRUE(view->isEnabled());
    EXPECT_EQ(view->inputMethod(), 0);
    EXPECT_EQ(view->activeChannel(), 0);
    for (int channel = 0; channel < 8; ++channel) {
        EXPECT_EQ(view->gammaWithChannel(channel), 1.0f);
        for (int method = 0; method < 2; ++method) EXPECT_EQ(view->table(channel, method), Identity());
    }
}

TEST_F(GammaViewTest, AGammaRemakesOnlyThatChannelsGammaTableTruncated) {
    view->setActiveChannel(1);
    const int before = view->displayRequests();
    view->setGamma(2.0f, 3);
    EXPECT_EQ(view->displayRequests(), before);  // not the active channel
    EXPECT_EQ(view->gammaWithChannel(3), 2.0f);
    const Table& t = view->table(3, 0);
    EXPECT_EQ(t[64], 127);  // powf(64/255, 0.5) x 255 = 127.75
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    EXPECT_EQ(view->table(3, 1), Identity());
    EXPECT_EQ(view->table(2, 0), Identity());

    view->setGamma(2.0f, 1);
    EXPECT_EQ(view->displayRequests(), before + 1);
    view->setGamma(1.0f, 1);
    EXPECT_EQ(view->table(1, 0), Identity());

    // A gamma that is no positive number still leaves bytes (checked under
    // the sanitizers: no out-of-range conversion).
    view->setGamma(-1.0f, 4);
    view->setGamma(std::nanf(""), 5);
    EXPECT_EQ(view->table(5, 0)[10], 0);
}

TEST_F(GammaViewTest, TablesAreCopiedInAndOutAndBadChannelsAreIgnored) {
    Table ramp{};
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<std::uint8_t>(255 - i);
    view->setGammaTable(ramp.data(), 6, 1);
    Table out{};
    view->gammaTable(out.data(), 6, 1);
    EXPECT_EQ(out, ramp);
    EXPECT_EQ(view->table(6, 0), Identity());

    view->setGammaTable(ramp.data(), 8, 0);
    view->setGammaTable(ramp.data(), 0, 2);
    view->setGamma(3.0f, -1);
    view->gammaTable(out.data(), 9, 0);
    EXPECT_EQ(out, Identity());
    for (int channel = 0; channel < 6; ++channel) EXPECT_EQ(view->table(channel, 0), Identity());
}

TEST_F(GammaViewTest, DrawsTheFrameTheGridAndOneRectanglePerEntry) {
    view->setFrame({0, 0, 202, 102});  // r = (1, 1, 200, 100)
    Table t = Identity();
    t[10] = 200;
    view->setGammaTable(t.data(), 0, 1);
    view->setInputMethod(1);
    const std::vector<Op> ops = draw();
    ASSERT_EQ(ops.size(), 2u + 18u + 256u);
    EXPECT_EQ(ops[0].kind, Op::Kind::FillRect);
    EXPECT_EQ(ops[0].rect, (Rect{0, 0, 202, 102}));
    EXPECT_EQ(ops[0].color, Color::white());
    EXPECT_EQ(ops[1].kind, Op::Kind::StrokeRect);
    EXPECT_EQ(ops[1].color, Color::black());
    using E = PathElement;
    for (int k = 1; k <= 9; ++k) {
        const float y = 10.0f * k + 2, x = 20.0f * k + 1;
        EXPECT_EQ(ops[1 + k].path, (std::vector<E>{{E::Op::Move, 1, y}, {E::Op::Line, 201, y}})) << k;
        EXPECT_EQ(ops[10 + k].path, (std::vector<E>{{E::Op::Move, x, 1}, {E::Op::Line, x, 101}})) << k;
    }
    const double cw = 200.0 / 256, ch = 100.0 / 256;
    EXPECT_EQ(ops[20 + 10].rect, (Rect{1 + 10 * cw, 101 - 200 * ch, cw, ch}));
    EXPECT_EQ(ops[20 + 11].rect, (Rect{1 + 11 * cw, 101 - 11 * ch, cw, ch}));

    // Disabled: the diagonal whatever the table holds.
    view->setEnabled(false);
    EXPECT_EQ(draw()[20 + 10].rect, (Rect{1 + 10 * cw, 101 - 10 * ch, cw, ch}));

    RecordingContext context;
    EXPECT_TRUE(DrawView(*view, context, false));
    EXPECT_EQ(context.ops.size(), ops.size());
}

TEST_F(GammaViewTest, AFreeHandDragWritesTheSameEntriesInEitherDirection) {
    view->setInputMethod(1);
    auto reverse = std::make_shared<QZGammaView>();
    reverse->setFrame(view->frame());
    reverse->setInputMethod(1);
    // Columns 10 -> 60 from level 56 to 156, then 60 -> 110 down to 106.
    Drag(*view, {{11, 200}, {61, 100}, {111, 150}});
    Drag(*reverse, {{111, 150}, {61, 100}, {11, 200}});
    EXPECT_EQ(view->table(0, 1), reverse->table(0, 1));

    const Table& t = view->table(0, 1);
    EXPECT_EQ(t[9], 9);
    EXPECT_EQ(t[10], 56);
    EXPECT_EQ(t[35], 56 + 25 * 100 / 51);
    EXPECT_EQ(t[59], 56 + 49 * 100 / 51);
    EXPECT_EQ(t[60], 156);
    EXPECT_EQ(t[109], 156 + 49 * -50 / 51);
    EXPECT_EQ(t[110], 110);  // the end of the last segment is left for the next one
    EXPECT_EQ(view->table(0, 0), Identity());
    EXPECT_EQ(posts, (std::vector<std::optional<float>>(6, std::nullopt)));  // three a drag
}

TEST_F(GammaViewTest, FreeHandEdgesStayInTheTableAndUseTheTopLevel) {
    view->setInputMethod(1);
    view->setActiveChannel(5);
    // Far outside on every side: columns 0 -> 256, top edge (level 255).
    Drag(*view, {{-50, -50}, {400, -80}});
    const Table& t = view->table(5, 1);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], 255) << i;
    // The bottom edge is level 0.
    Drag(*view, {{400, 500}, {-10, 900}});
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], 0) << i;
    EXPECT_EQ(view->table(0, 1), Identity());
}

TEST_F(GammaViewTest, NotificationsFollowNewSamplesOnly) {
    view->setInputMethod(1);
    // Released without moving: one notification (the first sample never repeats).
    Drag(*view, {{40, 40}});
    EXPECT_EQ(posts.size(), 1u);
    // A repeated sample posts nothing; a purely vertical drag writes nothing
    // but posts for the new point.
    posts.clear();
    const int before = view->displayRequests();
    Drag(*view, {{40, 40}, {40, 40}, {40, 90}});
    EXPECT_EQ(posts.size(), 2u);
    EXPECT_EQ(view->displayRequests(), before + 2);
    EXPECT_EQ(view->table(0, 1), Identity());
    // Points limited to the same sample are repeats too.
    posts.clear();
    Drag(*view, {{300, 40}, {500, 40}});
    EXPECT_EQ(posts.size(), 1u);

    // A drag after mouseUp is not tracked.
    posts.clear();
    view->mouseDragged({100, 100});
    EXPECT_TRUE(posts.empty());
}

TEST_F(GammaViewTest, TheGammaThroughAPointIsLimitedAndTheCornersKeepTheChannelsGamma) {
    const float g64 = 1.0f / (std::log(127.0f / 255) / std::log(64.0f / 255));
    struct Case {
        int ix, iy;
        float expected;
    };
    const Case cases[] = {
        {64, 127, g64},   // on the curve of gamma 2, near it
        {100, 255, 5.0f}, // top edge: 1 / -0
        {0, 100, 5.0f},   // left edge: 1 / 0
        {255, 100, 0.2f}, // right edge
        {100, 0, 0.2f},   // bottom edge
        {0, 255, 5.0f},   // top-left corner
        {255, 0, 0.2f},   // bottom-right corner
        {0, 0, 1.7f},     // 0 / 0: the channel's gamma
        {255, 255, 1.7f},
        {250, 2, 0.2f},   // steeper than 0.2
        {2, 250, 5.0f},   // flatter than 5.0
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(QZGammaView::GammaThroughPoint(c.ix, c.iy, 1.7f), c.expected) << c.ix << ", " << c.iy;
    }
    EXPECT_FLOAT_EQ(QZGammaView::GammaThroughPoint(0, 0, 9.0f), 5.0f);
    EXPECT_FLOAT_EQ(QZGammaView::GammaThroughPoint(255, 255, std::nanf("")), 1.0f);
}

TEST_F(GammaViewTest, TheGammaMethodPostsThePreviousSamplesGammaAndLeavesTheTables) {
    view->setActiveChannel(2);
    view->setGamma(1.7f, 2);
    // Down on (64, 127); dragged above the top at column 99, then to the
    // right edge at level 156, then onto the corner (255, 255).
    Drag(*view, {{65, 129}, {100, -20}, {400, 100}, {400, 400}, {400, 0}});
    ASSERT_EQ(posts.size(), 5u);
    EXPECT_FLOAT_EQ(*posts[0], 1.0f / (std::log(127.0f / 255) / std::log(64.0f / 255)));
    EXPECT_FLOAT_EQ(*posts[1], *posts[0]);  // the point used is the previous sample
    EXPECT_FLOAT_EQ(*posts[2], 5.0f);
    EXPECT_FLOAT_EQ(*posts[3], 0.2f);
    EXPECT_FLOAT_EQ(*posts[4], 0.2f);  // (255, 0)
    view->mouseDown({400, 0});  // top-right corner: no gamma, the channel's own
    EXPECT_FLOAT_EQ(*posts.back(), 1.7f);
    view->mouseUp({400, 0});
    EXPECT_EQ(view->table(2, 1), Identity());
    EXPECT_EQ(view->table(2, 0)[64], static_cast<std::uint8_t>(std::pow(64.0f / 255, 1 / 1.7f) * 255));
    EXPECT_EQ(view->gammaWithChannel(2), 1.7f);
}

TEST_F(GammaViewTest, ADisabledViewLeavesTheMouseToItsSuperclass) {
    view->setEnabled(false);
    for (int method = 0; method < 2; ++method) {
        view->setInputMethod(method);
        EXPECT_FALSE(view->mouseDown({50, 50}));
        view->mouseDragged({100, 10});
        view->mouseUp({100, 10});
        EXPECT_FALSE(view->isTracking());
    }
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(view->table(0, 1), Identity());
}

TEST_F(GammaViewTest, ATooSmallViewEditsNothing) {
    view->setFrame({0, 0, 2, 2});
    view->setInputMethod(1);
    Drag(*view, {{0, 0}, {5, 5}});
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(view->table(0, 1), Identity());
}

TEST_F(GammaViewTest, TheCurveBarColoursEachEntryByChannelInAFrame) {
    struct Case {
        int channel;
        Color expected;  // at level 51
    };
    const Case cases[] = {
        {0, {0.2, 0.2, 0.2, 1, {}}}, {4, {0.2, 0.2, 0.2, 1, {}}}, {1, {0.2, 0, 0, 1, {}}},
        {5, {0.2, 0, 0, 1, {}}},     {2, {0, 0.2, 0, 1, {}}},     {7, {0, 0, 0.2, 1, {}}},
    };
    Table flat{};
    flat.fill(51);
    using E = PathElement;
    for (const Case& c : cases) {
        view->setActiveChannel(c.channel);
        view->setGammaTable(flat.data(), c.channel, 1);
        view->setInputMethod(1);
        RecordingContext bar;
        view->createGammaCurveBarWithSize({130, 20}, false, bar);
        ASSERT_EQ(bar.ops.size(), 257u);
        EXPECT_EQ(bar.ops[200].color, c.expected) << c.channel;
        // x = i x (W - 2) / 256 + 1, from y = 1 to H - 1.
        EXPECT_EQ(bar.ops[201].path, (std::vector<E>{{E::Op::Move, 101.5f, 1}, {E::Op::Line, 101.5f, 19}}));
        EXPECT_EQ(bar.ops.back().kind, Op::Kind::StrokeRect);
        EXPECT_EQ(bar.ops.back().color, Color::black());
        EXPECT_FALSE(bar.antialiasing);

        RecordingContext linear;
        view->createGammaCurveBarWithSize({130, 20}, true, linear);
        EXPECT_EQ(linear.ops[51].color, c.expected) << c.channel;
        // The input method picks the table: method 0 is still the identity.
        view->setInputMethod(0);
        RecordingContext method0;
        view->createGammaCurveBarWithSize({130, 20}, false, method0);
        EXPECT_EQ(method0.ops[51].color, c.expected) << c.channel;
    }
}

}  // namespace
