/*
 * Decides which edits a text field accepts and keeps labels in step with their controls. An edit
 * is checked in full by shouldChangeText before replaceText touches the text, so a refused edit
 * leaves it as it was. Label state is pulled, not pushed: it follows the related control only when
 * a sync call runs.
 */
#include "Halvo/UI/Model/TextFields.h"

#include "Halvo/UI/Model/Text.h"

namespace HalvoUI {

FTextField::FTextField() : TextField(std::string(kClassPrefix) + "FTextField") {}

void FTextField::setInvalidCharsInString(const std::string& characters) {
    CharacterSet set;
    // Malformed UTF-8 counts as an empty list, which still installs a set: it refuses nothing
    // here, but everything once setValidCharsInString inverts it.
    const std::u16string units = ToUtf16(characters).value_or(u"");
    for (char32_t c : CodePoints(units)) set.characters.insert(c);
    m_invalidChars = std::move(set);
}

void FTextField::setValidCharsInString(const std::string& characters) {
    setInvalidCharsInString(characters);
    m_invalidChars->inverted = true;
}

bool FTextField::shouldChangeText(std::size_t location, std::size_t length, const std::string& replacement) const {
    const std::optional<std::u16string> current = ToUtf16(stringValue());
    const std::optional<std::u16string> added = ToUtf16(replacement);
    if (!current || !added) return false;
    // Checking location first keeps the subtraction from wrapping, and comparing this way avoids
    // overflow in location + length.
    if (location > current->size() || length > current->size() - location) return false;
    if (!m_invalidChars) return true;
    for (char32_t c : CodePoints(*added)) {
        if (m_invalidChars->contains(c)) {
            Environment& env = Environment::shared();
            if (env.hasMarkedText()) env.unmarkText();
            return false;
        }
    }
    if (m_validLength == 0) return true;
    // Replacing 2 of 5 units by 4 gives 5 + 4 - 2 = 7.
    return current->size() + added->size() - length <= static_cast<std::size_t>(m_validLength);
}

bool FTextField::replaceText(std::size_t location, std::size_t length, const std::string& replacement) {
    if (!shouldChangeText(location, length, replacement)) return false;
    // Both conversions can be dereferenced because shouldChangeText has already refused malformed
    // text.
    std::u16string text = *ToUtf16(stringValue());
    text.replace(location, length, *ToUtf16(replacement));
    setStringValue(ToUtf8(text));
    return true;
}

FStaticTextField::FStaticTextField() : TextField(std::string(kClassPrefix) + "FStaticTextField") {
    setEditable(false);
}

void FStaticTextField::setEnabled(bool enabled) {
    TextField::setEnabled(enabled);
    setTextColor(enabled ? TextColor::ControlText : TextColor::DisabledControlText);
}

void FStaticTextField::syncEnableState() { setEnabled(!m_relatedControl || m_relatedControl->isEnabled()); }

void FStaticTextField::syncStaticTextInView(View& view) {
    for (const std::shared_ptr<View>& child : view.childViews()) {
        syncStaticTextInView(*child);
        if (auto* label = dynamic_cast<FStaticTextField*>(child.get())) label->syncEnableState();
    }
}

}  // namespace HalvoUI
