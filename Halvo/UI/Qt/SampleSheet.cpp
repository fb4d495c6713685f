#include "Halvo/UI/Qt/SampleSheet.h"

#include <cstddef>

namespace HalvoUI::QtUI {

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
        unsigned char* row = buffer + static_cast<std::size_t>(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            // The sheet leans by 1 in 10; the print starts below a margin.
            const int sx = x - (kHeight - y) / 10;
            const bool sheet = sx >= 12 && sx < kWidth - 20 && y >= 8 && y < kHeight - 8;
            const bool print = sheet && sx >= 24 && sx < kWidth - 34 && y >= 20 && (y - 20) % 12 < 4 && y < kHeight - 30;
            row[x] = !sheet ? kBacking : print ? kPrint : kPaper;
        }
        if (cancel) {
            if (unsigned char stop = cancel(context)) return stop;
        }
    }
    return 0;
}

}  // namespace HalvoUI::QtUI
