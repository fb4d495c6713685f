#include "Languages.h"

namespace Velprav2 {
namespace {

// Language words, with the code pages each is offered in (0 always means
// the language's default), and the engine's data file for each. The model
// layers ask for 3 with code page 0. Detection reads the engine's
// orientation data only, so it works for every language here; a text layer
// needs the language's own data (Debian's tesseract-ocr-<language>).
constexpr Language kLanguages[] = {
    {1, 0, "jpn"},    {1, 932, "jpn"},  // Japanese; Shift-JIS
    {2, 0, "chi_sim"}, {2, 936, "chi_sim"},  // simplified Chinese; GBK
    {3, 0, "eng"},    {3, 1252, "eng"},  // English; Western European
    {4, 0, "deu"},    {4, 1252, "deu"},  // German
    {5, 0, "fra"},    {5, 1252, "fra"},  // French
};

}  // namespace

const Language* findLanguage(std::uint32_t language, std::uint32_t codepage) {
    for (const Language& l : kLanguages)
        if (l.language == language && l.codepage == codepage) return &l;
    return nullptr;
}

}  // namespace Velprav2
