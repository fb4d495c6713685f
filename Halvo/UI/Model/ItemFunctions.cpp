/*
 * Reads and writes panel controls through one tag lookup, and flattens a view tree into reading
 * order. The item functions look the view up afresh on each call and keep nothing in between; a
 * dynamic cast then decides what it can take, so a view of an unsuited class ends like a missing
 * one. The ordering half runs from DeepViewList through SortViews to a comparison that works from
 * the top down in flipped and unflipped views alike.
 */
#include "Halvo/UI/Model/ItemFunctions.h"

#include "Halvo/UI/Model/Window.h"

namespace HalvoUI {

namespace {

std::shared_ptr<View> Find(View* container, int tag) { return container ? container->viewWithTag(tag) : nullptr; }

template <typename T>
std::shared_ptr<T> FindAs(View* container, int tag) {
    return std::dynamic_pointer_cast<T>(Find(container, tag));
}

// Whether the content view of the view's window counts y downward; a view
// outside any window goes by its superview.
bool ContentFlipped(const View& view) {
    if (std::shared_ptr<FWindow> window = view.window()) {
        if (std::shared_ptr<View> content = window->contentView()) return content->isFlipped();
    }
    std::shared_ptr<View> super = view.superview();
    return super && super->isFlipped();
}

// Unflipped, the top is the superview's height less the frame's far edge: in a superview 100 high,
// y 70 and height 20 give 10. Without a superview the height counts as 0, and the negative results
// still put the higher view first.
double TopOf(const View& view) {
    const Rect& f = view.frame();
    if (ContentFlipped(view)) return f.y;
    std::shared_ptr<View> super = view.superview();
    const double height = super ? super->frame().height : 0;
    return height - f.y - f.height;
}

int Compare(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Taken through the content view because the two views compared may have different superviews,
// whose frames share no origin.
Rect InContentView(const View& view) {
    std::shared_ptr<FWindow> window = view.window();
    std::shared_ptr<View> content = window ? window->contentView() : nullptr;
    return view.convertRect(view.bounds(), content.get());
}

}  // namespace

int GetItemIntValue(View* container, int tag) {
    std::shared_ptr<View> view = Find(container, tag);
    // Asked before Control, so a control that also has selectable items answers its index and not
    // its value.
    if (auto* items = dynamic_cast<SelectableItems*>(view.get())) return items->selectedIndex();
    if (auto* control = dynamic_cast<Control*>(view.get())) return control->intValue();
    return -1;
}

void SetItemIntValue(View* container, int tag, int value) {
    std::shared_ptr<View> view = Find(container, tag);
    if (auto* items = dynamic_cast<SelectableItems*>(view.get())) {
        if (value >= -1 && value < items->itemCount()) items->selectIndex(value);
    } else if (auto* control = dynamic_cast<Control*>(view.get())) {
        control->setIntValue(value);
    }
}

int GetMenuItemIntValue(View* container, int tag) {
    std::shared_ptr<PopUpButton> popUp = FindAs<PopUpButton>(container, tag);
    if (!popUp) return -1;
    std::shared_ptr<MenuItem> item = popUp->selectedItem();
    return item ? item->tag() : -1;
}

void SetMenuItemIntValue(View* container, int tag, int itemTag) {
    std::shared_ptr<PopUpButton> popUp = FindAs<PopUpButton>(container, tag);
    if (!popUp) return;
    // The first item with the tag wins where tags repeat; with no match the selection stays as it
    // was.
    for (int i = 0; i < popUp->itemCount(); ++i) {
        if (popUp->items()[i]->tag() == itemTag) {
            popUp->selectIndex(i);
            return;
        }
    }
}

std::shared_ptr<MenuItem> GetMenuItemWithTag(View* container, int tag, int itemTag) {
    std::shared_ptr<PopUpButton> popUp = FindAs<PopUpButton>(container, tag);
    if (!popUp) return nullptr;
    for (const auto& item : popUp->items()) {
        if (item->tag() == itemTag) return item;
    }
    return nullptr;
}

void SetItemHidden(View* container, int tag, bool hidden) {
    if (std::shared_ptr<View> view = Find(container, tag)) view->setHidden(hidden);
}

void SetItemEnabled(View* container, int tag, bool enabled) {
    std::shared_ptr<Control> control = FindAs<Control>(container, tag);
    if (!control) return;
    control->setEnabled(enabled);
    if (auto* image = dynamic_cast<ImageView*>(control.get()); image && image->cellImages().size() == 2) {
        image->setImage(image->cellImages()[enabled ? 0 : 1]);
    }
}

void SetItemString(View* container, int tag, const std::string& value) {
    if (std::shared_ptr<Control> control = FindAs<Control>(container, tag)) control->setStringValue(value);
}

std::optional<std::string> GetItemString(View* container, int tag) {
    if (std::shared_ptr<Control> control = FindAs<Control>(container, tag)) return control->stringValue();
    return std::nullopt;
}

std::vector<std::shared_ptr<View>> GetDeepSubViews(const std::shared_ptr<View>& view) {
    return DeepViewList(view, ArrangeView, true);
}

std::vector<std::shared_ptr<View>> DeepViewList(const std::shared_ptr<View>& view, const ViewOrder& compare,
                                                bool documentChildren) {
    std::vector<std::shared_ptr<View>> list;
    if (!view) return list;
    list.push_back(view);
    std::vector<std::shared_ptr<View>> children = view->childViews();
    // The scroll view itself is already in the list; its document view is left out and only that
    // view's children follow. Without a document view nothing follows.
    if (auto* scroll = dynamic_cast<ScrollView*>(view.get()); scroll && documentChildren) {
        std::shared_ptr<View> document = scroll->documentView();
        children = document ? document->childViews() : std::vector<std::shared_ptr<View>>{};
    }
    SortViews(children, compare);
    for (const auto& child : children) {
        std::vector<std::shared_ptr<View>> below = DeepViewList(child, compare, documentChildren);
        list.insert(list.end(), below.begin(), below.end());
    }
    return list;
}

int ArrangeView(const View& a, const View& b) {
    const double topA = TopOf(a), topB = TopOf(b);
    const double difference = topA > topB ? topA - topB : topB - topA;
    // Frames are in superview coordinates, so this suits siblings. Tops 10 and 18 with x 50 and 20
    // share a row, so the second view comes first; with a top of 19 it would come after.
    if (difference <= 8.0) return Compare(a.frame().x, b.frame().x);
    return Compare(topA, topB);
}

int SortViewFunc(const View& a, const View& b) {
    const Rect ra = InContentView(a), rb = InContentView(b);
    int order;
    // In a flipped content view the smaller y is higher, in an unflipped one the larger far edge,
    // hence the swapped operands. The orientation is read from the first view alone, so both must
    // belong to one window.
    if (ContentFlipped(a)) {
        order = Compare(ra.y, rb.y);
    } else {
        order = Compare(rb.maxY(), ra.maxY());
    }
    return order != 0 ? order : Compare(ra.x, rb.x);
}

void SortViews(std::vector<std::shared_ptr<View>>& views, const ViewOrder& compare) {
    for (std::size_t i = 1; i < views.size(); ++i) {
        // Only a strictly negative answer moves an element, which keeps equal views in their
        // incoming order.
        for (std::size_t j = i; j > 0 && compare(*views[j], *views[j - 1]) < 0; --j) std::swap(views[j], views[j - 1]);
    }
}

}  // namespace HalvoUI
