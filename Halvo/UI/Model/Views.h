// The window model: a toolkit-neutral tree of views, controls and cells
// that the settings window's code reads and writes, and that a toolkit
// layer shows. Everything here runs on the main thread.
//
// Objects are shared: a superview owns its subviews, a control its cell, a
// tab view its items, a pop-up its menu items; every back pointer
// (superview, window, a cell's control) is weak, so a view taken out of
// the tree or a window that closed leaves no pointer behind.
//
// Each object may carry one change handler (the toolkit layer's), called
// after any change of what it shows; a cell's change also reaches its
// control's handler.
//
// Run-time class names: a plain kind answers its own name ("Button",
// "Slider"); an object made from a custom class (FSlider, FWindow, ...)
// answers the prefixed name kClassPrefix + short name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Halvo/UI/Model/Environment.h"
#include "Halvo/UI/Model/Geometry.h"
#include "Platform/Value.h"

namespace HalvoUI {

inline constexpr const char* kClassPrefix = "ComOrvatElectronicsHalvo";
inline constexpr const char* kViewFrameDidChangeNotification = "ViewFrameDidChangeNotification";

enum class TextAlignment { Left, Right, Center, Justified, Natural };
enum class ImagePosition { NoImage, ImageOnly, Left, Right, Below, Above, Overlaps };
enum class TextColor { ControlText, DisabledControlText };
enum class TickMarkPosition { Below, Above, Left, Right };

struct Font {
    std::string family = "DejaVu Sans";
    double size = 13.0;
    bool operator==(const Font&) const = default;
};

class View;
class FWindow;

class UIObject : public std::enable_shared_from_this<UIObject> {
public:
    using ChangeHandler = std::function<void(UIObject&)>;

    virtual ~UIObject() = default;
    UIObject(const UIObject&) = delete;
    UIObject& operator=(const UIObject&) = delete;

    const std::string& className() const { return m_className; }
    void setClassName(std::string name) { m_className = std::move(name); }
    // The outlet a description connected the object to (empty: none).
    const std::string& outletName() const { return m_outlet; }
    void setOutletName(std::string name) { m_outlet = std::move(name); }

    // The elements an accessibility client would see below this one: a
    // view's subviews, a control's cells, a tab view's items.
    virtual std::vector<std::shared_ptr<UIObject>> accessibilityChildren() const { return {}; }

    void setChangeHandler(ChangeHandler handler) { m_handler = std::move(handler); }
    void changed();

protected:
    explicit UIObject(std::string className) : m_className(std::move(className)) {}
    virtual void forwardChange() {}
    // Sets a field and tells the handler.
    template <typename T, typename V>
    void update(T& field, V&& value) {
        field = std::forward<V>(value);
        changed();
    }

private:
    std::string m_className;
    std::string m_outlet;
    ChangeHandler m_handler;
};

// A plain object of a description (an owner-side helper such as a roll-over
// tracker); custom classes derive from it.
class CustomObject : public UIObject {
public:
    explicit CustomObject(std::string className = "Object") : UIObject(std::move(className)) {}
};

// A value kept inside its range: ends in order, NaN ignored (the setters
// answer false and change nothing).
struct BoundedValue {
    double min = 0;
    double max = 1;
    double value = 0;
    bool setRange(double newMin, double newMax);
    bool setValue(double newValue);
};

class Cell : public UIObject {
public:
    explicit Cell(std::string className = "Cell") : UIObject(std::move(className)) {}

    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    const Font& font() const { return m_font; }
    void setFont(Font font);
    TextAlignment alignment() const { return m_alignment; }
    void setAlignment(TextAlignment alignment);
    LayoutDirection layoutDirection() const { return m_direction; }
    void setLayoutDirection(LayoutDirection direction);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int state() const { return m_state; }
    void setState(int state);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // Any value the window's code keeps with the cell.
    const Kez::Platform::Value& representedObject() const { return m_represented; }
    void setRepresentedObject(Kez::Platform::Value value) { m_represented = std::move(value); }

    // Only cells that show an image take an image position.
    virtual bool takesImagePosition() const { return false; }
    ImagePosition imagePosition() const { return m_imagePosition; }
    void setImagePosition(ImagePosition position);

    std::shared_ptr<View> controlView() const { return m_controlView.lock(); }
    void setControlView(const std::shared_ptr<View>& view) { m_controlView = view; }

    // The roll-over question of a cell: nothing when the cell does not know
    // the message.
    virtual std::optional<bool> rollOverEnabled() const { return std::nullopt; }
    virtual void setRollOver(bool) {}

protected:
    void forwardChange() override;

private:
    std::string m_title;
    Font m_font;
    TextAlignment m_alignment = TextAlignment::Natural;
    LayoutDirection m_direction = LayoutDirection::LeftToRight;
    ImagePosition m_imagePosition = ImagePosition::NoImage;
    bool m_enabled = true;
    bool m_highlighted = false;
    int m_state = 0;
    int m_tag = 0;
    Kez::Platform::Value m_represented;
    std::weak_ptr<View> m_controlView;
};

enum class ButtonType { Push, Switch, Radio };

class ButtonCell : public Cell {
public:
    explicit ButtonCell(std::string className = "ButtonCell") : Cell(std::move(className)) {}
    bool takesImagePosition() const override { return true; }
    ButtonType buttonType() const { return m_type; }
    void setButtonType(ButtonType type) { m_type = type; }
    // The image the button shows, by name (empty: none).
    const std::string& image() const { return m_image; }
    void setImage(std::string name);
    // Whether a pressed cell highlights by showing its contents (the
    // alternate image); the on-look of a roll-over cell needs it off.
    bool highlightsByContents() const { return m_highlightsByContents; }
    void setHighlightsByContents(bool on) { m_highlightsByContents = on; }

private:
    ButtonType m_type = ButtonType::Push;
    std::string m_image;
    bool m_highlightsByContents = false;
};

class SliderCell : public Cell {
public:
    explicit SliderCell(std::string className = "SliderCell") : Cell(std::move(className)) {}

    double minValue() const { return m_range.min; }
    double maxValue() const { return m_range.max; }
    // A range is kept with its ends in order; NaN ends are ignored.
    void setRange(double min, double max);
    // The stored value, always inside the range.
    double doubleValue() const { return m_range.value; }
    // Clamped into the range; NaN changes nothing.
    void setDoubleValue(double value);
    double altIncrementValue() const { return m_altIncrement; }
    void setAltIncrementValue(double step) { m_altIncrement = step; }
    bool isVertical() const { return m_vertical; }
    void setVertical(bool vertical) { m_vertical = vertical; }
    TickMarkPosition tickMarkPosition() const { return m_ticks; }
    void setTickMarkPosition(TickMarkPosition position);
    int numberOfTickMarks() const { return m_tickCount; }
    void setNumberOfTickMarks(int count) { m_tickCount = count; }

    // The knob's rectangle in the control's coordinates.
    virtual Rect knobRect() const;

private:
    BoundedValue m_range;
    double m_altIncrement = 0;
    bool m_vertical = false;
    TickMarkPosition m_ticks = TickMarkPosition::Below;
    int m_tickCount = 0;
};

class TabView;

class TabViewItem : public UIObject {
public:
    TabViewItem() : UIObject("TabViewItem") {}
    const std::string& label() const { return m_label; }
    void setLabel(std::string label);
    const std::string& identifier() const { return m_identifier; }
    void setIdentifier(std::string identifier) { m_identifier = std::move(identifier); }
    std::shared_ptr<View> view() const { return m_view; }
    std::shared_ptr<TabView> tabView() const { return m_tabView.lock(); }
    std::vector<std::shared_ptr<UIObject>> accessibilityChildren() const override;

private:
    friend class TabView;
    std::string m_label;
    std::string m_identifier;
    std::shared_ptr<View> m_view;
    std::weak_ptr<TabView> m_tabView;
};

class TableColumn : public UIObject {
public:
    TableColumn() : UIObject("TableColumn") {}
    const std::string& identifier() const { return m_identifier; }
    void setIdentifier(std::string identifier) { m_identifier = std::move(identifier); }
    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    // Either may be missing.
    std::shared_ptr<Cell> headerCell() const { return m_header; }
    std::shared_ptr<Cell> dataCell() const { return m_data; }
    void setHeaderCell(std::shared_ptr<Cell> cell) { m_header = std::move(cell); }
    void setDataCell(std::shared_ptr<Cell> cell) { m_data = std::move(cell); }
    std::vector<std::shared_ptr<UIObject>> accessibilityChildren() const override;

private:
    std::string m_identifier;
    double m_width = 100;
    std::shared_ptr<Cell> m_header;
    std::shared_ptr<Cell> m_data;
};

class MenuItem : public UIObject {
public:
    MenuItem() : UIObject("MenuItem") {}
    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    const Kez::Platform::Value& representedObject() const { return m_represented; }
    void setRepresentedObject(Kez::Platform::Value value) { m_represented = std::move(value); }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isSeparator() const { return m_separator; }
    void setSeparator(bool separator) { m_separator = separator; }

private:
    std::string m_title;
    int m_tag = 0;
    Kez::Platform::Value m_represented;
    bool m_enabled = true;
    bool m_separator = false;
};

class View : public UIObject {
public:
    explicit View(std::string className = "View") : UIObject(std::move(className)) {}

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    const Rect& frame() const { return m_frame; }
    // A changed frame posts kViewFrameDidChangeNotification (object: the
    // view) when the view posts frame changes.
    void setFrame(Rect frame);
    bool postsFrameChangedNotifications() const { return m_postsFrameChanges; }
    void setPostsFrameChangedNotifications(bool on) { m_postsFrameChanges = on; }
    Rect bounds() const { return {0, 0, m_frame.width, m_frame.height}; }
    unsigned autoresizingMask() const { return m_autoresizing; }
    void setAutoresizingMask(unsigned mask) { m_autoresizing = mask; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    bool isHiddenOrHasHiddenAncestor() const;
    bool isFlipped() const { return m_flipped; }
    void setFlipped(bool flipped) { m_flipped = flipped; }
    LayoutDirection layoutDirection() const { return m_direction; }
    void setLayoutDirection(LayoutDirection direction);
    // Views take a layout direction; a control whose cell holds it answers
    // false and the cell takes it instead.
    virtual bool takesLayoutDirection() const { return true; }

    std::shared_ptr<View> superview() const { return m_superview.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    void addSubview(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    // Puts the subviews in the given order (the same views).
    void setSubviews(std::vector<std::shared_ptr<View>> views);
    // The views below this one that tag lookups, hit tests and layout walk:
    // the subviews, or a tab view's item views.
    virtual std::vector<std::shared_ptr<View>> childViews() const { return m_subviews; }

    // This view when it has the tag, else the first match depth first.
    std::shared_ptr<View> viewWithTag(int tag);
    // The window whose content view this view is or lies in.
    std::shared_ptr<FWindow> window() const;
    void setWindow(const std::shared_ptr<FWindow>& window) { m_window = window; }

    // The deepest visible view under `p`, given in the superview's
    // coordinates (for a content view: the window's content coordinates).
    virtual std::shared_ptr<View> hitTest(Point p);
    // A rectangle of this view's coordinates in `other`'s, which must be
    // this view, an ancestor or null (null: the top of this view's tree).
    Rect convertRect(Rect r, const View* other) const;

    // A view below this one became its window's first responder; answers
    // whether this view took the news (the walk up stops there).
    virtual bool firstResponderDidChange(View&) { return false; }

    // Redisplay requests; the toolkit layer repaints.
    void setNeedsDisplay();
    int displayRequests() const { return m_displayRequests; }

    std::vector<std::shared_ptr<UIObject>> accessibilityChildren() const override;

private:
    friend class TabView;  // a tab's view has the tab view as its superview

    std::weak_ptr<View> m_superview;
    int m_tag = 0;
    Rect m_frame;
    unsigned m_autoresizing = kNotSizable;
    bool m_hidden = false;
    bool m_flipped = false;
    LayoutDirection m_direction = LayoutDirection::LeftToRight;
    bool m_postsFrameChanges = false;
    std::vector<std::shared_ptr<View>> m_subviews;
    std::weak_ptr<FWindow> m_window;
    int m_displayRequests = 0;
};

// Sent a control's action: the selector named in the description and the
// control that sent it.
class ActionTarget {
public:
    virtual ~ActionTarget() = default;
    virtual void performAction(const std::string& selector, UIObject& sender) = 0;
};

// Controls whose value is the choice of one of their items.
class SelectableItems {
public:
    virtual ~SelectableItems() = default;
    virtual int itemCount() const = 0;
    // -1 when none is chosen.
    virtual int selectedIndex() const = 0;
    // -1 chooses none; an index outside the items changes nothing.
    virtual void selectIndex(int index) = 0;
};

class Control : public View {
public:
    Control(std::string className, std::shared_ptr<Cell> cell);

    std::shared_ptr<Cell> cell() const { return m_cell; }
    void setCell(std::shared_ptr<Cell> cell);
    bool takesLayoutDirection() const override { return true; }

    bool isEnabled() const { return m_cell->isEnabled(); }
    virtual void setEnabled(bool enabled) { m_cell->setEnabled(enabled); }

    virtual int intValue() const;
    virtual void setIntValue(int value);
    virtual double doubleValue() const;
    virtual void setDoubleValue(double value);
    virtual std::string stringValue() const;
    virtual void setStringValue(const std::string& value);

    const std::string& action() const { return m_action; }
    void setAction(std::string selector) { m_action = std::move(selector); }
    void setTarget(const std::shared_ptr<ActionTarget>& target) { m_target = target; }
    std::shared_ptr<ActionTarget> target() const { return m_target.lock(); }
    // Sends the action to the target; false when either is missing.
    bool sendAction();

    std::vector<std::shared_ptr<UIObject>> accessibilityChildren() const override;

private:
    std::shared_ptr<Cell> m_cell;
    std::string m_action;
    std::weak_ptr<ActionTarget> m_target;
    double m_value = 0;
};

// Makes a control with its cell and ties the cell back to it.
template <typename T, typename... Args>
std::shared_ptr<T> MakeControl(Args&&... args) {
    auto control = std::make_shared<T>(std::forward<Args>(args)...);
    control->cell()->setControlView(control);
    return control;
}

class Box : public View {
public:
    Box() : View("Box") {}
    const std::string& title() const { return m_title; }
    void setTitle(std::string title);

private:
    std::string m_title;
};

// Holds its document view as its only subview; the visible rectangle is
// in the document view's coordinates.
class ScrollView : public View {
public:
    ScrollView() : View("ScrollView") {}
    std::shared_ptr<View> documentView() const { return subviews().empty() ? nullptr : subviews().front(); }
    void setDocumentView(const std::shared_ptr<View>& view);
    Rect documentVisibleRect() const;
    void scrollToPoint(Point origin);
    // The least scroll that shows `rect` (document coordinates), kept
    // within the document.
    void scrollRectToVisible(Rect rect);
    // How far one arrow press scrolls.
    double lineScroll() const { return m_lineScroll; }
    void setLineScroll(double amount) { m_lineScroll = amount; }

private:
    Point m_scrollOrigin;
    double m_lineScroll = 10;
};

class SplitView : public View {
public:
    SplitView() : View("SplitView") {}
    // Vertical: the panes stand side by side.
    bool isVertical() const { return m_vertical; }
    void setVertical(bool vertical) { m_vertical = vertical; }

private:
    bool m_vertical = true;
};

class TabView : public View, public SelectableItems {
public:
    TabView() : View("TabView") {}
    const std::vector<std::shared_ptr<TabViewItem>>& items() const { return m_items; }
    void addItem(const std::shared_ptr<TabViewItem>& item, const std::shared_ptr<View>& view);
    const Font& font() const { return m_font; }
    void setFont(Font font);

    // Takes an item out (the selection stays on the same item, or the
    // first one when the selected item went).
    void removeItem(int index);
    // Puts `view` into item `index` in place of its view.
    void setItemView(int index, const std::shared_ptr<View>& view);
    // A tab view without tabs and border shows only the selected item's view.
    bool isTabless() const { return m_tabless; }
    void setTabless(bool tabless);

    int itemCount() const override { return static_cast<int>(m_items.size()); }
    int selectedIndex() const override { return m_selected; }
    // Asks the delegate first (a refusal changes nothing) and tells it after.
    void selectIndex(int index) override;
    struct Delegate {
        std::function<bool(TabView&, int index)> shouldSelect;
        std::function<void(TabView&, int index)> didSelect;
    };
    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }

    // Every tab's view: tag lookups reach the controls of tabs not shown.
    std::vector<std::shared_ptr<View>> childViews() const override;
    std::shared_ptr<View> hitTest(Point p) override;
    std::vector<std::shared_ptr<UIObject>> accessibilityChildren() const override;

private:
    std::vector<std::shared_ptr<TabViewItem>> m_items;
    Font m_font;
    int m_selected = -1;
    bool m_tabless = false;
    Delegate m_delegate;
};

// A view that fills itself with a pattern image, or with a colour when it
// has no image (a colour name such as "secondarySelectedControlColor").
class FPatternView : public View {
public:
    FPatternView();
    const std::string& patternImage() const { return m_image; }
    void setPatternImage(std::string name);
    const std::string& color() const { return m_color; }
    void setColor(std::string color);

private:
    std::string m_image;
    std::string m_color;
};

// A grid of cells (radio buttons most often), row by row.
class Matrix : public Control, public SelectableItems {
public:
    Matrix() : Control("Matrix", std::make_shared<ButtonCell>()) {}
    const std::vector<std::shared_ptr<Cell>>& cells() const { return m_cells; }
    void addCell(const std::shared_ptr<Cell>& cell);
    int columns() const { return m_columns; }
    void setColumns(int columns) { m_columns = columns > 0 ? columns : 1; }

    int itemCount() const override { return static_cast<int>(m_cells.size()); }
    int selectedIndex() const override { return m_selected; }
    void selectIndex(int index) override;
    int intValue() const override { return m_selected; }
    void setIntValue(int value) override { selectIndex(value); }
    std::vector<std::shared_ptr<UIObject>> accessibilityChildren() const override;

private:
    std::vector<std::shared_ptr<Cell>> m_cells;
    int m_columns = 1;
    int m_selected = -1;
};

// The rows come from the data source the window's code gives it; the
// table asks again on reloadData (and the toolkit layer shows them). At
// most one row is selected (-1: none); the toolkit layer selects the row
// the user clicks and then sends the action.
class TableView : public Control {
public:
    TableView() : Control("TableView", std::make_shared<Cell>()) {}
    const std::vector<std::shared_ptr<TableColumn>>& columns() const { return m_columns; }
    void addColumn(const std::shared_ptr<TableColumn>& column);
    void moveColumn(int from, int to);
    std::vector<std::shared_ptr<UIObject>> accessibilityChildren() const override;

    struct DataSource {
        std::function<int(TableView&)> numberOfRows;
        std::function<Kez::Platform::Value(TableView&, const TableColumn*, int row)> objectValue;
    };
    void setDataSource(DataSource source) { m_dataSource = std::move(source); }
    // 0 without a data source (or for a negative answer).
    int numberOfRows() const;
    Kez::Platform::Value objectValue(const TableColumn* column, int row) const;
    // The rows asked again; a selection past the last row goes.
    void reloadData();
    int selectedRow() const { return m_selectedRow; }
    // -1 selects none; a row outside the table changes nothing.
    void selectRow(int row);
    void deselectAll() { selectRow(-1); }

private:
    std::vector<std::shared_ptr<TableColumn>> m_columns;
    DataSource m_dataSource;
    int m_selectedRow = -1;
};

class SegmentedControl : public Control, public SelectableItems {
public:
    SegmentedControl() : Control("SegmentedControl", std::make_shared<Cell>()) {}
    const std::vector<std::string>& labels() const { return m_labels; }
    void addSegment(std::string label) { m_labels.push_back(std::move(label)); }
    int itemCount() const override { return static_cast<int>(m_labels.size()); }
    int selectedIndex() const override { return m_selected; }
    void selectIndex(int index) override;
    int intValue() const override { return m_selected; }
    void setIntValue(int value) override { selectIndex(value); }

private:
    std::vector<std::string> m_labels;
    int m_selected = -1;
};

class PopUpButton : public Control, public SelectableItems {
public:
    PopUpButton() : Control("PopUpButton", std::make_shared<ButtonCell>()) {}
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return m_items; }
    void addItem(const std::shared_ptr<MenuItem>& item);
    void removeAllItems();
    std::shared_ptr<MenuItem> selectedItem() const;

    int itemCount() const override { return static_cast<int>(m_items.size()); }
    int selectedIndex() const override { return m_selected; }
    void selectIndex(int index) override;
    int intValue() const override { return m_selected; }
    void setIntValue(int value) override { selectIndex(value); }
    std::string stringValue() const override;

private:
    std::vector<std::shared_ptr<MenuItem>> m_items;
    int m_selected = -1;
};

// Push buttons, check boxes and radio buttons: the value is the state; the
// string value is the title.
class Button : public Control {
public:
    explicit Button(std::string className = "Button", std::shared_ptr<ButtonCell> cell = std::make_shared<ButtonCell>())
        : Control(std::move(className), std::move(cell)) {}
    std::shared_ptr<ButtonCell> buttonCell() const { return std::dynamic_pointer_cast<ButtonCell>(cell()); }
    int intValue() const override { return cell()->state(); }
    void setIntValue(int value) override { cell()->setState(value); }
    std::string stringValue() const override { return cell()->title(); }
    void setStringValue(const std::string& value) override { cell()->setTitle(value); }
    // The key that presses the button (kEscapeKeyEquivalent: its window's
    // cancel button); empty: none. The button's, not its cell's, so a cell
    // put in its place keeps it.
    const std::string& keyEquivalent() const { return m_keyEquivalent; }
    void setKeyEquivalent(std::string key) { m_keyEquivalent = std::move(key); }
    // Whether Return and keypad Enter press the button, whatever control of
    // its window has the keyboard focus (an alert's one answer to them).
    bool answersReturn() const { return m_answersReturn; }
    void setAnswersReturn(bool answers) { m_answersReturn = answers; }

private:
    std::string m_keyEquivalent;
    bool m_answersReturn = false;
};

// The key equivalent of a window's cancel button: Escape.
inline constexpr const char* kEscapeKeyEquivalent = "\x1b";

class Slider : public Control {
public:
    explicit Slider(std::string className = "Slider", std::shared_ptr<SliderCell> cell = std::make_shared<SliderCell>())
        : Control(std::move(className), std::move(cell)) {}
    std::shared_ptr<SliderCell> sliderCell() const { return std::dynamic_pointer_cast<SliderCell>(cell()); }
    double minValue() const { return sliderCell()->minValue(); }
    double maxValue() const { return sliderCell()->maxValue(); }

    int intValue() const override;
    void setIntValue(int value) override { setDoubleValue(value); }
    double doubleValue() const override { return sliderCell()->doubleValue(); }
    void setDoubleValue(double value) override { sliderCell()->setDoubleValue(value); }
    std::string stringValue() const override;
    void setStringValue(const std::string& value) override;

    // Arrow keys: an option-modified arrow moves by the alternate increment
    // (when one is set), a plain one by a twentieth of the range.
    enum class Arrow { Left, Right, Up, Down };
    virtual void keyDown(Arrow arrow, unsigned modifierFlags);
};

// Arrows that step a value by their increment within their range. The
// window's code reads the value and may put it back (the tone arrows add
// it to their slider's position, then reset it to 0).
class Stepper : public Control {
public:
    Stepper() : Control("Stepper", std::make_shared<Cell>()) {}
    double minValue() const { return m_min; }
    double maxValue() const { return m_max; }
    double increment() const { return m_increment; }
    // A range with its ends swapped is taken in order.
    void setRange(double min, double max);
    void setIncrement(double increment) { m_increment = increment; }
    // One click of the up (+1) or down (-1) arrow: the value moves by the
    // increment and stays within the range.
    void step(int direction);

private:
    double m_min = -1, m_max = 1, m_increment = 1;
};

// Modifier flags of key events.
inline constexpr unsigned kCapsLockKeyMask = 0x10000;
inline constexpr unsigned kShiftKeyMask = 0x20000;
inline constexpr unsigned kControlKeyMask = 0x40000;
inline constexpr unsigned kOptionKeyMask = 0x80000;

class TextField : public Control {
public:
    explicit TextField(std::string className = "TextField") : Control(std::move(className), std::make_shared<Cell>()) {}
    std::string stringValue() const override { return cell()->title(); }
    void setStringValue(const std::string& value) override { cell()->setTitle(value); }
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    TextColor textColor() const { return m_color; }
    void setTextColor(TextColor color);
    // Told of each edit the user makes (the toolkit layer calls
    // textDidChange after storing the new text).
    void setTextDidChangeHandler(std::function<void(TextField&)> handler) { m_textDidChange = std::move(handler); }
    void textDidChange() {
        if (m_textDidChange) m_textDidChange(*this);
    }

private:
    bool m_editable = true;
    TextColor m_color = TextColor::ControlText;
    std::function<void(TextField&)> m_textDidChange;
};

class ImageView : public Control {
public:
    ImageView() : Control("ImageView", std::make_shared<Cell>()) {}
    // The image shown, by name.
    const std::string& image() const { return m_image; }
    void setImage(std::string name);
    // The cell's image array (the enabled and the disabled look), or empty.
    const std::vector<std::string>& cellImages() const { return m_cellImages; }
    void setCellImages(std::vector<std::string> images) { m_cellImages = std::move(images); }

private:
    std::string m_image;
    std::vector<std::string> m_cellImages;
};

class ProgressIndicator : public Control {
public:
    ProgressIndicator() : Control("ProgressIndicator", std::make_shared<Cell>()) {}
    bool isIndeterminate() const { return m_indeterminate; }
    void setIndeterminate(bool on) { m_indeterminate = on; }
    double minValue() const { return m_range.min; }
    double maxValue() const { return m_range.max; }
    void setRange(double min, double max);
    double doubleValue() const override { return m_range.value; }
    void setDoubleValue(double value) override;
    int intValue() const override;
    void setIntValue(int value) override { setDoubleValue(value); }

private:
    bool m_indeterminate = false;
    BoundedValue m_range{0, 100, 0};
};

}  // namespace HalvoUI
