// A scanner for pictures of the window without one: it keeps one page, a
// drawn sheet leaning on a dark backing with lines of print, as a double
// feed leaves it. Only the thumbnail copy answers; the rest fails.
// Used by halvo-window and the toolkit layer's tests.
#pragma once

#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI::QtUI {

class SampleSheetScanner final : public IWindowScanner {
public:
    static constexpr int kWidth = 170, kHeight = 220;
    static constexpr unsigned char kBacking = 40, kPaper = 235, kPrint = 70;

    std::uint32_t GetStatus(const char*, void*) override { return 1; }
    std::uint32_t ClearRollerCounter(unsigned char) override { return 1; }
    std::uint32_t SetMaxScanLength(unsigned int) override { return 1; }
    std::uint32_t SetVerticalScalingControlValue(double) override { return 1; }
    std::uint32_t ApplyImageFilter(unsigned char**, int*, int*, int*, int, int, int,
                                   const Kez::Platform::DictionaryRef&) override {
        return 1;
    }
    // 8-bit gray, kWidth by kHeight, rows of kWidth bytes.
    std::uint32_t GetThumbnailImageInfo(int* width, int* height, int* rowBytes, int* bitsPerSample,
                                        int* samplesPerPixel) override;
    std::uint32_t CopyThumbnailImage(unsigned char* buffer, unsigned char (*cancel)(void*), void* context) override;
};

}  // namespace HalvoUI::QtUI
