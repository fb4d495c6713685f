// Extra settings: the preference palette of the advanced mode, the
// double-feed controls of both views with their setting sheet, and the two
// panels that read the scanner itself, the scanner information panel and
// the maintenance panel over it.
//
// The palette and the double-feed controls follow the pattern of the other
// groups: an update shows the capabilities, a change writes them back and
// marks the favourite as changed (ExtraSettings.h holds the translation).
// The panels show the scanner information dictionary (mScannerInfo) and
// write to the scanner directly; whatever the scanner refuses ends in the
// "Device Not Found" alert, the fields keeping their last values.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/ExtraSettings.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Controller/ScanAreaGeometry.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Alerts.h"
#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

namespace Extra {

// Drops the fraction, so 12.9 gives 12. The upper bound is checked while the value is still a
// double, since casting a larger one to int would be undefined.
std::optional<int> ParseTypedInteger(const std::string& text) {
    const std::optional<double> value = ScanArea::ParseLength(text);
    if (!value || *value > static_cast<double>(INT_MAX)) return std::nullopt;
    return static_cast<int>(*value);
}

// Returns tenths of a percent within kScalingMin and kScalingMax. The sign is split off because
// ParseLength takes lengths of zero or more: "-1.25" is parsed as 1.25, becomes 12.5 tenths, is
// cut to 12 and returned as -12, limits permitting.
std::optional<int> ScalingOfTypedPercent(const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const bool negative = text[first] == '-';
    const std::optional<double> value = ScanArea::ParseLength(negative ? text.substr(first + 1) : text);
    if (!value) return std::nullopt;
    const double tenths = std::trunc(*value * 10.0);
    // The upper limit is applied before the cast, so a huge number cannot overflow the int. The
    // lower limit can wait for the negation, as the value is small by then.
    const int held = tenths > kScalingMax ? kScalingMax : static_cast<int>(tenths);
    return negative ? std::max(-held, kScalingMin) : held;
}

// The inverse of ScalingOfTypedPercent for one decimal: -12 gives "-1.2".
std::string ScalingText(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.01f", value / 10.0);
    return text;
}

// Replaces the first %d by hand, so a translated text is not used as a printf format. A text
// without the placeholder comes back unchanged.
std::string FormatWithInt(const std::string& format, long long value) {
    const std::size_t at = format.find("%d");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + std::to_string(value) + format.substr(at + 2);
}

}  // namespace Extra

namespace {

using namespace Extra;

// A null sender or one that is no view gives 0, which the callers treat like any tag they do not
// look for.
int SenderTag(UIObject* sender) {
    const auto* view = dynamic_cast<View*>(sender);
    return view ? view->tag() : 0;
}

// The palette's plain switches: the value shown as it is, or negated.
struct Switch {
    int tag;
    TW_UINT16 id;
    // Applied in both directions, so Show and Write stay inverse: a capability of 0 shows as 1,
    // and a shown 1 is written as 0. Any other capability value shows as 0 and is written back as
    // 1.
    bool negated;
};
constexpr Switch kContinueMode{kContinueModeTag, QZCAP_CONTINUEMODE, false};
constexpr Switch kTrimming{kTrimmingTag, QZCAP_TRIMMING, false};
constexpr Switch kRotateFeeding{kRotateFeedingTag, QZCAP_ROTATEFEEDINGDIRECTION, true};
constexpr Switch kSkewDetect{kSkewDetectTag, QZCAP_SKEWDETECT, false};
constexpr Switch kThinPaper{kThinPaperTag, QZCAP_THINPAPER, false};
constexpr Switch kNonSeparation{kNonSeparationTag, QZCAP_NONSEPARATIONFEED, false};
constexpr Switch kMargin{kMarginTag, QZCAP_MARGIN, false};
// This one carries a number and not an on/off state; without negation the number passes through
// Show and Write unchanged.
constexpr Switch kWaitTime{kManualFeedWaitTag, QZCAP_MANUALFEEDWAIT, false};

void Show(View* container, CCapPool* pool, const Switch& s) {
    if (!container || !pool) return;
    const std::int32_t value = GetCapSIntValue(pool, s.id);
    SetItemIntValue(container, s.tag, s.negated ? (value == 0 ? 1 : 0) : value);
}

// False when the control is missing (a removed group): nothing written.
bool Write(View* container, CCapPool* pool, const Switch& s) {
    // A control that left with its group reads -1, which would otherwise be written into the
    // capability. The result lets the callers skip marking the favourite when nothing was written.
    if (!container || !pool || !container->viewWithTag(s.tag)) return false;
    const int shown = GetItemIntValue(container, s.tag);
    SetCapSIntValue(pool, s.id, s.negated ? (shown == 0 ? 1 : 0) : shown);
    return true;
}

// Removes the group (the superview) of control `tag` from `window`, which
// keeps its origin and width and loses the group's height.
void RemoveGroup(FWindow* window, int tag) {
    View* content = window ? window->contentView().get() : nullptr;
    std::shared_ptr<View> control = content ? content->viewWithTag(tag) : nullptr;
    std::shared_ptr<View> group = control ? control->superview() : nullptr;
    // A control lying directly on the content view has no group of its own, and removing its
    // superview would take the whole content. Calling this again for a group already removed also
    // ends here.
    if (!group || group.get() == content) return;
    // Read before the group is taken out and used after it: a window 400 high with a group of 60
    // ends at 340.
    const double height = group->frame().height;
    group->removeFromSuperview();
    Rect frame = window->frame();
    frame.height -= height;
    window->setFrame(frame, false, false);
}

// Keeps the group of control `tag` at the top left when its palette
// shrinks: flexible right and bottom margins.
void PinGroup(FWindow* window, int tag) {
    View* content = window ? window->contentView().get() : nullptr;
    std::shared_ptr<View> control = content ? content->viewWithTag(tag) : nullptr;
    std::shared_ptr<View> group = control ? control->superview() : nullptr;
    // Touches only groups lying directly in the content view, the ones that move when the window
    // is resized.
    if (group && group->superview().get() == content) group->setAutoresizingMask(kMaxXMargin | kMinYMargin);
}

// A number of the information as text, or nothing when the key is missing.
std::optional<std::string> InfoText(const DictionaryRef& info, const char* key) {
    // A missing key, or a value that is neither text nor number, gives nothing, so the callers
    // leave the field's text alone instead of blanking it. Numbers lose their fraction.
    if (!info || !info->contains(key)) return std::nullopt;
    const Value value = info->get(key);
    if (const std::string* s = value.string()) return *s;
    if (value.isNumber()) return std::to_string(value.asInt64());
    return std::nullopt;
}

}  // namespace

// ----------------------------------------------------------------- setup and enabling

View* QZUIController::preferencePaletteView() const {
    // Null when there is no palette; Show and Write accept that, which is why the short update and
    // change methods need no check of their own.
    return o.mPreferencePalette ? o.mPreferencePalette->contentView().get() : nullptr;
}

void QZUIController::initExtraSettingUI() {
    trace("initExtraSettingUI");
    // 1
    FWindow* palette = o.mPreferencePalette.get();
    // The order matters: each pin is set before the removal that follows it, because that removal
    // shrinks the window and would otherwise shift the group.
    RemoveGroup(palette, kTrimmingTag);
    PinGroup(palette, kManualFeedTag);
    RemoveGroup(palette, kRotateFeedingTag);
    PinGroup(palette, kSkewDetectTag);
    RemoveGroup(palette, kThinPaperTag);
    // 2
    buildDoubleFeedControls();
    // Needs the popup filled by buildDoubleFeedControls, since it selects the item for the current
    // method there.
    updateDoubleFeedControls();
    updateFeederJamlessControls();
    updateTrimmingControls();
    updateRotateFeedingDirectionControls();
    updateManualFeedControls();
    updateSkewDetectControls();
    updateThinPaperControls();
    updateNonSeparationFeed();
    // 3
    RemoveGroup(o.mDetectDoubleFeedSettingPanel.get(), kExcludeTag);
    // 4
    updateDetectDoubleFeedSettingPanelControls();
    // The enabling comes last because it reads values back from the controls filled above.
    syncExtraSettingUI();
    syncPreferencePalette();
}

void QZUIController::syncPreferencePalette() {
    trace("syncPreferencePalette");
    View* palette = preferencePaletteView();
    if (!palette || !mSettings) return;
    // Once a scanned image is held, all the controls handled here are locked, so the settings
    // shown stay those the image was scanned with.
    const bool free = !hasScanImage();
    for (int tag : {kContinueModeTag, kManualFeedTag, kUnitTag, kRotateFeedingTag, kSkewDetectTag, kThinPaperTag,
                    kNonSeparationTag}) {
        SetItemEnabled(palette, tag, free);
    }
    // Trimming needs a nonzero low byte of the automatic size value, while the test for the margin
    // below takes the whole value.
    SetItemEnabled(palette, kTrimmingTag, free && (GetCapSIntValue(mSettings, QZCAP_AUTOSIZE) & 0xFF) != 0);
    // Reads the popup and not the capability, so the popup has to be up to date before this method
    // runs.
    SetItemEnabled(palette, kManualFeedWaitTag, free && GetItemIntValue(palette, kManualFeedTag) == kManualFeedWaitingIndex);
    // Any one of automatic size, deskew or folio is enough to lock the margin.
    const bool areaFixed = GetCapSIntValue(mSettings, QZCAP_AUTOSIZE) != 0 || GetCapSIntValue(mSettings, QZCAP_DESKEW) != 0 ||
                           GetCapSIntValue(mSettings, QZCAP_FOLIO) != 0;
    SetItemEnabled(palette, kMarginTag, free && !areaFixed);
    FStaticTextField::syncStaticTextInView(*palette);
    // The caption repeats the number held by the wait control, so it has to be redrawn whenever
    // that control changes; changeManualFeedControls does so by calling this method.
    SetItemString(palette, kManualFeedWaitText,
                  FormatWithInt(localized("WaitTimeSecond"), GetItemIntValue(palette, kManualFeedWaitTag)));
}

void QZUIController::showHidePreferencePalette(UIObject*) {
    if (!o.mPreferencePalette) return;
    if (o.mPreferencePalette->isVisible()) {
        o.mPreferencePalette->orderOut();
    } else {
        o.mPreferencePalette->makeKeyAndOrderFront();
    }
}

// ----------------------------------------------------------------- preference palette

void QZUIController::updateFeederJamlessControls() { Show(preferencePaletteView(), mSettings, kContinueMode); }
void QZUIController::changeFeederJamlessControls(UIObject*) {
    // The favourite is marked only when Write really stored a value. The five similar methods
    // below keep the same rule, so an action from a control that is gone changes nothing.
    if (Write(preferencePaletteView(), mSettings, kContinueMode)) changeFavoriteControls(nullptr);
}
void QZUIController::updateTrimmingControls() { Show(preferencePaletteView(), mSettings, kTrimming); }
void QZUIController::changeTrimmingControls(UIObject*) {
    // After initExtraSettingUI has removed this group, Write finds no control, and both the
    // capability and the favourite stay as they are. The same goes for the rotate feeding and thin
    // paper switches.
    if (Write(preferencePaletteView(), mSettings, kTrimming)) changeFavoriteControls(nullptr);
}
void QZUIController::updateRotateFeedingDirectionControls() { Show(preferencePaletteView(), mSettings, kRotateFeeding); }
void QZUIController::changeRotateFeedingDirectionControls(UIObject*) {
    if (Write(preferencePaletteView(), mSettings, kRotateFeeding)) changeFavoriteControls(nullptr);
}
void QZUIController::updateSkewDetectControls() { Show(preferencePaletteView(), mSettings, kSkewDetect); }
void QZUIController::changeSkewDetectControls(UIObject*) {
    if (Write(preferencePaletteView(), mSettings, kSkewDetect)) changeFavoriteControls(nullptr);
}
void QZUIController::updateThinPaperControls() { Show(preferencePaletteView(), mSettings, kThinPaper); }
void QZUIController::changeThinPaperControls(UIObject*) {
    if (Write(preferencePaletteView(), mSettings, kThinPaper)) changeFavoriteControls(nullptr);
}
void QZUIController::updateNonSeparationFeed() { Show(preferencePaletteView(), mSettings, kNonSeparation); }
void QZUIController::changeNonSeparationFeed(UIObject*) {
    if (Write(preferencePaletteView(), mSettings, kNonSeparation)) changeFavoriteControls(nullptr);
}

void QZUIController::updateManualFeedControls() {
    View* palette = preferencePaletteView();
    if (!palette || !mSettings) return;
    // The popup's index is not the capability's value; ShownManualFeed translates for display and
    // ManualFeedValue translates back when the user chooses.
    SetItemIntValue(palette, kManualFeedTag, ShownManualFeed(GetCapSIntValue(mSettings, QZCAP_MANUALFEED)));
    Show(palette, mSettings, kWaitTime);
}

void QZUIController::changeManualFeedControls(UIObject* sender) {
    View* palette = preferencePaletteView();
    if (!palette || !mSettings) return;
    // One handler serves both controls, and the sender's tag tells which capability to write. A
    // sender other than the wait control counts as the popup.
    if (SenderTag(sender) == kManualFeedWaitTag) {
        if (!Write(palette, mSettings, kWaitTime)) return;
    } else {
        const int index = GetItemIntValue(palette, kManualFeedTag);
        // Nothing selected reads as a negative index, which must not reach the capability.
        if (index < 0) return;
        SetCapSIntValue(mSettings, QZCAP_MANUALFEED, ManualFeedValue(index));
    }
    // Choosing the waiting mode enables the wait control and leaving it disables it, so the
    // palette is synced after each change here.
    syncPreferencePalette();
    changeFavoriteControls(nullptr);
}

void QZUIController::updateUnitControls() {
    View* palette = preferencePaletteView();
    if (palette && mSettings) SetItemIntValue(palette, kUnitTag, GetCapSIntValue(mSettings, QZCAP_UNITS));
}

void QZUIController::changeUnitControls(UIObject*) {
    View* palette = preferencePaletteView();
    if (!palette || !mSettings) return;
    const int index = GetItemIntValue(palette, kUnitTag);
    if (index < 0) return;
    // The popup's order is the capability's numbering, so the index is written as it stands,
    // without a translation.
    SetCapSIntValue(mSettings, QZCAP_UNITS, index);
    // The unit also concerns the area fields outside the palette, so they are brought up to date
    // before the favourite is marked.
    syncAreaSelectionUI();
    syncPreferencePalette();
    changeFavoriteControls(nullptr);
}

void QZUIController::updateMarginControls() {
    Show(preferencePaletteView(), mSettings, kMargin);
    // Drawn after Show, so that the text belongs to the value just put into the control.
    drawMarginSize();
}

void QZUIController::changeMarginControls(UIObject*) {
    // A margin that was not written leaves the area and the palette as they are; after a write
    // both are synced, as the margin affects more than its own control.
    if (!Write(preferencePaletteView(), mSettings, kMargin)) return;
    syncAreaSelectionUI();
    syncPreferencePalette();
    changeFavoriteControls(nullptr);
}

// ----------------------------------------------------------------- double feed

bool QZUIController::supportsUltrasonicDetection() const {
    return mScannerInfo && mScannerInfo->get("SupportDfdByUSS").asBool();
}

void QZUIController::buildDoubleFeedControls() {
    const bool ultrasonic = supportsUltrasonicDetection();
    // The simple view's switch stands for ultrasonic detection alone, so without that sensor it
    // has nothing to offer and is hidden.
    if (o.mSimpleModeView) SetItemHidden(o.mSimpleModeView.get(), kDoubleFeedTag, !ultrasonic);
    auto popup = o.mAdvanceModeView
                     ? std::dynamic_pointer_cast<PopUpButton>(o.mAdvanceModeView->viewWithTag(kDoubleFeedMethodTag))
                     : nullptr;
    if (!popup) return;
    popup->removeAllItems();
    // A separator is added without a key, so it gets no title; it still carries a tag of its own,
    // which changeDoubleFeedControls can tell from a method.
    auto add = [&](const char* key, int tag, bool separator = false) {
        auto item = std::make_shared<MenuItem>();
        if (key) item->setTitle(localized(key));
        item->setTag(tag);
        item->setSeparator(separator);
        popup->addItem(item);
    };
    // With ultrasonic support the menu holds three methods, a separator and the setting item.
    // Without it, detection by length is the sole entry.
    if (ultrasonic) add("DetectDoubleFeed UltraSonic", kMethodUltrasonic);
    add("DetectDoubleFeed Length", kMethodLength);
    if (ultrasonic) {
        add("DetectDoubleFeed UltraSonic&Length", kMethodBoth);
        add(nullptr, kMethodSeparator, true);
        add("DetectDoubleFeed Setting", kMethodSetting);
    }
    // Gives the popup a defined item after the rebuild; updateDoubleFeedControls then selects the
    // one matching the capabilities.
    popup->selectIndex(0);
}

void QZUIController::updateDoubleFeedControls() {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    const std::int32_t u = GetCapSIntValue(mSettings, QZCAP_DOUBLEFEEDULTRASONIC);
    const std::int32_t l = GetCapSIntValue(mSettings, QZCAP_DOUBLEFEEDLENGTH);
    if (isSimpleMode()) {
        // The simple view shows the ultrasonic value alone, so a detection by length that is
        // switched on does not appear there.
        SetItemIntValue(view.get(), kDoubleFeedTag, u);
        return;
    }
    const int b = MethodTag(u, l);
    // A tag of 0 means neither detection is on. The popup then keeps its item, which is the method
    // written when the switch is turned on again.
    SetItemIntValue(view.get(), kDoubleFeedTag, b != 0 ? 1 : 0);
    // A combination the popup does not offer keeps its item.
    SetMenuItemIntValue(view.get(), kDoubleFeedMethodTag, b);
    // Has to follow the selection above, as it reads the chosen method from the popup.
    validateDoubleFeedMenu();
}

void QZUIController::changeDoubleFeedControls(UIObject* sender) {
    std::shared_ptr<View> view = currentView();
    if (!view || !mSettings) return;
    const int tag = SenderTag(sender);
    const int method = GetMenuItemIntValue(view.get(), kDoubleFeedMethodTag);
    // The setting item is a command and not a method: it opens the sheet and writes neither
    // detection capability. The popup shows that item until detectDoubleFeedSettingSheetDidEnd
    // selects the real method again.
    if (!isSimpleMode() && tag == kDoubleFeedMethodTag && method == kMethodSetting) {
        openDetectDoubleFeedSettingSheet();
    } else {
        if (isSimpleMode()) {
            if (tag == kDoubleFeedTag) {
                // Detection by length is left as it is, since the simple view has no control to
                // show or change it.
                SetCapSIntValue(mSettings, QZCAP_DOUBLEFEEDULTRASONIC, GetItemIntValue(view.get(), kDoubleFeedTag));
            }
        } else if (tag == kDoubleFeedTag && GetItemIntValue(view.get(), kDoubleFeedTag) == 0) {
            // Switching off clears both detections but leaves the popup alone. Switching on again
            // falls to the branch below, which writes the method still selected there.
            SetCapSIntValue(mSettings, QZCAP_DOUBLEFEEDULTRASONIC, 0);
            SetCapSIntValue(mSettings, QZCAP_DOUBLEFEEDLENGTH, 0);
        } else if (method >= kMethodUltrasonic && method <= kMethodBoth) {
            // Nothing chosen (or the separator) is never written as a method.
            const Detection d = DetectionOfTag(method);
            SetCapSIntValue(mSettings, QZCAP_DOUBLEFEEDULTRASONIC, d.ultrasonic);
            SetCapSIntValue(mSettings, QZCAP_DOUBLEFEEDLENGTH, d.length);
        }
        validateDoubleFeedMenu();
        syncExtraSettingUI();
    }
    changeFavoriteControls(nullptr);
}

void QZUIController::syncExtraSettingUI() {
    trace("syncExtraSettingUI");
    std::shared_ptr<View> view = currentView();
    if (!view) return;
    const bool free = !hasScanImage();
    SetItemEnabled(view.get(), kDoubleFeedTag, free);
    if (isSimpleMode()) return;
    // The method can be chosen only while detection is switched on, so this must run after the
    // switch has its new value.
    SetItemEnabled(view.get(), kDoubleFeedMethodTag, free && GetItemIntValue(view.get(), kDoubleFeedTag) != 0);
    for (int tag : kPreviewFollowerTags) SetItemEnabled(view.get(), tag, free);
}

bool QZUIController::validateMenuItem(const MenuItem& item, const std::string& action) const {
    // Every other item or action stays enabled. The item is recognised by its localised title, so
    // the key here must match the one used in buildDoubleFeedControls.
    if (action != "changeDoubleFeedControls:" || item.title() != localized("DetectDoubleFeed Setting")) return true;
    const int method = o.mAdvanceModeView ? GetMenuItemIntValue(o.mAdvanceModeView.get(), kDoubleFeedMethodTag) : -1;
    // The setting item needs a method tag that is positive and odd. The test for a positive tag
    // matters, because the -1 of a missing view or selection has its lowest bit set as well.
    return method > 0 && (method & 1) != 0;
}

void QZUIController::validateDoubleFeedMenu() {
    auto popup = o.mAdvanceModeView
                     ? std::dynamic_pointer_cast<PopUpButton>(o.mAdvanceModeView->viewWithTag(kDoubleFeedMethodTag))
                     : nullptr;
    if (!popup) return;
    // Sets each item's state directly through the same rule, so it has to be called again after
    // every change of the method.
    for (const auto& item : popup->items()) item->setEnabled(validateMenuItem(*item, popup->action()));
}

// ----------------------------------------------------------------- the setting sheet

int QZUIController::largestExcludedLength() const {
    // Without scanner information the length counts as 0, and LargestExcludedLength decides what
    // limit that gives.
    const std::uint32_t length = mScannerInfo ? static_cast<std::uint32_t>(mScannerInfo->get("MaxScanLength").asInt64()) : 0;
    return LargestExcludedLength(length);
}

void QZUIController::openDetectDoubleFeedSettingSheet() {
    if (!o.mDetectDoubleFeedSettingPanel || !o.mWindow || !mSettings) return;
    View* sheet = o.mDetectDoubleFeedSettingPanel->contentView().get();
    // The raw length is kept next to the limit because ExcludedLengthDigits works from it and not
    // from the limit.
    const std::uint32_t length = mScannerInfo ? static_cast<std::uint32_t>(mScannerInfo->get("MaxScanLength").asInt64()) : 0;
    const int m = LargestExcludedLength(length);
    const std::string caption = FormatWithInt(localized("maxSize"), m);
    SetItemString(sheet, kExcludeStartCaption, caption);
    SetItemString(sheet, kExcludeEndCaption, caption);
    for (int tag : {kExcludeStartTag, kExcludeEndTag}) {
        if (auto field = std::dynamic_pointer_cast<FTextField>(sheet->viewWithTag(tag))) {
            // These limits apply while typing and bound the number of digits, not the value; the
            // value itself is cut to the limit in changeDetectDoubleFeedSettingPanelControls.
            field->setValidCharsInString(kDigits);
            field->setValidLength(ExcludedLengthDigits(length));
        }
    }
    // Fills the fields from the capabilities at each opening, which drops whatever was typed into
    // a sheet that was cancelled.
    updateDetectDoubleFeedSettingPanelControls();
    Application::shared().beginSheet(o.mDetectDoubleFeedSettingPanel, o.mWindow,
                                     [this](int code) { detectDoubleFeedSettingSheetDidEnd(code); });
}

void QZUIController::updateDetectDoubleFeedSettingPanelControls() {
    if (!o.mDetectDoubleFeedSettingPanel || !mSettings) return;
    View* sheet = o.mDetectDoubleFeedSettingPanel->contentView().get();
    const int m = largestExcludedLength();
    for (auto [tag, id] : {std::pair<int, TW_UINT16>{kExcludeStartTag, QZCAP_DFDEXCLUDESTART},
                           std::pair<int, TW_UINT16>{kExcludeEndTag, QZCAP_DFDEXCLUDEEND}}) {
        // A stored value above the limit of the connected scanner is shown as the limit. The
        // capability changes only if the sheet is then accepted.
        const int value = std::min(GetCapSIntValue(mSettings, id), m);
        if (auto field = std::dynamic_pointer_cast<Control>(sheet->viewWithTag(tag))) {
            field->setStringValue(std::to_string(value));
            // Text and object are set together: the object is the last accepted number, which is
            // shown again when a text does not parse and is what gets written at the end.
            field->cell()->setRepresentedObject(Value(value));
        }
    }
}

void QZUIController::changeDetectDoubleFeedSettingPanelControls(UIObject* sender) {
    auto* field = dynamic_cast<Control*>(sender);
    if (!field || !o.mDetectDoubleFeedSettingPanel) return;
    View* sheet = o.mDetectDoubleFeedSettingPanel->contentView().get();
    // Gives the last accepted number of a field, or 0 when the field is missing or has not
    // accepted one yet.
    auto kept = [sheet](int tag) {
        auto control = std::dynamic_pointer_cast<Control>(sheet->viewWithTag(tag));
        const Value& value = control ? control->cell()->representedObject() : Value();
        return value.isNumber() ? value.asInt() : 0;
    };
    auto show = [](Control& control, int value) {
        control.setStringValue(std::to_string(value));
        control.cell()->setRepresentedObject(Value(value));
    };
    // A number that does not parse leaves the field as it was accepted.
    std::optional<int> typed = ParseTypedInteger(field->stringValue());
    if (!typed) {
        show(*field, kept(field->tag()));
        return;
    }
    const int v = std::min(*typed, largestExcludedLength());
    // Both numbers are read before anything is shown, since showing a value replaces the accepted
    // one.
    const Excluded before{kept(kExcludeStartTag), kept(kExcludeEndTag)};
    if (field->tag() == kExcludeEndTag) {
        // A typed end is fitted by TypeEnd to the start already accepted, so the field may show
        // another number than the one typed.
        show(*field, TypeEnd(before, v).end);
    } else if (field->tag() == kExcludeStartTag) {
        const Excluded after = TypeStart(before, v);
        // A typed start stands as entered, up to the limit, and it is the end that gives way. The
        // end field is redrawn just when its number changed.
        if (after.end != before.end) {
            if (auto end = std::dynamic_pointer_cast<Control>(sheet->viewWithTag(kExcludeEndTag))) show(*end, after.end);
        }
        show(*field, v);
    }
}

void QZUIController::detectDoubleFeedSettingSheetDidEnd(int returnCode) {
    if (returnCode == 1 && o.mDetectDoubleFeedSettingPanel && mSettings) {
        View* sheet = o.mDetectDoubleFeedSettingPanel->contentView().get();
        for (int tag : {kExcludeStartTag, kExcludeEndTag}) {
            // Text still being edited may not have been accepted yet, so both fields go through
            // the normal handler first. The start comes before the end because it may move the
            // end.
            if (std::shared_ptr<View> field = sheet->viewWithTag(tag)) changeDetectDoubleFeedSettingPanelControls(field.get());
        }
        // The exclusion switch left with its group: it reads -1, which turns
        // the exclusion on; written as 1, a value the capability takes.
        SetCapSIntValue(mSettings, QZCAP_DFDEXCLUDE, GetItemIntValue(sheet, kExcludeTag) != 0 ? 1 : 0);
        for (auto [tag, id] : {std::pair<int, TW_UINT16>{kExcludeStartTag, QZCAP_DFDEXCLUDESTART},
                               std::pair<int, TW_UINT16>{kExcludeEndTag, QZCAP_DFDEXCLUDEEND}}) {
            auto field = std::dynamic_pointer_cast<Control>(sheet->viewWithTag(tag));
            if (field && field->cell()->representedObject().isNumber()) {
                // Written from the accepted numbers and not the texts; a field without one leaves
                // its capability unchanged.
                SetCapSIntValue(mSettings, id, field->cell()->representedObject().asInt());
            }
        }
    }
    // Runs after a cancel too: the popup still stands on the setting item and has to return to the
    // method in force.
    updateDoubleFeedControls();
}

// ----------------------------------------------------------------- scanner information panel

void QZUIController::initScannerInformationPanel() {
    trace("initScannerInformationPanel");
}

void QZUIController::showScannerInformationPanel(UIObject*) {
    trace("showScannerInformationPanel:");
    if (!o.mInfoPanel) return;
    // 1
    DictionaryRef info = getScannerInfo();
    // Without an answer from the scanner the panel is not opened, and the information held from
    // before stays in mScannerInfo.
    if (!info) {
        showDeviceNotFoundError();
        return;
    }
    // Stored before the fields are filled, because they are read from mScannerInfo and not from
    // the local dictionary.
    mScannerInfo = info;
    // 2
    updateScannerInformationPanelControls();
    // 3
    for (const auto& palette : {o.mGammaPalette, o.mImagePalette, o.mPreferencePalette}) {
        // Palettes that are hidden, missing or already shielded are left as they are.
        if (!palette || !palette->isVisible() || FWindow::shieldWindow(palette)) continue;
        FWindow::setShieldWindow(palette, false);
        palette->setBecomesKeyOnlyIfNeeded(true);
    }
    // 4
    o.mInfoPanel->setFrame(CenteredFrame(o.mInfoPanel->frame()));
    FWindow::beginModalWindow(o.mInfoPanel, o.mWindow);
}

void QZUIController::updateScannerInformationPanelControls() {
    if (!o.mInfoPanel) return;
    View* panel = o.mInfoPanel->contentView().get();
    static constexpr struct {
        int tag;
        const char* key;
    } kFields[] = {{kInfoNameTag, "ScannerName"},  {452, "ScannerVersion"}, {453, "TotalScanCount"},
                   {454, "RollerCount"},           {455, "PadCount"},       {457, "TotalCardScanCount"}};
    for (const auto& [tag, key] : kFields) {
        // A key the scanner does not report leaves the field's present text standing.
        if (std::optional<std::string> text = InfoText(mScannerInfo, key)) SetItemString(panel, tag, *text);
    }
    // The data source's own version, not the scanner's.
    const DictionaryRef bundleInfo = m_bundle ? m_bundle->infoDictionary() : nullptr;
    if (const std::string* version = bundleInfo ? bundleInfo->get("CFBundleVersion").string() : nullptr) {
        SetItemString(panel, kInfoSourceVersionTag, *version);
    }
}

void QZUIController::showDeviceNotFoundError() {
    trace("showDeviceNotFoundError");
    Kez::Platform::Alert alert;
    alert.style = Kez::Platform::Alert::Style::Critical;
    alert.message = localized("Device Not Found Message");
    alert.informative = localized("Device Not Found Info");
    alert.buttons = {localized("OK")};
    // The answer is not looked at, as OK is the one button; callers clean up or return on their
    // own.
    Kez::Platform::alertPresenter()->present(alert);
}

// ----------------------------------------------------------------- maintenance panel

void QZUIController::showMaintenancePanel(UIObject*) {
    trace("showMaintenancePanel:");
    if (!o.mMaintenancePanel) return;
    View* panel = o.mMaintenancePanel->contentView().get();
    if (auto icon = std::dynamic_pointer_cast<ImageView>(panel->viewWithTag(kCautionIconTag))) {
        icon->setImage(createAlertIcon({32, 32}, false));
    }
    // Passing false takes the row and the scaling from the scanner information, so choices left
    // over from an earlier opening are discarded.
    updateMaintenancePanelControls(false);
    o.mMaintenancePanel->setFrame(CenteredFrame(o.mMaintenancePanel->frame()));
    // Opened over the information panel if there is one, otherwise over the main window.
    FWindow::beginModalWindow(o.mMaintenancePanel, o.mInfoPanel ? o.mInfoPanel : o.mWindow);
}

// The long-document text reads as active only while a long row may be
// chosen and used.
void QZUIController::showLongDocumentText(bool active) {
    auto text = std::dynamic_pointer_cast<TextField>(o.mMaintenanceTextView);
    if (!text) return;
    text->setTextColor(active ? TextColor::ControlText : TextColor::DisabledControlText);
    text->setEnabled(active);
}

// With keep set, the long-document row and the scaling are read from the controls, so choices not
// yet written survive a refresh. Otherwise they come from the scanner information.
void QZUIController::updateMaintenancePanelControls(bool keep) {
    if (!o.mMaintenancePanel) return;
    View* panel = o.mMaintenancePanel->contentView().get();
    const bool free = !hasScanImage();
    if (auto text = std::dynamic_pointer_cast<TextField>(o.mMaintenanceTextView)) {
        text->setStringValue(localized("LongDocumentMode Info"));
    }
    if (std::optional<std::string> roller = InfoText(mScannerInfo, "RollerCount")) SetItemString(panel, kRollerCountTag, *roller);
    if (std::optional<std::string> pad = InfoText(mScannerInfo, "PadCount")) SetItemString(panel, kPadCountTag, *pad);
    SetItemEnabled(panel, kResetRollerTag, free);
    SetItemEnabled(panel, kResetPadTag, free);
    const int row = keep ? GetItemIntValue(panel, kLongDocumentTag)
                         : RowOfLength(mScannerInfo ? mScannerInfo->get("MaxScanLength").asDouble() : 0);
    SetItemIntValue(panel, kLongDocumentTag, row);
    // Row 0 is the one without a long document, so its text is greyed there and also whenever a
    // scanned image locks the panel.
    showLongDocumentText(free && row != 0);
    SetItemEnabled(panel, kLongDocumentTag, free);
    // Without scanner information the factor counts as 1.0, the same default exitMaintenancePanel
    // compares with; if the two differed, closing an untouched panel could write to the scanner.
    const int c = keep ? GetItemIntValue(panel, kScalingTag)
                       : ScalingControlValue(mScannerInfo ? mScannerInfo->get("VerticalScalingControlValue").asDouble() : 1.0);
    if (auto field = std::dynamic_pointer_cast<FTextField>(panel->viewWithTag(kScalingTextTag))) {
        // Allows for other scripts: besides point and comma it takes the Arabic decimal separator,
        // along with the digits of kDigits.
        field->setValidCharsInString(std::string("0123456789.,-") + kDigits + "\u066B");
        // Four characters hold a sign, a digit, the separator and one decimal, as in "-1.2".
        field->setValidLength(4);
    }
    SetItemIntValue(panel, kScalingTag, c);
    SetItemString(panel, kScalingTextTag, ScalingText(c));
    SetItemEnabled(panel, kScalingTextTag, free);
    SetItemEnabled(panel, kScalingTag, free);
    FStaticTextField::syncStaticTextInView(*panel);
}

void QZUIController::changeMaxScanLength(UIObject*) {
    if (!o.mMaintenancePanel) return;
    // Changes nothing but the look of the text. The chosen row is sent to the scanner when the
    // panel is left.
    showLongDocumentText(GetItemIntValue(o.mMaintenancePanel->contentView().get(), kLongDocumentTag) > 0);
}

void QZUIController::changeVerticalScalingControlValue(UIObject* sender) {
    if (!o.mMaintenancePanel) return;
    View* panel = o.mMaintenancePanel->contentView().get();
    auto* field = dynamic_cast<Control*>(sender);
    if (field && field->tag() == kScalingTextTag) {
        // A text that does not parse keeps the control's value.
        if (std::optional<int> c = ScalingOfTypedPercent(field->stringValue())) SetItemIntValue(panel, kScalingTag, *c);
    }
    // Redrawn from the control whoever sent the action, so field and control agree: a typed "1.25"
    // becomes 12 tenths and reads "1.2", and a rejected text is replaced by the value in force.
    SetItemString(panel, kScalingTextTag, ScalingText(GetItemIntValue(panel, kScalingTag)));
}

void QZUIController::resetRollerCounter(UIObject* sender) {
    trace("resetRollerCounter:");
    // Both reset buttons share this handler; any sender other than the pad button means the
    // roller.
    const bool pad = SenderTag(sender) == kResetPadTag;
    Kez::Platform::Alert alert;
    alert.style = Kez::Platform::Alert::Style::Critical;
    alert.message = localized("ResetRollerCounter");
    alert.buttons = {localized("OK"), localized("Cancel")};
    alert.returnButton = 1;  // Return cancels
    if (Kez::Platform::alertPresenter()->present(alert).button != Kez::Platform::AlertAnswer::kFirstButton) return;
    DictionaryRef info;
    // The information is fetched only after the counter was cleared, so it holds the new count. If
    // either step fails, the alert is shown and the old information is kept.
    if (clearRollerCount(pad ? 1 : 0) && (info = getScannerInfo())) {
        PreferenceFile prefs = PreferenceFile::read(preferencePath());
        if (prefs.dictionary) {
            // Only the key of the part just reset is removed; the entry for the other one keeps
            // its state.
            prefs.dictionary->remove(pad ? "PadExchangeMessageNotDisplayed" : "RollerExchangeMessageNotDisplayed");
            prefs.write();
        }
        mScannerInfo = info;
        // Keeps the row and scaling the user may have set but not yet sent; a refresh from the
        // scanner information would undo them.
        updateMaintenancePanelControls(true);
        return;
    }
    showDeviceNotFoundError();
}

// Sends the panel's choices to the scanner in a fixed order, scaling before length, and stops at
// the first refusal. A choice equal to the stored one is not sent.
void QZUIController::exitMaintenancePanel() {
    trace("exitMaintenancePanel");
    if (!o.mMaintenancePanel) return;
    View* panel = o.mMaintenancePanel->contentView().get();
    bool written = false;
    // Shows the information panel with the values held before, since mScannerInfo is replaced only
    // after everything has succeeded.
    auto failed = [this] {
        updateScannerInformationPanelControls();
        showDeviceNotFoundError();
    };
    // 1
    const int c = GetItemIntValue(panel, kScalingTag);
    const double stored = mScannerInfo ? mScannerInfo->get("VerticalScalingControlValue").asDouble() : 1.0;
    // Compared with the stored factor through the control's own scale, so a panel closed untouched
    // sends nothing.
    if (ScalingChanged(stored, c)) {
        if (!setVerticalScalingControlValue(ScalingFactor(c))) return failed();
        written = true;
    }
    // 2
    const int row = GetItemIntValue(panel, kLongDocumentTag);
    const int storedRow = RowOfLength(mScannerInfo ? mScannerInfo->get("MaxScanLength").asDouble() : 0);
    // The bounds guard the array access below: a missing control reads -1 and must not be used as
    // an index.
    if (row >= 0 && row < 3 && row != storedRow) {
        const std::uint32_t length = kRowLengths[row];
        if (!setMaxScanLength(length)) return failed();
        written = true;
        // Comes before the rebuilding below, because the physical height limits the sizes; the
        // custom-paper panel, for one, clamps heights to it.
        if (mSettings) SetCapFloatValue(mSettings, ICAP_PHYSICALHEIGHT, static_cast<float>(PhysicalHeightOf(length)));
        // The order is list, selection, area: the popup is rebuilt for the new height, then shows
        // the current paper, and after that the scan area is reset.
        buildPaperSizeControls();
        updatePaperSizeControls();
        resetScanArea();
        if (mSettings && GetCapSIntValue(mSettings, QZCAP_PAPERSIZE) == -1) decideScanArea(false);
    }
    // 3
    if (written) {
        // Read back once after all writes, so mScannerInfo holds what the scanner now reports and
        // not what was sent. If nothing was written, the scanner is not asked.
        DictionaryRef info = getScannerInfo();
        if (!info) return failed();
        mScannerInfo = info;
    }
    updateScannerInformationPanelControls();
}

}  // namespace HalvoUI
