// What a user sees of a shown window, checked: every control has its
// caption (a title, a shown item, or the label beside a slider or field,
// which also captions the other controls of its row), every title fits its
// control (a push button's, a check box's, a pop-up's shown item, a
// label's line or its wrapped lines), and every widget lies within the one
// that holds it (a scroll view's document excepted, which its view clips
// by design). Used by the
// window's Qt tests and its end-to-end tests, in both layout directions.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <string>
#include <typeinfo>

namespace UITest {

// A button's title stands whole: a check box's or radio button's beside its
// box, a push button's with a little room at its ends; a button the window
// draws itself (a scan button) one line high keeps a square of its height
// for its picture beside the title.
inline void ExpectTitleWhole(QAbstractButton* button) {
    const std::string name = button->objectName().toStdString();
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
        EXPECT_LE(button->sizeHint().width(), button->width()) << name << ": \"" << button->text().toStdString() << "\" is cut";
    } else if (qobject_cast<QPushButton*>(button) && !button->text().isEmpty()) {
        const bool drawn = typeid(*button) != typeid(QPushButton);
        const int picture = drawn && button->height() < 2 * button->fontMetrics().height() ? button->height() : 0;
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8 + picture, button->width())
            << name << ": \"" << button->text().toStdString() << "\" is cut";
    }
}

// Every shown button of the window has its title whole (ExpectTitleWhole).
inline void ExpectButtonTitlesWhole(QWidget* root) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && !button->objectName().isEmpty()) ExpectTitleWhole(button);
    }
}

inline void ExpectCaptionedAndUncut(QWidget* root) {
    const QList<QWidget*> all = root->findChildren<QWidget*>();
    // A captioned slider's or field's row: the controls beside it share its
    // caption ("Size" for both sides of a paper, "Vertical scaling" for
    // its number and slider).
    auto inCaptionedRow = [&](QWidget* control) {
        for (QWidget* other : all) {
            if (other == control || (!qobject_cast<QSlider*>(other) && !qobject_cast<QLineEdit*>(other))) continue;
            if (other->parentWidget() != control->parentWidget() || other->accessibleName().isEmpty()) continue;
            if (other->geometry().top() < control->geometry().bottom() && control->geometry().top() < other->geometry().bottom()) {
                return true;
            }
        }
        return false;
    };
    for (QWidget* w : all) {
        if (!w->isVisible() || w->objectName().isEmpty() || w->objectName() == "qt_scrollarea_viewport") continue;
        const std::string name = w->objectName().toStdString();
        QString caption;
        bool control = true;
        if (auto* slider = qobject_cast<QSlider*>(w)) {
            caption = slider->accessibleName();
            if (caption.isEmpty() && inCaptionedRow(w)) caption = "(its row's)";
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            caption = button->text().isEmpty() ? button->accessibleName() : button->text();
            ExpectTitleWhole(button);
        } else if (auto* popup = qobject_cast<QComboBox*>(w)) {
            caption = popup->currentText();
            // The item shown stands whole beside the arrow.
            QStyleOptionComboBox option;
            option.initFrom(popup);
            option.editable = popup->isEditable();
            const int room =
                popup->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, popup).width();
            EXPECT_LE(popup->fontMetrics().horizontalAdvance(popup->currentText()), room)
                << name << ": \"" << popup->currentText().toStdString() << "\" is cut";
        } else if (qobject_cast<QLineEdit*>(w) || w->objectName() == "tag-203" || w->objectName() == "tag-213") {
            caption = w->accessibleName();
            if (caption.isEmpty() && inCaptionedRow(w)) caption = "(its row's)";
        } else if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty() && !label->wordWrap()) {
            control = false;
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                << name << ": \"" << label->text().toStdString() << "\" is cut";
        } else if (label && !label->text().isEmpty()) {
            // A wrapped text: its lines fit the height.
            control = false;
            EXPECT_LE(label->heightForWidth(label->width()), label->height())
                << name << ": \"" << label->text().toStdString() << "\" is cut at its foot";
        } else {
            control = false;
        }
        if (control) {
            EXPECT_FALSE(caption.isEmpty()) << name << " has no caption";
        }
        QWidget* parent = w->parentWidget();
        if (parent && !qobject_cast<QScrollArea*>(parent->parentWidget()) && parent->objectName() != "qt_scrollarea_viewport") {
            EXPECT_TRUE(parent->rect().contains(w->geometry())) << name << " is cut by " << parent->objectName().toStdString();
        }
    }
}

}  // namespace UITest
