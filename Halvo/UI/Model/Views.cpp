/*
 * Implements the tree of views, cells and controls behind the settings window. Setters report
 * through changed, which runs the object's handler and then forwardChange; a cell passes the
 * report on to its control view. Children live in m_subviews, except that TabView keeps its pages
 * in its items, so tag search and hit testing ask childViews. In Control and Slider the text and
 * integer forms go through doubleValue and setDoubleValue, so a subclass can alter the value in
 * one place. Linking a child or cell uses shared_from_this, so the parent must already be owned by
 * a shared_ptr.
 */
#include "Halvo/UI/Model/Views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Halvo/UI/Model/Window.h"
#include "Platform/Notifications.h"

namespace HalvoUI {

void UIObject::changed() {
    // The object's own handler hears of the change before anything further up does.
    if (m_handler) m_handler(*this);
    forwardChange();
}

// ----- cells

void Cell::forwardChange() {
    // A cell without a control view ends the chain here; otherwise the view's handler runs as
    // well, and the view forwards in turn.
    if (std::shared_ptr<View> view = controlView()) view->changed();
}

void Cell::setTitle(std::string title) { update(m_title, std::move(title)); }

void Cell::setFont(Font font) { update(m_font, std::move(font)); }

void Cell::setAlignment(TextAlignment alignment) { update(m_alignment, alignment); }

void Cell::setLayoutDirection(LayoutDirection direction) { update(m_direction, direction); }

void Cell::setEnabled(bool enabled) { update(m_enabled, enabled); }

void Cell::setState(int state) { update(m_state, state); }

void Cell::setHighlighted(bool highlighted) { update(m_highlighted, highlighted); }

void Cell::setImagePosition(ImagePosition position) {
    // A kind of cell that takes no image position keeps its old one and reports nothing.
    if (!takesImagePosition()) return;
    m_imagePosition = position;
    changed();
}

void ButtonCell::setImage(std::string name) { update(m_image, std::move(name)); }

void SliderCell::setRange(double min, double max) {
    // Only NaN makes setRange fail, so setting the same range again still reports a change.
    if (m_range.setRange(min, max)) changed();
}

void SliderCell::setDoubleValue(double value) {
    if (m_range.setValue(value)) changed();
}

void SliderCell::setTickMarkPosition(TickMarkPosition position) { update(m_ticks, position); }

Rect SliderCell::knobRect() const {
    // The toolkit's own knob: proportional to the value over the view's
    // width, at the left end for an empty range.
    std::shared_ptr<View> view = controlView();
    const double width = view ? view->frame().width : 0;
    const double span = m_range.max - m_range.min;
    const double x = span > 0 ? (m_range.value - m_range.min) * width / span : 0;
    return {x, 0, 0, view ? view->frame().height : 0};
}

bool BoundedValue::setRange(double newMin, double newMax) {
    // NaN has to go first: it compares false with everything, so it would slip past the swap below
    // and leave std::clamp without ordered bounds.
    if (std::isnan(newMin) || std::isnan(newMax)) return false;
    if (newMax < newMin) std::swap(newMin, newMax);
    min = newMin;
    max = newMax;
    // The old value may lie outside the new range: 12 becomes 10 when the range turns into 0..10.
    value = std::clamp(value, min, max);
    return true;
}

bool BoundedValue::setValue(double newValue) {
    // NaN compares false with both bounds, so clamping would not keep it out; the old value stays
    // instead.
    if (std::isnan(newValue)) return false;
    value = std::clamp(newValue, min, max);
    return true;
}

// ----- tab items, columns

void TabViewItem::setLabel(std::string label) {
    m_label = std::move(label);
    changed();
    if (std::shared_ptr<TabView> tab = tabView()) tab->changed();
}

std::vector<std::shared_ptr<UIObject>> TabViewItem::accessibilityChildren() const {
    if (!m_view) return {};
    return {m_view};
}

std::vector<std::shared_ptr<UIObject>> TableColumn::accessibilityChildren() const {
    std::vector<std::shared_ptr<UIObject>> children;
    if (m_header) children.push_back(m_header);
    if (m_data) children.push_back(m_data);
    return children;
}

// ----- views

void View::setFrame(Rect frame) {
    // Returning on an equal frame means the notification below is posted only for a real change.
    // It carries the view as a bare address, which identifies the view but does not keep it alive.
    if (frame == m_frame) return;
    update(m_frame, frame);
    if (m_postsFrameChanges) {
        Kez::Platform::NotificationCenter::defaultCenter().post(kViewFrameDidChangeNotification,
                                                                Kez::Platform::Value(static_cast<const void*>(this)));
    }
}

void View::setHidden(bool hidden) { update(m_hidden, hidden); }

bool View::isHiddenOrHasHiddenAncestor() const {
    for (const View* v = this; v != nullptr;) {
        if (v->m_hidden) return true;
        std::shared_ptr<View> up = v->superview();
        v = up.get();
    }
    return false;
}

void View::setLayoutDirection(LayoutDirection direction) { update(m_direction, direction); }

void View::addSubview(const std::shared_ptr<View>& view) {
    if (!view || view.get() == this) return;
    // Detaching first keeps the view out of two lists at once. Adding a view again to the same
    // parent moves it to the end, where hitTest tries it first.
    view->removeFromSuperview();
    view->m_superview = std::static_pointer_cast<View>(shared_from_this());
    m_subviews.push_back(view);
    changed();
}

void View::removeFromSuperview() {
    // This strong reference keeps the parent alive to the end of the call. The parent's list may
    // hold the last reference to this view, so after the erase only super is used.
    std::shared_ptr<View> super = superview();
    m_superview.reset();
    if (!super) return;
    auto& list = super->m_subviews;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == this) {
            list.erase(it);
            break;
        }
    }
    super->changed();
}

void View::setSubviews(std::vector<std::shared_ptr<View>> views) { update(m_subviews, std::move(views)); }

// Searches depth first, testing the view itself before its children, so with duplicate tags the
// outermost view of the first matching branch wins.
std::shared_ptr<View> View::viewWithTag(int tag) {
    if (m_tag == tag) return std::static_pointer_cast<View>(shared_from_this());
    for (const std::shared_ptr<View>& child : childViews()) {
        if (std::shared_ptr<View> found = child->viewWithTag(tag)) return found;
    }
    return nullptr;
}

std::shared_ptr<FWindow> View::window() const {
    const View* v = this;
    // Only the topmost view's window link is read; a view without a superview answers with its
    // own.
    for (std::shared_ptr<View> up = superview(); up; up = up->superview()) v = up.get();
    return v->m_window.lock();
}

namespace {

// A rectangle of `v`'s coordinates in its superview's (`superFlipped`
// tells how the superview counts y).
Rect ToSuperview(const View& v, Rect r, bool superFlipped) {
    const Rect& f = v.frame();
    // yUp is the height of the rectangle's lower edge above the bottom of v. For a flipped view at
    // y 20, height 50, a rectangle at y 5, height 10 has yUp = 50 - 5 - 10 = 35; its y becomes 20
    // + 35 = 55 in an unflipped superview and 20 + 50 - 35 - 10 = 25 in a flipped one.
    const double yUp = v.isFlipped() ? f.height - r.y - r.height : r.y;
    const double y = superFlipped ? f.y + f.height - yUp - r.height : f.y + yUp;
    return {f.x + r.x, y, r.width, r.height};
}

}  // namespace

// Climbs one superview at a time until it meets other. When other is null or not an ancestor, the
// result is in the topmost view's own coordinates.
Rect View::convertRect(Rect r, const View* other) const {
    const View* v = this;
    while (v != other) {
        std::shared_ptr<View> super = v->superview();
        if (!super) break;
        r = ToSuperview(*v, r, super->isFlipped());
        v = super.get();
    }
    return r;
}

std::shared_ptr<View> View::hitTest(Point p) {
    // p is in the superview's coordinates, the same ones as the frame, so the test comes before
    // any conversion.
    if (m_hidden || !m_frame.contains(p)) return nullptr;
    std::shared_ptr<View> super = superview();
    const bool superFlipped = super && super->isFlipped();
    // Measuring from the top edge first lets one formula serve all four mixes of flipped and
    // unflipped. With y 20, height 50 and p.y 30, both unflipped, fromTop is 40 and the local y is
    // 50 - 40 = 10.
    const double fromTop = superFlipped ? p.y - m_frame.y : m_frame.y + m_frame.height - p.y;
    const Point local{p.x - m_frame.x, m_flipped ? fromTop : m_frame.height - fromTop};
    const std::vector<std::shared_ptr<View>> children = childViews();
    // Later children lie in front of earlier ones, so the search runs backwards; when no child is
    // hit the view itself is the answer.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (std::shared_ptr<View> hit = (*it)->hitTest(local)) return hit;
    }
    return std::static_pointer_cast<View>(shared_from_this());
}

void View::setNeedsDisplay() {
    ++m_displayRequests;
    changed();
}

std::vector<std::shared_ptr<UIObject>> View::accessibilityChildren() const {
    return {m_subviews.begin(), m_subviews.end()};
}

// ----- controls

Control::Control(std::string className, std::shared_ptr<Cell> cell)
    : View(std::move(className)), m_cell(cell ? std::move(cell) : std::make_shared<Cell>()) {}

void Control::setCell(std::shared_ptr<Cell> cell) {
    // Refusing null here, as the constructor does by substituting a plain Cell, lets
    // accessibilityChildren list the cell unchecked.
    if (!cell) return;
    m_cell = std::move(cell);
    // Without this link the cell's changes would not reach the control's handler.
    m_cell->setControlView(std::static_pointer_cast<View>(shared_from_this()));
    changed();
}

int Control::intValue() const {
    const double v = doubleValue();
    // lround has no defined result for NaN or infinity, so both answer 0.
    if (!std::isfinite(v)) return 0;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int>(std::clamp(std::lround(v), -2147483647L - 1, 2147483647L));
}

void Control::setIntValue(int value) { setDoubleValue(value); }

double Control::doubleValue() const { return m_value; }

void Control::setDoubleValue(double value) { update(m_value, value); }

void Stepper::setRange(double min, double max) {
    // The bounds may come in either order; the value itself is clamped by step, not here.
    m_min = std::min(min, max);
    m_max = std::max(min, max);
}

void Stepper::step(int direction) {
    // A direction of 0 counts as up. With value 9.5, increment 1 and maximum 10 the sum 10.5 ends
    // at 10, and a sum that is not finite leaves the value alone.
    const double moved = doubleValue() + (direction < 0 ? -m_increment : m_increment);
    if (std::isfinite(moved)) setDoubleValue(std::clamp(moved, m_min, m_max));
}

std::string Control::stringValue() const {
    char text[64];
    // %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5", 1234567 gives
    // "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", doubleValue());
    return text;
}

// strtod reads as far as it can: "12px" sets 12, and text that does not start with a number sets
// 0.
void Control::setStringValue(const std::string& value) { setDoubleValue(std::strtod(value.c_str(), nullptr)); }

bool Control::sendAction() {
    // The local pointer keeps the target alive while the action runs. A true result says that the
    // action was delivered, not what came of it.
    std::shared_ptr<ActionTarget> t = target();
    if (!t || m_action.empty()) return false;
    t->performAction(m_action, *this);
    return true;
}

std::vector<std::shared_ptr<UIObject>> Control::accessibilityChildren() const {
    std::vector<std::shared_ptr<UIObject>> children{m_cell};
    for (const auto& view : subviews()) children.push_back(view);
    return children;
}

// ----- kinds

void Box::setTitle(std::string title) { update(m_title, std::move(title)); }

// Each removal shortens the list, so the loop ends with no subviews left. Passing null therefore
// just empties the scroll view, as addSubview ignores null; the scroll origin restarts at zero
// either way.
void ScrollView::setDocumentView(const std::shared_ptr<View>& view) {
    while (!subviews().empty()) subviews().front()->removeFromSuperview();
    addSubview(view);
    m_scrollOrigin = {};
    changed();
}

Rect ScrollView::documentVisibleRect() const {
    return {m_scrollOrigin.x, m_scrollOrigin.y, frame().width, frame().height};
}

// Moves the origin by the least amount that shows the rectangle. With 100 points visible from y 0,
// a rectangle from 130 to 150 gives 150 - 100 = 50.
void ScrollView::scrollRectToVisible(Rect rect) {
    const Rect visible = documentVisibleRect();
    Point origin{visible.x, visible.y};
    if (rect.maxX() > visible.maxX()) origin.x = rect.maxX() - visible.width;
    if (rect.x < origin.x) origin.x = rect.x;
    if (rect.maxY() > visible.maxY()) origin.y = rect.maxY() - visible.height;
    // Testing the near edge last makes it win when the rectangle is taller than the visible part:
    // 120 to 300 first gives 200, then 120.
    if (rect.y < origin.y) origin.y = rect.y;
    if (std::shared_ptr<View> document = documentView()) {
        const Rect& d = document->frame();
        // The outer max matters when the document is smaller than the visible part: the upper
        // limit is then negative, and the origin must still be 0.
        origin.x = std::max(0.0, std::min(origin.x, d.width - visible.width));
        origin.y = std::max(0.0, std::min(origin.y, d.height - visible.height));
    }
    if (origin != Point{visible.x, visible.y}) scrollToPoint(origin);
}

void ScrollView::scrollToPoint(Point origin) {
    m_scrollOrigin = origin;
    changed();
}

void TabView::addItem(const std::shared_ptr<TabViewItem>& item, const std::shared_ptr<View>& view) {
    if (!item) return;
    item->m_tabView = std::static_pointer_cast<TabView>(shared_from_this());
    item->m_view = view;
    if (view) {
        // Must come before the next line, since it clears the superview link. The page is linked
        // to the tab view by hand because it belongs to the item and never enters m_subviews.
        view->removeFromSuperview();
        view->m_superview = std::static_pointer_cast<View>(shared_from_this());
    }
    m_items.push_back(item);
    // The first item added becomes the selection without the delegate being asked or told.
    if (m_selected < 0) m_selected = 0;
}

void TabView::setFont(Font font) { update(m_font, std::move(font)); }

void TabView::selectIndex(int index) {
    if (index < -1 || index >= itemCount()) return;
    if (index == m_selected) return;
    // Selecting the current index has already returned, so the delegate is asked only about real
    // moves, and clearing the selection with -1 skips it altogether. didSelect runs after the new
    // index is stored.
    if (index >= 0 && m_delegate.shouldSelect && !m_delegate.shouldSelect(*this, index)) return;
    m_selected = index;
    changed();
    if (index >= 0 && m_delegate.didSelect) m_delegate.didSelect(*this, index);
}

void TabView::removeItem(int index) {
    if (index < 0 || index >= itemCount()) return;
    std::shared_ptr<TabViewItem> item = m_items[static_cast<std::size_t>(index)];
    if (item->m_view) item->m_view->m_superview.reset();
    item->m_tabView.reset();
    m_items.erase(m_items.begin() + index);
    // Keeps the same item selected when an earlier one goes: with 3 selected, removing 1 leaves 2.
    // Removing the selected item falls back to the first, again without the delegate.
    if (m_selected > index) {
        --m_selected;
    } else if (m_selected == index) {
        m_selected = m_items.empty() ? -1 : 0;
    }
    changed();
}

void TabView::setItemView(int index, const std::shared_ptr<View>& view) {
    if (index < 0 || index >= itemCount()) return;
    TabViewItem& item = *m_items[static_cast<std::size_t>(index)];
    if (item.m_view == view) return;
    // The old page is in no subview list, so dropping its superview link is all that detaching it
    // takes.
    if (item.m_view) item.m_view->m_superview.reset();
    item.m_view = view;
    if (view) {
        view->removeFromSuperview();
        view->m_superview = std::static_pointer_cast<View>(shared_from_this());
    }
    changed();
}

void TabView::setTabless(bool tabless) { update(m_tabless, tabless); }

FPatternView::FPatternView() : View(std::string(kClassPrefix) + "FPatternView") {}

void FPatternView::setPatternImage(std::string name) {
    update(m_image, std::move(name));
    setNeedsDisplay();
}

void FPatternView::setColor(std::string color) {
    update(m_color, std::move(color));
    setNeedsDisplay();
}

// Answers the pages of all items, not just the selected one, so a search by tag also finds views
// on pages that are not showing.
std::vector<std::shared_ptr<View>> TabView::childViews() const {
    std::vector<std::shared_ptr<View>> views;
    for (const auto& item : m_items) {
        if (item->view()) views.push_back(item->view());
    }
    return views;
}

std::shared_ptr<View> TabView::hitTest(Point p) {
    if (isHidden() || !frame().contains(p)) return nullptr;
    // Only the selected page can be hit, unlike the search through childViews; a point that misses
    // the page belongs to the tab view itself.
    if (m_selected >= 0 && m_items[m_selected]->view()) {
        std::shared_ptr<View> super = superview();
        const bool superFlipped = super && super->isFlipped();
        const double fromTop = superFlipped ? p.y - frame().y : frame().y + frame().height - p.y;
        const Point local{p.x - frame().x, isFlipped() ? fromTop : frame().height - fromTop};
        if (std::shared_ptr<View> hit = m_items[m_selected]->view()->hitTest(local)) return hit;
    }
    return std::static_pointer_cast<View>(shared_from_this());
}

std::vector<std::shared_ptr<UIObject>> TabView::accessibilityChildren() const {
    return {m_items.begin(), m_items.end()};
}

void Matrix::addCell(const std::shared_ptr<Cell>& cell) {
    if (!cell) return;
    // This link lets a change to the cell reach the matrix through forwardChange.
    cell->setControlView(std::static_pointer_cast<View>(shared_from_this()));
    m_cells.push_back(cell);
}

void Matrix::selectIndex(int index) {
    if (index < -1 || index >= itemCount()) return;
    // Stored before the cells change, because their reports can reach the matrix's handler, which
    // then already reads the new index. An index of -1 switches all cells off.
    m_selected = index;
    for (int i = 0; i < itemCount(); ++i) m_cells[i]->setState(i == index ? 1 : 0);
    changed();
}

std::vector<std::shared_ptr<UIObject>> Matrix::accessibilityChildren() const {
    std::vector<std::shared_ptr<UIObject>> children{m_cells.begin(), m_cells.end()};
    for (const auto& view : subviews()) children.push_back(view);
    return children;
}

void TableView::addColumn(const std::shared_ptr<TableColumn>& column) {
    if (column) m_columns.push_back(column);
}

void TableView::moveColumn(int from, int to) {
    const int n = static_cast<int>(m_columns.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    std::shared_ptr<TableColumn> moved = m_columns[from];
    m_columns.erase(m_columns.begin() + from);
    // to is the column's final position, counted after the removal: moving 0 to 2 in A B C D gives
    // B C A D. The largest allowed to then equals the shortened size, which inserts at the end.
    m_columns.insert(m_columns.begin() + to, moved);
    changed();
}

int TableView::numberOfRows() const {
    if (!m_dataSource.numberOfRows) return 0;
    // A negative count from the data source is treated as no rows. The cast is there because the
    // callback takes a non-const table.
    return std::max(0, m_dataSource.numberOfRows(const_cast<TableView&>(*this)));
}

Kez::Platform::Value TableView::objectValue(const TableColumn* column, int row) const {
    // The row count is asked afresh on each call, so a row the source no longer has gives an empty
    // value and objectValue is not called for it.
    if (!m_dataSource.objectValue || row < 0 || row >= numberOfRows()) return {};
    return m_dataSource.objectValue(const_cast<TableView&>(*this), column, row);
}

void TableView::reloadData() {
    // With row 4 selected and only 3 rows left the selection is cleared; a smaller row number
    // stays selected even if its content differs.
    if (m_selectedRow >= numberOfRows()) m_selectedRow = -1;
    changed();
}

void TableView::selectRow(int row) {
    if (row < -1 || row >= numberOfRows()) return;
    m_selectedRow = row;
    changed();
}

std::vector<std::shared_ptr<UIObject>> TableView::accessibilityChildren() const {
    std::vector<std::shared_ptr<UIObject>> children{m_columns.begin(), m_columns.end()};
    for (const auto& view : subviews()) children.push_back(view);
    return children;
}

void SegmentedControl::selectIndex(int index) {
    if (index < -1 || index >= itemCount()) return;
    m_selected = index;
    changed();
}

void PopUpButton::addItem(const std::shared_ptr<MenuItem>& item) {
    if (!item) return;
    m_items.push_back(item);
    if (m_selected < 0) m_selected = 0;
    changed();
}

void PopUpButton::removeAllItems() {
    m_items.clear();
    // Resetting to -1 lets the next addItem select its item.
    m_selected = -1;
    changed();
}

std::shared_ptr<MenuItem> PopUpButton::selectedItem() const {
    return m_selected >= 0 && m_selected < itemCount() ? m_items[m_selected] : nullptr;
}

void PopUpButton::selectIndex(int index) {
    if (index < -1 || index >= itemCount()) return;
    m_selected = index;
    changed();
}

std::string PopUpButton::stringValue() const {
    std::shared_ptr<MenuItem> item = selectedItem();
    return item ? item->title() : std::string();
}

int Slider::intValue() const {
    return static_cast<int>(std::lround(doubleValue()));
}

std::string Slider::stringValue() const {
    char text[64];
    // The 2 is a minimum width, not a precision, so 5 reads "5.000000".
    std::snprintf(text, sizeof text, "%2f", doubleValue());
    return text;
}

void Slider::setStringValue(const std::string& value) { setDoubleValue(std::strtod(value.c_str(), nullptr)); }

void Slider::keyDown(Arrow arrow, unsigned modifierFlags) {
    const std::shared_ptr<SliderCell> c = sliderCell();
    const double alt = c->altIncrementValue();
    // Without option, or with no positive alternate increment, a key moves a twentieth of the
    // range: 5 in 0..100.
    const double step = (modifierFlags & kOptionKeyMask) && alt > 0 ? alt : (c->maxValue() - c->minValue()) / 20;
    const bool up = arrow == Arrow::Right || arrow == Arrow::Up;
    // The stored value moves; a mirrored slider reads it through its own
    // getters, so this works on the cell directly.
    c->setDoubleValue(c->doubleValue() + (up ? step : -step));
    // Sent for every key press, even when the value is already at its limit and cannot move.
    sendAction();
}

void TextField::setTextColor(TextColor color) { update(m_color, color); }

void ImageView::setImage(std::string name) { update(m_image, std::move(name)); }

void ProgressIndicator::setRange(double min, double max) {
    if (m_range.setRange(min, max)) changed();
}

void ProgressIndicator::setDoubleValue(double value) {
    // As with the slider cell, NaN is dropped without a report, while any other value is clamped
    // and reported even if nothing moved.
    if (m_range.setValue(value)) changed();
}

int ProgressIndicator::intValue() const { return static_cast<int>(std::lround(m_range.value)); }

}  // namespace HalvoUI
