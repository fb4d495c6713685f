// The prescan page and the preview area: the prescan check box, the page a
// prescan returns, the preview's zoom and pointer modes, the scan-area
// strip along the preview box and the preview column beside the settings.
//
// A prescanned page (hasScanImage: a page shown that is not a positioning
// prescan) locks the basic settings and the area until it is dropped; a
// positioning prescan only shows where the area lies, over the area's own
// size at 1200 dpi, and leaves everything editable.
//
// The model sets every final frame at once. Where the strip slides, the
// window's view animator (setViewAnimator, the toolkit's) runs the one
// animation from the frames before to the frames set and reports its end;
// without one the end comes at once. A strip that slides out leaves the box
// only at the end (animationDidEnd).
#include <algorithm>
#include <cmath>
#include <utility>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/PlatformNames.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Model/QZUIUtility.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Alerts.h"

namespace HalvoUI {

namespace {

constexpr int kPrescanTag = 430;
constexpr int kCloseTag = 2;
constexpr int kScanTag = 3;
constexpr int kAdvancedScanTag = 600;
constexpr int kSimpleScanTag = 610;
constexpr int kSimpleScanSaveTag = 611;
constexpr int kZoomInTag = 701;
constexpr int kZoomOutTag = 702;
constexpr int kCropDragTag = 703;
constexpr int kHandTag = 704;
constexpr float kMaxZoom = 8;

// Turned back to their defaults when the prescan goes off in the simple mode.
constexpr TW_UINT16 kPrescanToneCaps[] = {ICAP_BRIGHTNESS,        QZCAP_BACKBRIGHTNESS, QZCAP_BACKBRIGHTNESSON,
                                          ICAP_CONTRAST,          QZCAP_BACKCONTRAST,   QZCAP_BACKCONTRASTON,
                                          QZCAP_PRAMIXBRIGHTNESS, QZCAP_PRAMIXCONTRAST};

QZUIController::ViewAnimator& Animator() {
    static QZUIController::ViewAnimator animator;
    return animator;
}

int SenderTag(UIObject* sender) {
    const auto* view = dynamic_cast<View*>(sender);
    return view ? view->tag() : 0;
}

}  // namespace

void QZUIController::setViewAnimator(ViewAnimator animator) { Animator() = std::move(animator); }

float QZUIController::NextZoom(float zoom, int direction) {
    int z = static_cast<int>(zoom) + 2 * direction;
    z -= z % 2;
    if (z > static_cast<int>(kMaxZoom)) z = static_cast<int>(kMaxZoom);
    if (z <= 0) z = 1;
    return static_cast<float>(z);
}

Size QZUIController::scanAreaBaseSize() const {
    if (!mSettings) return {};
    Size size{GetCapFloatValue(mSettings, QZCAP_FRAMEWIDTH), GetCapFloatValue(mSettings, QZCAP_FRAMELENGTH)};
    const std::int32_t rotation = GetCapSIntValue(mSettings, QZCAP_ROTATION);
    if (rotation == 2 || rotation == 4) std::swap(size.width, size.height);
    return size;
}

// ----------------------------------------------------------------- check box

void QZUIController::initPrescanUI() {
    trace("initPrescanUI");
    updatePrescanControls();
    updatePreviewMode();
    syncPrescanUI();
}

void QZUIController::updatePrescanControls() {
    if (!mSettings) return;
    SetItemIntValue(currentView().get(), kPrescanTag, GetCapSIntValue(mSettings, QZCAP_PRESCAN) == 1 ? 1 : 0);
}

void QZUIController::changePrescanControls(UIObject*) {
    trace("changePrescanControls:");
    std::shared_ptr<View> view = currentView();
    if (!mSettings || !view) return;
    const bool on = GetItemIntValue(view.get(), kPrescanTag) == 1;
    if (on && GetCapSIntValue(mSettings, QZCAP_AUTOCOLORMODE) != 0) {
        Kez::Platform::Alert alert;
        alert.style = Kez::Platform::Alert::Style::Critical;
        alert.message = localized("ColorModeDetectWarning Message");
        alert.informative = localized("ColorModeDetectWarning Info");
        alert.buttons = {localized("OK"), localized("Cancel")};
        alert.returnButton = 1;
        if (Kez::Platform::alertPresenter()->present(alert).button != Kez::Platform::AlertAnswer::kFirstButton) {
            SetItemIntValue(view.get(), kPrescanTag, 0);
            return;
        }
    }
    SetCapSIntValue(mSettings, QZCAP_PRESCAN, on ? 1 : 0);
    if (!on && isSimpleMode()) {
        for (TW_UINT16 id : kPrescanToneCaps) ResetCapValue(mSettings, id);
    }
    buildColorModeControls();
    updateColorModeControls();
    changeColorModeControls(nullptr);
    syncBasicSettingUI();
    syncToneSettingUI();
    syncPrescanUI();
    changeFavoriteControls(nullptr);
}

// ----------------------------------------------------------------- the page

void QZUIController::setScanImage(const Value& image, const Kez::Platform::ArrayRef& params) {
    trace("setScanImage:withParam:");
    mScanImage = Value();
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    float resolution = 100;
    float baseResolution = 1200;
    Size base = scanAreaBaseSize();
    if (!image.isNull()) {
        mPositioningPrescanMode = params && params->size() > 1 && params->at(1).asBool();
        mScanImage = image;
        if (params && params->size() > 0 && params->at(0).isNumber()) resolution = params->at(0).asFloat();
        if (!mPositioningPrescanMode) {
            // The page's own size at its resolution.
            baseResolution = resolution;
            if (const Kez::Platform::Bytes* page = image.bytes()) {
                if (std::unique_ptr<Bitmap> bitmap = Bitmap::fromTiff(page->data(), page->size())) {
                    base = {static_cast<double>(bitmap->width()), static_cast<double>(bitmap->height())};
                }
            }
        }
    } else {
        mPositioningPrescanMode = false;
        if (preview) {
            preview->setZoomRatio(1);
            preview->setDragImageMode(false);
        }
    }
    if (preview) {
        preview->setBaseResolution(baseResolution);
        preview->setBaseSize(base);
    }
    applyImageFilter();
    if (preview) {
        if (preview->previewImage() && !mPositioningPrescanMode) {
            base = {static_cast<double>(preview->previewImage()->pixelWidth),
                    static_cast<double>(preview->previewImage()->pixelHeight)};
        }
        preview->setBaseSize(base);
        preview->setPreviewResolution(resolution);
        preview->setZoomRatio(preview->zoomRatio());
    }
    if (mPositioningPrescanMode) {
        syncPrescanUI();  // opens the preview column for the page
        return;
    }
    syncBasicSettingUI();
    syncAreaSelectionUI();
    syncImageEnhanceUI();
    buildGammaControls();
    updateGammaControls();
    reselectGammaChannel();
    syncToneSettingUI();
    syncExtraSettingUI();
    syncPrescanUI();
    syncPreferencePalette();
    updateFavoriteControls();
}

// ----------------------------------------------------------------- enabling and layout

void QZUIController::syncPrescanUI() {
    trace("syncPrescanUI");
    std::shared_ptr<View> view = currentView();
    if (!mSettings || !view || !o.mWindow) return;
    View* content = o.mWindow->contentView().get();
    const bool page = hasScanImage();
    const bool setup = mIsSetupSequence;
    const bool prescan = GetCapSIntValue(mSettings, QZCAP_PRESCAN) == 1;
    const bool editable = isAreaEditable() && !page;
    // 1
    for (int tag : {kCloseTag, kScanTag}) {
        SetItemHidden(content, tag, !setup && !prescan);
        SetItemEnabled(content, tag, page || setup);
    }
    SetItemEnabled(view.get(), kPrescanTag, !page);
    if (isSimpleMode()) {
        // 2
        for (const auto& v : {o.mSimPreviewControlSeparator2, o.mSimPreviewControllerView}) {
            if (v) v->setHidden(!prescan);
        }
        SetItemEnabled(view.get(), kSimpleScanTag, !page);
        // With the prescan on, the scan button prescans: it says so.
        SetItemString(view.get(), kSimpleScanTag, localized(prescan ? "PrescanScanTitle" : "AdvScanTitle"));
        SetItemEnabled(view.get(), kSimpleScanSaveTag, page);
        showScanAreaSettingView(false, prescan);
        showPreviewArea(prescan, true);
    } else {
        // 3
        SetItemHidden(view.get(), kAdvancedScanTag, setup && !page);
        SetItemString(view.get(), kAdvancedScanTag,
                      localized(page ? "AdvContinueScanTitle" : (prescan ? "PrescanScanTitle" : "AdvScanTitle")));
        showScanAreaSettingView(editable, page || editable || (prescan && !setup));
        // A positioning page is shown even where the settings keep the
        // preview column closed (no prescan, no area of the user's).
        const bool positioningPage = mPositioningPrescanMode && !mScanImage.isNull();
        showPreviewArea(page || positioningPage || editable || (prescan && !setup), true);
    }
    // 4
    o.mWindow->recalculateKeyViewLoop();
    // 5
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    const bool image = preview && preview->previewImage();
    const float zoom = preview ? preview->zoomRatio() : 1;
    SetItemEnabled(content, kZoomInTag, image && zoom < kMaxZoom);
    SetItemEnabled(content, kZoomOutTag, image && zoom > 1);
    SetItemEnabled(content, kHandTag, image && zoom > 1);
    SetItemEnabled(content, kCropDragTag, editable);
    // 6
    if (page && preview) preview->setDragImageMode(zoom > 1);
    updatePreviewMode();
    FStaticTextField::syncStaticTextInView(*content);
}

// ----------------------------------------------------------------- zoom and pointer modes

void QZUIController::changePreviewZoom(UIObject* sender) {
    trace("changePreviewZoom:");
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (!preview) return;
    const int tag = SenderTag(sender);
    const int direction = tag == kZoomInTag ? 1 : (tag == kZoomOutTag ? -1 : 0);
    const float zoom = NextZoom(preview->zoomRatio(), direction);
    preview->setZoomRatio(zoom);
    preview->setNeedsDisplay();
    if (zoom <= 1) preview->setDragImageMode(false);
    updatePreviewMode();
    syncPrescanUI();
}

void QZUIController::updatePreviewMode() {
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (!preview || !o.mWindow) return;
    View* content = o.mWindow->contentView().get();
    SetItemIntValue(content, kHandTag, preview->dragImageMode() ? 1 : 0);
    SetItemIntValue(content, kCropDragTag, preview->dragImageMode() ? 0 : 1);
}

void QZUIController::changePreviewMode(UIObject* sender) {
    trace("changePreviewMode:");
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (!preview) return;
    const int tag = SenderTag(sender);
    if (tag == kHandTag) preview->setDragImageMode(true);
    if (tag == kCropDragTag) preview->setDragImageMode(false);
    updatePreviewMode();
    syncPrescanUI();
}

// ----------------------------------------------------------------- the strip

void QZUIController::showScanAreaSettingView(bool show, bool animate) {
    View* box = o.mPreviewFrameBox.get();
    View* strip = o.mScanAreaSettingView.get();
    View* scroll = o.mPreviewFrame.get();
    if (!box || !strip || !scroll) return;
    // A strip sliding out counts as gone: hiding it again does nothing,
    // showing it keeps it in the box.
    const bool inView = strip->superview() != nullptr && !mStripLeaving;
    if (show == inView) return;
    mStripLeaving = false;
    const Rect b{-1, -1, box->frame().width, box->frame().height};
    const double h = strip->frame().height;
    // Along the box's origin edge, in the box's coordinates.
    const Rect stripShown{b.x, b.y, b.width, h};
    const Rect stripOut{b.x, b.y - h, b.width, h};
    std::vector<AnimatedFrame> frames;
    if (show) {
        frames.push_back({o.mPreviewFrame, scroll->frame(), {b.x, b.y + h, b.width, b.height - h}});
        frames.push_back({o.mScanAreaSettingView, stripOut, stripShown});
        if (!strip->superview()) box->addSubview(o.mScanAreaSettingView);
    } else {
        frames.push_back({o.mPreviewFrame, scroll->frame(), b});
        frames.push_back({o.mScanAreaSettingView, strip->frame(), stripOut});
    }
    for (const AnimatedFrame& f : frames) f.view->setFrame(f.to);
    const bool animated = animate && o.mWindow && o.mWindow->isVisible() && box->window() && Animator();
    if (show) {
        if (animated) Animator()(frames, nullptr);
        return;
    }
    mStripLeaving = true;
    if (animated) {
        Animator()(frames, [this] { animationDidEnd(); });
    } else {
        animationDidEnd();
    }
}

void QZUIController::animationDidEnd() {
    // The strip stays alive (an outlet) for the next time it is shown; one
    // shown again while it slid out stays.
    if (!std::exchange(mStripLeaving, false)) return;
    if (o.mScanAreaSettingView && o.mScanAreaSettingView->superview()) o.mScanAreaSettingView->removeFromSuperview();
}

// ----------------------------------------------------------------- the preview column

void QZUIController::showPreviewArea(bool show, bool adjustFrame) {
    trace("showPreviewArea:adjustFrame:");
    std::shared_ptr<FWindow> window = o.mWindow;
    if (!window || !o.mPreviewFrameBox || !o.mToolView) return;
    View* content = window->contentView().get();
    View* box = o.mPreviewFrameBox.get();
    View* tool = o.mToolView.get();
    const bool rightToLeft = !QZUIUtility::isLTR_LayoutDirection();
    const bool inWindow = box->superview() != nullptr;
    Rect frame = window->frame();
    if (mPreviewFramePosX == 0 && inWindow) {
        mPreviewFramePosX = static_cast<int>(rightToLeft ? frame.width - box->frame().maxX() : box->frame().x);
    }
    const double column = mPreviewFramePosX + box->frame().width;
    if (!show) {
        if (inWindow) {
            mPreviewFramePos = static_cast<int>(frame.height - (box->frame().y + box->frame().height));
            const bool ownTool = tool->superview().get() != box;
            box->removeFromSuperview();
            if (ownTool) tool->removeFromSuperview();
            frame.width -= column;
            if (!rightToLeft) frame.x += column;
            window->setMinSize({frame.width, window->minSize().height});
            window->setMaxSize({frame.width, 0});
            window->setFrame(frame, true, window->isVisible());
        }
    } else {
        const double height = frame.height - (mPreviewFramePos + box->frame().y);
        // A tool view of the window's own sits 2 points above the box; one
        // the box holds travels with it.
        const bool ownTool = tool->superview().get() != box;
        if (ownTool) {
            Rect t = tool->frame();
            t.y = box->frame().y + height + 2;
            t.x = rightToLeft ? box->frame().maxX() - t.width : box->frame().x;
            tool->setFrame(t);
            tool->setAutoresizingMask(kMinYMargin | (rightToLeft ? kMinXMargin : kMaxXMargin));
        }
        if (!inWindow) {
            frame.width += column;
            if (!rightToLeft) frame.x -= column;
            window->setMaxSize({0, 0});
            window->setMinSize({static_cast<double>(mMinWindowWidth), window->minSize().height});
            window->setFrame(frame, true, window->isVisible());
            Rect f = box->frame();
            f.height = height;
            box->setFrame(f);
            content->addSubview(o.mPreviewFrameBox);
            if (ownTool) content->addSubview(o.mToolView);
        }
    }
    if (adjustFrame) {
        // Kept on its screen (the one that holds the most of it): left and
        // bottom edges inside, cut to it, never below the minimum size, the
        // top and right edges not past it (a frame stored on a larger
        // screen may start beyond this one).
        const Rect screen = Environment::shared().screenOf(window->frame());
        if (screen.width <= 0 || screen.height <= 0) return;
        Rect f = window->frame();
        f.x = std::clamp(f.x, screen.x, screen.maxX());
        f.y = std::clamp(f.y, screen.y, screen.maxY());
        f.width = std::min(f.width, screen.maxX() - f.x);
        f.height = std::min(f.height, screen.maxY() - f.y);
        f.width = std::max(f.width, window->minSize().width);
        f.height = std::max(f.height, window->minSize().height);
        if (f.maxX() > screen.maxX()) f.x = std::max(screen.x, screen.maxX() - f.width);
        if (f.maxY() > screen.maxY()) f.y = screen.maxY() - f.height;
        if (f != window->frame()) window->setFrame(f, true, false);
    }
}

}  // namespace HalvoUI
