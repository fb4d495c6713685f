/*
 * Turns a calibration's results into one run of bytes and back again. Writer and reader both walk
 * the images through for_each_adjust_image, so they share one order by construction. Reading goes
 * through an AdjustByteSource into a local result, which reaches the caller only when the last
 * byte has arrived. Structures are copied as they lie in memory, so changing their layout changes
 * the file too.
 */
#include "Brenik_Morvi/AdjustFile.h"

#include <cstring>

using Kez::Morvi::CImg;

// n is compared with the bytes left instead of being added to m_at, so a huge n cannot wrap round.
// A refused read moves nothing.
bool AdjustMemorySource::read(void* out, std::uint64_t n) {
    if (n > left()) return false;
    if (n > 0) std::memcpy(out, m_data + m_at, n);
    m_at += n;
    return true;
}

namespace {

bool read_image(AdjustByteSource& source, CImg& image) {
    unsigned char present = 0;
    if (!source.read(&present, 1)) return false;
    if (present == 0) return true;
    Kez::tagIMAGEINFO info{};
    if (!source.read(&info, sizeof info)) return false;
    info.lpImage = nullptr;
    // The stated size is held against the bytes left before the image is created, so a damaged
    // size is refused without allocating for it.
    if (info.tImageSize > source.left() || !image.createImgForOverwrite(info) || image.isNull()) return false;
    return source.read(image.info().lpImage, image.info().tImageSize);
}

}  // namespace

bool read_adjust_results(AdjustByteSource& source, BrenikAdjustResults& out) {
    BrenikAdjustResults read;
    bool whole = true;
    // The walk cannot stop early, so after the first failure the && skips read_image for the
    // images that remain.
    for_each_adjust_image(read, [&](CImg& image, const char*) { whole = whole && read_image(source, image); });
    std::uint64_t length = 0;
    whole = whole && source.read(&read.info, sizeof read.info) && source.read(&length, sizeof length) &&
            length <= source.left();
    if (whole) {
        read.curve.resize(static_cast<std::size_t>(length));
        whole = source.read(read.curve.data(), length);
    }
    if (!whole) return false;
    out = std::move(read);
    return true;
}

std::vector<unsigned char> adjust_results_bytes(const BrenikAdjustResults& results) {
    std::vector<unsigned char> bytes;
    auto put = [&](const void* p, std::size_t n) {
        if (n == 0) return;
        const std::size_t at = bytes.size();
        bytes.resize(at + n);
        std::memcpy(bytes.data() + at, p, n);
    };
    for_each_adjust_image(results, [&](const CImg& image, const char*) {
        const unsigned char present = image.isNull() ? 0 : 1;
        put(&present, 1);
        if (present == 0) return;
        // The descriptor as it lies in memory, but for the buffer's address
        // (which the reader ignores): no address leaves the process.
        Kez::tagIMAGEINFO info = image.info();
        info.lpImage = nullptr;
        put(&info, sizeof info);
        put(image.info().lpImage, image.info().tImageSize);
    });
    put(&results.info, sizeof results.info);
    const std::uint64_t length = results.curve.size();
    put(&length, sizeof length);
    put(results.curve.data(), results.curve.size());
    return bytes;
}

