// The settings window's text controls.
//
// FTextField filters every proposed change of its text: once it has a
// character set (valid or invalid characters), a replacement holding an
// invalid character is refused (marked input-method text is discarded
// first) and, with a length limit, the text may not grow past it. Without
// a set every change passes, the limit included. Lengths and ranges count
// UTF-16 units; a range outside the current text is refused.
//
// FStaticTextField is a label that follows its related control's enabled
// state, greying its text when disabled.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Halvo/UI/Model/Views.h"

namespace HalvoUI {

class FTextField : public TextField {
public:
    FTextField();

    void setInvalidCharsInString(const std::string& characters);
    void setValidCharsInString(const std::string& characters);
    // 0: no limit.
    void setValidLength(int length) { m_validLength = length > 0 ? length : 0; }
    int validLength() const { return m_validLength; }

    // Whether replacing `length` units at `location` by `replacement` may
    // happen.
    bool shouldChangeText(std::size_t location, std::size_t length, const std::string& replacement) const;
    // Applies the change when the filter allows it; false when refused.
    bool replaceText(std::size_t location, std::size_t length, const std::string& replacement);

private:
    struct CharacterSet {
        std::set<char32_t> characters;
        bool inverted = false;  // every character not listed
        bool contains(char32_t c) const { return (characters.count(c) != 0) != inverted; }
    };
    std::optional<CharacterSet> m_invalidChars;
    int m_validLength = 0;
};

class FStaticTextField : public TextField {
public:
    FStaticTextField();

    void setEnabled(bool enabled) override;
    void setRelatedControl(std::shared_ptr<Control> control) { m_relatedControl = std::move(control); }
    std::shared_ptr<Control> relatedControl() const { return m_relatedControl; }
    // Enabled exactly when the related control is (enabled without one).
    void syncEnableState();
    // syncEnableState on every FStaticTextField below `view`, depth first.
    static void syncStaticTextInView(View& view);

private:
    std::shared_ptr<Control> m_relatedControl;
};

}  // namespace HalvoUI
