/*
 * Shows a page preview and lets the user drag a crop rectangle over it or scroll the zoomed page
 * by hand. The base size and the zoom give the image frame, and the ratio of the two converts
 * between base units (mCropRect, mDragCrop) and view points (mCropBounds). A repeating timer finds
 * the region under the mouse and sets the cursor; mouseDown relies on that stored region to choose
 * the kind of drag. A crop drag posts a changing notification for each real move and a changed one
 * at its end. Geometry must exist before a crop can be set or dragged.
 */
#include "Halvo/UI/Model/PreviewFrame.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "Halvo/UI/Model/Window.h"
#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

namespace {

using Kez::Platform::Array;

constexpr double kFrameInset = 20;
constexpr double kRegionHalf = 4;
constexpr double kRegionSize = 9;
// Equals the length of the 4 + 2 dash pattern in drawCrop, so the wrap from phase 5 to 0 shows no
// jump.
constexpr int kPhaseCount = 6;
constexpr double kLargestTextSize = 16;
constexpr double kSmallestTextSize = 8;
constexpr double kNarrowestText = 18;
constexpr double kImageSnap = 4;

const Color kLightGray{2.0 / 3, 2.0 / 3, 2.0 / 3, 1, {}};
const Color kGray{0.5, 0.5, 0.5, 1, {}};
const Color kShadow{0, 0, 0, 1.0 / 3, {}};

// Rounds outward to whole points.
Rect Integral(Rect r) {
    // An empty rectangle collapses to zeros, which hasGeometry then reads as no geometry.
    // Otherwise x 10.4 with width 5.2 runs from 10 to 16 and becomes width 6.
    if (r.width <= 0 || r.height <= 0) return {};
    const double x0 = std::floor(r.x), y0 = std::floor(r.y);
    return {x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0};
}

// The order x, y, width, height is what CropRectFromNotification reads back.
void Post(const char* name, Rect r) {
    NotificationCenter::defaultCenter().post(name, Value(Array::make({r.x, r.y, r.width, r.height})));
}

// The words of `text` laid out greedily into lines no wider than `width`
// (a longer word stands alone); answers the used width and height.
Size LayOut(const std::string& text, double width, const Font& font, DrawingContext& context) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    double used = 0, height = 0;
    std::string line;
    auto flush = [&] {
        if (line.empty()) return;
        const Size s = context.measureText(line, font);
        used = std::max(used, s.width);
        height += s.height;
        line.clear();
    };
    for (const std::string& w : words) {
        const std::string candidate = line.empty() ? w : line + " " + w;
        // The check for an empty line lets a word wider than the limit start its own line instead
        // of flushing nothing.
        if (!line.empty() && context.measureText(candidate, font).width > width) {
            flush();
            line = w;
        } else {
            line = candidate;
        }
    }
    // The last line has no following word to push it out.
    flush();
    return {used, height};
}

}  // namespace

// The first nine entries follow the order of calcMouseRegion, because mouseIdle passes a region's
// index on as the cursor.
const std::array<PreviewCursor, 11> kPreviewCursors = {{
    {"TPL_DragMouseULtoBR_N.tiff", {9, 9}},
    {"TPL_DragMouseURtoBL_N.tiff", {9, 9}},
    {"TPL_DragMouseULtoBR_N.tiff", {9, 9}},
    {"TPL_DragMouseURtoBL_N.tiff", {9, 9}},
    {"TPL_DragMouseV_N.tiff", {8, 9}},
    {"TPL_DragMouseH_N.tiff", {9, 9}},
    {"TPL_DragMouseV_N.tiff", {8, 9}},
    {"TPL_DragMouseH_N.tiff", {9, 9}},
    {"TPL_DragMouseCross_N.tiff", {8, 8}},
    {"TPL_GloveMouse_pa_N.tiff", {8, 8}},
    {"TPL_GloveMouse_gu_N.tiff", {8, 8}},
}};

std::optional<Rect> CropRectFromNotification(const Kez::Platform::Notification& notification) {
    const Kez::Platform::ArrayRef array = notification.object.array();
    if (!array || array->size() != 4) return std::nullopt;
    const Array& a = *array;
    return Rect{a.at(0).asDouble(), a.at(1).asDouble(), a.at(2).asDouble(), a.at(3).asDouble()};
}

QZPreviewFrame::QZPreviewFrame() : View(std::string(kClassPrefix) + "QZPreviewFrame") {
    setFlipped(true);
    // The default mode only: a modal run's loop is never kept busy by it.
    mTimer = RunLoop::main().schedule(Clock::seconds(0.2), Clock::seconds(0.2), Kez::Platform::modes(RunLoopMode::Default),
                                      [this](Kez::Platform::Timer&) { mouseIdle(); });
    NotificationCenter::defaultCenter().addObserver(this, kViewFrameDidChangeNotification,
                                                    [this](const auto& n) { handleViewFrameDidChange(n); });
}

// The timer and the observer both hold a bare `this`, so both must be gone before the object is.
QZPreviewFrame::~QZPreviewFrame() {
    NotificationCenter::defaultCenter().removeObserver(this);
    mTimer->invalidate();
}

std::shared_ptr<ScrollView> QZPreviewFrame::clipView() const {
    return std::dynamic_pointer_cast<ScrollView>(superview());
}

bool QZPreviewFrame::windowIsKey() const {
    std::shared_ptr<FWindow> w = window();
    return w && Environment::shared().keyWindow() == w;
}

// Guards the divisions by the base size and by the image frame in the crop conversions; callers
// test it first.
bool QZPreviewFrame::hasGeometry() const {
    return mBaseSize.width > 0 && mBaseSize.height > 0 && mImageFrame.width > 0 && mImageFrame.height > 0;
}

// Only the image frame is renewed here; mCropBounds follows with the next setZoomRatio or
// setCropRect.
void QZPreviewFrame::setBaseSize(Size size) {
    mBaseSize = size;
    calcImageFrame();
}

void QZPreviewFrame::calcImageFrame() {
    if (!(mBaseSize.width > 0 && mBaseSize.height > 0)) {
        mImageFrame = {};
        return;
    }
    // Up to a zoom of 1 the page keeps a margin; above it the page may fill the whole view.
    const Rect area = mZoomRatio > 1 ? bounds() : bounds().insetBy(kFrameInset, kFrameInset);
    const float aspect = static_cast<float>(mBaseSize.height) / static_cast<float>(mBaseSize.width);
    Rect f = area;
    // The tighter side decides. For bounds of 440 x 540 the area is 400 x 500; a 200 x 300 base
    // has aspect 1.5 and would need a height of 600, so the width becomes 333.3, centred at x
    // 53.3, and rounding outward gives x 53 and width 334.
    if (area.height < area.width * aspect) {
        f.width = area.height / aspect;
    } else {
        f.height = area.width * aspect;
    }
    f.x = area.x + (area.width - f.width) / 2;
    f.y = area.y + (area.height - f.height) / 2;
    mImageFrame = Integral(f);
}

// With an image frame at x 20, 400 wide, and a base 200 wide, a crop x of 50 lands at 20 + 50 x 2
// = 120. The base size must not be zero.
Rect QZPreviewFrame::boundsOf(Rect crop) const {
    const double sx = mImageFrame.width / mBaseSize.width, sy = mImageFrame.height / mBaseSize.height;
    return {mImageFrame.x + crop.x * sx, mImageFrame.y + crop.y * sy, crop.width * sx, crop.height * sy};
}

void QZPreviewFrame::setPreviewImage(std::shared_ptr<const PreviewImage> image) {
    if (image == mImage) return;
    mImage = std::move(image);
    setNeedsDisplay();
}

void QZPreviewFrame::setInformationMessage(std::string text) {
    mInfoMessage = std::move(text);
    if (!mImage) setNeedsDisplay();
}

void QZPreviewFrame::setZoomRatio(float ratio) {
    mZoomRatio = ratio;
    std::shared_ptr<ScrollView> clip = clipView();
    if (clip) {
        const Size clipSize{clip->frame().width, clip->frame().height};
        Size s{clipSize.width * ratio, clipSize.height * ratio};
        if (ratio > 1 && mBaseSize.width > 0 && mBaseSize.height > 0) {
            const float aspect = static_cast<float>(mBaseSize.height) / static_cast<float>(mBaseSize.width);
            // Shrinks the zoomed area to the page's shape. A 400 x 300 clip at ratio 2 gives 800 x
            // 600; with aspect 0.5 the height falls to 400 and the width stays 800. The two lines
            // after the width keep the view at least as large as the clip.
            s.height = std::min<double>(s.height, s.width * aspect);
            s.width = s.height / aspect;
            s.width = std::max(s.width, clipSize.width);
            s.height = std::max(s.height, clipSize.height);
        }
        setFrame(Integral({0, 0, s.width, s.height}));
    }
    // Has to follow setFrame, since it fits the page into the new bounds, and to precede boundsOf,
    // which scales by the new image frame.
    calcImageFrame();
    if (clip) clip->setNeedsDisplay();
    if (hasGeometry()) mCropBounds = boundsOf(mCropRect);
}

void QZPreviewFrame::handleViewFrameDidChange(const Kez::Platform::Notification& notification) {
    std::shared_ptr<View> super = superview();
    // The observer is not bound to one sender, so other views' frame changes arrive too. Passing
    // over this view's own frame also keeps the setFrame in setZoomRatio from leading back here.
    if (super && notification.object.pointer() == super.get()) setZoomRatio(mZoomRatio);
}

void QZPreviewFrame::setDragImageMode(bool on) {
    // With crop tracking off, mouseIdle no longer sets a cursor once this mode ends, so a hand
    // would stay; with tracking on, the next tick corrects it.
    if (!on && !mEnableMouseTrack) setDocumentCursor(kArrowCursor);
    mDragImageMode = on;
}

void QZPreviewFrame::setCropRect(Rect crop) {
    if (!hasGeometry()) return;
    // A crop past the far edge is cut, not shifted: x 150 and width 80 on a base of 200 leave
    // width 50. The origin is taken as given.
    if (crop.x + crop.width > mBaseSize.width) {
        crop.width = mBaseSize.width - crop.x;
    } else if (crop.width < mMinCropSize.width) {
        crop.width = mMinCropSize.width;
    }
    if (crop.y + crop.height > mBaseSize.height) {
        crop.height = mBaseSize.height - crop.y;
    } else if (crop.height < mMinCropSize.height) {
        crop.height = mMinCropSize.height;
    }
    mCropBounds = boundsOf(crop);
    // Sent before mCropRect is assigned, so an observer finds the new value in the notification
    // while the member still holds the old one.
    Post(kPreviewFrameCropChanged, crop);
    mCropRect = crop;
    setNeedsDisplay();
}

std::array<Rect, 9> QZPreviewFrame::calcMouseRegion() const {
    const Rect& b = mCropBounds;
    // Corners clockwise from the top left (0 to 3), then the middles of the top, right, bottom and
    // left edges (4 to 7). The cursor table and the edge masks in dragCropTo depend on this order.
    const Point points[8] = {{b.x, b.y},
                             {b.maxX(), b.y},
                             {b.maxX(), b.maxY()},
                             {b.x, b.maxY()},
                             {b.x + b.width / 2, b.y},
                             {b.maxX(), b.y + b.height / 2},
                             {b.x + b.width / 2, b.maxY()},
                             {b.x, b.y + b.height / 2}};
    std::array<Rect, 9> regions;
    for (int i = 0; i < 8; ++i) {
        regions[i] = {points[i].x - kRegionHalf, points[i].y - kRegionHalf, kRegionSize, kRegionSize};
    }
    regions[kMoveRegion] = b;
    return regions;
}

int QZPreviewFrame::testMouseRegion() const {
    if (!mMouse) return -1;
    const std::array<Rect, 9> regions = calcMouseRegion();
    // The first hit wins, so a handle takes precedence over the move region it overlaps.
    for (int i = 0; i < 9; ++i) {
        if (regions[i].contains(*mMouse)) return i;
    }
    return -1;
}

void QZPreviewFrame::setDocumentCursor(int cursor) {
    if (cursor == mDocumentCursor) return;
    mDocumentCursor = cursor;
    changed();
}

void QZPreviewFrame::mouseIdle() {
    // Crop hit-testing gives way while image dragging is on and the page is zoomed. During a drag
    // neither branch runs, so the region and the cursor stay as mouseDown left them.
    if (mEnableMouseTrack && !mMouseTracking && (!mDragImageMode || mZoomRatio <= 1)) {
        mMouseRegion = testMouseRegion();
        setDocumentCursor(windowIsKey() && mMouseRegion != -1 ? mMouseRegion : kArrowCursor);
    }
    if (mDragImageMode && mZoomRatio > 1 && !mMouseTracking) {
        bool inside = false;
        if (std::shared_ptr<ScrollView> clip = clipView(); clip && mMouse) {
            inside = clip->documentVisibleRect().contains(*mMouse);
        }
        setDocumentCursor(windowIsKey() && inside ? kOpenHandCursor : kArrowCursor);
        // Without a region mouseDown falls through to the image drag.
        mMouseRegion = -1;
    }
    // One step for each 0.2-second tick moves the dashes through a full cycle in 1.2 seconds.
    if (mEnableMouseTrack && !mMouseTracking) {
        setNeedsDisplay();
        mLinePhase = (mLinePhase + 1) % kPhaseCount;
    }
}

void QZPreviewFrame::mouseDown(Point p) {
    if (mMouseTracking) return;
    // Uses the region found by the last timer tick, not one computed from p.
    if (mEnableMouseTrack && mMouseRegion != -1) {
        if (!hasGeometry()) return;
        mMouseTracking = true;
        mDrag = Drag::Crop;
        mDragRegion = mMouseRegion;
        mStartBounds = mLastBounds = mCropBounds;
        mDragCrop = mCropRect;
        mDownPoint = p;
        return;
    }
    if (mDragImageMode && mZoomRatio > 1) {
        std::shared_ptr<ScrollView> clip = clipView();
        if (!clip) return;
        mMouseTracking = true;
        mDrag = Drag::Image;
        setDocumentCursor(kClosedHandCursor);
        const Rect visible = clip->documentVisibleRect();
        // Kept relative to the visible rectangle, because a document coordinate under a resting
        // mouse changes as the page scrolls.
        mLastScrollPoint = {p.x - visible.x, p.y - visible.y};
    }
}

void QZPreviewFrame::mouseDragged(Point p) {
    if (mDrag == Drag::Crop) dragCropTo(p);
    if (mDrag == Drag::Image) dragImageTo(p);
}

void QZPreviewFrame::mouseUp(Point p) {
    if (mDrag == Drag::Crop) {
        // Applies the release point first, so the changed notification carries the final crop.
        // That one is posted even if nothing moved.
        dragCropTo(p);
        mMouseTracking = false;
        mDrag = Drag::None;
        Post(kPreviewFrameCropChanged, mDragCrop);
        mCropRect = mDragCrop;
    } else if (mDrag == Drag::Image) {
        setDocumentCursor(kOpenHandCursor);
        mMouseTracking = false;
        mDrag = Drag::None;
    }
}

void QZPreviewFrame::dragCropTo(Point p) {
    const Rect& f = mImageFrame;
    const Rect& s = mStartBounds;
    // Measured from the press point against the starting bounds, never from the previous step, so
    // a drag that overshoots a limit picks up again exactly where the mouse returns.
    const double dx = p.x - mDownPoint.x, dy = p.y - mDownPoint.y;
    const double right = s.maxX(), bottom = s.maxY();
    // The minimum crop in view points: 10 units of a 200-unit base in a frame 400 wide make 20.
    const double minW = f.width * mMinCropSize.width / mBaseSize.width;
    const double minH = f.height * mMinCropSize.height / mBaseSize.height;
    // Turning the region into a bit lets one edge mask cover several regions.
    const unsigned bit = 1u << mDragRegion;
    Rect r = s;
    if (bit & kTopEdgeRegions) {
        // The bottom edge stays put. From y 100 and height 50, a move of -30 against a frame top
        // of 80 stops at y 80 with height 70. Below the minimum, the top is set back from the
        // bottom.
        r.y = std::max(s.y + dy, f.y);
        r.height = s.y - r.y + s.height;
        if (r.height * mBaseSize.height / f.height < mMinCropSize.height) {
            r.height = minH;
            r.y = bottom - r.height;
        }
    }
    if (bit & kLeftEdgeRegions) {
        r.x = std::max(s.x + dx, f.x);
        r.width = s.x - r.x + s.width;
        if (r.width * mBaseSize.width / f.width < mMinCropSize.width) {
            r.width = minW;
            r.x = right - r.width;
        }
    }
    if (bit & kRightEdgeRegions) {
        // The left edge is fixed, so the width can reach no further than the image frame's right
        // side.
        r.width = std::min(f.maxX() - s.x, s.width + dx);
        if (r.width * mBaseSize.width / f.width < mMinCropSize.width) r.width = minW;
    }
    if (bit & kBottomEdgeRegions) {
        r.height = std::min(f.maxY() - s.y, s.height + dy);
        if (r.height * mBaseSize.height / f.height < mMinCropSize.height) r.height = minH;
    }
    if (mDragRegion == kMoveRegion) {
        // Moving keeps the size and limits the origin alone.
        r.x = std::min(f.maxX() - s.width, std::max(s.x + dx, f.x));
        r.y = std::min(f.maxY() - s.height, std::max(s.y + dy, f.y));
    }
    if (r == mLastBounds) return;
    // Only what moved is converted, so an untouched edge keeps its exact
    // base value.
    if (r.x != mLastBounds.x) mDragCrop.x = (r.x - f.x) * mBaseSize.width / f.width;
    if (r.y != mLastBounds.y) mDragCrop.y = (r.y - f.y) * mBaseSize.height / f.height;
    // The reverse of boundsOf: 100 points in a frame 400 wide over a 200-unit base give 50.
    if (r.width != mLastBounds.width) mDragCrop.width = mBaseSize.width * r.width / f.width;
    if (r.height != mLastBounds.height) mDragCrop.height = mBaseSize.height * r.height / f.height;
    mLastBounds = mCropBounds = r;
    Post(kPreviewFrameCropChanging, mDragCrop);
    setNeedsDisplay();
}

void QZPreviewFrame::dragImageTo(Point p) {
    std::shared_ptr<ScrollView> clip = clipView();
    if (!clip) return;
    const Rect visible = clip->documentVisibleRect();
    const Point current{p.x - visible.x, p.y - visible.y};
    // From a visible x of 50 at zoom 2, a mouse move from 100 to 90 gives 50 + 20 - 1 = 69.
    Point origin{visible.x + (mLastScrollPoint.x - current.x) * mZoomRatio - 1,
                 visible.y + (mLastScrollPoint.y - current.y) * mZoomRatio - 1};
    // The outer limit of 0 wins when the document is smaller than the visible area.
    origin.x = std::max(0.0, std::min(origin.x, frame().width - visible.width));
    origin.y = std::max(0.0, std::min(origin.y, frame().height - visible.height));
    clip->scrollToPoint(origin);
    mLastScrollPoint = current;
}

void QZPreviewFrame::drawRect(DrawingContext& context) const {
    context.fillRect(bounds(), kLightGray);
    const Rect plate = mImageFrame.insetBy(-1, -1);
    if (mImageFrame.width > 0 && mImageFrame.height > 0) {
        // The plate's shadow falls 2 points right and down.
        context.fillRect({plate.x + 2, plate.y + 2, plate.width, plate.height}, kShadow);
        context.fillRect(plate, Color::white());
    }
    if (mImage) {
        if (hasGeometry() && mImageResolution > 0 && mBaseResolution > 0 && mImage->pixelWidth > 0 &&
            mImage->pixelHeight > 0) {
            // The page's width in image pixels.
            const double scale = double(mImageResolution) * mBaseSize.width / mBaseResolution;
            // With image resolution 144, base resolution 72 and a base width of 600, the page is
            // 1200 pixels wide; a 1200-pixel image in a 400-point frame gets w 400, which the snap
            // then raises to 401.
            double w = mImage->pixelWidth * mImageFrame.width / scale;
            double h = w * mImage->pixelHeight / mImage->pixelWidth;
            if (std::abs(w - (mImageFrame.width + 1)) <= kImageSnap) w = mImageFrame.width + 1;
            if (std::abs(h - (mImageFrame.height + 1)) <= kImageSnap) h = mImageFrame.height + 1;
            context.drawImageScaled(mImage->name, {mImageFrame.x, mImageFrame.y - 1, w, h});
        }
    } else if (!mInfoMessage.empty() && mImageFrame.width > 0) {
        // The largest size from 16 points down whose layout is wider than
        // 18 points and fits; the search stops at 8 points in any case.
        Font font;
        Size used;
        for (double size = kLargestTextSize; size >= kSmallestTextSize; --size) {
            font.size = size;
            // The margin equals the text size, so smaller text also gains room.
            const Rect area = mImageFrame.insetBy(size, size);
            used = LayOut(mInfoMessage, area.width, font, context);
            if (used.width > kNarrowestText && used.width <= area.width && used.height <= area.height) break;
        }
        const Rect centred{mImageFrame.x + (mImageFrame.width - used.width) / 2,
                           mImageFrame.y + (mImageFrame.height - used.height) / 2, used.width, used.height};
        context.drawText(mInfoMessage, centred, font, kGray);
    }
    if (mEnableMouseTrack && hasGeometry()) drawCrop(context);
}

void QZPreviewFrame::drawCrop(DrawingContext& context) const {
    Rect r = mCropBounds;
    if (mZoomRatio > 1) r = {r.x, r.y + 1, r.width - 1, r.height - 1};
    // Solid white goes down first, so it shows through the gaps of the black dashes and the
    // outline stands out on dark and light pages.
    context.strokeRect(r, Color::white(), {});
    context.strokeRect(r, Color::black(), {1, {4, 2}, double(mLinePhase)});
    const std::array<Rect, 9> regions = calcMouseRegion();
    // Stops before the move region, which has no handle. Each 9-point hit square is drawn as a
    // 6-point one, leaving a border that still takes the mouse.
    for (int i = 0; i < 8; ++i) {
        const Rect handle{regions[i].x + 1, regions[i].y + 1, regions[i].width - 3, regions[i].height - 3};
        context.fillRect(handle, Color::white());
        context.strokeRect(handle, Color::black(), {});
    }
}

}  // namespace HalvoUI
