/*
 * Turns a JSON description of windows, views and plain objects into live model objects and
 * connects them to an owner. LoadBundleNib fetches the text from the owner's bundle and hands it
 * to LoadNibDescription, which parses it and drives a Builder in two phases. The first phase,
 * build, creates the whole object tree and only collects outlets, actions and objects to wake. The
 * second, finish, applies those to the owner, so a description rejected while building leaves the
 * owner as it was. Typed readers throw LoadError on malformed input, which the loader turns into a
 * false result. A visitor can then walk the finished tree, and ResourcePeeker has the shape for
 * that, rewriting titles that carry directives.
 */
#include "Halvo/UI/Model/BundleNib.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Halvo/UI/Model/RollOver.h"
#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Model/ScrollableView.h"
#include "Halvo/UI/Model/Sliders.h"
#include "Halvo/UI/Model/Text.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Halvo/UI/Model/Window.h"
#include "Platform/Files.h"

namespace HalvoUI {

using nlohmann::json;

namespace {

// Deepest view nesting accepted. Top-level views and the direct children of a window count as
// depth 1, so 64 levels load and a 65th throws. The limit bounds the recursion between buildView
// and makeView.
constexpr int kMaxDepth = 64;

// Rejects a description from any depth of the recursion. LoadNibDescription catches it and returns
// false without keeping the text, so the messages help only someone who stops at the throw.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The classes of this model that a description may name, by run-time name,
// with the role they fill.
const std::map<std::string, std::string>& KnownClasses() {
    // Built on the first call and shared afterwards. An entry alone does not make a class appear:
    // a "view" class needs its own branch in makeView or it becomes a plain View, and an "object"
    // class without a branch in buildTop becomes a CustomObject bearing its run-time name.
    static const std::map<std::string, std::string> classes = [] {
        const std::string p = kClassPrefix;
        return std::map<std::string, std::string>{
            {p + "FWindow", "window"},
            {p + "FTextField", "textfield"},
            {p + "FStaticTextField", "label"},
            {p + "FSlider", "slider"},
            {p + "FSliderCell", "sliderCell"},
            {p + "FRollOverButtonCell", "buttonCell"},
            {p + "FRollOverInitiator", "object"},
            {p + "QZUIUtility", "object"},
            {p + "FKeyPanel", "window"},
            {p + "FPatternView", "view"},
            {p + "XJScrollableView", "view"},
            {p + "QZPreviewFrame", "view"},
            {p + "QZGammaView", "view"},
        };
    }();
    return classes;
}

// ----- typed reads; anything of the wrong type throws

const json* Member(const json& node, const char* key) {
    // A node that is not an object has no members here, so find gives end and the read looks like
    // a missing key; callers use Object first where that must be an error. A key whose value is
    // null does count as present, so "title": null throws in String instead of giving the
    // fallback.
    auto it = node.find(key);
    return it == node.end() ? nullptr : &*it;
}

// The fallback stands in for a missing key only; a value of another type throws, as in the other
// readers below.
std::string String(const json& node, const char* key, const std::string& fallback = {}) {
    const json* v = Member(node, key);
    if (!v) return fallback;
    if (!v->is_string()) throw LoadError(std::string(key) + " is not a string");
    return v->get<std::string>();
}

// Strict about type: 0, 1 and "true" are all rejected, only JSON true and false pass.
bool Bool(const json& node, const char* key, bool fallback) {
    const json* v = Member(node, key);
    if (!v) return fallback;
    if (!v->is_boolean()) throw LoadError(std::string(key) + " is not a bool");
    return v->get<bool>();
}

// Takes the value itself, not its parent, so that array elements can be checked too; `key` serves
// only the message. Integers and fractions both pass.
double Number(const json& v, const char* key) {
    if (!v.is_number()) throw LoadError(std::string(key) + " is not a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw LoadError(std::string(key) + " is not finite");
    return d;
}

double Double(const json& node, const char* key, double fallback) {
    const json* v = Member(node, key);
    return v ? Number(*v, key) : fallback;
}

// Fractions are rejected even when whole, so 2.0 throws while 2 passes. The result must fit an
// int: 2147483647 is returned and 2147483648 throws.
int Int(const json& node, const char* key, int fallback) {
    const json* v = Member(node, key);
    if (!v) return fallback;
    if (!v->is_number_integer()) throw LoadError(std::string(key) + " is not an integer");
    // The parser stores non-negative integers as unsigned, so they are compared as unsigned. Read
    // as a signed 64-bit number first, 18446744073709551615 would turn into -1 and slip through
    // the range check below.
    if (v->is_number_unsigned()) {
        if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
            throw LoadError(std::string(key) + " is out of range");
        }
        return static_cast<int>(v->get<std::uint64_t>());
    }
    // What gets here is normally negative, since the unsigned branch has returned; the upper bound
    // still covers a signed value.
    const std::int64_t i = v->get<std::int64_t>();
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
        throw LoadError(std::string(key) + " is out of range");
    }
    return static_cast<int>(i);
}

// Returns a reference, so a missing key needs an array that outlives the call; the static one
// gives callers an empty loop without a copy.
const json& Array(const json& node, const char* key) {
    static const json empty = json::array();
    const json* v = Member(node, key);
    if (!v) return empty;
    if (!v->is_array()) throw LoadError(std::string(key) + " is not an array");
    return *v;
}

// Hands back the same node, so the check can sit inside the call that uses it, as in
// buildTop(Object(node, "object")).
const json& Object(const json& v, const char* what) {
    if (!v.is_object()) throw LoadError(std::string(what) + " is not an object");
    return v;
}

// Separates a missing rectangle (nullopt, for the caller to decide) from a malformed one (throws).
// The origin may be negative, the size may be zero but not negative: [-5, 0, 10, 0] passes, [0, 0,
// -1, 10] throws.
std::optional<Rect> RectOf(const json& node, const char* key) {
    const json* v = Member(node, key);
    if (!v) return std::nullopt;
    if (!v->is_array() || v->size() != 4) throw LoadError(std::string(key) + " is not [x, y, w, h]");
    Rect r{Number((*v)[0], key), Number((*v)[1], key), Number((*v)[2], key), Number((*v)[3], key)};
    if (r.width < 0 || r.height < 0) throw LoadError(std::string(key) + " has a negative size");
    return r;
}

std::optional<Size> SizeOf(const json& node, const char* key) {
    const json* v = Member(node, key);
    if (!v) return std::nullopt;
    if (!v->is_array() || v->size() != 2) throw LoadError(std::string(key) + " is not [w, h]");
    Size s{Number((*v)[0], key), Number((*v)[1], key)};
    if (s.width < 0 || s.height < 0) throw LoadError(std::string(key) + " is negative");
    return s;
}

// Maps a name to an enum value by exact, case-sensitive match. The fallback covers a missing key
// only, so a misspelt name fails the load instead of quietly taking the default.
template <typename T>
T Choice(const json& node, const char* key, T fallback, std::initializer_list<std::pair<const char*, T>> choices) {
    const json* v = Member(node, key);
    if (!v) return fallback;
    const std::string name = String(node, key);
    for (const auto& [text, value] : choices) {
        if (name == text) return value;
    }
    throw LoadError(std::string(key) + " has an unknown value");
}

// Ors together the bits of the listed names: ["titled", "closable"] gives kTitledWindowMask |
// kClosableWindowMask. A missing key or empty array gives 0, repeats change nothing, and one
// unknown name fails the load.
unsigned Flags(const json& node, const char* key, std::initializer_list<std::pair<const char*, unsigned>> flags) {
    unsigned mask = 0;
    for (const json& item : Array(node, key)) {
        if (!item.is_string()) throw LoadError(std::string(key) + " holds a non-string");
        bool known = false;
        for (const auto& [text, bit] : flags) {
            if (item.get<std::string>() == text) mask |= bit, known = true;
        }
        if (!known) throw LoadError(std::string(key) + " has an unknown flag");
    }
    return mask;
}

// "selected": the chosen item, when given.
void Select(const json& node, SelectableItems& items) {
    // Call this after the items are added, because the index refers to the filled list. The -1 is
    // never used as a fallback, since the key is known to be there; a description may still give
    // -1 itself.
    if (Member(node, "selected")) items.selectIndex(Int(node, "selected", -1));
}

// An array of names; null entries (where allowed) become empty names.
std::vector<std::string> Names(const json& node, const char* key, bool nullAllowed) {
    std::vector<std::string> names;
    for (const json& name : Array(node, key)) {
        if (name.is_string()) {
            names.push_back(name.get<std::string>());
        } else if (nullAllowed && name.is_null()) {
            // The empty name keeps its place, so the names after it keep their index: ["a", null,
            // "c"] still has "c" at 2.
            names.emplace_back();
        } else {
            throw LoadError(std::string(key) + " holds something else than a name");
        }
    }
    return names;
}

Kez::Platform::Value Scalar(const json& v) {
    if (v.is_null()) return {};
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) return static_cast<unsigned long long>(v.get<std::uint64_t>());
        return static_cast<long long>(v.get<std::int64_t>());
    }
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return v.get<std::string>();
    throw LoadError("represented is not a scalar");
}

// Builds one description and is then discarded. Call build first and finish only if build
// returned, since finish works on the lists that build filled.
class Builder {
public:
    // The class map is held by reference and must outlive the builder.
    Builder(const ClassMap& classMap, const std::shared_ptr<NibOwner>& owner) : m_classMap(classMap), m_owner(owner) {}

    // Creates the objects in description order without touching the owner. Related labels are
    // resolved last, because a label may name a control that stands later in the description or in
    // another top-level object.
    std::vector<std::shared_ptr<UIObject>> build(const json& root) {
        Object(root, "description");
        const json* objects = Member(root, "objects");
        if (!objects || !objects->is_array()) throw LoadError("no objects");
        std::vector<std::shared_ptr<UIObject>> top;
        for (const json& node : *objects) top.push_back(buildTop(Object(node, "object")));
        resolveRelated(top);
        return top;
    }

    // Connects outlets and actions and wakes the objects that need it.
    void finish() {
        // Runs only for a complete tree. Outlets and actions are set before anything wakes, and
        // slider cells wake before sliders, so a slider that uses one of these cells finds it
        // already awake.
        for (const auto& [name, object] : m_outlets) m_owner->setOutlet(name, object);
        for (const auto& [control, selector] : m_actions) {
            control->setAction(selector);
            control->setTarget(m_owner);
        }
        for (const auto& cell : m_sliderCells) cell->awakeFromNib();
        for (const auto& slider : m_sliders) slider->awakeFromNib();
    }

private:
    // The run-time class for a short name when it is known and fills `role`.
    std::optional<std::string> resolve(const std::string& shortName, const std::string& role) const {
        // Gives nullopt for an empty name, a name the map lacks, a class this model does not know,
        // or one of another role. None of these is an error: callers fall back to the plain class.
        // With the settings map, "FSlider" resolves for role "slider", while the same name asked
        // for as a "view" yields nullopt.
        if (shortName.empty()) return std::nullopt;
        auto mapped = m_classMap.find(shortName);
        if (mapped == m_classMap.end()) return std::nullopt;
        auto known = KnownClasses().find(mapped->second);
        if (known == KnownClasses().end() || known->second != role) return std::nullopt;
        return mapped->second;
    }

    // Notes the outlet for finish and tells the object its name at once. Objects without an outlet
    // name are left alone.
    void outlet(const json& node, const std::shared_ptr<UIObject>& object) {
        const std::string name = String(node, "outlet");
        if (name.empty()) return;
        object->setOutletName(name);
        m_outlets.emplace_back(name, object);
    }

    // Any kind not handled here is taken for a view and goes to buildView, where makeView throws
    // if the kind is unknown.
    std::shared_ptr<UIObject> buildTop(const json& node) {
        const std::string kind = String(node, "kind");
        std::shared_ptr<UIObject> object;
        if (kind == "window" || kind == "panel") {
            object = buildWindow(node, kind);
        } else if (kind == "object") {
            const std::optional<std::string> cls = resolve(String(node, "class"), "object");
            if (cls && *cls == std::string(kClassPrefix) + "FRollOverInitiator") {
                object = std::make_shared<FRollOverInitiator>();
            } else {
                object = std::make_shared<CustomObject>(cls.value_or("Object"));
            }
            // Only this branch records the outlet; buildWindow and buildView record their own, and
            // a second call would connect the object twice.
            outlet(node, object);
        } else {
            object = buildView(node, 1);
        }
        return object;
    }

    // Only contentRect is required. An unresolved class gives "Panel" or "Window" according to the
    // kind. Children are read from "views" and go into the content view, not into the window
    // itself.
    std::shared_ptr<FWindow> buildWindow(const json& node, const std::string& kind) {
        const std::optional<Rect> content = RectOf(node, "contentRect");
        if (!content) throw LoadError("a window without contentRect");
        const unsigned style = Flags(node, "style", {{"titled", kTitledWindowMask},
                                                      {"closable", kClosableWindowMask},
                                                      {"miniaturizable", kMiniaturizableWindowMask},
                                                      {"resizable", kResizableWindowMask},
                                                      {"utility", kUtilityWindowMask}});
        const std::string plain = kind == "panel" ? "Panel" : "Window";
        std::shared_ptr<FWindow> window = FWindow::make(*content, style, resolve(String(node, "class"), "window").value_or(plain));
        window->setTitle(String(node, "title"));
        if (window->className() == std::string(kClassPrefix) + "FKeyPanel") window->setBecomesKeyOnlyIfNeeded(true);
        if (const std::optional<Size> min = SizeOf(node, "minSize")) window->setMinSize(*min);
        window->contentView()->setFlipped(Bool(node, "flipped", false));
        for (const json& child : Array(node, "views")) window->contentView()->addSubview(buildView(Object(child, "view"), 1));
        outlet(node, window);
        return window;
    }

    // Shared by matrix cells, buttons and checkboxes. The "images" and "rollOver" keys are read
    // only when cellClass resolves, so on a plain cell they have no effect and are not even
    // checked for type.
    std::shared_ptr<Cell> makeButtonCell(const json& node) {
        if (resolve(String(node, "cellClass"), "buttonCell")) {
            auto cell = std::make_shared<FRollOverButtonCell>();
            cell->setButtonImages(Names(node, "images", true));
            cell->setRollOverEnabled(Bool(node, "rollOver", false));
            return cell;
        }
        return std::make_shared<ButtonCell>();
    }

    // Creates the view and reads the keys that belong to its kind; buildView then applies what
    // views and controls have in common. Scroll documents and tab pages are built from here with
    // depth + 1, so they count towards the nesting limit.
    std::shared_ptr<View> makeView(const json& node, const std::string& kind, int depth) {
        const std::string cls = String(node, "class");
        if (kind == "view") {
            const std::optional<std::string> custom = resolve(String(node, "class"), "view");
            if (custom == std::string(kClassPrefix) + "FPatternView") {
                auto pattern = std::make_shared<FPatternView>();
                pattern->setPatternImage(String(node, "pattern"));
                return pattern;
            }
            if (custom == std::string(kClassPrefix) + "XJScrollableView") return std::make_shared<XJScrollableView>();
            if (custom == std::string(kClassPrefix) + "QZPreviewFrame") return std::make_shared<QZPreviewFrame>();
            if (custom == std::string(kClassPrefix) + "QZGammaView") return std::make_shared<QZGammaView>();
            return std::make_shared<View>();
        }
        if (kind == "box") {
            auto box = std::make_shared<Box>();
            box->setTitle(String(node, "title"));
            return box;
        }
        if (kind == "scroll") {
            auto scroll = std::make_shared<ScrollView>();
            // A scroll view gets its one child through "document"; buildView refuses "subviews"
            // for it.
            if (const json* document = Member(node, "document")) {
                scroll->setDocumentView(buildView(Object(*document, "document"), depth + 1));
            }
            return scroll;
        }
        if (kind == "split") {
            auto split = std::make_shared<SplitView>();
            split->setVertical(Bool(node, "vertical", true));
            return split;
        }
        if (kind == "tab") {
            auto tab = std::make_shared<TabView>();
            for (const json& entry : Array(node, "items")) {
                Object(entry, "tab item");
                auto item = std::make_shared<TabViewItem>();
                item->setLabel(String(entry, "label"));
                item->setIdentifier(String(entry, "identifier"));
                // Stays null when the entry has no "view", so an item can exist without a page;
                // buildView checks for that when it sizes the pages.
                std::shared_ptr<View> view;
                if (const json* v = Member(entry, "view")) view = buildView(Object(*v, "tab view"), depth + 1);
                tab->addItem(item, view);
            }
            Select(node, *tab);
            return tab;
        }
        if (kind == "matrix") {
            auto matrix = MakeControl<Matrix>();
            matrix->setColumns(Int(node, "columns", 1));
            for (const json& entry : Array(node, "cells")) {
                Object(entry, "matrix cell");
                std::shared_ptr<Cell> cell = makeButtonCell(entry);
                // Matrix cells are set to radio here, whatever the entry says; "buttonType" is
                // read only for buttons and checkboxes.
                if (auto button = std::dynamic_pointer_cast<ButtonCell>(cell)) button->setButtonType(ButtonType::Radio);
                cell->setTitle(String(entry, "title"));
                cell->setTag(Int(entry, "tag", 0));
                matrix->addCell(cell);
            }
            Select(node, *matrix);
            return matrix;
        }
        if (kind == "table") {
            auto table = MakeControl<TableView>();
            for (const json& entry : Array(node, "columns")) {
                Object(entry, "table column");
                auto column = std::make_shared<TableColumn>();
                column->setIdentifier(String(entry, "identifier"));
                column->setWidth(Double(entry, "width", 100));
                auto header = std::make_shared<Cell>("TableHeaderCell");
                header->setTitle(String(entry, "title"));
                column->setHeaderCell(header);
                column->setDataCell(std::make_shared<Cell>("TextFieldCell"));
                table->addColumn(column);
            }
            return table;
        }
        if (kind == "segmented") {
            auto segmented = MakeControl<SegmentedControl>();
            // The list is a temporary that lives until the loop ends, so its labels can be moved
            // out.
            for (std::string& label : Names(node, "segments", false)) segmented->addSegment(std::move(label));
            Select(node, *segmented);
            return segmented;
        }
        if (kind == "popup") {
            auto popUp = MakeControl<PopUpButton>();
            for (const json& entry : Array(node, "items")) {
                Object(entry, "menu item");
                auto item = std::make_shared<MenuItem>();
                item->setTitle(String(entry, "title"));
                item->setTag(Int(entry, "tag", 0));
                item->setSeparator(Bool(entry, "separator", false));
                // A missing key leaves the item's represented object alone, while an explicit null
                // sets an empty value.
                if (const json* represented = Member(entry, "represented")) item->setRepresentedObject(Scalar(*represented));
                popUp->addItem(item);
            }
            Select(node, *popUp);
            return popUp;
        }
        if (kind == "button" || kind == "checkbox") {
            std::shared_ptr<Cell> cell = makeButtonCell(node);
            // The cast is unchecked: it holds because makeButtonCell returns either a ButtonCell
            // or an FRollOverButtonCell. A new cell class there must be a ButtonCell too.
            auto buttonCell = std::static_pointer_cast<ButtonCell>(cell);
            // The kind decides only the default; an explicit "buttonType" wins, so a checkbox
            // described as "radio" becomes a radio button.
            const ButtonType fallback = kind == "checkbox" ? ButtonType::Switch : ButtonType::Push;
            buttonCell->setButtonType(Choice(node, "buttonType", fallback,
                                             {{"push", ButtonType::Push}, {"switch", ButtonType::Switch}, {"radio", ButtonType::Radio}}));
            buttonCell->setImage(String(node, "image"));
            buttonCell->setHighlightsByContents(Bool(node, "highlightsByContents", false));
            buttonCell->setState(Int(node, "state", 0));
            return MakeControl<Button>("Button", buttonCell);
        }
        if (kind == "slider") {
            std::shared_ptr<SliderCell> cell;
            if (resolve(String(node, "cellClass"), "sliderCell")) {
                auto custom = std::make_shared<FSliderCell>();
                // Remembered so that finish can wake it once the outlets are connected. The cell's
                // class and the control's class are chosen separately, so an FSlider may carry a
                // plain SliderCell and the other way round.
                m_sliderCells.push_back(custom);
                cell = custom;
            } else {
                cell = std::make_shared<SliderCell>();
            }
            // The range comes first because the default value is the minimum read back from the
            // cell. Without a "value", a slider from 2 to 10 starts at its minimum and not at 0.
            cell->setRange(Double(node, "min", 0), Double(node, "max", 1));
            cell->setDoubleValue(Double(node, "value", cell->minValue()));
            cell->setVertical(Bool(node, "vertical", false));
            cell->setNumberOfTickMarks(Int(node, "ticks", 0));
            cell->setTickMarkPosition(Choice(node, "tickPosition", TickMarkPosition::Below,
                                             {{"below", TickMarkPosition::Below}, {"above", TickMarkPosition::Above},
                                              {"left", TickMarkPosition::Left}, {"right", TickMarkPosition::Right}}));
            if (resolve(cls, "slider")) {
                auto slider = MakeControl<FSlider>(cell);
                m_sliders.push_back(slider);
                return slider;
            }
            return MakeControl<Slider>("Slider", cell);
        }
        if (kind == "stepper") {
            auto stepper = MakeControl<Stepper>();
            stepper->setRange(Double(node, "min", -1), Double(node, "max", 1));
            stepper->setIncrement(Double(node, "increment", 1));
            stepper->setDoubleValue(Double(node, "value", 0));
            return stepper;
        }
        if (kind == "textfield") {
            std::shared_ptr<TextField> field;
            if (resolve(cls, "textfield")) {
                auto custom = MakeControl<FTextField>();
                // The character sets are touched only when their key is present, so a field
                // without them keeps what it was created with.
                if (Member(node, "validChars")) custom->setValidCharsInString(String(node, "validChars"));
                if (Member(node, "invalidChars")) custom->setInvalidCharsInString(String(node, "invalidChars"));
                custom->setValidLength(Int(node, "validLength", 0));
                field = custom;
            } else {
                field = MakeControl<TextField>();
            }
            field->setEditable(Bool(node, "editable", true));
            return field;
        }
        if (kind == "label") {
            if (resolve(cls, "label")) {
                auto label = MakeControl<FStaticTextField>();
                // Only the tag is noted, as the control may not exist yet; resolveRelated looks it
                // up once the whole tree stands.
                if (Member(node, "related")) m_related.emplace_back(label, Int(node, "related", 0));
                return label;
            }
            auto label = MakeControl<TextField>();
            label->setEditable(false);
            return label;
        }
        if (kind == "image") {
            auto image = MakeControl<ImageView>();
            image->setImage(String(node, "image"));
            std::vector<std::string> images = Names(node, "images", false);
            // Without an "image" of its own the view shows the first of "images": ["a", "b"] shows
            // "a". This has to come before the list is moved away in the next line.
            if (image->image().empty() && !images.empty()) image->setImage(images.front());
            image->setCellImages(std::move(images));
            return image;
        }
        if (kind == "progress") {
            auto progress = MakeControl<ProgressIndicator>();
            progress->setRange(Double(node, "min", 0), Double(node, "max", 100));
            progress->setDoubleValue(Double(node, "value", progress->minValue()));
            progress->setIndeterminate(Bool(node, "indeterminate", false));
            return progress;
        }
        throw LoadError("unknown kind " + kind);
    }

    // Makes the view, applies the common properties, then builds its subviews one level deeper.
    // Use this rather than makeView for any child, or its tag, frame, outlet and subviews are
    // never read.
    std::shared_ptr<View> buildView(const json& node, int depth) {
        if (depth > kMaxDepth) throw LoadError("nested too deeply");
        const std::string kind = String(node, "kind");
        std::shared_ptr<View> view = makeView(node, kind, depth);
        view->setTag(Int(node, "tag", 0));
        // Without a "frame" the view keeps the one it was created with.
        if (std::optional<Rect> frame = RectOf(node, "frame")) view->setFrame(*frame);
        view->setAutoresizingMask(Flags(node, "autoresizing", {{"minX", kMinXMargin}, {"width", kWidthSizable},
                                                               {"maxX", kMaxXMargin}, {"minY", kMinYMargin},
                                                               {"height", kHeightSizable}, {"maxY", kMaxYMargin}}));
        view->setHidden(Bool(node, "hidden", false));
        // The default is the view's present state, so a class that starts out flipped stays so
        // unless the description says otherwise.
        view->setFlipped(Bool(node, "flipped", view->isFlipped()));
        if (auto* tab = dynamic_cast<TabView*>(view.get())) {
            if (const json* font = Member(node, "font")) tab->setFont(fontOf(*font, tab->font()));
            // A tab's view without a frame of its own fills the tab view.
            for (const auto& item : tab->items()) {
                // Pages were built inside makeView, before the tab view had its frame, so they can
                // be sized only now. A page given [0, 0, 0, 0] explicitly counts as having no
                // frame and is filled as well.
                if (std::shared_ptr<View> page = item->view(); page && page->frame() == Rect{}) page->setFrame(view->bounds());
            }
        }
        // The properties below live in the cell that the control already has. Alignment and image
        // position fall back to the cell's present value, so the defaults of each cell class
        // survive.
        if (auto* control = dynamic_cast<Control*>(view.get())) {
            Cell& cell = *control->cell();
            if (Member(node, "title")) cell.setTitle(String(node, "title"));
            if (const json* font = Member(node, "font")) cell.setFont(fontOf(*font, cell.font()));
            cell.setAlignment(Choice(node, "alignment", cell.alignment(),
                                     {{"left", TextAlignment::Left}, {"right", TextAlignment::Right},
                                      {"center", TextAlignment::Center}, {"justified", TextAlignment::Justified},
                                      {"natural", TextAlignment::Natural}}));
            cell.setImagePosition(Choice(node, "imagePosition", cell.imagePosition(),
                                         {{"none", ImagePosition::NoImage}, {"only", ImagePosition::ImageOnly},
                                          {"left", ImagePosition::Left}, {"right", ImagePosition::Right},
                                          {"below", ImagePosition::Below}, {"above", ImagePosition::Above},
                                          {"overlaps", ImagePosition::Overlaps}}));
            control->setEnabled(Bool(node, "enabled", true));
            if (auto* button = dynamic_cast<Button*>(control)) {
                button->setKeyEquivalent(String(node, "keyEquivalent"));
                button->setAnswersReturn(Bool(node, "returnKey", false));
            }
            const std::string action = String(node, "action");
            // The cast needs no check, because the dynamic_cast above has shown that the view is a
            // control. The target is not set here but in finish.
            if (!action.empty()) m_actions.emplace_back(std::static_pointer_cast<Control>(view), action);
        }
        const json& subviews = Array(node, "subviews");
        if (!subviews.empty() && dynamic_cast<ScrollView*>(view.get())) throw LoadError("a scroll view takes a document, not subviews");
        for (const json& child : subviews) view->addSubview(buildView(Object(child, "view"), depth + 1));
        // Comes after the children, so their outlets stand before the parent's in the list and are
        // connected first.
        outlet(node, view);
        return view;
    }

    // Changes a copy of the present font, so missing keys keep their value: {"size": 9} changes
    // the size and keeps the family. A size of 0 is rejected along with negative ones.
    static Font fontOf(const json& node, Font font) {
        Object(node, "font");
        font.family = String(node, "family", font.family);
        const double size = Double(node, "size", font.size);
        if (size <= 0) throw LoadError("font size is not positive");
        font.size = size;
        return font;
    }

    // Looks in ever wider circles: first under the label's superview, then under each ancestor,
    // then in the top-level objects in description order. A match that is not a control counts as
    // none and the search goes on. If nothing is found, the whole load fails.
    void resolveRelated(const std::vector<std::shared_ptr<UIObject>>& top) {
        for (const auto& [label, tag] : m_related) {
            // The nearest control of that tag: views of a window may share tags.
            std::shared_ptr<Control> control;
            for (std::shared_ptr<View> v = label->superview(); v && !control; v = v->superview()) {
                control = std::dynamic_pointer_cast<Control>(v->viewWithTag(tag));
            }
            for (const auto& object : top) {
                if (control) break;
                std::shared_ptr<View> root;
                if (auto window = std::dynamic_pointer_cast<FWindow>(object)) root = window->contentView();
                if (auto view = std::dynamic_pointer_cast<View>(object)) root = view;
                if (root) control = std::dynamic_pointer_cast<Control>(root->viewWithTag(tag));
                if (control) break;
            }
            if (!control) throw LoadError("related names no control");
            label->setRelatedControl(control);
        }
    }

    const ClassMap& m_classMap;
    std::shared_ptr<NibOwner> m_owner;
    // Collected during build and applied in finish, in this order.
    std::vector<std::pair<std::string, std::shared_ptr<UIObject>>> m_outlets;
    std::vector<std::pair<std::shared_ptr<Control>, std::string>> m_actions;
    // Labels with the tag each one refers to; used up within build, by resolveRelated.
    std::vector<std::pair<std::shared_ptr<FStaticTextField>, int>> m_related;
    // These two hold only the custom classes, the ones finish has to wake.
    std::vector<std::shared_ptr<FSliderCell>> m_sliderCells;
    std::vector<std::shared_ptr<FSlider>> m_sliders;
};

}  // namespace

// Maps each short name to the same name with kClassPrefix in front. QZUIController is mapped too
// but has no entry in KnownClasses, so a node naming it falls back to the plain class for its
// kind.
ClassMap SettingsWindowClassMap() {
    ClassMap map;
    for (const char* name : {"QZUIController", "QZPreviewFrame", "QZGammaView", "QZUIUtility", "FTextField", "FWindow",
                             "FKeyPanel", "FPatternView", "FRollOverInitiator", "FRollOverButtonCell",
                             "FStaticTextField", "FSliderCell", "FSlider", "XJScrollableView"}) {
        map[name] = std::string(kClassPrefix) + name;
    }
    return map;
}

// Returns false for a null owner, text that is not JSON, or a description the builder rejects; in
// these cases neither the owner nor the visitor has been called.
bool LoadNibDescription(const std::string& text, const std::shared_ptr<NibOwner>& owner, const ClassMap& classMap,
                        const NibVisitor& visitor) {
    if (!owner) return false;
    // The last argument turns parser exceptions off, so bad text comes back as a discarded value,
    // tested on the next line.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) return false;
    Builder builder(classMap, owner);
    std::vector<std::shared_ptr<UIObject>> top;
    try {
        top = builder.build(root);
    } catch (const LoadError&) {
        return false;
    } catch (const json::exception&) {
        return false;
    }
    // Stands outside the try block on purpose of order: from here on the owner is being changed,
    // and its top-level list is set only after outlets and actions are connected.
    builder.finish();
    owner->setTopLevelObjects(top);
    if (visitor) {
        for (const auto& object : top) {
            // The walk starts at a window's content view, so the visitor never receives the window
            // itself. Top-level objects that are neither window nor view are passed over.
            if (auto window = std::dynamic_pointer_cast<FWindow>(object)) {
                if (window->contentView()) PeekSubviews(*window->contentView(), visitor);
            } else if (std::dynamic_pointer_cast<View>(object)) {
                PeekSubviews(*object, visitor);
            }
        }
    }
    return true;
}

// Looks for the resource `name` of type "json". A missing bundle, path or file gives false, the
// same answer as a malformed description, so callers cannot tell them apart.
bool LoadBundleNib(const std::string& name, const std::shared_ptr<NibOwner>& owner, const ClassMap& classMap,
                   const NibVisitor& visitor) {
    if (!owner) return false;
    std::shared_ptr<Kez::Platform::Bundle> bundle = owner->nibBundle();
    if (!bundle) return false;
    const std::string path = bundle->resourcePath(name, "json");
    if (path.empty()) return false;
    const std::optional<Kez::Platform::Bytes> bytes = Kez::Platform::Files::readResource(path);
    if (!bytes) return false;
    return LoadNibDescription(std::string(bytes->begin(), bytes->end()), owner, classMap, visitor);
}

// Children come before their parent and the starting object last, so a visitor sees an object when
// everything below it has been visited.
void PeekSubviews(UIObject& object, const NibVisitor& visitor) {
    for (const std::shared_ptr<UIObject>& child : object.accessibilityChildren()) PeekSubviews(*child, visitor);
    visitor(object);
}

// Moves formatting out of texts: where a title or label carries directives, the size they give
// goes to the font and only the visible part stays. Texts without directives are left as they are.
void ResourcePeeker(UIObject& object) {
    // No else follows, because a SliderCell is a Cell as well and its title must go through the
    // next branch too.
    if (auto* slider = dynamic_cast<SliderCell*>(&object)) slider->setAltIncrementValue(1.0);
    if (auto* cell = dynamic_cast<Cell*>(&object)) {
        const TitleDirectives title = ParseTitleDirectives(cell->title());
        if (!title.hasDirectives) return;
        if (title.fontSize) cell->setFont({cell->font().family, *title.fontSize});
        cell->setTitle(title.visible);
    } else if (auto* item = dynamic_cast<TabViewItem*>(&object)) {
        const TitleDirectives label = ParseTitleDirectives(item->label());
        if (!label.hasDirectives) return;
        std::shared_ptr<TabView> tab = item->tabView();
        // The font belongs to the tab view, so a size in one item's label changes all its tabs,
        // and with several such labels the last one visited decides. An item without a tab view
        // still gets its label cleaned.
        if (label.fontSize && tab) tab->setFont({tab->font().family, *label.fontSize});
        item->setLabel(label.visible);
    }
}

}  // namespace HalvoUI
