// The scan area and the custom papers.
//
// The area capabilities, the preview's crop and the paper size are kept in
// step here (ScanAreaGeometry.h holds the arithmetic); operations of the
// group not built yet only record that they ran.
#include <array>
#include <cstring>

#include "Halvo/Core/CapHelpers.h"
#include "Halvo/Core/QZCapIds.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Controller/ScanAreaGeometry.h"
#include "Halvo/UI/Model/PreviewFrame.h"

namespace HalvoUI {

namespace {

constexpr int kMinCropPixels = 76800;  // 64 pixels at the x resolution, in 1/1200-inch steps x dpi

bool On(CCapPool* pool, TW_UINT16 id) { return GetCapSIntValue(pool, id) != 0; }

// The custom paper name capability: a length byte, then UTF-16 code units.
std::u16string CustomPaperName(CCapPool* pool) {
    std::array<std::uint8_t, 256> item{};
    GetCapStrValue(pool, QZCAP_CUSTOMPAPERNAME, item.data());
    const std::size_t n = item[0] == kNameMarker ? 0 : std::min<std::size_t>(item[0], 127);
    std::u16string name;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t unit;
        std::memcpy(&unit, item.data() + 1 + 2 * i, 2);
        name.push_back(static_cast<char16_t>(unit));
    }
    return name;
}

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace

std::shared_ptr<QZPreviewFrame> QZUIController::previewFrame() const {
    auto scroll = std::dynamic_pointer_cast<ScrollView>(o.mPreviewFrame);
    return scroll ? std::dynamic_pointer_cast<QZPreviewFrame>(scroll->documentView()) : nullptr;
}

bool QZUIController::isAreaEditable() const {
    if (!mSettings) return false;
    return On(mSettings, QZCAP_SCANAREA) && !On(mSettings, QZCAP_DESKEW) && !On(mSettings, QZCAP_AUTOSIZE) &&
           !On(mSettings, QZCAP_TEXTORIENTATION) && !On(mSettings, QZCAP_FOLIO);
}

Size QZUIController::paperSize() const {
    const Size physical{GetCapFloatValue(mSettings, ICAP_PHYSICALWIDTH), GetCapFloatValue(mSettings, ICAP_PHYSICALHEIGHT)};
    const std::int32_t paper = GetCapSIntValue(mSettings, QZCAP_PAPERSIZE);
    if (paper == -1) return physical;
    Kez::Platform::DictionaryRef papers;
    if (mUIParameters && mUIParameters->contains("SupportedPapers")) papers = mUIParameters->get("SupportedPapers").dictionary();
    auto find = [&](const char* list, auto&& matches) -> std::optional<Size> {
        if (!papers || !papers->contains(list)) return std::nullopt;
        Kez::Platform::ArrayRef entries = papers->get(list).array();
        for (std::size_t i = 0; entries && i < entries->size(); ++i) {
            Kez::Platform::DictionaryRef entry = entries->at(i).dictionary();
            if (!entry) continue;
            const Size size{entry->get("Width").asDouble(), entry->get("Height").asDouble()};
            if (ScanArea::IsUsablePaperSize(size.width, size.height) && matches(*entry)) return size;
        }
        return std::nullopt;
    };
    if (paper == -2) {
        const std::u16string name = CustomPaperName(mSettings);
        if (name.empty()) return physical;
        return find("CustomPapers", [&](const Kez::Platform::Dictionary& e) {
                   const std::string* n = e.get("Name").string();
                   return n && ScanArea::CutPaperName(Utf16(*n)) == name;
               }).value_or(physical);
    }
    return find("OriginalPapers", [&](const Kez::Platform::Dictionary& e) { return e.get("ID").asInt() == paper; })
        .value_or(Size{});
}

void QZUIController::syncScanArea() {
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (!preview || !mSettings) return;
    const Rect area{GetCapFloatValue(mSettings, QZCAP_FRAMELEFT), GetCapFloatValue(mSettings, QZCAP_FRAMETOP),
                    GetCapFloatValue(mSettings, QZCAP_FRAMEWIDTH), GetCapFloatValue(mSettings, QZCAP_FRAMELENGTH)};
    preview->setCropRect(ScanArea::AreaToCrop(area, preview->baseSize(), GetCapSIntValue(mSettings, QZCAP_ROTATION)));
}

void QZUIController::initAreaSelectionUI() {
    trace("initAreaSelectionUI");
}

void QZUIController::syncAreaSelectionUI() {
    trace("syncAreaSelectionUI");
}

void QZUIController::refrectScanAreaControls() {
    trace("refrectScanAreaControls");
}

void QZUIController::decideScanArea(bool reset) {
    trace("decideScanArea:");
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (reset || !preview || !mSettings) return;
    if (hasScanImage() && !preview->isMouseTrackerEnabled()) return;
    const Size base = preview->baseSize();
    Rect crop = preview->cropRect();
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
    preview->setMinCropSize({minimum, minimum});
    preview->setCropRect({0, 0, size.width, size.height});
    preview->setInformationMessage(localized(isSimpleMode() ? "Simple EmptyPreview Info" : "Advance EmptyPreview Info"));
}

void QZUIController::handlePreviewFrameCropChange(const Kez::Platform::Notification& notification) {
    trace("handlePreviewFrameCropChange:");
    // The preview posts the end of a change before storing it: a rectangle
    // other than the stored one is a real change of the settings.
    if (notification.name != kPreviewFrameCropChanged) return;
    const std::optional<Rect> crop = CropRectFromNotification(notification);
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    if (crop && preview && *crop != preview->cropRect()) changeFavoriteControls(nullptr);
}

void QZUIController::numberOfRowsInCustomPaperTableView(TableView&, int&) {
    trace("numberOfRowsInCustomPaperTableView:");
}

Kez::Platform::Value QZUIController::customPaperTableViewObjectValue(TableView&, const TableColumn*, int) {
    trace("customPaperTableView:objectValueForTableColumn:row:");
    return {};
}

void QZUIController::customPaperTableViewSelectionDidChange(TableView&) {
    trace("customPaperTableViewSelectionDidChange:");
}

void QZUIController::customPaperControlTextDidChange(Control&) {
    trace("customPaperControlTextDidChange:");
}

}  // namespace HalvoUI
