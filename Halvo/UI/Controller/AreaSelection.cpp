// The scan area: the area capabilities, the preview's crop, the paper size
// and the strip's width and height fields are kept in step here
// (ScanAreaGeometry.h holds the arithmetic).
#include <array>
#include <cstdio>
#include <cstring>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/BasicSettings.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Controller/ScanAreaGeometry.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/Text.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/RunLoop.h"

namespace HalvoUI {

namespace {

constexpr int kMinCropPixels = 76800;  // 64 pixels at the x resolution, in 1/1200-inch steps x dpi

// View tags in the strip, the preference palette and the current settings view. scanAreaStrip
// finds the width field by the literal 185, so that number and kWidthField must change together.
constexpr int kWidthField = 185, kHeightField = 186, kWidthUnit = 180, kHeightUnit = 181;
constexpr int kScanAreaCheckbox = 182, kUnitPopup = 187, kMarginLabel = 189;

// Nonzero counts as on, so a negative capability value is on as well.
bool On(CCapPool* pool, TW_UINT16 id) { return GetCapSIntValue(pool, id) != 0; }

// Deskew, automatic size, text orientation and folio each rule out a user area.
bool AreaRuledOut(CCapPool* pool) {
    return On(pool, QZCAP_DESKEW) || On(pool, QZCAP_AUTOSIZE) || On(pool, QZCAP_TEXTORIENTATION) || On(pool, QZCAP_FOLIO);
}

}  // namespace

namespace ScanArea {

// The character set and length limit depend on the unit, so syncAreaSelectionUI calls this again
// on its way through rather than once at start. Seven characters leave room for a millimetre value
// such as 1234.56; pixels and inches get five.
void SetFieldBehavior(FTextField& field, Unit unit) {
    // ASCII and Arabic-Indic digits; decimals also take "." "," and U+066B.
    const std::string digits = "0123456789\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669";
    field.setValidCharsInString(unit == Unit::Pixels ? digits : digits + ".,\u066B");
    field.setValidLength(unit == Unit::Millimetres ? 7 : 5);
}

}  // namespace ScanArea

ScanArea::Unit QZUIController::lengthUnit() const {
    // Without a palette the value is -1, which falls through to pixels like every popup value
    // other than 1 and 2.
    const int unit = o.mPreferencePalette ? GetItemIntValue(o.mPreferencePalette->contentView().get(), kUnitPopup) : -1;
    return unit == 1 ? ScanArea::Unit::Inches : unit == 2 ? ScanArea::Unit::Millimetres : ScanArea::Unit::Pixels;
}

View* QZUIController::scanAreaStrip() const {
    // The strip keeps its fields while it is out of the box.
    if (o.mScanAreaSettingView && o.mScanAreaSettingView->viewWithTag(185)) return o.mScanAreaSettingView.get();
    if (o.mPreviewFrameBox) return o.mPreviewFrameBox.get();
    return o.mWindow ? o.mWindow->contentView().get() : nullptr;
}

// Null when the outlet is no scroll view or holds another kind of document; callers must test the
// result before using it.
std::shared_ptr<QZPreviewFrame> QZUIController::previewFrame() const {
    auto scroll = std::dynamic_pointer_cast<ScrollView>(o.mPreviewFrame);
    return scroll ? std::dynamic_pointer_cast<QZPreviewFrame>(scroll->documentView()) : nullptr;
}

// The four exclusions are the ones in AreaRuledOut. Keep both lists the same, or the checkbox,
// which uses that function, and the size fields, which use this one, would disagree.
bool QZUIController::isAreaEditable() const {
    if (!mSettings) return false;
    return On(mSettings, QZCAP_SCANAREA) && !On(mSettings, QZCAP_DESKEW) && !On(mSettings, QZCAP_AUTOSIZE) &&
           !On(mSettings, QZCAP_TEXTORIENTATION) && !On(mSettings, QZCAP_FOLIO);
}

// Needs mSettings to be set; resetScanArea checks that before calling. The size is that of the
// unrotated page, so the caller exchanges the sides for rotations 2 and 4. Paper -1, and -2 with
// an empty or unknown custom name, give the physical page.
Size QZUIController::paperSize() const {
    const Size physical{GetCapFloatValue(mSettings, ICAP_PHYSICALWIDTH), GetCapFloatValue(mSettings, ICAP_PHYSICALHEIGHT)};
    const std::int32_t paper = GetCapSIntValue(mSettings, QZCAP_PAPERSIZE);
    if (paper == -1) return physical;
    if (paper == -2) {
        const std::u16string name = BasicSettings::CustomPaperName(mSettings);
        if (name.empty()) return physical;
        for (const BasicSettings::Paper& custom : BasicSettings::Papers(mUIParameters, true)) {
            // A name that cannot be converted compares as empty, and the wanted name is not empty
            // here, so such an entry cannot match by accident.
            if (ToUtf16(custom.name).value_or(u"") == name) return {custom.frameWidth, custom.frameLength};
        }
        return physical;
    }
    // The last entry of the id counts, as the data source reads the list.
    Size model{};
    for (const BasicSettings::Paper& entry : BasicSettings::Papers(mUIParameters, false)) {
        if (entry.id == paper) model = {entry.frameWidth, entry.frameLength};
    }
    // An id found nowhere in the list leaves the size at 0 by 0; unlike the custom case, it does
    // not fall back to the physical page.
    return model;
}

// Carries the stored area from the settings to the preview; decideScanArea goes the other way. The
// conversion uses the preview's base size, so that must already fit the current paper and
// rotation.
void QZUIController::syncScanArea() {
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (!preview || !mSettings) return;
    const Rect area{GetCapFloatValue(mSettings, QZCAP_FRAMELEFT), GetCapFloatValue(mSettings, QZCAP_FRAMETOP),
                    GetCapFloatValue(mSettings, QZCAP_FRAMEWIDTH), GetCapFloatValue(mSettings, QZCAP_FRAMELENGTH)};
    preview->setCropRect(ScanArea::AreaToCrop(area, preview->baseSize(), GetCapSIntValue(mSettings, QZCAP_ROTATION)));
}

void QZUIController::initAreaSelectionUI() {
    trace("initAreaSelectionUI");
    // The reset comes first because it sets the base size and makes the crop the whole page.
    // syncScanArea then lays the stored area over it; in the opposite order the stored area would
    // be lost from the preview.
    resetScanArea();
    syncScanArea();
    updateScanAreaSettingControls();
    updateUnitControls();
    updateMarginControls();
    decideScanArea(false);
    syncAreaSelectionUI();
}

void QZUIController::syncAreaSelectionUI() {
    trace("syncAreaSelectionUI");
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (!preview || !mSettings) return;
    if (isSimpleMode()) {
        preview->setMouseTrackerEnabled(false);
        preview->setNeedsDisplay();
        return;
    }
    const bool image = hasScanImage();
    const bool editable = isAreaEditable();
    // This is more than a matter of the mouse: decideScanArea reads the tracker's state to tell
    // whether the crop is the user's own choice.
    preview->setMouseTrackerEnabled(!image && editable);
    Size size;
    if (editable) {
        size = {preview->cropRect().width, preview->cropRect().height};
    } else if (image) {
        const double resolution = preview->baseResolution();
        // Image pixels become 1/1200 inch: 850 pixels at 100 dpi give 850 * 1200 / 100 = 10200,
        // which is 8.5 inches. Without a resolution the size stays zero.
        if (resolution > 0) size = {preview->baseSize().width * 1200 / resolution, preview->baseSize().height * 1200 / resolution};
    } else {
        size = {GetCapFloatValue(mSettings, QZCAP_FRAMEWIDTH), GetCapFloatValue(mSettings, QZCAP_FRAMELENGTH)};
        const std::int32_t rotation = GetCapSIntValue(mSettings, QZCAP_ROTATION);
        // The frame is stored for the unrotated page while the fields show it as turned, so
        // rotations 2 and 4 exchange the sides, as in resetScanArea.
        if (rotation == 2 || rotation == 4) std::swap(size.width, size.height);
    }
    const ScanArea::Unit unit = lengthUnit();
    if (View* strip = scanAreaStrip()) {
        for (int tag : {kWidthField, kHeightField}) {
            if (auto field = std::dynamic_pointer_cast<FTextField>(strip->viewWithTag(tag))) {
                ScanArea::SetFieldBehavior(*field, unit);
                field->setEnabled(!image && editable);
            }
        }
        const std::string mark = unit == ScanArea::Unit::Inches        ? "\""
                                 : unit == ScanArea::Unit::Millimetres ? localized("mm")
                                                                       : std::string();
        // For pixels the mark is empty, which clears the sign left by the unit chosen before.
        SetItemString(strip, kWidthUnit, mark);
        SetItemString(strip, kHeightUnit, mark);
    }
    drawScanSize(size.width, size.height);
    drawMarginSize();
    if (std::shared_ptr<View> view = currentView()) {
        // Disables the box without changing its tick, so the user's choice is still there once the
        // excluding setting is turned off.
        SetItemEnabled(view.get(), kScanAreaCheckbox, !image && !AreaRuledOut(mSettings));
        FStaticTextField::syncStaticTextInView(*view);
    }
    preview->setNeedsDisplay();
}

// Takes lengths in 1/1200 inch, whatever unit is shown. The number kept in the cell is parsed from
// the rounded text, not taken from the exact length, so that changeScanSize finds an untouched
// field equal to it.
void QZUIController::drawScanSize(double width, double height) {
    View* strip = scanAreaStrip();
    if (!strip || !mSettings) return;
    const ScanArea::Unit unit = lengthUnit();
    const int xResolution = GetCapSIntValue(mSettings, ICAP_XRESOLUTION);
    for (const auto& [tag, length] : {std::pair{kWidthField, width}, std::pair{kHeightField, height}}) {
        auto field = std::dynamic_pointer_cast<Control>(strip->viewWithTag(tag));
        if (!field) continue;
        const std::string text = ScanArea::SizeText(length, unit, xResolution);
        field->setStringValue(text);
        // The value shown, as read back from the text.
        field->cell()->setRepresentedObject(Kez::Platform::Value(ScanArea::ParseLength(text).value_or(0)));
    }
}

void QZUIController::drawMarginSize() {
    if (!o.mPreferencePalette || !mSettings) return;
    const std::int32_t margin = GetCapSIntValue(mSettings, QZCAP_MARGIN);
    const int xResolution = GetCapSIntValue(mSettings, ICAP_XRESOLUTION);
    char text[64];
    switch (lengthUnit()) {
    // The margin is held in millimetres. A margin of 5 at 300 dpi shows 300 * 5 / 25.4 = 59.05,
    // cut to 59 pixels; in inches it shows 0.20.
    case ScanArea::Unit::Pixels: std::snprintf(text, sizeof text, "%d", static_cast<int>(xResolution * margin / 25.4)); break;
    case ScanArea::Unit::Inches: std::snprintf(text, sizeof text, "%.2f\"", margin / 25.4); break;
    case ScanArea::Unit::Millimetres: std::snprintf(text, sizeof text, "%d %s", margin, localized("mm").c_str()); break;
    }
    SetItemString(o.mPreferencePalette->contentView().get(), kMarginLabel, text);
}

// Puts a typed width or height into the preview's crop and leaves the capabilities alone;
// decideScanArea has to follow before the new size counts for a scan.
void QZUIController::changeScanSize(UIObject* sender) {
    auto* field = dynamic_cast<Control*>(sender);
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (!field || !preview || !mSettings || (field->tag() != kWidthField && field->tag() != kHeightField)) return;
    const Kez::Platform::Value& kept = field->cell()->representedObject();
    // -1 stands for no remembered value. It lies below every accepted length, so it neither equals
    // a parsed value nor gets written back.
    const double previous = kept.isNumber() ? kept.asDouble() : -1;
    const ScanArea::Unit unit = lengthUnit();
    auto rewrite = [&](double value) {
        char text[64];
        if (unit == ScanArea::Unit::Pixels) {
            // The limit keeps the conversion to int in range, since converting a larger double
            // would be undefined.
            std::snprintf(text, sizeof text, "%d", static_cast<int>(std::min(value, 2e9)));
        } else {
            std::snprintf(text, sizeof text, "%.02f", value);
        }
        field->setStringValue(text);
    };
    // Text that is no length of zero or more keeps the value shown before.
    const std::optional<double> value = ScanArea::ParseLength(field->stringValue());
    if (!value) {
        if (previous >= 0) rewrite(previous);
        return;
    }
    // An unchanged value just has its text tidied. Converting it again would shift the crop by the
    // rounding: a width of 10205 shown as 8.50 inches would come back as 10200.
    if (*value == previous) {
        rewrite(*value);
        return;
    }
    const std::optional<double> length = ScanArea::ToBaseUnits(*value, unit, GetCapSIntValue(mSettings, ICAP_XRESOLUTION));
    if (!length) return;
    field->cell()->setRepresentedObject(Kez::Platform::Value(*value));
    // Starts from the present crop, so its position and the other side are kept.
    Rect crop = preview->cropRect();
    (field->tag() == kWidthField ? crop.width : crop.height) = *length;
    preview->setCropRect(crop);
}

// Applies text still being edited. The scan actions call this before decideScanArea, so that a
// size typed just before the button is pressed reaches the scan. Fields that are hidden or in no
// window are passed over.
void QZUIController::refrectScanAreaControls() {
    trace("refrectScanAreaControls");
    View* strip = scanAreaStrip();
    if (!strip) return;
    for (int tag : {kWidthField, kHeightField}) {
        auto field = std::dynamic_pointer_cast<Control>(strip->viewWithTag(tag));
        if (!field || !field->window() || field->isHiddenOrHasHiddenAncestor()) continue;
        // The field's delayed action is withdrawn because the next line does its work now; left
        // waiting, it would run a second time later.
        Kez::Platform::RunLoop::main().cancelPerforms(this, LateActionSelector(*field));
        changeScanSize(field.get());
    }
}

void QZUIController::updateScanAreaSettingControls() {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    SetItemIntValue(view.get(), kScanAreaCheckbox, On(mSettings, QZCAP_SCANAREA) ? 1 : 0);
}

void QZUIController::changeScanAreaSettingControls(UIObject*) {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings || isSimpleMode()) return;
    // A negative state of the box counts as off.
    const int checkbox = GetItemIntValue(view.get(), kScanAreaCheckbox) > 0 ? 1 : 0;
    // With nothing ruling the area out, ticking the box while the setting is off gives 1 against
    // 0, and the change is stored. If the two agree, the crop and any preview image are left as
    // they are.
    const int effective = AreaRuledOut(mSettings) ? 0 : checkbox;
    if (effective != (On(mSettings, QZCAP_SCANAREA) ? 1 : 0)) {
        // The setting keeps the box's value; what rules the area out stays separate.
        SetCapSIntValue(mSettings, QZCAP_SCANAREA, checkbox);
        resetScanArea();
        decideScanArea(false);
        if (effective == 0 && mPositioningPrescanMode) setScanImage({}, nullptr);
    }
    syncAreaSelectionUI();
    syncPrescanUI();
    changeFavoriteControls(nullptr);
}

// Writes the preview's crop into the frame capabilities. With reset true it writes nothing, so
// performPrescan and destroyPreviewImage leave the stored frame as it was.
void QZUIController::decideScanArea(bool reset) {
    trace("decideScanArea:");
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (reset || !preview || !mSettings) return;
    // Over an image whose crop cannot be edited, the frame decided earlier stays in force.
    if (hasScanImage() && !preview->isMouseTrackerEnabled()) return;
    const Size base = preview->baseSize();
    Rect crop = preview->cropRect();
    // 1200 is the base resolution resetScanArea gives the empty page. With no user crop there, the
    // whole page is taken, except in the setup sequence, where the crop is used as it stands.
    if (!mIsSetupSequence && !preview->isMouseTrackerEnabled() && preview->baseResolution() == 1200) {
        crop = {0, 0, base.width, base.height};
    }
    const std::optional<Rect> area = ScanArea::CropToArea(crop, base, GetCapSIntValue(mSettings, QZCAP_ROTATION));
    if (!area) return;
    SetCapFloatValue(mSettings, QZCAP_FRAMELEFT, static_cast<float>(area->x));
    SetCapFloatValue(mSettings, QZCAP_FRAMETOP, static_cast<float>(area->y));
    SetCapFloatValue(mSettings, QZCAP_FRAMEWIDTH, static_cast<float>(area->width));
    SetCapFloatValue(mSettings, QZCAP_FRAMELENGTH, static_cast<float>(area->height));
}

// Makes the preview an empty page of the current paper with the crop covering all of it. The frame
// capabilities are not touched; that takes a later decideScanArea(false).
void QZUIController::resetScanArea() {
    trace("resetScanArea");
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (!preview || !mSettings) return;
    const std::int32_t rotation = GetCapSIntValue(mSettings, QZCAP_ROTATION);
    const std::int32_t xResolution = GetCapSIntValue(mSettings, ICAP_XRESOLUTION);
    Size size = paperSize();
    if (rotation == 2 || rotation == 4) std::swap(size.width, size.height);
    preview->setBaseResolution(1200);
    preview->setBaseSize(size);
    // A zero resolution gives no minimum rather than a division by zero.
    const double minimum = xResolution > 0 ? kMinCropPixels / xResolution : 0;
    // At 300 dpi the minimum is 76800 / 300 = 256 units of 1/1200 inch, which is 64 pixels at that
    // resolution. It has to be set again when the resolution changes.
    preview->setMinCropSize({minimum, minimum});
    preview->setCropRect({0, 0, size.width, size.height});
    preview->setInformationMessage(localized(isSimpleMode() ? "Simple EmptyPreview Info" : "Advance EmptyPreview Info"));
}

void QZUIController::handlePreviewFrameCropChange(const Kez::Platform::Notification& notification) {
    trace("handlePreviewFrameCropChange:");
    // The preview posts the end of a change before storing it: a rectangle
    // other than the stored one is a real change of the settings.
    const std::optional<Rect> crop = CropRectFromNotification(notification);
    if (!crop) return;
    drawScanSize(crop->width, crop->height);
    // Notifications under another name update the displayed size and stop here, so the favourites
    // are not touched by them.
    if (notification.name != kPreviewFrameCropChanged) return;
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (preview && *crop != preview->cropRect()) changeFavoriteControls(nullptr);
}

}  // namespace HalvoUI
