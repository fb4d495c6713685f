/*
 * Answers status queries by copying raw bytes into the caller's buffer, keeps counter and setting
 * changes in members so that later queries return them, and computes the page picture pixel by
 * pixel; 0 means success.
 */
#include "Halvo/UI/Qt/SampleSheet.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace HalvoUI::QtUI {

std::uint32_t SampleSheetScanner::GetStatus(const char* name, void* out) {
    // A null name becomes the empty string, which matches no branch and returns 1 with out
    // untouched.
    const std::string n = name ? name : "";
    if (n == "ScannerInfo") {
        // The name at 0, the firmware version at 64, ultrasonic detection at 96.
        std::uint8_t info[97] = {};
        std::memcpy(info, "Halvo Sample", 12);
        std::memcpy(info + 64, "0A10", 4);
        info[96] = 1;
        // Copies all 97 bytes, so out needs that much room; the zeroed array ends both strings.
        std::memcpy(out, info, sizeof info);
    } else if (n == "ServiceData") {
        std::memcpy(out, m_counts, sizeof m_counts);
    } else if (n == "MaxScanLength") {
        std::memcpy(out, &m_maxScanLength, sizeof m_maxScanLength);
    } else if (n == "VerticalScalingControlValue") {
        std::memcpy(out, &m_scaling, sizeof m_scaling);
    } else {
        return 1;
    }
    return 0;
}

std::uint32_t SampleSheetScanner::ClearRollerCounter(unsigned char pad) {
    // Any nonzero pad clears index 2, zero clears index 1; the count at index 0 stays.
    m_counts[pad ? 2 : 1] = 0;
    return 0;
}

std::uint32_t SampleSheetScanner::SetMaxScanLength(unsigned int length) {
    m_maxScanLength = length;
    return 0;
}

std::uint32_t SampleSheetScanner::SetVerticalScalingControlValue(double value) {
    m_scaling = value;
    return 0;
}

std::uint32_t SampleSheetScanner::GetThumbnailImageInfo(int* width, int* height, int* rowBytes, int* bitsPerSample,
                                                        int* samplesPerPixel) {
    *width = kWidth;
    *height = kHeight;
    *rowBytes = kWidth;
    *bitsPerSample = 8;
    *samplesPerPixel = 1;
    return 0;
}

std::uint32_t SampleSheetScanner::CopyThumbnailImage(unsigned char* buffer, unsigned char (*cancel)(void*),
                                                     void* context) {
    for (int y = 0; y < kHeight; ++y) {
        // Rows have no padding, so buffer must hold 170 * 220 = 37400 bytes.
        unsigned char* row = buffer + static_cast<std::size_t>(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            // The sheet leans by 1 in 10; the print starts below a margin.
            const int sx = x - (kHeight - y) / 10;
            // At y = 8 the shift is 212 / 10 = 21 and paper starts at x = 33; at y = 211 it is 0
            // and paper starts at x = 12.
            const bool sheet = sx >= 12 && sx < kWidth - 20 && y >= 8 && y < kHeight - 8;
            const bool print = sheet && sx >= 24 && sx < kWidth - 34 && y >= 20 && (y - 20) % 12 < 4 && y < kHeight - 30;
            row[x] = !sheet ? kBacking : print ? kPrint : kPaper;
        }
        if (cancel) {
            // Asked after each finished row; a nonzero answer becomes the status, leaving later
            // rows unwritten.
            if (unsigned char stop = cancel(context)) return stop;
        }
    }
    return 0;
}

}  // namespace HalvoUI::QtUI
