// Brightness, contrast, the gamma palette with its custom gamma sets, the
// filter dictionary and the re-filtered preview.
//
// The controls keep no value of their own: an update shows the
// capabilities (ToneSettings.h holds the translation), a change writes them
// back at once. A tone change filters the preview again once, 1.0 s after
// the last of a series of changes, so dragging a slider filters once.
//
// A damaged preference file may leave a brightness, contrast or gamma that
// is not a number or lies beyond its slider: it is shown (a gamma also
// drawn) as the nearest end, a NaN as the default. A stored gamma set that
// is damaged (a curve not of 256 bytes, a gamma not a positive finite
// number) is never offered.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/FavoriteList.h"
#include "Halvo/UI/Controller/ImageEnhanceSettings.h"
#include "Halvo/UI/Controller/NamedSetEditor.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Controller/ToneSettings.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/PlatformNames.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Alerts.h"

namespace HalvoUI {

using Kez::Platform::Array;
using Kez::Platform::ArrayRef;

// ----------------------------------------------------------------- translation

namespace Tone {

// The index is the channel number used throughout: 0 to 3 are the front's gray, red, green and
// blue, 4 to 7 the back's. The bits of the curve mask, kGammaKeys, CurveCap and GammaCap follow
// the same order, so the entries must not be moved.
const char* const kCurveKeys[8] = {"FrontGrayCurve", "FrontRedCurve", "FrontGreenCurve", "FrontBlueCurve",
                                   "BackGrayCurve",  "BackRedCurve",  "BackGreenCurve",  "BackBlueCurve"};
const char* const kGammaKeys[8] = {"FrontGrayGamma", "FrontRedGamma", "FrontGreenGamma", "FrontBlueGamma",
                                   "BackGrayGamma",  "BackRedGamma",  "BackGreenGamma",  "BackBlueGamma"};

// Maps a value from -1000 to 1000 onto positions counted from 1. With 7 positions and a step of
// 333.33, -1000 gives 1, 0 gives 4 and 1000 gives 7. A step that is zero, negative or not finite
// cannot be divided by and gives the middle position.
int SliderPosition(float value, float step, int positions) {
    if (!(step > 0) || !std::isfinite(step)) return (positions + 1) / 2;
    double v = std::isnan(value) ? 0.0 : static_cast<double>(value);
    v = std::fmin(std::fmax(v, -1000.0), 1000.0);
    // Of the 1.5, 1 is there because positions start at 1, and 0.5 turns the truncation into
    // rounding. The rounding lets a value that SliderValue has cut to a whole number find its own
    // position again.
    const int n = static_cast<int>(std::trunc((v + 1000.0) / static_cast<double>(step) + 1.5));
    return n < 1 ? 1 : (n > positions ? positions : n);
}

float SliderValue(int position, float step) {
    const float v = static_cast<float>(position - 1) * step + -1000.0f;
    return std::trunc(v);
}

// In this mode the stored value is the position itself. The limits are compared as floats before
// the cast, so infinities are caught too: 300 with 255 positions gives 255, 12.9 gives 12, and NaN
// the middle.
int PramixPosition(float value, int positions) {
    if (std::isnan(value)) return (positions + 1) / 2;
    if (value < 1) return 1;
    if (value > static_cast<float>(positions)) return positions;
    return static_cast<int>(value);
}

float ShownGamma(float gamma) {
    // NaN is tested first because fmax ignores a NaN operand: it would come out as kMinGamma
    // instead of the default.
    if (std::isnan(gamma)) return kDefaultGamma;
    return std::fmin(std::fmax(gamma, kMinGamma), kMaxGamma);
}

// Gives the name exactly as stored, or an empty string for an entry that is no dictionary or has
// no name. ReadGammaSet cleans the name, so the two can differ for the same entry.
std::string GammaSetName(const Value& value) {
    const DictionaryRef dict = value.dictionary();
    const std::string* name = dict ? dict->get("Name").string() : nullptr;
    return name ? *name : std::string();
}

// Takes a stored entry whole or not at all: one bad curve or gamma among the eight refuses the
// set. UsableSets relies on this to leave damaged entries out of the menu.
std::optional<GammaSet> ReadGammaSet(const Value& value) {
    const DictionaryRef dict = value.dictionary();
    if (!dict) return std::nullopt;
    GammaSet set;
    const std::string* name = dict->get("Name").string();
    if (!name || name->empty()) return std::nullopt;
    set.name = Favorites::CleanName(*name);
    // Cleaning can leave nothing of a name that was not empty, hence the second test.
    if (set.name.empty()) return std::nullopt;
    const Value mask = dict->get("GammaMethod");
    if (!mask.isNumber()) return std::nullopt;
    // "GammaMethod" holds the curve mask: bit k says that channel k uses its curve rather than its
    // gamma. Only the low 32 bits are kept.
    set.curveMask = static_cast<std::uint32_t>(mask.asUInt64());
    for (int k = 0; k < 8; ++k) {
        const Kez::Platform::Bytes* curve = dict->get(kCurveKeys[k]).bytes();
        // The copy below reads exactly 256 bytes, so any other size has to be refused first.
        if (!curve || curve->size() != 256) return std::nullopt;
        std::memcpy(set.curves[static_cast<std::size_t>(k)].data(), curve->data(), 256);
        const Value gamma = dict->get(kGammaKeys[k]);
        const double g = gamma.isNumber() ? gamma.asDouble() : -1;
        // The number is tested both as a double and as the float that will be kept: 1e300 would
        // become infinite as a float, and 1e-60 would become 0. A missing gamma was made -1 above
        // and fails the first test.
        if (!(g > 0) || !std::isfinite(g) || !std::isfinite(static_cast<float>(g)) || static_cast<float>(g) <= 0) {
            return std::nullopt;
        }
        set.gammas[static_cast<std::size_t>(k)] = static_cast<float>(g);
    }
    return set;
}

// Writes the same keys that ReadGammaSet reads, so a set with a usable name and positive finite
// gammas can be read back. A key changed here must be changed there too.
Value GammaSetValue(const GammaSet& set) {
    DictionaryRef dict = Dictionary::make({{"Name", Value(set.name)}, {"GammaMethod", Value(set.curveMask)}});
    for (std::size_t k = 0; k < 8; ++k) {
        dict->set(kCurveKeys[k], Value::data(set.curves[k].data(), 256));
        dict->set(kGammaKeys[k], Value(set.gammas[k]));
    }
    return Value(dict);
}

// Builds the filter's dictionary from control values alone, without touching settings or views. A
// key is set only where the colour mode and the simple or advanced window call for it;
// TextImageDirection and AutoResolution are set in every case.
DictionaryRef FilterParam(const FilterInputs& in) {
    DictionaryRef d = Dictionary::make();
    const bool advanced = !in.simple;
    const int m = in.colorMode;
    const bool binary = m == 1 || m == 2 || m == 3;
    // Mode 3 gets brightness and contrast even when a custom gamma is chosen; the other modes of
    // the advanced window get them only with the normal gamma.
    if (in.simple || in.gammaNormal || m == 3) {
        d->set("Brightness", Value(in.brightness));
        d->set("Contrast", Value(in.contrast));
    }
    if (advanced && m != 0 && m != 4 && m != 5) {
        // The control counts from 1 and the filter's value from 0, hence the subtraction.
        d->set("EPubFilter", Value(in.ePubFilter - 1));
        d->set("BinIPFilter", Value(static_cast<int>(ImageEnhance::BinIPFilterValue(in.binIPFirst, in.binIPSecond))));
    }
    if (advanced && !in.gammaNormal && in.table) {
        auto put = [&](const char* key, int channel) {
            const int method = in.channelMethod[static_cast<std::size_t>(channel)];
            // A negative method marks a channel without one, and its table is left out rather than
            // guessed.
            if (method < 0) return;
            const std::array<std::uint8_t, 256> t = in.table(channel, method);
            d->set(key, Value::data(t.data(), t.size()));
        };
        // Mode 5 takes the three colour tables; any other mode takes the single gray one.
        if (m == 5) {
            put("RedGammaTable", 1);
            put("GreenGammaTable", 2);
            put("BlueGammaTable", 3);
        } else {
            put("GrayGammaTable", 0);
        }
    }
    // The control's 0 is sent as 1 and anything else as 0. Inverse and ColorSaturation below are
    // turned round in the same way.
    if (advanced && !binary) d->set("PhotoMode", Value(in.photoMode == 0 ? 1 : 0));
    // Mode 1 is sent as 0, mode 2 as 1 and mode 3 as 8.
    if (binary) d->set("GrayToBin", Value(m == 1 ? 0 : (m == 2 ? 1 : 8)));
    if (advanced && binary) d->set("Inverse", Value(in.inverse == 0 ? 1 : 0));
    if (advanced) {
        // The emphasis goes into the bits from 16 up, with 1 in the low half: an emphasis of 2 is
        // sent as 131073.
        d->set("EmphasisEdge", Value(in.edgeEmphasis * 65536 + 1));
        d->set("Orientation", Value(in.rotation + 1));
        d->set("ColorSaturation", Value(in.colorSaturation == 0 ? 1 : 0));
    }
    d->set("TextImageDirection", Value(in.textDirection));
    // A resolution item with a negative tag stands for the automatic choice.
    d->set("AutoResolution", Value(in.resolutionTag < 0 ? 1 : 0));
    return d;
}

}  // namespace Tone

namespace {

// The name under which the delayed filtering is registered. scheduleImageFilter and
// applyImageFilter cancel by it, so all of them must use this constant.
constexpr const char* kApplyImageFilterSelector = "applyImageFilter";
constexpr double kRefilterDelay = 1.0;
constexpr int kColorModeTag = 100;
constexpr int kResolutionTag = 103;
constexpr int kTextDirectionTag = 330;

// The controls and capabilities of one of the two sliders.
struct SliderKind {
    // Holding the ids and tags as data lets updateSlider and sliderChanged serve brightness and
    // contrast with the same code.
    TW_UINT16 front, back, pramix, backOn;
    int slider, arrows, text, backOnTag, backSlider, backText;
    int positions;
};
constexpr SliderKind kBrightness{ICAP_BRIGHTNESS,
                                 QZCAP_BACKBRIGHTNESS,
                                 QZCAP_PRAMIXBRIGHTNESS,
                                 QZCAP_BACKBRIGHTNESSON,
                                 Tone::kBrightnessSliderTag,
                                 Tone::kBrightnessArrowsTag,
                                 Tone::kBrightnessTextTag,
                                 Tone::kBackBrightnessOnTag,
                                 Tone::kBackBrightnessSliderTag,
                                 Tone::kBackBrightnessTextTag,
                                 Tone::kBrightnessPositions};
constexpr SliderKind kContrast{ICAP_CONTRAST,
                               QZCAP_BACKCONTRAST,
                               QZCAP_PRAMIXCONTRAST,
                               QZCAP_BACKCONTRASTON,
                               Tone::kContrastSliderTag,
                               Tone::kContrastArrowsTag,
                               Tone::kContrastTextTag,
                               Tone::kBackContrastOnTag,
                               Tone::kBackContrastSliderTag,
                               Tone::kBackContrastTextTag,
                               Tone::kContrastPositions};

// The capabilities reset to their defaults, in order.
constexpr TW_UINT16 kToneCaps[] = {ICAP_BRIGHTNESS,        QZCAP_BACKBRIGHTNESS, QZCAP_BACKBRIGHTNESSON,
                                   ICAP_CONTRAST,          QZCAP_BACKCONTRAST,   QZCAP_BACKCONTRASTON,
                                   QZCAP_PRAMIXBRIGHTNESS, QZCAP_PRAMIXCONTRAST};

// The mode counts only while the pixel type is 0, black and white in TWAIN; the stored
// QZCAP_PRAMIX value is ignored for other types.
bool IsPramix(CCapPool* pool) {
    return GetCapSIntValue(pool, ICAP_PIXELTYPE) == 0 && GetCapSIntValue(pool, QZCAP_PRAMIX) != 0;
}

TW_UINT16 CurveCap(int channel) {
    // The low two bits pick the colour and channels from 4 up add the back side's flag: channel 6
    // is QZCAP_GAMMACURVE + 2 with kBackSide. GammaCap works the same way.
    return static_cast<TW_UINT16>((QZCAP_GAMMACURVE + (channel & 3)) | (channel >= 4 ? kBackSide : 0));
}
TW_UINT16 GammaCap(int channel) {
    return static_cast<TW_UINT16>((QZCAP_GAMMAVALUE + (channel & 3)) | (channel >= 4 ? kBackSide : 0));
}

std::array<std::uint8_t, 256> ReadCurve(CCapPool* pool, TW_UINT16 id) {
    // The buffer starts zeroed, so whatever the read does not fill is 0 and not stray memory.
    std::array<std::uint8_t, 256> curve{};
    GetCapStrValue(pool, id, curve.data());
    return curve;
}

// A null sender, or one that is no view, gives 0. sliderChanged then treats the call as a change
// of the main slider.
int SenderTag(UIObject* sender) {
    const auto* view = dynamic_cast<View*>(sender);
    return view ? view->tag() : 0;
}

std::string GammaText(float gamma) {
    char text[32];
    std::snprintf(text, sizeof text, "%.01f", static_cast<double>(gamma));
    return text;
}

// A typed number: ASCII and Arabic-Indic digits (U+0660..U+0669) alike; the
// first character that is neither ends it. Nothing for no digit at all.
std::optional<int> TypedNumber(const std::string& text) {
    long value = 0;
    bool any = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int digit = -1;
        std::size_t length = 1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c == 0xD9 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            // An Arabic-Indic digit takes two bytes, so `length` becomes 2 to step over both.
            if (next >= 0xA0 && next <= 0xA9) digit = next - 0xA0, length = 2;
        } else if (c == ' ' && !any) {
            ++i;
            continue;
        }
        if (digit < 0) break;
        // Growth stops once the value has reached 100000, so the number stays below 1000000 and
        // cannot overflow: "12345678" gives 123456. The remaining digits are still read but not
        // added.
        if (value < 100000) value = value * 10 + digit;
        any = true;
        i += length;
    }
    if (!any) return std::nullopt;
    return static_cast<int>(value);
}

// Gives null for a missing container, an unknown tag or a control that is no pop-up, so callers
// test the result.
std::shared_ptr<PopUpButton> PopUp(View* container, int tag) {
    return container ? std::dynamic_pointer_cast<PopUpButton>(container->viewWithTag(tag)) : nullptr;
}

// Looks for a stored set of that title first, and otherwise takes the first item with the fallback
// tag. Comparing the tag as well keeps a built-in item with the same title from being taken for a
// set. With neither present the selection stays as it was.
void SelectItemTitled(PopUpButton& popup, const std::string& title, int fallbackTag) {
    const auto& items = popup.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i]->isSeparator() && items[i]->tag() == Tone::kGammaStoredItem && items[i]->title() == title) {
            popup.selectIndex(static_cast<int>(i));
            return;
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Separators carry a tag too (buildGammaControls gives them 0), so they have to be passed
        // over explicitly.
        if (items[i]->tag() == fallbackTag && !items[i]->isSeparator()) {
            popup.selectIndex(static_cast<int>(i));
            return;
        }
    }
}

// The usable stored sets of a list (null: none), in order.
std::vector<Tone::GammaSet> UsableSets(const ArrayRef& list) {
    std::vector<Tone::GammaSet> sets;
    if (!list) return sets;
    for (const Value& v : list->items()) {
        // A damaged entry is skipped here but stays in the list itself.
        if (std::optional<Tone::GammaSet> set = Tone::ReadGammaSet(v)) sets.push_back(std::move(*set));
    }
    return sets;
}

// A new custom gamma set named `name` from the settings: the identity curve
// and gamma 1.0 where a channel keeps nothing, the back side the front's
// while a preview is shown.
Tone::GammaSet NewGammaSet(CCapPool* pool, const std::string& name, bool preview) {
    Tone::GammaSet set;
    set.name = name;
    // The mask is taken whole, even when a preview limits the channels read below.
    set.curveMask = GetCapUIntValue(pool, QZCAP_GAMMACURVEMASK);
    for (auto& curve : set.curves) MakeLinearTable(curve.data());
    set.gammas.fill(Tone::kDefaultGamma);
    // The channels the settings stand for: with a preview only those it
    // shows, and its back side is the front's.
    int first = 0, last = 3;
    if (preview) {
        // Pixel type 2 is RGB in TWAIN: the preview then shows channels 1 to 3, and for other
        // types channel 0 alone.
        const bool color = GetCapSIntValue(pool, ICAP_PIXELTYPE) == 2;
        first = color ? 1 : 0;
        last = color ? 3 : 0;
    }
    for (int k = first; k <= last; ++k) {
        const auto f = static_cast<std::size_t>(k), b = static_cast<std::size_t>(k + 4);
        // A channel brings either its curve or its gamma, as its mask bit says; the other of the
        // two keeps the neutral value set above.
        if ((set.curveMask >> k) & 1) {
            set.curves[f] = ReadCurve(pool, CurveCap(k));
        } else {
            set.gammas[f] = Tone::ShownGamma(GetCapFloatValue(pool, GammaCap(k)));
        }
        // With a preview the back takes the front's data, though its own mask bit still picks
        // between curve and gamma. For k = 1, bit 5 decides and the data comes from channel 1.
        const int backSource = preview ? k : k + 4;
        if ((set.curveMask >> (k + 4)) & 1) {
            set.curves[b] = ReadCurve(pool, CurveCap(backSource));
        } else {
            set.gammas[b] = Tone::ShownGamma(GetCapFloatValue(pool, GammaCap(backSource)));
        }
    }
    return set;
}

// The custom gamma panel for the named-set list editor.
NamedSetPanel CustomGammaSets(QZUIController& controller) {
    // Built anew for each call. It holds the panel as a raw pointer and its functions refer to the
    // controller, so it must not be kept beyond either.
    NamedSetPanel sets;
    sets.window = controller.o.mCustomGammaPanel.get();
    sets.tableTag = Tone::kGammaTableTag;
    sets.nameFieldTag = Tone::kGammaNameFieldTag;
    sets.addTag = Tone::kGammaAddTag;
    sets.removeTag = Tone::kGammaRemoveTag;
    sets.okTag = Tone::kGammaOKTag;
    sets.maxEntries = Tone::kMaxGammaSets;
    sets.maxNameUnits = Tone::kMaxGammaNameUnits;
    sets.reservedName = Tone::kReservedGammaName;
    sets.notUsedKey = "CustomGammaNotUsed";
    sets.alreadyKey = "CustomGammaAlreadyExistence";
    sets.removeKey = "RemoveCustomGammaMessage";
    sets.entryName = Tone::GammaSetName;
    sets.contains = [&controller](const std::string& name) { return controller.containsCustomGammaDataNames(name); };
    sets.untitled = [&controller] { return controller.untitledGammaDataName(); };
    // The settings are read when the entry is made, so a new set holds the gamma stored at that
    // moment.
    sets.makeEntry = [&controller](const std::string& name) -> std::optional<Value> {
        return Tone::GammaSetValue(NewGammaSet(controller.mSettings, name, controller.hasScanImage()));
    };
    return sets;
}

}  // namespace

// ----------------------------------------------------------------- services

QZGammaView* QZUIController::gammaView() const { return dynamic_cast<QZGammaView*>(o.mGammaView.get()); }

// Each call drops the pending run and starts the delay again, so a series of changes ends in one
// filtering. The match is by this object and the selector name.
void QZUIController::scheduleImageFilter() {
    RunLoop& loop = RunLoop::main();
    loop.cancelPerforms(this, kApplyImageFilterSelector);
    loop.performAfter(
        Clock::seconds(kRefilterDelay), this, Kez::Platform::modes(RunLoopMode::Default),
        [this] { applyImageFilter(); }, kApplyImageFilterSelector);
}

// ----------------------------------------------------------------- set-up and enabling

void QZUIController::initToneSettingUI() {
    trace("initToneSettingUI");
    updateBrightnessControls();
    updateContrastControls();
    if (isSimpleMode()) {
        // Digits only: ASCII and Arabic-Indic.
        for (int tag : {Tone::kBrightnessTextTag, Tone::kContrastTextTag}) {
            if (auto field = std::dynamic_pointer_cast<FTextField>(currentView()->viewWithTag(tag))) {
                field->setValidCharsInString("0123456789\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669");
                field->setValidLength(3);
            }
        }
    }
    // The menus must be filled before updateGammaControls selects items in them. syncToneSettingUI
    // comes last because it sets the slider range and the enabled states from the finished
    // controls.
    buildGammaControls();
    updateGammaControls();
    syncToneSettingUI();
}

// Brings the enabled states, ranges and shown values in line with the settings and writes no
// capability. That makes it fit to be called after any change, as sliderChanged and
// gammaControlsChanged do.
void QZUIController::syncToneSettingUI() {
    trace("syncToneSettingUI");
    std::shared_ptr<View> view = currentView();
    if (!mSettings || !view) return;
    const bool pramix = IsPramix(mSettings);
    const bool gammaNormal = GetCapSIntValue(mSettings, QZCAP_GAMMAMETHOD) == 0;
    const bool image = hasScanImage();
    const bool prescan = GetCapSIntValue(mSettings, QZCAP_PRESCAN) == 1;
    View* v = view.get();
    if (isSimpleMode()) {
        // The simple window offers these controls only while there is a scanned image to try them
        // on.
        for (int tag : {202, 203, 204, 205, 206, 212, 213, 214, 215, 216}) SetItemEnabled(v, tag, image);
    } else {
        // A custom gamma replaces brightness and contrast, except in the Pramix mode.
        for (int tag : {202, 203, 204, 205, 206, 212, 213, 214, 215, 216})
            SetItemEnabled(v, tag, pramix || gammaNormal);
        // The back side has settings of its own only with the normal gamma, outside the Pramix
        // mode and without prescan.
        const bool backOwn = gammaNormal && !pramix && !prescan;
        SetItemEnabled(v, Tone::kBackBrightnessOnTag, backOwn);
        SetItemEnabled(v, Tone::kBackContrastOnTag, backOwn);
        // While an image is shown the back sliders stay off even if their check boxes are on; the
        // check boxes themselves remain usable.
        const bool backSliders = backOwn && !image;
        const bool brightnessOn = backSliders && GetCapSIntValue(mSettings, QZCAP_BACKBRIGHTNESSON) != 0;
        const bool contrastOn = backSliders && GetCapSIntValue(mSettings, QZCAP_BACKCONTRASTON) != 0;
        for (int tag : {223, 225, 207, 208}) SetItemEnabled(v, tag, brightnessOn);
        for (int tag : {233, 235, 217, 218}) SetItemEnabled(v, tag, contrastOn);
        if (o.mGammaPalette) {
            View* palette = o.mGammaPalette->contentView().get();
            SetItemEnabled(palette, Tone::kChannelTag, !gammaNormal);
            SetItemEnabled(palette, Tone::kInputMethodTag, !gammaNormal);
            const std::uint32_t mask = GetCapUIntValue(mSettings, QZCAP_GAMMACURVEMASK);
            const bool ownCurve =
                mActiveGammaChannel >= 0 && mActiveGammaChannel < 32 && ((mask >> mActiveGammaChannel) & 1) != 0;
            // A channel that uses its own curve has no use for a gamma value, so its slider is
            // off.
            SetItemEnabled(palette, Tone::kGammaSliderTag, !gammaNormal && !ownCurve);
            if (QZGammaView* gamma = gammaView()) {
                gamma->setEnabled(!gammaNormal);
                gamma->setNeedsDisplay();
            }
            FStaticTextField::syncStaticTextInView(*palette);
        }
    }
    // The contrast slider: 1..255 in the Pramix mode, else its seven steps.
    if (auto slider = std::dynamic_pointer_cast<Slider>(v->viewWithTag(Tone::kContrastSliderTag))) {
        // The range must be set before updateContrastControls below puts in the value: 200 would
        // not fit a slider that still ends at 7.
        slider->sliderCell()->setRange(1, pramix ? Tone::kPramixPositions : Tone::kContrastPositions);
        slider->sliderCell()->setNumberOfTickMarks(pramix ? 11 : 7);
    }
    if (isSimpleMode()) {
        if (auto field = std::dynamic_pointer_cast<FTextField>(v->viewWithTag(Tone::kContrastTextTag))) {
            // Three digits are enough for 255, and one for the seven steps.
            field->setValidLength(pramix ? 3 : 1);
        }
    }
    updateBrightnessControls();
    updateContrastControls();
    FStaticTextField::syncStaticTextInView(*v);
}

// ----------------------------------------------------------------- brightness and contrast

void QZUIController::updateSlider(bool contrast) {
    const SliderKind& k = contrast ? kContrast : kBrightness;
    std::shared_ptr<View> view = currentView();
    if (!mSettings || !view) return;
    View* v = view.get();
    const float step = GetCapStepSize(mSettings, k.front);
    const int positions = contrast && IsPramix(mSettings) ? Tone::kPramixPositions : k.positions;
    // In the Pramix mode the front slider shows the separate Pramix capability and ignores the
    // usual value, which stays stored for when the mode is left.
    const int n = IsPramix(mSettings)
                      ? Tone::PramixPosition(GetCapFloatValue(mSettings, k.pramix), Tone::kPramixPositions)
                      : Tone::SliderPosition(GetCapFloatValue(mSettings, k.front), step, positions);
    SetItemIntValue(v, k.slider, n);
    SetItemString(v, k.text, std::to_string(n));
    // The simple window shows no settings for the back side.
    if (isSimpleMode()) return;
    SetItemIntValue(v, k.backOnTag, GetCapSIntValue(mSettings, k.backOn) != 0 ? 1 : 0);
    // The back side is placed with the front capability's step and the ordinary number of
    // positions, in the Pramix mode too.
    const int back = Tone::SliderPosition(GetCapFloatValue(mSettings, k.back), step, k.positions);
    SetItemIntValue(v, k.backSlider, back);
    SetItemString(v, k.backText, std::to_string(back));
}

// Finds out from the sender's tag which control moved, stores its value and refreshes the rest.
// Changes to the back side take the first two branches and do not start a new filtering.
void QZUIController::sliderChanged(bool contrast, UIObject* sender) {
    const SliderKind& k = contrast ? kContrast : kBrightness;
    std::shared_ptr<View> view = currentView();
    if (!mSettings || !view) return;
    View* v = view.get();
    const float step = GetCapStepSize(mSettings, k.front);
    const int tag = SenderTag(sender);
    if (tag == k.backSlider) {
        const int n = GetItemIntValue(v, k.backSlider);
        SetCapFloatValue(mSettings, k.back, Tone::SliderValue(n, step));
    } else if (tag == k.backOnTag) {
        SetCapSIntValue(mSettings, k.backOn, GetItemIntValue(v, k.backOnTag) != 0 ? 1 : 0);
    } else {
        if (tag == k.arrows) {
            // The arrows hold a change, not a position. It is added to the slider and then set
            // back to 0, so that the next click counts from nothing again.
            SetItemIntValue(v, k.slider, GetItemIntValue(v, k.slider) + GetItemIntValue(v, k.arrows));
            SetItemIntValue(v, k.arrows, 0);
        } else if (tag == k.text) {
            // No digit at all stays where the slider is.
            if (std::optional<int> typed = TypedNumber(GetItemString(v, k.text).value_or(""))) {
                SetItemIntValue(v, k.slider, *typed);
            }
        }
        // The number is read back from the slider instead of taken from the typed text, so the
        // field and the capability follow what the slider holds.
        const int n = GetItemIntValue(v, k.slider);
        SetItemString(v, k.text, std::to_string(n));
        if (IsPramix(mSettings)) {
            SetCapSIntValue(mSettings, k.pramix, n);
        } else {
            const float value = Tone::SliderValue(n, step);
            SetCapFloatValue(mSettings, k.front, value);
            // The simple window has no control for the back side, so it follows the front.
            if (isSimpleMode()) SetCapFloatValue(mSettings, k.back, value);
        }
        scheduleImageFilter();
    }
    // Runs after the capabilities are written, because it reads them to show the result.
    syncToneSettingUI();
    changeFavoriteControls(nullptr);
}

void QZUIController::updateBrightnessControls() { updateSlider(false); }
void QZUIController::changeBrightnessControls(UIObject* sender) { sliderChanged(false, sender); }
void QZUIController::updateContrastControls() { updateSlider(true); }
void QZUIController::changeContrastControls(UIObject* sender) { sliderChanged(true, sender); }

void QZUIController::resetToneSettings(UIObject*) {
    trace("resetToneSettings:");
    if (!mSettings) return;
    // The back side's values and the Pramix pair are reset as well, whichever mode is in use.
    for (TW_UINT16 id : kToneCaps) ResetCapValue(mSettings, id);
    updateBrightnessControls();
    updateContrastControls();
    syncToneSettingUI();
    changeFavoriteControls(nullptr);
    scheduleImageFilter();
}

// ----------------------------------------------------------------- the tone area

void QZUIController::buildToneSettingView() {
    trace("buildToneSettingView");
    auto scroller = std::dynamic_pointer_cast<ScrollView>(o.mAdvToneSettingScroller);
    std::shared_ptr<View> document = scroller ? scroller->documentView() : nullptr;
    if (!document) return;
    // The designed height is noted before adjustToneSettingView can stretch the document; later
    // calls shrink it back to this value.
    mToneSettingViewHeight = static_cast<int>(document->frame().height);
    // Needed for handleViewFrameDidChange to hear of a resized scroller.
    scroller->setPostsFrameChangedNotifications(true);
    adjustToneSettingView();
    // In an unflipped view the top lies at the far end of the y axis: a document 500 high in a
    // scroller 300 high starts at 200. The lower bound of 0 covers a document no taller than the
    // scroller.
    const double top = std::fmax(0, document->frame().height - scroller->frame().height);
    scroller->scrollToPoint({0, document->isFlipped() ? 0 : top});
}

// The area is at least as tall as the scroller shows, else as described.
void QZUIController::adjustToneSettingView() {
    auto scroller = std::dynamic_pointer_cast<ScrollView>(o.mAdvToneSettingScroller);
    std::shared_ptr<View> document = scroller ? scroller->documentView() : nullptr;
    if (!document) return;
    Rect frame = document->frame();
    // `k` is the designed height. With k = 500, a scroller grown to 600 stretches the document to
    // 600; once the scroller shrinks to 400 the document returns to 500.
    const double h = frame.height, c = scroller->frame().height, k = mToneSettingViewHeight;
    if (h < c) {
        frame.height = c;
    } else if (h != k) {
        frame.height = std::fmax(c, k);
    } else {
        // Nothing to change, so the frame is not set again without need.
        return;
    }
    document->setFrame(frame);
}

void QZUIController::handleViewFrameDidChange(const Kez::Platform::Notification& notification) {
    // Frames of other views may be reported here too, so the sender is compared with the scroller.
    if (o.mAdvToneSettingScroller && notification.object.pointer() == o.mAdvToneSettingScroller.get()) {
        adjustToneSettingView();
    }
}

// ----------------------------------------------------------------- gamma palette

void QZUIController::buildGammaControls() {
    // Refills the gamma set and channel menus. Removing the items loses the selection, so
    // updateGammaControls has to follow to select the current ones.
    trace("buildGammaControls");
    View* palette = o.mGammaPalette ? o.mGammaPalette->contentView().get() : nullptr;
    if (!palette || !mSettings) return;
    auto add = [](PopUpButton& popup, const std::string& title, int tag, Value represented = {}) {
        auto item = std::make_shared<MenuItem>();
        item->setTitle(title);
        item->setTag(tag);
        // An empty title makes the item a separator.
        item->setSeparator(title.empty());
        item->setRepresentedObject(std::move(represented));
        popup.addItem(item);
    };
    if (std::shared_ptr<PopUpButton> sets = PopUp(palette, Tone::kGammaSetTag)) {
        sets->removeAllItems();
        add(*sets, localized("Gamma Normal"), Tone::kGammaNormalItem);
        add(*sets, localized("Gamma Custom"), Tone::kGammaCustomItem);
        const ArrayRef list = mUIParameters ? mUIParameters->get(Tone::kUserGammaDatasKey).array() : nullptr;
        // The stored sets share one tag and are told apart by title alone.
        for (const Tone::GammaSet& set : UsableSets(list)) add(*sets, set.name, Tone::kGammaStoredItem);
        add(*sets, "", 0);
        add(*sets, localized("Gamma Add/Remove"), Tone::kGammaAddRemoveItem);
    }
    if (std::shared_ptr<PopUpButton> channels = PopUp(palette, Tone::kChannelTag)) {
        static const char* const kTitles[8] = {
            "GammaChannel FrontGray", "GammaChannel FrontRed", "GammaChannel FrontGreen", "GammaChannel FrontBlue",
            "GammaChannel BackGray",  "GammaChannel BackRed",  "GammaChannel BackGreen",  "GammaChannel BackBlue"};
        channels->removeAllItems();
        int first = 0, last = 7;
        // With an image on show the menu lists only the front channels that the image has.
        if (hasScanImage()) {
            const bool color = GetCapSIntValue(mSettings, ICAP_PIXELTYPE) == 2;
            first = color ? 1 : 0;
            last = color ? 3 : 0;
        }
        const std::uint32_t mask = GetCapUIntValue(mSettings, QZCAP_GAMMACURVEMASK);
        for (int channel = first; channel <= last; ++channel) {
            // The item's represented object says whether the channel uses a curve (1) or a gamma
            // (0). From here on it is the palette's copy of the mask bit, and decideGammaSettings
            // writes it back.
            add(*channels, localized(kTitles[channel]), channel, Value(static_cast<int>((mask >> channel) & 1)));
        }
    }
}

// Loads the palette and the gamma view from the settings. decideGammaSettings later stores the
// view's eight channels, so the view must have been loaded here first, or the settings would be
// overwritten with whatever it held.
void QZUIController::updateGammaControls() {
    trace("updateGammaControls");
    View* palette = o.mGammaPalette ? o.mGammaPalette->contentView().get() : nullptr;
    QZGammaView* view = gammaView();
    if (!palette || !mSettings || !view) return;
    const int method = GetCapSIntValue(mSettings, QZCAP_GAMMAMETHOD);
    if (std::shared_ptr<PopUpButton> sets = PopUp(palette, Tone::kGammaSetTag)) {
        std::array<std::uint8_t, 256> item{};
        GetCapStrValue(mSettings, QZCAP_CUSTOMGAMMANAME, item.data());
        // A set is selected by title only when the method is the stored one and the name item
        // holds a name: a first byte of 0 or kNameMarker means it does not. If the set is no
        // longer in the menu, the custom item is selected instead.
        if (method == Tone::kGammaStoredItem && item[0] != 0 && item[0] != kNameMarker) {
            SelectItemTitled(*sets, Favorites::ItemName(item.data()).value_or(""), Tone::kGammaCustomItem);
        } else {
            SetMenuItemIntValue(palette, Tone::kGammaSetTag, method);
        }
    }
    SetMenuItemIntValue(palette, Tone::kChannelTag, mActiveGammaChannel);
    const std::shared_ptr<PopUpButton> channels = PopUp(palette, Tone::kChannelTag);
    const std::shared_ptr<MenuItem> chosen = channels ? channels->selectedItem() : nullptr;
    // The item really selected decides, since the menu may not list the active channel while an
    // image is shown.
    const int channel = chosen ? chosen->tag() : mActiveGammaChannel;
    const int k = chosen && chosen->representedObject().isNumber() ? chosen->representedObject().asInt() : 0;
    SetItemIntValue(palette, Tone::kInputMethodTag, k);
    view->setActiveChannel(channel);
    view->setInputMethod(k);
    // All eight channels are loaded, also those the menu does not list.
    for (int c = 0; c < 8; ++c) {
        view->setGamma(Tone::ShownGamma(GetCapFloatValue(mSettings, GammaCap(c))), c);
        view->setGammaTable(ReadCurve(mSettings, CurveCap(c)).data(), c, 1);
    }
    const float g = view->gammaWithChannel(channel);
    // The slider counts tenths: a gamma of 2.5 puts it at 25.
    SetItemIntValue(palette, Tone::kGammaSliderTag, static_cast<int>(10 * g));
    SetItemString(palette, Tone::kGammaTextTag, GammaText(g));
    // The serial becomes part of the image names below, so a bar drawn for new values gets a name
    // of its own instead of one used before.
    ++mImageSerial;
    for (int tag : {Tone::kInputBarTag, Tone::kOutputBarTag}) {
        auto image = std::dynamic_pointer_cast<ImageView>(palette->viewWithTag(tag));
        if (!image) continue;
        // The input bar is linear in any case, the output bar only with the normal gamma.
        const bool linear = tag == Tone::kInputBarTag || method == 0;
        char name[96];
        std::snprintf(name, sizeof name, "%s%d:%dx%d:%u", kGammaBarPrefix, linear ? 1 : 0,
                      static_cast<int>(image->frame().width), static_cast<int>(image->frame().height), mImageSerial);
        image->setImage(name);
    }
    view->setNeedsDisplay();
}

// Stores the state of the palette and the gamma view in the settings: method, curve mask, and the
// gamma and curve of all eight channels.
void QZUIController::decideGammaSettings() {
    trace("decideGammaSettings");
    View* palette = o.mGammaPalette ? o.mGammaPalette->contentView().get() : nullptr;
    QZGammaView* view = gammaView();
    if (!palette || !mSettings || !view) return;
    const std::shared_ptr<PopUpButton> sets = PopUp(palette, Tone::kGammaSetTag);
    // The Add/Remove item is a command, not a gamma method, and must not be stored as one.
    if (sets && sets->selectedItem() && sets->selectedItem()->tag() != Tone::kGammaAddRemoveItem) {
        SetCapSIntValue(mSettings, QZCAP_GAMMAMETHOD, sets->selectedItem()->tag());
    }
    if (const std::shared_ptr<PopUpButton> channels = PopUp(palette, Tone::kChannelTag)) {
        if (channels->selectedItem()) mActiveGammaChannel = channels->selectedItem()->tag();
        // Starts from the stored mask, so channels missing from the menu keep their bits: with a
        // mask of 0xFF and only channel 0 listed, without a curve, the result is 0xFE.
        std::uint32_t mask = GetCapUIntValue(mSettings, QZCAP_GAMMACURVEMASK);
        for (const auto& item : channels->items()) {
            const int bit = item->tag();
            // Keeps the shift below within the 32 bits of the mask.
            if (bit < 0 || bit >= 32) continue;
            if (item->representedObject().asInt() != 0) {
                mask |= 1u << bit;
            } else {
                mask &= ~(1u << bit);
            }
        }
        SetCapUIntValue(mSettings, QZCAP_GAMMACURVEMASK, mask);
    }
    for (int c = 0; c < 8; ++c) {
        SetCapFloatValue(mSettings, GammaCap(c), view->gammaWithChannel(c));
        SetCapStrValue(mSettings, CurveCap(c), view->table(c, 1).data());
    }
}

void QZUIController::changeGammaControls(UIObject* sender) { gammaControlsChanged(sender, false); }

// Runs the channel-change path without a sender, for when the program rather than the user has
// changed the selection.
void QZUIController::reselectGammaChannel() { gammaControlsChanged(nullptr, true); }

// Handles a change of any palette control. It first brings the gamma view in line with the
// control, then decideGammaSettings stores the view, and last the other controls are refreshed.
// With neither a sender nor `reselect` the first step is skipped and the view is stored as it
// stands.
void QZUIController::gammaControlsChanged(UIObject* sender, bool reselect) {
    trace("changeGammaControls:");
    View* palette = o.mGammaPalette ? o.mGammaPalette->contentView().get() : nullptr;
    QZGammaView* view = gammaView();
    if (!palette || !mSettings || !view) return;
    int c = GetMenuItemIntValue(palette, Tone::kChannelTag);
    const int r = GetItemIntValue(palette, Tone::kInputMethodTag);
    int m = GetMenuItemIntValue(palette, Tone::kGammaSetTag);
    const std::shared_ptr<PopUpButton> channels = PopUp(palette, Tone::kChannelTag);
    const std::shared_ptr<PopUpButton> sets = PopUp(palette, Tone::kGammaSetTag);
    // Sets the menu along with the capability, because decideGammaSettings stores the method from
    // the menu and would otherwise undo the choice.
    auto chooseCustom = [&] {
        SetCapSIntValue(mSettings, QZCAP_GAMMAMETHOD, Tone::kGammaCustomItem);
        SetMenuItemIntValue(palette, Tone::kGammaSetTag, Tone::kGammaCustomItem);
    };
    const int tag = SenderTag(sender);
    if (sender || reselect) {
        float g = Tone::kDefaultGamma;
        if (reselect || tag == Tone::kChannelTag) {
            // The view takes over the new channel's input method from the menu item before its
            // gamma is read for the slider.
            view->setActiveChannel(c);
            const std::shared_ptr<MenuItem> item = channels ? channels->selectedItem() : nullptr;
            const int k = item ? item->representedObject().asInt() : 0;
            view->setInputMethod(k);
            SetItemIntValue(palette, Tone::kInputMethodTag, k);
            g = view->gammaWithChannel(c);
        } else if (tag == Tone::kGammaSetTag) {
            if (m == Tone::kGammaAddRemoveItem) {
                // The palette is stored before the panel opens, because a set added there is made
                // from the settings.
                decideGammaSettings();
                std::optional<std::string> name;
                const int result = runModalCustomGammaPanel(&name);
                if (result == Tone::kGammaOKTag) {
                    // Reads the file again, since the panel has just written the edited list to
                    // it.
                    const PreferenceFile prefs = PreferenceFile::read(preferencePath());
                    const ArrayRef stored =
                        prefs.dictionary ? prefs.dictionary->get(Tone::kUserGammaDatasKey).array() : nullptr;
                    if (mUIParameters) {
                        ArrayRef kept = mUIParameters->get(Tone::kUserGammaDatasKey).array();
                        if (!kept) {
                            kept = Array::make();
                            mUIParameters->set(Tone::kUserGammaDatasKey, Value(kept));
                        }
                        // The list is refilled in place, so it stays the same array that the
                        // parameters already hold.
                        kept->clear();
                        if (stored) {
                            for (const Value& v : stored->items()) kept->push(v);
                        }
                    }
                    buildGammaControls();
                    // A name comes back only for a set added in the panel and still in its list;
                    // that set becomes the chosen one.
                    if (name) {
                        SetCapStrValue(mSettings, QZCAP_CUSTOMGAMMANAME, Favorites::NameItem(*name).data());
                        SetCapSIntValue(mSettings, QZCAP_GAMMAMETHOD, Tone::kGammaStoredItem);
                        m = Tone::kGammaStoredItem;
                    }
                }
            } else if (m == Tone::kGammaStoredItem) {
                SetCapSIntValue(mSettings, QZCAP_GAMMAMETHOD, Tone::kGammaStoredItem);
                const std::string title = sets && sets->selectedItem() ? sets->selectedItem()->title() : std::string();
                const ArrayRef list = mUIParameters ? mUIParameters->get(Tone::kUserGammaDatasKey).array() : nullptr;
                // The loop does not stop at a match, so among sets of the same name the last one
                // stands.
                for (const Tone::GammaSet& set : UsableSets(list)) {
                    if (set.name != title) continue;
                    SetCapUIntValue(mSettings, QZCAP_GAMMACURVEMASK, set.curveMask);
                    for (int ch = 0; ch < 8; ++ch) {
                        SetCapFloatValue(mSettings, GammaCap(ch), set.gammas[static_cast<std::size_t>(ch)]);
                        SetCapStrValue(mSettings, CurveCap(ch), set.curves[static_cast<std::size_t>(ch)].data());
                    }
                }
                SetCapStrValue(mSettings, QZCAP_CUSTOMGAMMANAME, Favorites::NameItem(title).data());
                // The channel items carry the mask bits, so the menu is rebuilt after the mask has
                // been replaced.
                buildGammaControls();
                SetCapSIntValue(mSettings, QZCAP_GAMMAMETHOD, Tone::kGammaStoredItem);
            } else if (m == Tone::kGammaNormalItem || m == Tone::kGammaCustomItem) {
                SetCapSIntValue(mSettings, QZCAP_GAMMAMETHOD, m);
            }
            // Also needed after a cancelled panel: it moves the menu from Add/Remove back to the
            // stored method.
            updateGammaControls();
            // The menus may have been rebuilt, so the channel is read again and not taken from
            // before.
            c = GetMenuItemIntValue(palette, Tone::kChannelTag);
            g = view->gammaWithChannel(c);
        } else if (tag == Tone::kGammaSliderTag) {
            // The slider holds tenths, so 25 becomes a gamma of 2.5.
            g = static_cast<float>(GetItemIntValue(palette, Tone::kGammaSliderTag)) / 10.0f;
            if (g != view->gammaWithChannel(c)) chooseCustom();
        } else if (tag == Tone::kInputMethodTag) {
            // The comparison has to come before setInputMethod, which replaces the old value.
            if (r != view->inputMethod()) chooseCustom();
            view->setInputMethod(r);
            g = view->gammaWithChannel(c);
            // The item remembers the new method; decideGammaSettings turns it into the channel's
            // mask bit.
            if (channels && channels->selectedItem()) channels->selectedItem()->setRepresentedObject(Value(r));
        }
        view->setGamma(g, c);
        SetItemIntValue(palette, Tone::kGammaSliderTag, static_cast<int>(10 * g));
        SetItemString(palette, Tone::kGammaTextTag, GammaText(g));
        view->setNeedsDisplay();
    }
    if (auto bar = std::dynamic_pointer_cast<ImageView>(palette->viewWithTag(Tone::kOutputBarTag))) {
        char name[96];
        std::snprintf(name, sizeof name, "%s%d:%dx%d:%u", kGammaBarPrefix, m == 0 ? 1 : 0,
                      static_cast<int>(bar->frame().width), static_cast<int>(bar->frame().height), ++mImageSerial);
        bar->setImage(name);
    }
    // Must come before the calls below, which read the settings it writes.
    decideGammaSettings();
    scheduleImageFilter();
    syncImageEnhanceUI();
    syncToneSettingUI();
    // A reselection is not passed on to the favorites.
    if (!reselect) changeFavoriteControls(nullptr);
}

// The gamma view reports an edit here. A number is a gamma picked in the view; any other object
// means that the curve itself was changed.
void QZUIController::handleGammaViewCurveEdit(const Kez::Platform::Notification& notification) {
    trace("handleGammaViewCurveEdit:");
    View* palette = o.mGammaPalette ? o.mGammaPalette->contentView().get() : nullptr;
    QZGammaView* view = gammaView();
    if (!palette || !view || !mSettings) return;
    std::shared_ptr<View> slider = palette->viewWithTag(Tone::kGammaSliderTag);
    const bool number = notification.object.isNumber();
    if (number && view->inputMethod() == 0) {
        // Whole tenths: the slider's value replaces the picked gamma.
        const int t = static_cast<int>(10 * notification.object.asFloat());
        const int previous = GetItemIntValue(palette, Tone::kGammaSliderTag);
        SetItemIntValue(palette, Tone::kGammaSliderTag, t);
        // The slider need not move, but the change is still handled, so that the view's 1.87 is
        // replaced by the slider's 1.8.
        if (t == previous) {
            changeGammaControls(slider.get());
            return;
        }
    }
    SetCapSIntValue(mSettings, QZCAP_GAMMAMETHOD, Tone::kGammaCustomItem);
    // Set before changeGammaControls, which reads the menu to learn the method.
    SetMenuItemIntValue(palette, Tone::kGammaSetTag, Tone::kGammaCustomItem);
    // With a null sender no control's value is applied to the view, so the edited curve is stored
    // as drawn.
    changeGammaControls(number ? slider.get() : nullptr);
}

void QZUIController::showHideGammaPalette(UIObject*) {
    if (!o.mGammaPalette) return;
    if (o.mGammaPalette->isVisible()) {
        o.mGammaPalette->orderOut();
    } else {
        o.mGammaPalette->makeKeyAndOrderFront();
    }
}

// ----------------------------------------------------------------- custom gamma panel

int QZUIController::runModalCustomGammaPanel(std::optional<std::string>* name) {
    trace("runModalCustomGammaPanel:");
    if (!o.mCustomGammaPanel || !mSettings) return kRunAborted;
    View* panel = o.mCustomGammaPanel->contentView().get();
    PreferenceFile prefs = PreferenceFile::read(preferencePath());
    auto working = Array::make();
    if (prefs.dictionary) {
        if (const ArrayRef stored = prefs.dictionary->get(Tone::kUserGammaDatasKey).array()) {
            for (const Value& v : stored->items()) working->push(v);
        }
    }
    // The panel's methods work on this member and not on a parameter. It shares the array with
    // `working`, so their edits are there when the panel closes.
    mTemporaryData = Value(working);

    openNamedSetPanel(CustomGammaSets(*this));
    auto field = std::dynamic_pointer_cast<TextField>(panel->viewWithTag(Tone::kGammaNameFieldTag));

    const int result = Application::shared().runModalForWindow(o.mCustomGammaPanel);
    if (result == Tone::kGammaOKTag) {
        // The dictionary read from the file is reused where there is one, so its other entries are
        // written back with the sets.
        DictionaryRef dict = prefs.writable();
        if (!dict) {
            // An unreadable file is replaced by one holding the sets alone.
            dict = Dictionary::make();
            prefs.dictionary = dict;
        }
        dict->set(Tone::kUserGammaDatasKey, Value(working));
        prefs.write();
        // The name field's cell holds the name of the last set added.
        const Value last = field ? field->cell()->representedObject() : Value();
        if (const std::string* added = last.string()) {
            const int index = containsCustomGammaDataNames(*added);
            // The added set may have been removed again before OK, which gives -1. A reserved
            // title gives a code instead of an index, hence the check against the size.
            if (name && index >= 0 && index < static_cast<int>(working->size())) *name = *added;
        }
    }
    // Cleared only now, because containsCustomGammaDataNames above still searches it.
    mTemporaryData = Value();
    return result;
}

void QZUIController::exitCustomGammaPanel(UIObject* sender) { exitModalAlert(sender); }

void QZUIController::changeCustomGammaItems(UIObject* sender) {
    trace("changeCustomGammaItems:");
    changeNamedSetItems(sender, CustomGammaSets(*this));
}

void QZUIController::syncCustomGammaUI() { syncNamedSetPanel(CustomGammaSets(*this)); }

// Returns the index of the set in the list being edited, kReservedGammaName for a title the menu
// itself uses, or -1 for a free name. Reserved titles are compared in the user's language, as the
// menu shows them.
int QZUIController::containsCustomGammaDataNames(const std::string& name) const {
    if (const int index = IndexOfNamedSet(mTemporaryData, name, Tone::GammaSetName); index >= 0) return index;
    for (const char* reserved : {"Gamma Normal", "Gamma Custom", "Gamma Add/Remove"}) {
        if (name == localized(reserved)) return Tone::kReservedGammaName;
    }
    return -1;
}

std::string QZUIController::untitledGammaDataName() const {
    return Favorites::UntitledName(localized("CustomGammaName"), [this](const std::string& name) {
        // Any result other than -1 means the name is taken, so the suggestion avoids reserved
        // titles too.
        return containsCustomGammaDataNames(name) != -1;
    });
}

void QZUIController::numberOfRowsInCustomGammaTableView(TableView& table, int& rows) {
    // For a table with another tag `rows` is left as it was, so that its own handler's answer
    // stands.
    if (table.tag() == Tone::kGammaTableTag) rows = namedSetRows(CustomGammaSets(*this));
}

Value QZUIController::customGammaTableViewObjectValue(TableView& table, const TableColumn*, int row) {
    return table.tag() == Tone::kGammaTableTag ? namedSetName(CustomGammaSets(*this), row) : Value();
}

void QZUIController::customGammaTableViewSelectionDidChange(TableView& table) {
    if (table.tag() == Tone::kGammaTableTag) namedSetSelectionDidChange(CustomGammaSets(*this), table);
}

void QZUIController::customGammaControlTextDidChange(Control&) { syncCustomGammaUI(); }

// ----------------------------------------------------------------- filtering

DictionaryRef QZUIController::currentImageFilterParam() {
    // Gathers the filter's inputs from the controls, not from the settings, and leaves the
    // translation to Tone::FilterParam. The controls must therefore already show the current
    // settings when this is called.
    trace("currentImageFilterParam");
    std::shared_ptr<View> view = currentView();
    Tone::FilterInputs in;
    in.simple = isSimpleMode();
    View* v = view.get();
    View* palette = o.mGammaPalette ? o.mGammaPalette->contentView().get() : nullptr;
    View* image = imagePaletteView();
    in.gammaNormal = GetItemIntValue(palette, Tone::kGammaSetTag) == 0;
    in.colorMode = GetMenuItemIntValue(v, kColorModeTag);
    in.brightness = GetItemIntValue(v, Tone::kBrightnessSliderTag);
    in.contrast = GetItemIntValue(v, Tone::kContrastSliderTag);
    in.ePubFilter = GetItemIntValue(image, ImageEnhance::kEPubFilterTag);
    in.binIPFirst = GetItemIntValue(image, ImageEnhance::kBinIPFirstTag);
    in.binIPSecond = GetItemIntValue(image, ImageEnhance::kBinIPSecondTag);
    in.photoMode = GetItemIntValue(image, ImageEnhance::kPhotoModeTag);
    in.inverse = GetItemIntValue(image, ImageEnhance::kInverseTag);
    in.edgeEmphasis = GetItemIntValue(image, ImageEnhance::kEdgeEmphasisTag);
    in.rotation = GetItemIntValue(image, ImageEnhance::kRotationTag);
    in.colorSaturation = GetItemIntValue(image, ImageEnhance::kColorSaturationTag);
    in.textDirection = GetItemIntValue(v, kTextDirectionTag);
    in.resolutionTag = GetMenuItemIntValue(v, kResolutionTag);
    if (const std::shared_ptr<PopUpButton> channels = PopUp(palette, Tone::kChannelTag)) {
        for (const auto& item : channels->items()) {
            // Only the front's channels are passed on. One that the menu does not list keeps the
            // initial value of channelMethod.
            if (item->tag() >= 0 && item->tag() < 4) {
                in.channelMethod[static_cast<std::size_t>(item->tag())] =
                    item->representedObject().asInt() != 0 ? 1 : 0;
            }
        }
    }
    if (QZGammaView* gamma = gammaView()) {
        // Keeps the view as a raw pointer, which is enough because the inputs are used up before
        // this method returns.
        in.table = [gamma](int channel, int method) {
            std::array<std::uint8_t, 256> t{};
            const QZGammaView::Table& shown = gamma->table(channel, method);
            std::copy(shown.begin(), shown.end(), t.begin());
            return t;
        };
    }
    return Tone::FilterParam(in);
}

// Makes the preview anew from the scanned page: decode, filter, then hand the result to the
// preview frame. Without a scanned page the preview is emptied.
void QZUIController::applyImageFilter() {
    trace("applyImageFilter");
    // When called directly, a run still waiting from scheduleImageFilter would only repeat the
    // same work.
    RunLoop::main().cancelPerforms(this, kApplyImageFilterSelector);
    std::shared_ptr<QZPreviewFrame> preview = previewFrame();
    const Kez::Platform::Bytes* page = mScanImage.bytes();
    std::shared_ptr<Bitmap> shown;
    if (page) {
        // The kept page is decoded afresh each time, so one filtering does not build on the result
        // of the last.
        std::unique_ptr<Bitmap> bitmap = Bitmap::fromTiff(page->data(), page->size());
        bool failed = !bitmap;
        // In the positioning prescan, or without a scanner, the page is shown unfiltered.
        if (bitmap && !mPositioningPrescanMode && scanner()) {
            // Filtered in place, or a new page of the filter's own.
            failed = !filterPreviewPage(bitmap);
        }
        if (failed) {
            Kez::Platform::Alert alert;
            alert.message = localized("Memory Error Message");
            alert.informative = localized("Memory Error Info");
            alert.buttons = {localized("OK")};
            Kez::Platform::alertPresenter()->present(alert);
            // The window is closed from the run loop a moment later, not from within this call,
            // which may itself have been started by one of the window's controls.
            RunLoop::main().performAfter(
                Clock::seconds(0.001), this, Kez::Platform::modes(RunLoopMode::Default), [this] { closeMainWindow(); },
                "performClose:");
            mPreviewBitmap.reset();
            if (preview) preview->setPreviewImage(nullptr);
            return;
        }
        shown = std::move(bitmap);
    }
    if (preview) {
        if (!shown) {
            mPreviewBitmap.reset();
            preview->setPreviewImage(nullptr);
        } else {
            const std::shared_ptr<const PreviewImage>& old = preview->previewImage();
            // The base size is set again only when the page's pixel size has changed from that of
            // the image on show.
            if (old && (old->pixelWidth != shown->width() || old->pixelHeight != shown->height())) {
                preview->setBaseSize({static_cast<double>(shown->width()), static_cast<double>(shown->height())});
            }
            // The pixels stay in this member; the frame gets just a name and a size. The new
            // serial in the name sets this image apart from the one before.
            mPreviewBitmap = shown;
            preview->setPreviewImage(std::make_shared<PreviewImage>(
                PreviewImage{kPreviewImagePrefix + std::to_string(++mImageSerial), shown->width(), shown->height()}));
        }
        preview->setZoomRatio(preview->zoomRatio());
        preview->setNeedsDisplay();
    } else {
        mPreviewBitmap = shown;
    }
}

}  // namespace HalvoUI
