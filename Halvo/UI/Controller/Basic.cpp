// Colour mode, paper size, resolution, scan side, deskew, skew method,
// moire reduction and scan option, and the detect-page-type and blank-skip
// sheets of the advanced mode.
//
// Every control stands for capabilities (BasicSettings.h holds the
// translation); a change writes them, re-synchronises the controls that
// depend on them and marks the favourite as changed. An action called with
// no sender comes from code and opens nothing.
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/PaperSizes.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/BasicSettings.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Controller/ScanAreaGeometry.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/Application.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/Text.h"
#include "Halvo/UI/Model/TextFields.h"

namespace HalvoUI {

namespace BasicSettings {

namespace {

// Keeps the basic scan settings and their controls in step, with the capability pool as the shared
// state that both sides read and write. The BasicSettings functions touch only the pool or plain
// values and turn groups of capabilities into one menu tag or index and back. The controller
// methods wrap them in three steps: build fills a popup, update selects the item that matches the
// pool, and change writes the selection back. Build has to come before update, because filling a
// popup loses its selection. Two sheets load their controls from the pool when they open and store
// them only when they end with code 1.
constexpr const char* kHalftoneNone = "None";
constexpr const char* kHalftoneDiffusion = "Error Diffusion";
constexpr int kAutomaticResolution = 300;

bool On(CCapPool* pool, TW_UINT16 id) { return GetCapSIntValue(pool, id) != 0; }
void Set(CCapPool* pool, TW_UINT16 id, std::int32_t value) { SetCapSIntValue(pool, id, value); }

// A length byte, the characters and a terminating zero.
void SetHalftone(CCapPool* pool, const char* text) {
    // The zeroed buffer supplies the terminating zero. "Error Diffusion" puts 15 in byte 0, its
    // characters in bytes 1 to 15 and leaves byte 16 at 0.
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
    // A length byte equal to kNameMarker counts as an empty text, not as a length. Any other
    // length is at most 255, which still fits behind the length byte in the 256-byte buffer.
    const std::size_t n = item[0] == kNameMarker ? 0 : item[0];
    return std::string(reinterpret_cast<const char*>(item.data() + 1), n);
}

// Here the length byte counts UTF-16 units, not bytes, so unit i lies at byte 1 + 2 * i.
std::u16string CustomPaperName(CCapPool* pool) {
    std::array<std::uint8_t, 256> item{};
    GetCapStrValue(pool, QZCAP_CUSTOMPAPERNAME, item.data());
    // The cap limits how far the loop reads: an uncapped length of 200 would run to byte 400 of a
    // 256-byte buffer.
    const std::size_t n = item[0] == kNameMarker ? 0 : std::min<std::size_t>(item[0], ScanArea::kMaxPaperNameUnits);
    std::u16string name;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t unit;
        // The units start at an odd offset, so they are copied out instead of being read through a
        // 16-bit pointer.
        std::memcpy(&unit, item.data() + 1 + 2 * i, 2);
        name.push_back(static_cast<char16_t>(unit));
    }
    return name;
}

void SetCustomPaperName(CCapPool* pool, const std::u16string& name) {
    const std::u16string cut = ScanArea::CutPaperName(name);
    std::array<std::uint8_t, 256> item{};
    // The length is taken after the cut, so it matches the units written below. An empty name
    // stores a length of 0, which clears the earlier name.
    item[0] = static_cast<std::uint8_t>(cut.size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
        const std::uint16_t unit = cut[i];
        std::memcpy(item.data() + 1 + 2 * i, &unit, 2);
    }
    SetCapStrValue(pool, QZCAP_CUSTOMPAPERNAME, item.data());
}

// Returns an empty list when the parameters, the paper dictionary or the requested list is absent.
// The order of the list is kept, and it becomes the order of the menu.
std::vector<Paper> Papers(const Kez::Platform::DictionaryRef& params, bool custom) {
    std::vector<Paper> papers;
    Kez::Platform::DictionaryRef lists = params ? params->get("SupportedPapers").dictionary() : nullptr;
    Kez::Platform::ArrayRef list = lists ? lists->get(custom ? "CustomPapers" : "OriginalPapers").array() : nullptr;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        Kez::Platform::DictionaryRef entry = list->at(i).dictionary();
        const std::optional<SPaperSize> size = PaperSizeOf(list->at(i));
        // An entry that is not a dictionary or has no usable size is left out, and the rest of the
        // list is still read.
        if (!entry || !size) continue;
        Paper paper{entry->get("ID").asInt(), {}, size->shownWidth, size->shownHeight, size->frameWidth,
                    size->frameLength};
        if (const std::string* name = entry->get("Name").string()) {
            // Custom names are cut just as SetCustomPaperName cuts them, so that a menu title can
            // equal the name read back from the pool. A name that fails to convert becomes empty.
            // Names of the original papers stay as they are, since they serve as keys for
            // localized().
            paper.name = custom ? ToUtf8(ScanArea::CutPaperName(ToUtf16(*name).value_or(u""))) : *name;
        }
        papers.push_back(std::move(paper));
    }
    return papers;
}

int ShownColorMode(CCapPool* pool) {
    // Tested first because the automatic mode also stores pixel type 2, which would otherwise show
    // as tag 5.
    if (On(pool, QZCAP_AUTOCOLORMODE)) return 0;
    const std::int32_t pixelType = GetCapSIntValue(pool, ICAP_PIXELTYPE);
    if (pixelType == 1) return 4;
    if (pixelType != 0) return 5;
    // The mix flag and the halftone count only for pixel type 0. ChooseColorMode leaves both alone
    // for tags 4 and 5, so they may still hold values from an earlier choice.
    if (On(pool, QZCAP_PRAMIX)) return 3;
    return Halftone(pool) == kHalftoneDiffusion ? 2 : 1;
}

// The inverse of ShownColorMode. Tag 3, for example, stores pixel type 0, halftone "None" and the
// mix flag 1, then clears the automatic mode, and ShownColorMode reads that as 3 again.
void ChooseColorMode(CCapPool* pool, int tag) {
    switch (tag) {
    case 0:
        Set(pool, ICAP_PIXELTYPE, 2);
        Set(pool, QZCAP_AUTOCOLORMODE, 1);
        // Returns here so that the shared last line does not switch the automatic mode off again.
        return;
    case 1:
    case 2:
    case 3:
        Set(pool, ICAP_PIXELTYPE, 0);
        SetHalftone(pool, tag == 2 ? kHalftoneDiffusion : kHalftoneNone);
        // Written for tags 1 and 2 as well, because a flag left at 1 would make either of them
        // show as 3.
        Set(pool, QZCAP_PRAMIX, tag == 3);
        break;
    case 4: Set(pool, ICAP_PIXELTYPE, 1); break;
    case 5: Set(pool, ICAP_PIXELTYPE, 2); break;
    default: break;
    }
    Set(pool, QZCAP_AUTOCOLORMODE, 0);
}

// The automatic mode, tag 0, is not offered while prescan is on.
std::vector<int> ColorModeTags(bool prescanOn) {
    if (prescanOn) return {1, 2, 3, 4, 5};
    return {0, 1, 2, 3, 4, 5};
}

int ShownScanSide(CCapPool* pool) {
    // Blank skip comes before duplex because index 2 switches both on. In the other order it would
    // show as plain duplex, index 1.
    if (On(pool, QZCAP_SKIPBLANKPAGE)) return 2;
    if (On(pool, CAP_DUPLEXENABLED)) return 1;
    if (On(pool, QZCAP_FOLIO)) return 3;
    return 0;
}

void ChooseScanSide(CCapPool* pool, int index) {
    // One row for each popup index, holding duplex, blank skip and folio. Each choice writes all
    // three, so nothing remains of the previous one. The rows must stay in the order of the items
    // in buildScanSideControls.
    static constexpr std::array<std::array<int, 3>, 4> kSides = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}}};
    if (index < 0 || index >= static_cast<int>(kSides.size())) return;
    Set(pool, CAP_DUPLEXENABLED, kSides[index][0]);
    Set(pool, QZCAP_SKIPBLANKPAGE, kSides[index][1]);
    Set(pool, QZCAP_FOLIO, kSides[index][2]);
}

// A transfer count of exactly 1 leaves only the one-sided choice.
int ScanSideCount(CCapPool* pool) { return GetCapSIntValue(pool, CAP_XFERCOUNT) == 1 ? 1 : 4; }

// Not a pure read: while the automatic resolution is on, it also writes 300 to both axes. The
// result is then -300, a negative menu tag that keeps automatic apart from a fixed 300.
int ShownResolution(CCapPool* pool) {
    if (On(pool, QZCAP_AUTORESOLUTION)) {
        Set(pool, ICAP_XRESOLUTION, kAutomaticResolution);
        Set(pool, ICAP_YRESOLUTION, kAutomaticResolution);
        return -kAutomaticResolution;
    }
    return GetCapSIntValue(pool, ICAP_XRESOLUTION);
}

// Only the sign of a negative tag matters. Tag -300 stores automatic on with 300 for both axes;
// tag 600 stores automatic off with 600 for both.
void ChooseResolution(CCapPool* pool, int tag) {
    Set(pool, QZCAP_AUTORESOLUTION, tag < 0);
    const int dpi = tag < 0 ? kAutomaticResolution : tag;
    Set(pool, ICAP_XRESOLUTION, dpi);
    Set(pool, ICAP_YRESOLUTION, dpi);
}

int ShownScanOption(CCapPool* pool) {
    const std::int32_t count = GetCapSIntValue(pool, CAP_XFERCOUNT);
    // Both -1 and counts from 2 up mean more than one page, and the feeder flag then picks index 1
    // or 0. Other counts, such as 1, show as index 2.
    if (count == -1 || count >= 2) return On(pool, CAP_AUTOFEED) ? 1 : 0;
    return 2;
}

void ChooseScanOption(CCapPool* pool, int index) {
    if (index < 0 || index > 2) return;
    // Index 2 stores count 1 with the feeder flag off. Indexes 0 and 1 store -1 and differ only in
    // that flag. An index outside 0 to 2 has already returned without a write.
    Set(pool, CAP_XFERCOUNT, index == 2 ? 1 : -1);
    Set(pool, CAP_AUTOFEED, index == 1);
}

// Folio shows deskew as on without changing QZCAP_DESKEW, so the user's own setting appears again
// once folio is off.
bool ShownDeskew(CCapPool* pool) { return On(pool, QZCAP_DESKEW) || On(pool, QZCAP_FOLIO); }

// Tag 1 is always offered. A resolution of 200 gives 1, 2 and 3, exactly 300 gives 1 and 3, and
// 400 leaves 1 alone.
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

// Negative menu tags, kept apart from the paper IDs, which changePaperSizeControls takes to be 0
// or more. Only -2 and -1 are stored as a paper size. Detection is stored as -2 with
// QZCAP_AUTOSIZE on, and -4 just opens the edit panel.
constexpr int kPaperCustomize = -4;
constexpr int kPaperDetect = -3;
constexpr int kPaperCustom = -2;
constexpr int kPaperMaximum = -1;

constexpr int kPageTypeLevel1 = 160, kPageTypeLevel2 = 161, kPageTypeBWType = 162, kPageTypeBrightness = 163,
              kPageTypeContrast = 165, kPageTypeType = 169, kPageTypeLevel3 = 500, kPageTypeLevel4 = 501;
constexpr int kBlankSkipLevel = 170, kBlankSkipLevelText = 171;

// Each sheet control, its companion display and its capability.
struct SheetControl {
    int tag;
    // Zero when the control has no display; the refresh of the displays then skips it.
    int display;
    TW_UINT16 id;
};
constexpr SheetControl kPageTypeControls[] = {
    {kPageTypeLevel1, 167, QZCAP_AUTOCOLORLEVEL1},        {kPageTypeLevel2, 168, QZCAP_AUTOCOLORLEVEL2},
    {kPageTypeType, 0, QZCAP_AUTOCOLORTYPE},              {kPageTypeBWType, 0, QZCAP_AUTOCOLORBWTYPE},
    {kPageTypeBrightness, 164, QZCAP_PRAMIXBRIGHTNESS},   {kPageTypeContrast, 166, QZCAP_PRAMIXCONTRAST},
    {kPageTypeLevel3, 502, QZCAP_AUTOCOLORLEVEL3},        {kPageTypeLevel4, 503, QZCAP_AUTOCOLORLEVEL4},
};

// Gives null for a null container, a tag that is not found and a view that is not a popup, so
// callers need one check for all three.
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
    // The last item is only a starting point. A change method that ran before the matching update
    // would store it as if the user had chosen it.
    popup.selectIndex(popup.itemCount() - 1);
}

}  // namespace

void QZUIController::initBasicSettingUI() {
    trace("initBasicSettingUI");
    buildColorModeControls();
    updateColorModeControls();
    buildPaperSizeControls();
    updatePaperSizeControls();
    // Has to run before the moire popup is built: with automatic resolution on, this update writes
    // the resolution from which the moire list is derived.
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
    // With a scanned image present, the settings handled here are locked.
    const bool free = !hasScanImage();
    const bool folio = GetCapSIntValue(mSettings, QZCAP_FOLIO) != 0;
    const bool deskew = GetCapSIntValue(mSettings, QZCAP_DESKEW) != 0;
    for (int tag : {kColorModeTag, kPaperSizeTag, kScanSideTag, kResolutionTag}) SetItemEnabled(view.get(), tag, free);
    SetItemEnabled(view.get(), kDeskewTag, free && !folio);
    // Needs the stored deskew flag, not the shown one. Folio shows deskew as on but still locks
    // the method.
    SetItemEnabled(view.get(), kSkewMethodTag, free && !folio && deskew);
    if (!isSimpleMode()) {
        if (o.mImagePalette) SetItemEnabled(o.mImagePalette->contentView().get(), kMoireTag, free);
        SetItemEnabled(view.get(), kScanOptionTag, free);
    }
    // The shown deskew state depends on folio, which may have just changed.
    updateSkewCorrectionControls();
    FStaticTextField::syncStaticTextInView(*view);
}

void QZUIController::buildColorModeControls() {
    std::shared_ptr<PopUpButton> popup = PopUp(currentView().get(), kColorModeTag);
    if (!popup || !mSettings) return;
    static const char* const kTitles[] = {"ColorMode Detect", "ColorMode BW",   "ColorMode ED",
                                          "ColorMode Pramix", "ColorMode Gray", "ColorMode Color"};
    std::vector<std::pair<std::string, int>> items;
    for (int tag : BasicSettings::ColorModeTags(GetCapSIntValue(mSettings, QZCAP_PRESCAN) == 1)) {
        std::string key = kTitles[tag];
        // The dots are part of the localization key. They appear in the advanced mode only, where
        // choosing this item opens a sheet.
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
    // The automatic mode is already stored at this point, so dismissing the sheet keeps the mode
    // and drops only the edits made in the sheet.
    if (!sender || tag != 0 || isSimpleMode() || !o.mDetectPageTypePanel || !o.mWindow) return;
    View* sheet = o.mDetectPageTypePanel->contentView().get();
    for (const SheetControl& c : kPageTypeControls) SetItemIntValue(sheet, c.tag, GetCapSIntValue(mSettings, c.id));
    changeDetectPageTypePanelControls(nullptr);  // also fills the displays
    // The callback holds a plain pointer to the controller, which therefore has to outlive the
    // sheet.
    Application::shared().beginSheet(o.mDetectPageTypePanel, o.mWindow,
                                     [this](int code) { detectPageTypeSheetDidEnd(code); });
}

void QZUIController::changeDetectPageTypePanelControls(UIObject*) {
    if (!o.mDetectPageTypePanel) return;
    View* sheet = o.mDetectPageTypePanel->contentView().get();
    const int m = GetItemIntValue(sheet, kPageTypeType);
    const int k = GetItemIntValue(sheet, kPageTypeBWType);
    // Type 1 locks the black-and-white type, brightness, contrast and levels 3 and 4. Type 2 locks
    // only levels 3 and 4. Brightness and contrast also need black-and-white type 2, so type 2
    // with black-and-white type 2 leaves them open. Tags 205, 206, 215 and 216 follow the same
    // rule as those two sliders.
    SetItemEnabled(sheet, kPageTypeBWType, m != 1);
    for (int tag : {kPageTypeBrightness, 205, 206, kPageTypeContrast, 215, 216}) SetItemEnabled(sheet, tag, k == 2 && m != 1);
    for (int tag : {kPageTypeLevel3, kPageTypeLevel4}) SetItemEnabled(sheet, tag, m != 1 && m != 2);
    // Each display shows its control's value.
    for (const SheetControl& c : kPageTypeControls) {
        if (c.display) SetItemString(sheet, c.display, std::to_string(GetItemIntValue(sheet, c.tag)));
    }
    FStaticTextField::syncStaticTextInView(*sheet);
}

void QZUIController::detectPageTypeSheetDidEnd(int returnCode) {
    if (returnCode != 1 || !o.mDetectPageTypePanel || !mSettings) return;
    View* sheet = o.mDetectPageTypePanel->contentView().get();
    // All values are stored, including those of controls that are disabled at the moment.
    for (const SheetControl& c : kPageTypeControls) SetCapSIntValue(mSettings, c.id, GetItemIntValue(sheet, c.tag));
    syncImageEnhanceUI();
    updateFavoriteControls();
}

// ----------------------------------------------------------------- paper size

using Kez::Platform::ArrayRef;
using Kez::Platform::DictionaryRef;
using BasicSettings::Paper;
using BasicSettings::Papers;

void QZUIController::buildPaperSizeControls() {
    std::shared_ptr<PopUpButton> popup = PopUp(currentView().get(), kPaperSizeTag);
    if (!popup || !mSettings) return;
    const double physicalWidth = GetCapFloatValue(mSettings, ICAP_PHYSICALWIDTH);
    const double physicalHeight = GetCapFloatValue(mSettings, ICAP_PHYSICALHEIGHT);
    popup->removeAllItems();
    // Used in place of Fill because some items here are disabled and one is a separator.
    auto add = [&](const std::string& title, int tag, bool enabled = true, bool separator = false) {
        auto item = std::make_shared<MenuItem>();
        item->setTitle(title);
        item->setTag(tag);
        item->setEnabled(enabled);
        item->setSeparator(separator);
        popup->addItem(item);
    };
    add(localized("DETECT"), kPaperDetect);
    for (const Paper& paper : Papers(mUIParameters, false)) add(localized(paper.name), paper.id);
    add(localized("MAXSIZE"), kPaperMaximum);
    for (const Paper& paper : Papers(mUIParameters, true)) {
        // Whole units against the scanner's size.
        const bool fits = std::trunc(paper.width) <= physicalWidth && std::trunc(paper.height) <= physicalHeight;
        // All custom papers share the tag -2, so only the title tells them apart.
        add(paper.name, kPaperCustom, fits);
    }
    add({}, 0, true, true);
    add(localized("CUSTOMIZE"), kPaperCustomize);
}

void QZUIController::updatePaperSizeControls() {
    std::shared_ptr<PopUpButton> popup = PopUp(currentView().get(), kPaperSizeTag);
    if (!popup || !mSettings) return;
    // Must come before the paper size is looked at. Detection also stores -2, but with an empty
    // name, which would be taken below for a custom paper that has disappeared.
    if (GetCapSIntValue(mSettings, QZCAP_AUTOSIZE)) {
        SetMenuItemIntValue(popup.get(), kPaperSizeTag, kPaperDetect);
        return;
    }
    const std::int32_t paper = GetCapSIntValue(mSettings, QZCAP_PAPERSIZE);
    bool fallBack = false;
    if (paper == kPaperCustom) {
        const std::string name = ToUtf8(BasicSettings::CustomPaperName(mSettings));
        int found = -1;
        // Searches by title, since selecting by tag could not tell one custom paper from another.
        // An empty name matches nothing and leads to the fallback.
        for (int i = 0; !name.empty() && i < popup->itemCount() && found < 0; ++i) {
            const MenuItem& item = *popup->items()[static_cast<std::size_t>(i)];
            if (item.tag() == kPaperCustom && !item.isSeparator() && item.title() == name) found = i;
        }
        if (found >= 0) popup->selectIndex(found);
        fallBack = found < 0;
    } else {
        SetMenuItemIntValue(popup.get(), kPaperSizeTag, paper);
    }
    std::shared_ptr<MenuItem> selected = popup->selectedItem();
    if (!fallBack && (!selected || selected->isEnabled())) return;
    // A custom paper gone from the list or too large for the scanner.
    ResetCapValue(mSettings, QZCAP_PAPERSIZE);
    SetMenuItemIntValue(popup.get(), kPaperSizeTag, GetCapSIntValue(mSettings, QZCAP_PAPERSIZE));
    // Passing the popup as sender makes the change method refresh the dependent controls too. It
    // also rewrites the frame, which still belongs to the paper just dropped.
    changePaperSizeControls(popup.get());
}

void QZUIController::changePaperSizeControls(UIObject* sender) {
    std::shared_ptr<View> view = currentView();
    std::shared_ptr<PopUpButton> popup = PopUp(view.get(), kPaperSizeTag);
    if (!popup || !mSettings) return;
    int t = GetMenuItemIntValue(view.get(), kPaperSizeTag);
    // The full scanner size is the starting value. It stays for detection, for the maximum size
    // and for a custom paper whose title is not found.
    double width = GetCapFloatValue(mSettings, ICAP_PHYSICALWIDTH);
    double height = GetCapFloatValue(mSettings, ICAP_PHYSICALHEIGHT);
    std::u16string name;
    if (t == kPaperCustomize) {
        decideScanArea(false);
        std::optional<std::string> chosen;
        if (runModalPaperEditPanel(&chosen) != 1) {
            // The menu still stands on the customize item, so the stored paper is selected again.
            updatePaperSizeControls();
            return;
        }
        // The list as written by the panel.
        if (mUIParameters) {
            DictionaryRef papers = mUIParameters->get("SupportedPapers").dictionary();
            if (!papers) {
                papers = Kez::Platform::Dictionary::make();
                mUIParameters->set("SupportedPapers", Kez::Platform::Value(papers));
            }
            const PreferenceFile prefs = PreferenceFile::read(preferencePath());
            ArrayRef custom = prefs.dictionary ? prefs.dictionary->get("CustomPapers").array() : nullptr;
            papers->set("CustomPapers", Kez::Platform::Value(custom ? custom : Kez::Platform::Array::make()));
        }
        buildPaperSizeControls();
        if (chosen) {
            // Stored before updatePaperSizeControls runs, because that method finds the new item
            // by this name.
            name = ScanArea::CutPaperName(ToUtf16(*chosen).value_or(u""));
            BasicSettings::SetCustomPaperName(mSettings, name);
            SetCapSIntValue(mSettings, QZCAP_PAPERSIZE, kPaperCustom);
            SetCapSIntValue(mSettings, QZCAP_AUTOSIZE, 0);
        }
        updatePaperSizeControls();
        // Read back from the pool, not assumed, since the update may have fallen back to the
        // default paper. The code below then handles the result like a direct choice.
        t = GetCapSIntValue(mSettings, QZCAP_AUTOSIZE) ? kPaperDetect : GetCapSIntValue(mSettings, QZCAP_PAPERSIZE);
    }
    // Takes in the tags below -2, which means detection: the pool gets -2 with automatic size on,
    // so -3 itself is never stored.
    if (t < kPaperCustom) {
        SetCapSIntValue(mSettings, QZCAP_PAPERSIZE, kPaperCustom);
        SetCapSIntValue(mSettings, QZCAP_AUTOSIZE, 1);
    } else {
        SetCapSIntValue(mSettings, QZCAP_PAPERSIZE, t);
        SetCapSIntValue(mSettings, QZCAP_AUTOSIZE, 0);
        if (t == kPaperCustom) {
            std::shared_ptr<MenuItem> item = popup->selectedItem();
            if (item) name = ToUtf16(item->title()).value_or(u"");
            for (const Paper& paper : Papers(mUIParameters, true)) {
                if (item && paper.name == item->title()) {
                    width = paper.frameWidth;
                    height = paper.frameLength;
                    break;
                }
            }
        } else if (t >= 0) {
            // An original paper takes its frame from the list alone. An ID missing there gives 0
            // by 0, not the full scanner size.
            width = height = 0;
            for (const Paper& paper : Papers(mUIParameters, false)) {
                if (paper.id == t) {
                    width = paper.frameWidth;
                    height = paper.frameLength;
                    break;
                }
            }
        }
    }
    // The name is still empty unless a custom paper was chosen, so any other choice clears the
    // stored one.
    BasicSettings::SetCustomPaperName(mSettings, name);
    SetCapFloatValue(mSettings, QZCAP_FRAMELEFT, 0);
    SetCapFloatValue(mSettings, QZCAP_FRAMETOP, 0);
    SetCapFloatValue(mSettings, QZCAP_FRAMEWIDTH, static_cast<float>(width));
    SetCapFloatValue(mSettings, QZCAP_FRAMELENGTH, static_cast<float>(height));
    // With no sender, only the capabilities are written; refreshing the dependent controls is left
    // to the caller.
    if (!sender) return;
    changeScanAreaSettingControls(nullptr);
    syncPreferencePalette();
    resetScanArea();
    syncBasicSettingUI();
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
    // The moire choices depend on the new resolution. The popup is rebuilt, the stored level is
    // selected if possible, and whatever is then selected is written back. Going from 200 to 400
    // leaves only tag 1, so that becomes the stored level.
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
    // The tags are all 0 because this popup is read and set by index. The order must match kSides
    // in ChooseScanSide.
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

void QZUIController::changeScanSideControls(UIObject* sender) {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    const int index = GetItemIntValue(view.get(), kScanSideTag);
    BasicSettings::ChooseScanSide(mSettings, index);
    changeScanAreaSettingControls(nullptr);  // folio rules out a user area
    syncPreferencePalette();
    syncBasicSettingUI();
    syncExtraSettingUI();
    changeFavoriteControls(nullptr);
    // Blank skip is stored already, so the sheet only adjusts its level, and cancelling it leaves
    // the skip switched on.
    if (!sender || index != 2 || isSimpleMode() || !o.mBlankSkipPanel || !o.mWindow) return;
    View* sheet = o.mBlankSkipPanel->contentView().get();
    const std::int32_t level = GetCapSIntValue(mSettings, QZCAP_BLANKSKIPLEVEL);
    SetItemIntValue(sheet, kBlankSkipLevel, level);
    SetItemString(sheet, kBlankSkipLevelText, std::to_string(level));
    Application::shared().beginSheet(o.mBlankSkipPanel, o.mWindow, [this](int code) { blankSkipSheetDidEnd(code); });
}

void QZUIController::changeBlankSkipPanelControls(UIObject*) {
    if (!o.mBlankSkipPanel) return;
    View* sheet = o.mBlankSkipPanel->contentView().get();
    SetItemString(sheet, kBlankSkipLevelText, std::to_string(GetItemIntValue(sheet, kBlankSkipLevel)));
}

void QZUIController::blankSkipSheetDidEnd(int returnCode) {
    if (returnCode != 1 || !o.mBlankSkipPanel || !mSettings) return;
    // The level reaches the pool only here; moving the control in the open sheet changes just the
    // text beside it.
    SetCapSIntValue(mSettings, QZCAP_BLANKSKIPLEVEL, GetItemIntValue(o.mBlankSkipPanel->contentView().get(), kBlankSkipLevel));
    updateFavoriteControls();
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
    changeScanAreaSettingControls(nullptr);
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
    // The popup is looked up first so that no level is stored from a control that does not exist.
    // The favourite is still marked in that case.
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
    // The transfer count decides how many sides are offered, so the popup is rebuilt, selected and
    // written back in this order. Going from duplex to option 2 leaves one item, and index 0 then
    // clears duplex. Going back to four items, the build selects index 3, and without the update
    // folio would be stored.
    buildScanSideControls();
    updateScanSideControls();
    // The null sender keeps the blank-skip sheet closed when index 2 is merely written back.
    changeScanSideControls(nullptr);
    changeFavoriteControls(nullptr);
}

}  // namespace HalvoUI
