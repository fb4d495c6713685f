/*
 * Sets lines of pseudo-random words with FreeType into a byte mask of ink coverage. setText takes
 * the shared face under its lock, picks words and line lengths by hashing the variant with the
 * line and word numbers, measures each word and then draws it. The same arguments and font thus
 * give the same mask, and failure to load or size the font gives an empty one.
 */
#include "ScanSim/PrintedText.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <mutex>
#include <string>

namespace KezSim {
namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kPitchMm = 6, kPoints = 11;

constexpr const char* kWords[] = {
    "the",     "scanner", "feeds",   "each",    "sheet",   "through", "its",     "rollers", "and",      "reads",
    "both",    "sides",   "of",      "paper",   "with",    "a",       "contact", "sensor",  "light",    "from",
    "one",     "edge",    "page",    "text",    "line",    "letter",  "report",  "order",   "meeting",  "number",
    "account", "invoice", "delivery", "address", "date",   "amount",  "total",   "payment", "received", "copy",
    "office",  "daily",   "monthly", "notes",   "review",  "results", "figures", "table",   "chapter",  "section"};

std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    return h ^ (h >> 13);
}

// The font, loaded once for every drawing thread; drawing holds the lock.
struct Font {
    std::mutex lock;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool ok = false;
    Font() {
        // The order matters: the face is opened only on a library that initialised, and ok needs
        // both.
        ok = FT_Init_FreeType(&library) == 0 && FT_New_Face(library, kFont, 0, &face) == 0;
    }
    ~Font() {
        // The face goes first, because closing the library also destroys the faces it still owns.
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

Font& font() {
    static Font f;
    return f;
}

}  // namespace

TextMask setText(double widthMm, double heightMm, long dpi, std::uint32_t variant) {
    TextMask mask;
    Font& f = font();
    if (!f.ok || widthMm <= 0 || heightMm <= 0 || dpi <= 0) return mask;
    mask.pixelsPerMm = static_cast<double>(dpi) / 25.4;
    // The extra pixel keeps the far edge inside the mask, since inkAt rounds down: a position of
    // exactly widthMm lands on the last column.
    mask.width = static_cast<long>(widthMm * mask.pixelsPerMm) + 1;
    mask.height = static_cast<long>(heightMm * mask.pixelsPerMm) + 1;
    mask.coverage.assign(static_cast<std::size_t>(mask.width * mask.height), 0);
    // Held to the end, because the pixel size and the glyph slot belong to the shared face and
    // each load overwrites the slot.
    const std::lock_guard<std::mutex> hold(f.lock);
    // Points are 1/72 inch, so 11 points at 300 dpi become 45 pixels. A failure returns a fresh
    // mask of width 0, not the blank one already sized, so that callers can tell that there is no
    // text.
    if (FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(kPoints * static_cast<double>(dpi) / 72.0)) != 0) return {};
    const long pitch = static_cast<long>(kPitchMm * mask.pixelsPerMm);
    const long ascent = f.face->size->metrics.ascender >> 6;
    constexpr long kWordCount = sizeof kWords / sizeof kWords[0];
    for (long line = 0; (line + 1) * pitch <= mask.height; ++line) {
        const bool last = line % 7 == 6;  // a paragraph's last line ends early
        // The hash remainder is 0 to 29, so a short line ends at 40 to 69 percent of the width.
        const long end = last ? mask.width * (40 + mix(variant, static_cast<std::uint32_t>(line)) % 30) / 100 : mask.width;
        long pen = 0;
        const long baseline = line * pitch + ascent;
        for (std::uint32_t word = 0; pen < end; ++word) {
            std::string text = kWords[mix(variant ^ 0x5bd1e995u, static_cast<std::uint32_t>(line * 97 + word)) % kWordCount];
            if (pen == 0 && line % 7 == 0) text[0] = static_cast<char>(text[0] - 'a' + 'A');
            long width = 0;
            // Measured before drawing, so a word that would cross the line's end is left out
            // whole. Advances are in 1/64 pixel, hence the shift.
            for (char c : text) {
                if (FT_Load_Char(f.face, static_cast<unsigned char>(c), FT_LOAD_DEFAULT) == 0) width += f.face->glyph->advance.x >> 6;
            }
            if (pen + width > end) break;
            for (char c : text) {
                if (FT_Load_Char(f.face, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0) continue;
                const FT_Bitmap& b = f.face->glyph->bitmap;
                // bitmap_top counts upwards from the baseline while rows count downwards, so it is
                // subtracted.
                const long x0 = pen + f.face->glyph->bitmap_left, y0 = baseline - f.face->glyph->bitmap_top;
                for (long r = 0; r < static_cast<long>(b.rows); ++r) {
                    const long y = y0 + r;
                    if (y < 0 || y >= mask.height) continue;
                    for (long col = 0; col < static_cast<long>(b.width); ++col) {
                        const long x = x0 + col;
                        if (x < 0 || x >= mask.width) continue;
                        std::uint8_t& to = mask.coverage[static_cast<std::size_t>(y * mask.width + x)];
                        // Neighbouring glyph boxes can overlap; the maximum keeps a faint edge
                        // from erasing ink already set.
                        to = std::max(to, b.buffer[r * b.pitch + col]);
                    }
                }
                pen += f.face->glyph->advance.x >> 6;
            }
            pen += static_cast<long>(2.2 * mask.pixelsPerMm);  // a space
        }
    }
    return mask;
}

}  // namespace KezSim
