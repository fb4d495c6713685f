// Window descriptions: what the data source's windows hold, loaded from the
// bundle in place of the platform's archived nibs.
//
// LoadBundleNib(name, owner, classMap, visitor) reads the localised bundle
// resource "<name>.json" of the owner's bundle (the preferred language's
// folder first, then English, then Resources/), builds every object it
// describes, connects outlets and actions to the owner, wakes the objects
// that need it (sliders and their cells), and then, when a visitor is
// given, walks each top-level view (a window stands for its content view)
// with PeekSubviews. It answers false, builds nothing the owner sees and
// never calls the visitor for a description that is missing or malformed:
// not JSON, a value of the wrong type or out of range, an unknown kind,
// nesting deeper than 64 levels.
//
// Class names: the description names classes by short names ("FSlider").
// The class map turns a short name into a run-time class name
// (kClassPrefix + short name); a map value naming no class this model
// knows, a class of another kind (a slider class on a button), or a short
// name without a map entry, keeps the object's plain kind. Nothing
// process-wide changes while loading.
//
// ---------------------------------------------------------------- format
// {
//   "objects": [ <top-level object>, ... ]
// }
// A top-level object is a window, a view node, or a plain object:
//   { "kind": "window" | "panel", "class": "FWindow" | "FKeyPanel", "outlet": "mWindow",
//     "title": "Settings", "contentRect": [x, y, w, h],
//     "style": ["titled", "closable", "miniaturizable", "resizable", "utility"],
//     "flipped": false,                      (the content view counts y down)
//     "minSize": [w, h],                     (the smallest content size)
//     "views": [ <view node>, ... ] }
//   { "kind": "object", "class": "FRollOverInitiator", "outlet": "mRollOverInitiator" }
// Every view node has "kind" and may have:
//   "class" (short name of its class), "tag" (integer), "frame" [x, y, w, h]
//   in its superview's coordinates, "autoresizing" (any of "minX", "width",
//   "maxX", "minY", "height", "maxY"), "hidden", "enabled", "flipped",
//   "title" (title directives allowed), "font" {"family", "size"},
//   "alignment" ("left", "right", "center", "justified", "natural"),
//   "imagePosition" ("none", "only", "left", "right", "below", "above",
//   "overlaps"), "outlet", "action" (a selector sent to the owner with the
//   control as sender), "subviews" [ <view node>, ... ].
// Kinds and their own keys:
//   "view"      a plain view; class "FPatternView" takes "pattern" (an
//               image name), "XJScrollableView" is a scroll view's document
//               that the keyboard scrolls
//   "box"       a titled box
//   "scroll"    "document": <view node>
//   "split"     "vertical" (default true); its panes are its subviews
//   "tab"       "items": [{"label", "identifier", "view": <view node>}], "selected"
//   "matrix"    "columns", "cells": [{"title", "tag", "class", "state"}], "selected"
//   "table"     "columns": [{"identifier", "title", "width", "dataClass"}]
//   "segmented" "segments": ["A", "B"], "selected"
//   "popup"     "items": [{"title", "tag", "represented", "separator"}], "selected"
//   "button"    "buttonType" ("push", "switch", "radio"), "state", "image",
//               "cellClass", "images" (six names or null, for a roll-over
//               cell), "rollOver" (its roll-over enabled), "highlightsByContents",
//               "keyEquivalent" (the key that presses it: "\u001b", Escape,
//               for its window's cancel button), "returnKey" (true: Return
//               and keypad Enter press it, whatever has the focus)
//   "checkbox"  a button of type "switch"
//   "slider"    "min", "max", "value", "vertical", "tickPosition" ("below",
//               "above", "left", "right"), "ticks", "cellClass"
//   "stepper"   up and down arrows: "min", "max" (default -1, 1),
//               "increment" (1), "value" (0)
//   "textfield" "editable", "validChars", "invalidChars", "validLength" (an
//               FTextField's filter); the text is its "title"
//   "label"     a text field that is not editable; "related": the tag of
//               the control an FStaticTextField follows
//   "image"     "image", "images": [enabled, disabled]
//   "progress"  "min", "max", "value", "indeterminate"
// "represented" is any JSON scalar (string, number, bool, null).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Halvo/UI/Model/Views.h"
#include "Platform/Bundle.h"

namespace HalvoUI {

using ClassMap = std::map<std::string, std::string>;
using NibVisitor = std::function<void(UIObject&)>;

// The owner of a loaded description: it gets the outlets, the actions and
// the top-level objects (which it keeps alive; the windows are held by
// nothing else).
class NibOwner : public ActionTarget {
public:
    virtual void setOutlet(const std::string& name, const std::shared_ptr<UIObject>& object) = 0;
    virtual void setTopLevelObjects(std::vector<std::shared_ptr<UIObject>> objects) = 0;
    // The bundle whose resources hold the descriptions.
    virtual std::shared_ptr<Kez::Platform::Bundle> nibBundle() const = 0;
};

// Every short name of the settings window mapped to its run-time class.
ClassMap SettingsWindowClassMap();

bool LoadBundleNib(const std::string& name, const std::shared_ptr<NibOwner>& owner, const ClassMap& classMap,
                   const NibVisitor& visitor);
// The same from a description's text.
bool LoadNibDescription(const std::string& text, const std::shared_ptr<NibOwner>& owner, const ClassMap& classMap,
                        const NibVisitor& visitor);

// Walks the object's accessibility children depth first, then visits the
// object itself.
void PeekSubviews(UIObject& object, const NibVisitor& visitor);

// The settings window's visitor: every slider cell gets an alternate
// increment of 1.0; a cell's title or a tab item's label holding "$$"
// shows the text before it, in the same font family at the last valid
// FNSZ size (the tab view's font for a tab item).
void ResourcePeeker(UIObject& object);

}  // namespace HalvoUI
