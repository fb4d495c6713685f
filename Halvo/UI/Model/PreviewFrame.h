// The preview frame: the document view of the settings window's preview
// scroll view. It draws the prescanned page (or an information text when
// there is none) centred on a light gray ground, and over it the crop
// rectangle with marching ants and eight handles that the user drags.
// Zoomed in, a drag-image mode scrolls the page like a hand instead.
//
// Geometry leaving the view is in base units (the page is `baseSize` of
// them, `baseResolution` per inch; the window uses 1/1200 inch). The view
// is flipped: a crop's origin is its top-left corner. Crop changes reach
// the controller only through two notifications on the default centre,
// "PreviewFrameCropChanging" during a drag and "PreviewFrameCropChanged"
// at its end and on every setCropRect; the object is the rectangle in base
// units as an array of four numbers (x, y, width, height), see
// CropRectFromNotification. setCropRect posts before it stores, so an
// observer reading cropRect() still sees the previous rectangle.
//
// The mouse arrives as calls: mouseMoved (the pointer over the view),
// mouseDown / mouseDragged / mouseUp (a drag, in the view's coordinates).
// A 0.2 s idle timer in the main loop's default mode updates the hit region
// and the cursor and advances the marching ants (phase 0 to 5).
//
// Degenerate geometry divides nothing: with a zero base size, image frame
// or resolution the crop stays as it was and no image is drawn.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "Halvo/UI/Model/Drawing.h"
#include "Halvo/UI/Model/Views.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"

namespace HalvoUI {

inline constexpr const char* kPreviewFrameCropChanging = "PreviewFrameCropChanging";
inline constexpr const char* kPreviewFrameCropChanged = "PreviewFrameCropChanged";

// The crop rectangle a preview-frame notification carries (nothing when the
// object is not one).
std::optional<Rect> CropRectFromNotification(const Kez::Platform::Notification& notification);

// The cursors of the hit regions 0 to 8, then the open and the closed hand;
// kArrowCursor is the plain arrow.
inline constexpr int kArrowCursor = -1;
inline constexpr int kOpenHandCursor = 9;
inline constexpr int kClosedHandCursor = 10;
struct PreviewCursor {
    const char* image;
    Point hotSpot;
};
extern const std::array<PreviewCursor, 11> kPreviewCursors;

// Which edges a hit region moves, as bit masks over the region number.
inline constexpr unsigned kTopEdgeRegions = 0x13;     // 0, 1, 4
inline constexpr unsigned kLeftEdgeRegions = 0x89;    // 0, 3, 7
inline constexpr unsigned kRightEdgeRegions = 0x26;   // 1, 2, 5
inline constexpr unsigned kBottomEdgeRegions = 0x4C;  // 2, 3, 6
inline constexpr int kMoveRegion = 8;

// The preview image: what the drawing context draws by name, and its size
// in pixels.
struct PreviewImage {
    std::string name;
    int pixelWidth = 0;
    int pixelHeight = 0;
};

class QZPreviewFrame : public View {
public:
    QZPreviewFrame();
    ~QZPreviewFrame() override;

    void setMouseTrackerEnabled(bool on) { mEnableMouseTrack = on; }
    bool isMouseTrackerEnabled() const { return mEnableMouseTrack; }

    void setBaseSize(Size size);
    Size baseSize() const { return mBaseSize; }
    void setBaseResolution(float dpi) { mBaseResolution = dpi; }
    float baseResolution() const { return mBaseResolution; }
    void setMinCropSize(Size size) { mMinCropSize = size; }
    Size minCropSize() const { return mMinCropSize; }
    void setPreviewResolution(float dpi) { mImageResolution = dpi; }

    void setPreviewImage(std::shared_ptr<const PreviewImage> image);
    const std::shared_ptr<const PreviewImage>& previewImage() const { return mImage; }
    void setInformationMessage(std::string text);
    const std::string& informationMessage() const { return mInfoMessage; }

    float zoomRatio() const { return mZoomRatio; }
    void setZoomRatio(float ratio);
    bool dragImageMode() const { return mDragImageMode; }
    void setDragImageMode(bool on);

    void setCropRect(Rect crop);
    Rect cropRect() const { return mCropRect; }

    Rect imageFrame() const { return mImageFrame; }
    Rect cropBounds() const { return mCropBounds; }

    // The nine hit rectangles of the crop as drawn: 9 x 9 squares centred on
    // the corners and edge midpoints (regions 0 to 7), then the crop itself.
    std::array<Rect, 9> calcMouseRegion() const;
    // The first region holding the mouse, or -1.
    int testMouseRegion() const;
    int mouseRegion() const { return mMouseRegion; }

    // The pointer over the view (view coordinates); mouseExited: gone.
    void mouseMoved(Point p) { mMouse = p; }
    void mouseExited() { mMouse.reset(); }
    void mouseDown(Point p);
    void mouseDragged(Point p);
    void mouseUp(Point p);
    bool isTracking() const { return mMouseTracking; }

    // One idle tick (the timer's work).
    void mouseIdle();
    int linePhase() const { return mLinePhase; }
    // The cursor the preview's scroll view shows over the page: a cursor
    // number, or kArrowCursor.
    int documentCursor() const { return mDocumentCursor; }

    // A re-layout when the scroll view's frame changed.
    void handleViewFrameDidChange(const Kez::Platform::Notification& notification);

    void drawRect(DrawingContext& context) const;
    void drawCrop(DrawingContext& context) const;

private:
    void calcImageFrame();
    Rect boundsOf(Rect crop) const;
    bool hasGeometry() const;
    void dragCropTo(Point p);
    void dragImageTo(Point p);
    void setDocumentCursor(int cursor);
    std::shared_ptr<ScrollView> clipView() const;
    bool windowIsKey() const;

    std::shared_ptr<const PreviewImage> mImage;
    std::string mInfoMessage;
    float mZoomRatio = 1.0f;
    float mImageResolution = 0;
    float mBaseResolution = 0;
    Rect mImageFrame;
    Rect mCropBounds;
    bool mEnableMouseTrack = false;
    bool mMouseTracking = false;
    std::shared_ptr<Kez::Platform::Timer> mTimer;
    int mLinePhase = 0;
    bool mDragImageMode = false;
    int mMouseRegion = -1;
    Size mBaseSize;
    Size mMinCropSize;
    Rect mCropRect;

    std::optional<Point> mMouse;
    int mDocumentCursor = kArrowCursor;

    // The drag in progress.
    enum class Drag { None, Crop, Image } mDrag = Drag::None;
    int mDragRegion = -1;
    Point mDownPoint;
    Rect mStartBounds;   // the crop in view points at the mouse-down
    Rect mLastBounds;    // the crop in view points at the previous event
    Rect mDragCrop;      // the crop in base units so far
    Point mLastScrollPoint;
};

}  // namespace HalvoUI
