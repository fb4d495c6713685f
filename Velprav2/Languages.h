// The language and code-page words of the interface and the engine's
// language names they stand for.
#pragma once

#include <cstdint>

namespace Velprav2 {

struct Language {
    std::uint32_t language;  // the interface's language word
    std::uint32_t codepage;  // its code page word; 0 the language's default
    const char* engine;      // the engine's language (its data file's name)
};

// The table entry for the two words, or null.
const Language* findLanguage(std::uint32_t language, std::uint32_t codepage);

}  // namespace Velprav2
