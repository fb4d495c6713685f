// Image enhancement settings: the image palette of the advanced mode and
// the text orientation control that both views carry.
//
// Every control stands for capabilities (ImageEnhanceSettings.h holds the
// translation). An update shows the capability, a change writes it back and
// marks the favourite as changed; the updates leave the palette alone in
// the simple mode, except the text orientation's, which serves both views.
// Nothing here re-filters the preview: while one is shown the palette's
// controls are all disabled.
#include <array>
#include <cstring>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/ImageEnhanceSettings.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/TextFields.h"

namespace HalvoUI {

namespace ImageEnhance {

namespace {

bool On(CCapPool* pool, TW_UINT16 id) { return GetCapSIntValue(pool, id) != 0; }

// The halftone as stored: a length byte, the characters and a terminating
// zero, compared from the second byte on.
bool IsErrorDiffusion(CCapPool* pool) {
    // Zeroed first, so if the call writes nothing the comparison sees an empty string and the
    // answer is false.
    std::array<char, 257> item{};
    GetCapStrValue(pool, ICAP_HALFTONES, reinterpret_cast<std::uint8_t*>(item.data()));
    return std::strcmp(item.data() + 1, "Error Diffusion") == 0;
}

}  // namespace

// A non-zero drop-out colour wins over the side option: colour 2 shows index 5 whatever the side
// option is, while colour 0 with side option 3 shows index 3.
int ShownColor(CCapPool* pool, bool back) {
    return ShownColor(GetCapSIntValue(pool, back ? QZCAP_BACKSIDEOPTION : QZCAP_SIDEOPTION),
                      GetCapSIntValue(pool, back ? QZCAP_BACKDROPOUTCOLOR : QZCAP_DROPOUTCOLOR));
}

// Both capabilities of the pair are written: index 5 stores side option 0 and colour 2, index 3
// stores side option 3 and colour 0. Were an old colour left in place, ShownColor would go on
// showing it instead of the chosen side option.
void ChooseColor(CCapPool* pool, bool back, int index) {
    // A popup without a selection must not be stored; ColorValues would turn -1 into side option
    // -1.
    if (index < 0) return;
    const auto [sideOption, dropOutColor] = ColorValues(index);
    SetCapSIntValue(pool, back ? QZCAP_BACKSIDEOPTION : QZCAP_SIDEOPTION, sideOption);
    SetCapSIntValue(pool, back ? QZCAP_BACKDROPOUTCOLOR : QZCAP_DROPOUTCOLOR, dropOutColor);
}

// Takes one snapshot of the pool, so that all controls of a sync are judged by the same values. It
// does not follow later writes; take a new one after changing a capability.
Conditions ReadConditions(CCapPool* pool, bool previewImage) {
    Conditions c;
    c.previewImage = previewImage;
    c.pixelType = GetCapSIntValue(pool, ICAP_PIXELTYPE);
    c.pramix = On(pool, QZCAP_PRAMIX);
    c.autoColor = On(pool, QZCAP_AUTOCOLORMODE);
    c.autoColorType = GetCapSIntValue(pool, QZCAP_AUTOCOLORTYPE);
    c.errorDiffusion = IsErrorDiffusion(pool);
    c.gammaMethodZero = GetCapSIntValue(pool, QZCAP_GAMMAMETHOD) == 0;
    c.textOrientation = On(pool, QZCAP_TEXTORIENTATION);
    c.bleedThrough = On(pool, QZCAP_BLEEDTHROUGH);
    return c;
}

// Works from the snapshot alone and never touches the pool. Each listed tag needs `free`, and a
// tag without a case is disabled, so a new control needs a case here as well as its place in
// kEnabledTags.
bool IsEnabled(const Conditions& c, int tag) {
    const bool free = !c.previewImage;
    // A Pramix capability left on while the pixel type is 1 or 2 has no effect on the controls.
    const bool pramixMode = c.pixelType == 0 && c.pramix;
    const bool grayOrColor = c.pixelType == 1 || c.pixelType == 2;
    switch (tag) {
    case kTextOrientationTag:
    case kRemoveShadowTag:
    case kPreviewFollowerTag: return free;
    case kEdgeEmphasisTag: return free && !pramixMode;
    case kRotationTag: return free && !c.textOrientation;
    case kInverseTag: return free && (c.autoColor || c.pixelType == 0);
    case kBleedThroughTag: return free && !pramixMode && !c.autoColor;
    // The switch's own conditions plus the switch being on, so the level must be judged again
    // whenever the switch changes.
    case kBleedThroughLevelTag: return free && !pramixMode && !c.autoColor && c.bleedThrough;
    case kFrontColorTag:
    case kBackColorTag: return free && c.pixelType != 2 && !c.autoColor;
    // Once automatic colour is on, the pixel type no longer counts: type 1 detection enables the
    // control, another type disables it even with pixel type 2.
    case kColorSaturationTag: return free && ((grayOrColor && !c.autoColor) || (c.autoColor && c.autoColorType == 1));
    case kEPubFilterTag:
    case kBinIPSecondTag: return free && !c.autoColor && !grayOrColor;
    case kPhotoModeTag: return c.gammaMethodZero && free && c.pixelType != 0;
    // Differs from the second switch only by the halftone: with error diffusion the first is
    // disabled and the second may stay enabled.
    case kBinIPFirstTag: return free && !c.autoColor && !c.errorDiffusion && !grayOrColor;
    default: return false;
    }
}

}  // namespace ImageEnhance

namespace IE = ImageEnhance;

namespace {

// The capabilities of the palette's plain controls: a value shown as it is,
// or an on/off switch.
struct PlainControl {
    int tag;
    TW_UINT16 id;
    // True converts through ShownSwitch and SwitchValue, which invert the value; false passes the
    // number unchanged in both directions.
    bool onOff;
};
constexpr PlainControl kEdgeEmphasis{IE::kEdgeEmphasisTag, QZCAP_EDGEEMPHASIS, false};
constexpr PlainControl kInverse{IE::kInverseTag, QZCAP_INVERSE, true};
// Passed as a plain number, while ReadConditions only asks whether it is non-zero; any such value
// disables the rotation control.
constexpr PlainControl kTextOrientation{IE::kTextOrientationTag, QZCAP_TEXTORIENTATION, false};
constexpr PlainControl kBleedThrough{IE::kBleedThroughTag, QZCAP_BLEEDTHROUGH, true};
constexpr PlainControl kBleedThroughLevel{IE::kBleedThroughLevelTag, QZCAP_BLEEDTHROUGHLEVEL, false};
constexpr PlainControl kColorSaturation{IE::kColorSaturationTag, QZCAP_COLORSATURATION, true};
constexpr PlainControl kRemoveShadow{IE::kRemoveShadowTag, QZCAP_REMOVESHADOW, true};
constexpr PlainControl kEPubFilter{IE::kEPubFilterTag, QZCAP_EPUBFILTER, false};
constexpr PlainControl kPhotoMode{IE::kPhotoModeTag, QZCAP_PHOTOMODE, true};

// A null container or pool is ignored, so callers may pass imagePaletteView() without testing it
// first.
void Show(View* container, CCapPool* pool, const PlainControl& c) {
    if (!container || !pool) return;
    const std::int32_t value = GetCapSIntValue(pool, c.id);
    SetItemIntValue(container, c.tag, c.onOff ? IE::ShownSwitch(value) : value);
}

// False when the control is missing (nothing written).
bool Write(View* container, CCapPool* pool, const PlainControl& c) {
    // The control is looked up before its value is read, so that a missing control cannot
    // overwrite the capability. Callers mark the favourite only when this returns true.
    if (!container || !pool || !container->viewWithTag(c.tag)) return false;
    const int shown = GetItemIntValue(container, c.tag);
    SetCapSIntValue(pool, c.id, c.onOff ? IE::SwitchValue(shown) : shown);
    return true;
}

// Gives 0 for a null sender or one that is not a View. No palette tag is 0, so the callers then
// fall back to the bleed-through switch or the front colour.
int SenderTag(UIObject* sender) {
    const auto* view = dynamic_cast<View*>(sender);
    return view ? view->tag() : 0;
}

}  // namespace

// The pointer is borrowed and does not keep the content view alive; fetch it again for each use
// instead of storing it.
View* QZUIController::imagePaletteView() const {
    return o.mImagePalette ? o.mImagePalette->contentView().get() : nullptr;
}

// Fills in the values first and settles the enabling last, once the photo mode group has gone.
// That removal does not depend on the mode, so it happens in the simple mode too.
void QZUIController::initImageEnhanceUI() {
    trace("initImageEnhanceUI");
    updateEPubFilterControls();
    updateEdgeEmphasisControls();
    updateImageRotateControls();
    updateInverseControls();
    updateColorSaturationControls();
    updateRemoveShadowControls();
    updateRecognizeDirectionDetectControls();
    updateBleedThroughControls();
    removePhotoModeGroup();
    updatePhotoModeControls();
    updateColorDropOutControls();
    updateBinIPFilterControls();
    syncImageEnhanceUI();
}

// The photo mode is not offered: its group leaves the palette, which keeps
// its origin and width and loses the group's height.
void QZUIController::removePhotoModeGroup() {
    View* palette = imagePaletteView();
    std::shared_ptr<View> control = palette ? palette->viewWithTag(IE::kPhotoModeTag) : nullptr;
    std::shared_ptr<View> group = control ? control->superview() : nullptr;
    // A control placed directly in the content view has the palette itself as superview, and
    // removing that would take away every control. On a second call the control is no longer
    // found, so the palette shrinks only once.
    if (!group || group.get() == palette) return;
    const double height = group->frame().height;
    group->removeFromSuperview();
    Rect frame = o.mImagePalette->frame();
    frame.height -= height;
    o.mImagePalette->setFrame(frame, false, false);
}

// Applies one snapshot to three places: the current view for the text orientation, the palette for
// its own controls and the advanced view for the preview follower. Call it after writing a
// capability that ReadConditions reads, or the controls keep their old state.
void QZUIController::syncImageEnhanceUI() {
    trace("syncImageEnhanceUI");
    if (!mSettings) return;
    const IE::Conditions c = IE::ReadConditions(mSettings, hasScanImage());
    if (std::shared_ptr<View> view = currentView()) {
        SetItemEnabled(view.get(), IE::kTextOrientationTag, IE::IsEnabled(c, IE::kTextOrientationTag));
    }
    if (isSimpleMode()) return;
    if (View* palette = imagePaletteView()) {
        for (int tag : IE::kEnabledTags) {
            // These two tags belong to other views and are handled outside the loop.
            if (tag != IE::kTextOrientationTag && tag != IE::kPreviewFollowerTag) {
                SetItemEnabled(palette, tag, IE::IsEnabled(c, tag));
            }
        }
    }
    if (o.mAdvanceModeView) {
        SetItemEnabled(o.mAdvanceModeView.get(), IE::kPreviewFollowerTag, IE::IsEnabled(c, IE::kPreviewFollowerTag));
    }
    if (View* palette = imagePaletteView()) FStaticTextField::syncStaticTextInView(*palette);
}

void QZUIController::updateEdgeEmphasisControls() {
    if (!isSimpleMode()) Show(imagePaletteView(), mSettings, kEdgeEmphasis);
}

// No syncImageEnhanceUI follows, because edge emphasis is not among the Conditions. The same holds
// for inverse, colour saturation, the ePub filter, remove shadow and photo mode.
void QZUIController::changeEdgeEmphasisControls(UIObject*) {
    if (Write(imagePaletteView(), mSettings, kEdgeEmphasis)) changeFavoriteControls(nullptr);
}

void QZUIController::updateImageRotateControls() {
    if (isSimpleMode() || !mSettings) return;
    SetItemIntValue(imagePaletteView(), IE::kRotationTag,
                    IE::ShownRotation(GetCapSIntValue(mSettings, QZCAP_ROTATION)));
}

void QZUIController::changeImageRotateControls(UIObject*) {
    View* palette = imagePaletteView();
    if (!palette || !mSettings) return;
    const int index = GetItemIntValue(palette, IE::kRotationTag);
    // An index of -1 would be stored as 0, below the lowest rotation value, 1.
    if (index < 0) return;
    // Stored before the calls below, so they run with the new rotation in the pool; index 3 is
    // stored as 4.
    SetCapSIntValue(mSettings, QZCAP_ROTATION, IE::RotationValue(index));
    // The scan area is kept for the unrotated page.
    resetScanArea();
    changeFavoriteControls(nullptr);
}

void QZUIController::updateInverseControls() {
    if (!isSimpleMode()) Show(imagePaletteView(), mSettings, kInverse);
}

void QZUIController::changeInverseControls(UIObject*) {
    if (Write(imagePaletteView(), mSettings, kInverse)) changeFavoriteControls(nullptr);
}

void QZUIController::updateColorSaturationControls() {
    if (!isSimpleMode()) Show(imagePaletteView(), mSettings, kColorSaturation);
}

// The control's 0 is stored as 1 and any other value as 0, through the onOff translation in Write.
void QZUIController::changeColorSaturationControls(UIObject*) {
    if (Write(imagePaletteView(), mSettings, kColorSaturation)) changeFavoriteControls(nullptr);
}

void QZUIController::updateEPubFilterControls() {
    if (!isSimpleMode()) Show(imagePaletteView(), mSettings, kEPubFilter);
}

void QZUIController::changeEPubFilterControls(UIObject*) {
    if (Write(imagePaletteView(), mSettings, kEPubFilter)) changeFavoriteControls(nullptr);
}

void QZUIController::updateRemoveShadowControls() {
    if (!isSimpleMode()) Show(imagePaletteView(), mSettings, kRemoveShadow);
}

void QZUIController::changeRemoveShadowControls(UIObject*) {
    if (Write(imagePaletteView(), mSettings, kRemoveShadow)) changeFavoriteControls(nullptr);
}

void QZUIController::updateRecognizeDirectionDetectControls() {
    // The temporary shared pointer lives until the full call ends, so the view stays valid
    // throughout Show; a null view is ignored there.
    Show(currentView().get(), mSettings, kTextOrientation);
}

// The write must come first, since syncImageEnhanceUI reads the capability back to decide whether
// rotation is enabled. If the control is missing, none of the follow-up calls run.
void QZUIController::changeRecognizeDirectionDetectControls(UIObject*) {
    if (!Write(currentView().get(), mSettings, kTextOrientation)) return;
    syncImageEnhanceUI();
    changeScanAreaSettingControls(nullptr);
    syncPreferencePalette();
    changeFavoriteControls(nullptr);
}

// The level is shown even while the switch is off; only its enabling depends on the switch.
void QZUIController::updateBleedThroughControls() {
    if (isSimpleMode()) return;
    Show(imagePaletteView(), mSettings, kBleedThrough);
    Show(imagePaletteView(), mSettings, kBleedThroughLevel);
}

// Only the control that sent the change is written. The sync is needed because the switch decides
// whether the level is enabled.
void QZUIController::changeBleedThroughControls(UIObject* sender) {
    const bool level = SenderTag(sender) == IE::kBleedThroughLevelTag;
    if (!Write(imagePaletteView(), mSettings, level ? kBleedThroughLevel : kBleedThrough)) return;
    syncImageEnhanceUI();
    changeFavoriteControls(nullptr);
}

void QZUIController::updateColorDropOutControls() {
    if (isSimpleMode() || !mSettings) return;
    View* palette = imagePaletteView();
    SetItemIntValue(palette, IE::kFrontColorTag, IE::ShownColor(mSettings, false));
    SetItemIntValue(palette, IE::kBackColorTag, IE::ShownColor(mSettings, true));
}

// Any sender but the back popup counts as the front one, and only that side's pair is written. The
// popup's index is read here, and ChooseColor splits it into the two capabilities.
void QZUIController::changeColorDropOutControls(UIObject* sender) {
    View* palette = imagePaletteView();
    if (!palette || !mSettings) return;
    const bool back = SenderTag(sender) == IE::kBackColorTag;
    IE::ChooseColor(mSettings, back, GetItemIntValue(palette, back ? IE::kBackColorTag : IE::kFrontColorTag));
    syncImageEnhanceUI();
    changeFavoriteControls(nullptr);
}

void QZUIController::updatePhotoModeControls() {
    if (!isSimpleMode()) Show(imagePaletteView(), mSettings, kPhotoMode);
}

void QZUIController::changePhotoModeControls(UIObject*) {
    if (Write(imagePaletteView(), mSettings, kPhotoMode)) changeFavoriteControls(nullptr);
}

// One capability feeds both switches: mask 2 gives (1, 0), first off and second on, while an
// out-of-range 5 gives (1, 1), both off.
void QZUIController::updateBinIPFilterControls() {
    if (isSimpleMode() || !mSettings) return;
    View* palette = imagePaletteView();
    const auto [first, second] = IE::ShownBinIPFilter(GetCapSIntValue(mSettings, QZCAP_BINIPFILTER));
    SetItemIntValue(palette, IE::kBinIPFirstTag, first);
    SetItemIntValue(palette, IE::kBinIPSecondTag, second);
}

// Both switches are read whichever one was clicked, because they share one mask and writing a
// single bit would drop the other. With the first at 0 and the second at 1 the mask becomes 1.
void QZUIController::changeBinIPFilterControls(UIObject*) {
    View* palette = imagePaletteView();
    if (!palette || !mSettings) return;
    SetCapSIntValue(mSettings, QZCAP_BINIPFILTER,
                    IE::BinIPFilterValue(GetItemIntValue(palette, IE::kBinIPFirstTag),
                                         GetItemIntValue(palette, IE::kBinIPSecondTag)));
    changeFavoriteControls(nullptr);
}

// The window is asked for its state each time instead of keeping a flag, so a palette hidden by
// other means is shown by the next call.
void QZUIController::showHideImagePalette(UIObject*) {
    if (!o.mImagePalette) return;
    if (o.mImagePalette->isVisible()) {
        o.mImagePalette->orderOut();
    } else {
        o.mImagePalette->makeKeyAndOrderFront();
    }
}

}  // namespace HalvoUI
