// A scanner for pictures of the window without one: it keeps one page, a
// drawn sheet leaning on a dark backing with lines of print, as a double
// feed leaves it, and answers the information and maintenance panels (a
// scanner with ultrasonic detection, 3 m pages at most, its counters and
// settings kept in memory). The preview filter fails.
// Used by halvo-window and the toolkit layer's tests.
#pragma once

#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI::QtUI {

class SampleSheetScanner final : public IWindowScanner {
public:
    static constexpr int kWidth = 170, kHeight = 220;
    static constexpr unsigned char kBacking = 40, kPaper = 235, kPrint = 70;

    // "ScannerInfo", "ServiceData", "MaxScanLength" and
    // "VerticalScalingControlValue"; other names fail.
    std::uint32_t GetStatus(const char* name, void* out) override;
    std::uint32_t ClearRollerCounter(unsigned char pad) override;
    std::uint32_t SetMaxScanLength(unsigned int length) override;
    std::uint32_t SetVerticalScalingControlValue(double value) override;
    std::uint32_t ApplyImageFilter(unsigned char**, int*, int*, int*, int, int, int,
                                   const Kez::Platform::DictionaryRef&) override {
        return 1;
    }
    // 8-bit gray, kWidth by kHeight, rows of kWidth bytes.
    std::uint32_t GetThumbnailImageInfo(int* width, int* height, int* rowBytes, int* bitsPerSample,
                                        int* samplesPerPixel) override;
    std::uint32_t CopyThumbnailImage(unsigned char* buffer, unsigned char (*cancel)(void*), void* context) override;

private:
    std::uint32_t m_counts[3] = {125400, 48210, 9870};  // sheets scanned, roller, pad
    std::uint32_t m_maxScanLength = 3000000;
    double m_scaling = 1.0;
};

}  // namespace HalvoUI::QtUI
