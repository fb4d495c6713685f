// Colour mode, resolution, scan side, deskew, skew method, moire reduction
// and scan option.
//
// Every control stands for capabilities (BasicSettings.h holds the
// translation); a change writes them, re-synchronises the controls that
// depend on them and marks the favourite as changed. An action called with
// no sender comes from code and opens nothing.
#include <array>
#include <cstring>

#include "Halvo/Core/CapHelpers.h"
#include "Halvo/Core/QZCapIds.h"
#include "Halvo/UI/Controller/BasicSettings.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Model/ItemFunctions.h"

namespace HalvoUI {

namespace BasicSettings {

namespace {

constexpr const char* kHalftoneNone = "None";
constexpr const char* kHalftoneDiffusion = "Error Diffusion";
constexpr int kAutomaticResolution = 300;

bool On(CCapPool* pool, TW_UINT16 id) { return GetCapSIntValue(pool, id) != 0; }
void Set(CCapPool* pool, TW_UINT16 id, std::int32_t value) { SetCapSIntValue(pool, id, value); }

// A length byte, the characters and a terminating zero.
void SetHalftone(CCapPool* pool, const char* text) {
    std::array<std::uint8_t, 256> item{};
    const std::size_t n = std::strlen(text);
    item[0] = static_cast<std::uint8_t>(n);
    std::memcpy(item.data() + 1, text, n);
    SetCapStrValue(pool, ICAP_HALFTONES, item.data());
}

}  // namespace

std::string Halftone(CCapPool* pool) {
    std::array<std::uint8_t, 256> item{};
    GetCapStrValue(pool, ICAP_HALFTONES, item.data());
    const std::size_t n = item[0] == kNameMarker ? 0 : item[0];
    return std::string(reinterpret_cast<const char*>(item.data() + 1), n);
}

int ShownColorMode(CCapPool* pool) {
    if (On(pool, QZCAP_AUTOCOLORMODE)) return 0;
    const std::int32_t pixelType = GetCapSIntValue(pool, ICAP_PIXELTYPE);
    if (pixelType == 1) return 4;
    if (pixelType != 0) return 5;
    if (On(pool, QZCAP_PRAMIX)) return 3;
    return Halftone(pool) == kHalftoneDiffusion ? 2 : 1;
}

void ChooseColorMode(CCapPool* pool, int tag) {
    switch (tag) {
    case 0:
        Set(pool, ICAP_PIXELTYPE, 2);
        Set(pool, QZCAP_AUTOCOLORMODE, 1);
        return;
    case 1:
    case 2:
    case 3:
        Set(pool, ICAP_PIXELTYPE, 0);
        SetHalftone(pool, tag == 2 ? kHalftoneDiffusion : kHalftoneNone);
        Set(pool, QZCAP_PRAMIX, tag == 3);
        break;
    case 4: Set(pool, ICAP_PIXELTYPE, 1); break;
    case 5: Set(pool, ICAP_PIXELTYPE, 2); break;
    default: break;
    }
    Set(pool, QZCAP_AUTOCOLORMODE, 0);
}

std::vector<int> ColorModeTags(bool prescanOn) {
    if (prescanOn) return {1, 2, 3, 4, 5};
    return {0, 1, 2, 3, 4, 5};
}

int ShownScanSide(CCapPool* pool) {
    if (On(pool, QZCAP_SKIPBLANKPAGE)) return 2;
    if (On(pool, CAP_DUPLEXENABLED)) return 1;
    if (On(pool, QZCAP_FOLIO)) return 3;
    return 0;
}

void ChooseScanSide(CCapPool* pool, int index) {
    static constexpr std::array<std::array<int, 3>, 4> kSides = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}}};
    if (index < 0 || index >= static_cast<int>(kSides.size())) return;
    Set(pool, CAP_DUPLEXENABLED, kSides[index][0]);
    Set(pool, QZCAP_SKIPBLANKPAGE, kSides[index][1]);
    Set(pool, QZCAP_FOLIO, kSides[index][2]);
}

int ScanSideCount(CCapPool* pool) { return GetCapSIntValue(pool, CAP_XFERCOUNT) == 1 ? 1 : 4; }

int ShownResolution(CCapPool* pool) {
    if (On(pool, QZCAP_AUTORESOLUTION)) {
        Set(pool, ICAP_XRESOLUTION, kAutomaticResolution);
        Set(pool, ICAP_YRESOLUTION, kAutomaticResolution);
        return -kAutomaticResolution;
    }
    return GetCapSIntValue(pool, ICAP_XRESOLUTION);
}

void ChooseResolution(CCapPool* pool, int tag) {
    Set(pool, QZCAP_AUTORESOLUTION, tag < 0);
    const int dpi = tag < 0 ? kAutomaticResolution : tag;
    Set(pool, ICAP_XRESOLUTION, dpi);
    Set(pool, ICAP_YRESOLUTION, dpi);
}

int ShownScanOption(CCapPool* pool) {
    const std::int32_t count = GetCapSIntValue(pool, CAP_XFERCOUNT);
    if (count == -1 || count >= 2) return On(pool, CAP_AUTOFEED) ? 1 : 0;
    return 2;
}

void ChooseScanOption(CCapPool* pool, int index) {
    if (index < 0 || index > 2) return;
    Set(pool, CAP_XFERCOUNT, index == 2 ? 1 : -1);
    Set(pool, CAP_AUTOFEED, index == 1);
}

bool ShownDeskew(CCapPool* pool) { return On(pool, QZCAP_DESKEW) || On(pool, QZCAP_FOLIO); }

std::vector<int> MoireTags(int xResolution) {
    std::vector<int> tags{1};
    if (xResolution <= 299) tags.push_back(2);
    if (xResolution <= 300) tags.push_back(3);
    return tags;
}

}  // namespace BasicSettings

namespace {

constexpr int kColorModeTag = 100;
constexpr int kPaperSizeTag = 102;
constexpr int kResolutionTag = 103;
constexpr int kScanSideTag = 110;
constexpr int kDeskewTag = 120;
constexpr int kMoireTag = 121;
constexpr int kScanOptionTag = 122;
constexpr int kSkewMethodTag = 124;

std::shared_ptr<PopUpButton> PopUp(View* container, int tag) {
    return container ? std::dynamic_pointer_cast<PopUpButton>(container->viewWithTag(tag)) : nullptr;
}

// Fills a popup and selects its last item, as every build does.
void Fill(PopUpButton& popup, const std::vector<std::pair<std::string, int>>& items) {
    popup.removeAllItems();
    for (const auto& [title, tag] : items) {
        auto item = std::make_shared<MenuItem>();
        item->setTitle(title);
        item->setTag(tag);
        popup.addItem(item);
    }
    popup.selectIndex(popup.itemCount() - 1);
}

}  // namespace

void QZUIController::initBasicSettingUI() {
    trace("initBasicSettingUI");
    buildColorModeControls();
    updateColorModeControls();
    updateResolutionControls();
    buildScanSideControls();
    updateScanSideControls();
    updateSkewCorrectionControls();
    updateSkewMethodControls();
    buildReduceMoireControls();
    updateReduceMoireControls();
    updateScanOptionControls();
    syncBasicSettingUI();
}

void QZUIController::syncBasicSettingUI() {
    trace("syncBasicSettingUI");
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    const bool free = !hasScanImage();
    const bool folio = GetCapSIntValue(mSettings, QZCAP_FOLIO) != 0;
    const bool deskew = GetCapSIntValue(mSettings, QZCAP_DESKEW) != 0;
    for (int tag : {kColorModeTag, kPaperSizeTag, kScanSideTag, kResolutionTag}) SetItemEnabled(view.get(), tag, free);
    SetItemEnabled(view.get(), kDeskewTag, free && !folio);
    SetItemEnabled(view.get(), kSkewMethodTag, free && !folio && deskew);
    if (!isSimpleMode()) {
        if (o.mImagePalette) SetItemEnabled(o.mImagePalette->contentView().get(), kMoireTag, free);
        SetItemEnabled(view.get(), kScanOptionTag, free);
    }
    updateSkewCorrectionControls();
}

void QZUIController::buildColorModeControls() {
    std::shared_ptr<PopUpButton> popup = PopUp(currentView().get(), kColorModeTag);
    if (!popup || !mSettings) return;
    static const char* const kTitles[] = {"ColorMode Detect", "ColorMode BW",   "ColorMode ED",
                                          "ColorMode Pramix", "ColorMode Gray", "ColorMode Color"};
    std::vector<std::pair<std::string, int>> items;
    for (int tag : BasicSettings::ColorModeTags(GetCapSIntValue(mSettings, QZCAP_PRESCAN) == 1)) {
        std::string key = kTitles[tag];
        if (tag == 0 && !isSimpleMode()) key += "...";
        items.emplace_back(localized(key), tag);
    }
    Fill(*popup, items);
}

void QZUIController::updateColorModeControls() {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    SetMenuItemIntValue(view.get(), kColorModeTag, BasicSettings::ShownColorMode(mSettings));
}

void QZUIController::changeColorModeControls(UIObject* sender) {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    const int tag = GetMenuItemIntValue(view.get(), kColorModeTag);
    BasicSettings::ChooseColorMode(mSettings, tag);
    syncBasicSettingUI();
    syncImageEnhanceUI();
    syncToneSettingUI();
    changeFavoriteControls(nullptr);
}

void QZUIController::updateResolutionControls() {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    SetMenuItemIntValue(view.get(), kResolutionTag, BasicSettings::ShownResolution(mSettings));
}

void QZUIController::changeResolutionControls(UIObject*) {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    BasicSettings::ChooseResolution(mSettings, GetMenuItemIntValue(view.get(), kResolutionTag));
    buildReduceMoireControls();
    updateReduceMoireControls();
    changeReduceMoireControls(nullptr);
    resetScanArea();
    syncBasicSettingUI();
    syncAreaSelectionUI();
    changeFavoriteControls(nullptr);
}

void QZUIController::buildScanSideControls() {
    std::shared_ptr<PopUpButton> popup = PopUp(currentView().get(), kScanSideTag);
    if (!popup || !mSettings) return;
    std::vector<std::pair<std::string, int>> items{{localized("ScanSide OneSide"), 0}};
    if (BasicSettings::ScanSideCount(mSettings) > 1) {
        items.emplace_back(localized("ScanSide Duplex"), 0);
        items.emplace_back(localized(isSimpleMode() ? "ScanSide Skip" : "ScanSide Skip..."), 0);
        items.emplace_back(localized("ScanSide Half"), 0);
    }
    Fill(*popup, items);
}

void QZUIController::updateScanSideControls() {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    // An index the popup does not hold leaves the selection as it is.
    SetItemIntValue(view.get(), kScanSideTag, BasicSettings::ShownScanSide(mSettings));
}

void QZUIController::changeScanSideControls(UIObject*) {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    BasicSettings::ChooseScanSide(mSettings, GetItemIntValue(view.get(), kScanSideTag));
    syncPreferencePalette();
    syncBasicSettingUI();
    syncExtraSettingUI();
    changeFavoriteControls(nullptr);
}

void QZUIController::updateSkewCorrectionControls() {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    SetItemIntValue(view.get(), kDeskewTag, BasicSettings::ShownDeskew(mSettings) ? 1 : 0);
}

void QZUIController::changeSkewCorrectionControls(UIObject*) {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    SetCapSIntValue(mSettings, QZCAP_DESKEW, GetItemIntValue(view.get(), kDeskewTag) != 0);
    syncBasicSettingUI();
    syncPreferencePalette();
    changeFavoriteControls(nullptr);
}

void QZUIController::updateSkewMethodControls() {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    SetItemIntValue(view.get(), kSkewMethodTag, GetCapSIntValue(mSettings, QZCAP_SKEWMETHOD));
}

void QZUIController::changeSkewMethodControls(UIObject*) {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    SetCapSIntValue(mSettings, QZCAP_SKEWMETHOD, GetItemIntValue(view.get(), kSkewMethodTag));
    changeFavoriteControls(nullptr);
}

void QZUIController::buildReduceMoireControls() {
    if (isSimpleMode() || !o.mImagePalette || !mSettings) return;
    std::shared_ptr<PopUpButton> popup = PopUp(o.mImagePalette->contentView().get(), kMoireTag);
    if (!popup) return;
    static const char* const kTitles[] = {"", "ReduceMoire None", "ReduceMoire Fast", "ReduceMoire Fine"};
    std::vector<std::pair<std::string, int>> items;
    for (int tag : BasicSettings::MoireTags(GetCapSIntValue(mSettings, ICAP_XRESOLUTION))) {
        items.emplace_back(localized(kTitles[tag]), tag);
    }
    Fill(*popup, items);
}

void QZUIController::updateReduceMoireControls() {
    if (isSimpleMode() || !o.mImagePalette || !mSettings) return;
    SetMenuItemIntValue(o.mImagePalette->contentView().get(), kMoireTag, GetCapSIntValue(mSettings, QZCAP_REDUCEMOIRE));
}

void QZUIController::changeReduceMoireControls(UIObject*) {
    if (!isSimpleMode() && o.mImagePalette && mSettings && PopUp(o.mImagePalette->contentView().get(), kMoireTag)) {
        SetCapSIntValue(mSettings, QZCAP_REDUCEMOIRE, GetMenuItemIntValue(o.mImagePalette->contentView().get(), kMoireTag));
    }
    changeFavoriteControls(nullptr);
}

void QZUIController::updateScanOptionControls() {
    std::shared_ptr<View> view = currentView();
    if (isSimpleMode() || !view || !mSettings) return;
    SetItemIntValue(view.get(), kScanOptionTag, BasicSettings::ShownScanOption(mSettings));
}

void QZUIController::changScanOptionControls(UIObject*) {
    std::shared_ptr<View> view = currentView();
    if (isSimpleMode() || !view || !mSettings) return;
    BasicSettings::ChooseScanOption(mSettings, GetItemIntValue(view.get(), kScanOptionTag));
    buildScanSideControls();
    updateScanSideControls();
    changeScanSideControls(nullptr);
    changeFavoriteControls(nullptr);
}

}  // namespace HalvoUI
