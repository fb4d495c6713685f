// How the basic controls of the settings window stand for capabilities:
// the colour mode, scan side, resolution, scan option and deskew values a
// control shows for the pool's current values, and what choosing one
// writes. The controls keep no value of their own; these functions are the
// whole translation, so the window and its tests share one table.
#pragma once

#include <string>
#include <vector>

#include "Platform/Value.h"

class CCapPool;

namespace HalvoUI::BasicSettings {

// Colour mode tags: 0 automatic detection, 1 black and white, 2 error
// diffusion, 3 the third black-and-white method, 4 gray, 5 colour.
int ShownColorMode(CCapPool* pool);
void ChooseColorMode(CCapPool* pool, int tag);
// The tags the colour popup holds: no detection while prescan is on.
std::vector<int> ColorModeTags(bool prescanOn);

// Scan side indexes: 0 one side, 1 duplex, 2 duplex skipping blank pages,
// 3 folio.
int ShownScanSide(CCapPool* pool);
void ChooseScanSide(CCapPool* pool, int index);
// One side only when a single page is transferred.
int ScanSideCount(CCapPool* pool);

// The resolution tag; automatic resolution is -300 and first sets both
// resolutions to 300.
int ShownResolution(CCapPool* pool);
void ChooseResolution(CCapPool* pool, int tag);

// Scan option indexes: 0 all pages, 1 all pages fed automatically, 2 one page.
int ShownScanOption(CCapPool* pool);
void ChooseScanOption(CCapPool* pool, int index);

// Folio shows the deskew box checked.
bool ShownDeskew(CCapPool* pool);

// Moire reduction tags offered at a resolution: 1 none, 2 fast (up to 299
// dpi), 3 fine (up to 300 dpi).
std::vector<int> MoireTags(int xResolution);

// The halftone capability's value as text ("None", "Error Diffusion").
std::string Halftone(CCapPool* pool);

// The custom paper name capability: a length byte, then UTF-16 units. A
// name longer than the capability holds is cut (never inside a pair).
std::u16string CustomPaperName(CCapPool* pool);
void SetCustomPaperName(CCapPool* pool, const std::u16string& name);

// The papers of the window's parameters ("SupportedPapers"): the model's
// ("OriginalPapers", named by a localisation key) or the user's
// ("CustomPapers", their names cut as the capability holds them), in
// order, each with its size as listed and its frame's whole units, both
// read by the data source's one paper reader (Halvo/Core/Base/PaperSizes.h); an
// entry that reader takes for no paper is skipped.
struct Paper {
    int id = 0;
    std::string name;
    double width = 0, height = 0;           // as listed, 1/1200 inch
    float frameWidth = 0, frameLength = 0;  // whole 1/1200 inch
};
std::vector<Paper> Papers(const Kez::Platform::DictionaryRef& params, bool custom);

}  // namespace HalvoUI::BasicSettings
