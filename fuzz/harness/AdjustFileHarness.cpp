// The calibration file harness: each input read, and what was read written
// back and read again.
#include "harness/AdjustFileHarness.h"

#include "Brenik_Morvi/AdjustFile.h"

namespace KezFuzz {

const char* runAdjustFile(const std::uint8_t* data, std::size_t size) {
    AdjustMemorySource source(data, size);
    BrenikAdjustResults read;
    if (!read_adjust_results(source, read)) {
        // A refusal has to leave the curve and the images empty. The flag starts from the curve
        // and is ANDed over the images, so one non-null image is enough to report the fault.
        bool empty = read.curve.empty();
        for_each_adjust_image(read, [&](const Kez::Morvi::CImg& image, const char*) { empty = empty && image.isNull(); });
        return empty ? nullptr : "a refused file left something read";
    }
    const char* fault = nullptr;
    for_each_adjust_image(read, [&](const Kez::Morvi::CImg& image, const char*) {
        if (image.isNull()) return;
        const Kez::tagIMAGEINFO& d = image.info();
        if (d.lpImage == nullptr || d.tImageSize != Kez::Morvi::CImg::calcSize(d.lSync, d.lHeight, d.lSpp, d.ulRGBOrder))
            fault = "an image whose descriptor does not describe its buffer";
    });
    if (fault != nullptr) return fault;
    const std::vector<unsigned char> bytes = adjust_results_bytes(read);
    // What the reader consumed is size minus what is left, so bytes after the results do not
    // count: with 100 bytes in and 30 left, at most 70 may be written back.
    if (bytes.size() > size - source.left()) return "more bytes written than were read";
    AdjustMemorySource again(bytes.data(), bytes.size());
    BrenikAdjustResults reread;
    if (!read_adjust_results(again, reread) || again.left() != 0) return "written results not read back";
    // Comparing the bytes, not the structures, covers whatever the writer stores without naming
    // its fields here.
    if (adjust_results_bytes(reread) != bytes) return "written results read back otherwise";
    return nullptr;
}

}  // namespace KezFuzz
