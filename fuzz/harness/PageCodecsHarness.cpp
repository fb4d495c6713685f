/*
 * Reads one input as a page file, first whole and then as its first half, with whichever reader
 * recognises it, and hands back the first broken rule as a text. The bound callback tells the
 * reader which sizes to refuse; after a success the same limits are tested again on the page
 * itself, so a reader that passed over the callback is still caught. Each read has its own page
 * and reason, so nothing carries over from the whole file to the cut one.
 */
#include "harness/PageCodecsHarness.h"

#include <string>
#include <vector>

#include "PageCodecs.h"

namespace KezFuzz {

namespace {

constexpr long long kSide = 2048;

// Reads `file` as the tools do; null when what came back is sound.
const char* readOnce(const std::vector<unsigned char>& file, bool& taken) {
    const KezTools::PageBound bound = [](long long width, long long height, int, std::string& why) {
        if (width >= 1 && height >= 1 && width <= kSide && height <= kSide) return true;
        why = "beyond the bound";
        return false;
    };
    KezTools::PlainPage page;
    std::string why;
    taken = KezTools::isTiff(file) ? KezTools::readTiff(file, bound, page, why)
            : KezTools::isPng(file) ? KezTools::readPng(file, bound, page, why)
                                    : false;
    // Input of neither format is no fault and needs no reason; a refused TIFF or PNG must have
    // filled why.
    if (!taken) return KezTools::isTiff(file) || KezTools::isPng(file) ? (why.empty() ? "a refusal without a reason" : nullptr)
                                                                         : nullptr;
    if (page.width < 1 || page.height < 1 || page.width > kSide || page.height > kSide) return "a size past the bound";
    if ((page.bits != 1 && page.bits != 8) || (page.samples != 1 && page.samples != 3) || (page.bits == 1 && page.samples != 1))
        return "a page of a kind the readers do not give";
    if (page.rows.size() != page.rowBytes() * static_cast<std::size_t>(page.height)) return "rows that do not fill the page";
    return nullptr;
}

}  // namespace

const char* runPageCodecs(const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned char> whole(data, data + size);
    bool taken = false;
    if (const char* fault = readOnce(whole, taken)) return fault;
    // The division rounds down, so an input of 0 or 1 byte is read here as an empty file.
    const std::vector<unsigned char> cut(data, data + size / 2);
    return readOnce(cut, taken);
}

}  // namespace KezFuzz
