// Calls on the scanner object: status, counters, information, the preview
// filter and the copy of the page kept for a thumbnail.
//
// The data source lends its scanner connection through the parameters'
// "ScannerObject"; the window reaches it only through IWindowScanner.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

namespace {

// The data source's scanner connection: its status, maintenance, preview
// filter and thumbnail of the first finished page. Negative sizes from the
// window never reach the connection.
class ConnectionScanner final : public IWindowScanner {
public:
    // The connection is borrowed, not owned: it has to outlive this object.
    explicit ConnectionScanner(COrvaQZ* scanner) : m_scanner(scanner) {}
    std::uint32_t GetStatus(const char* name, void* out) override { return m_scanner->GetStatus(name, out); }
    std::uint32_t ClearRollerCounter(unsigned char pad) override { return m_scanner->ClearRollerCounter(pad); }
    std::uint32_t SetMaxScanLength(unsigned int length) override { return m_scanner->SetMaxScanLength(length); }
    std::uint32_t SetVerticalScalingControlValue(double value) override {
        return m_scanner->SetVerticalScalingControlValue(value);
    }
    std::uint32_t ApplyImageFilter(unsigned char** data, int* width, int* height, int* rowBytes, int bitsPerSample,
                                   int samplesPerPixel, int resolution, const DictionaryRef& attributes) override {
        if (!data || !width || !height || !rowBytes || *width <= 0 || *height <= 0 || *rowBytes <= 0 ||
            bitsPerSample <= 0 || samplesPerPixel <= 0 || resolution < 0) {
            return COrvaQZ::kBadArgument;
        }
        // The sizes travel in unsigned copies, so the caller's values stay as they were when the
        // filter fails. `data` is passed straight through and may already point to a new buffer by
        // then.
        unsigned int w = static_cast<unsigned int>(*width), h = static_cast<unsigned int>(*height);
        unsigned int r = static_cast<unsigned int>(*rowBytes);
        const std::uint32_t result =
            m_scanner->ApplyImageFilter(data, &w, &h, &r, static_cast<unsigned int>(bitsPerSample),
                                        static_cast<unsigned int>(samplesPerPixel),
                                        static_cast<unsigned int>(resolution), attributes);
        if (result != 0) return result;
        // A size too big for int is reported as a failure before anything is written back.
        if (w > INT_MAX || h > INT_MAX || r > INT_MAX) return COrvaQZ::kFilterFailed;
        *width = static_cast<int>(w), *height = static_cast<int>(h), *rowBytes = static_cast<int>(r);
        return 0;
    }
    std::uint32_t GetThumbnailImageInfo(int* width, int* height, int* rowBytes, int* bitsPerSample,
                                        int* samplesPerPixel) override {
        unsigned int values[5] = {};
        // The connection answers the kept page's size in bytes, 0 when it
        // keeps none: a size is this call's success.
        const std::uint32_t bytes =
            m_scanner->GetThumbnailImageInfo(&values[0], &values[1], &values[2], &values[3], &values[4]);
        // Turns the connection's answer round: there 0 means no page, here 0 means success.
        if (bytes == 0) return COrvaQZ::kNoPage;
        // All five values are checked before the first is written, so a refused answer leaves the
        // caller's variables untouched.
        for (unsigned int value : values) {
            if (value > INT_MAX) return COrvaQZ::kBadArgument;
        }
        int* out[5] = {width, height, rowBytes, bitsPerSample, samplesPerPixel};
        for (int i = 0; i < 5; ++i) {
            // A null pointer skips that value.
            if (out[i]) *out[i] = static_cast<int>(values[i]);
        }
        return 0;
    }
    std::uint32_t CopyThumbnailImage(unsigned char* buffer, unsigned char (*cancel)(void*), void* context) override {
        return m_scanner->CopyThumbnailImage(buffer, cancel, context);
    }

private:
    COrvaQZ* m_scanner;
};

// A text field of the information record: UTF-8 up to its NUL (or its
// end), white space trimmed at both ends.
std::string RecordText(const std::uint8_t* field, std::size_t size) {
    // The length is bounded by `size`, so a field filled to its last byte needs no NUL. A field
    // holding "  AB " followed by NUL gives "AB", and one of white space alone gives an empty
    // string.
    std::size_t length = 0;
    while (length < size && field[length] != 0) ++length;
    std::size_t begin = 0;
    auto space = [](std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (begin < length && space(field[begin])) ++begin;
    while (length > begin && space(field[length - 1])) --length;
    return std::string(reinterpret_cast<const char*>(field) + begin, length - begin);
}

// The filter's own buffer (from malloc) as a bitmap of its geometry; the
// buffer is freed whatever becomes of it. Null when no bitmap has it.
std::unique_ptr<Bitmap> TakeFilteredBuffer(unsigned char* data, int width, int height, int rowBytes,
                                           int bitsPerSample, int samplesPerPixel) {
    std::unique_ptr<Bitmap> result;
    if (data && width > 0 && height > 0 && rowBytes > 0) {
        result = Bitmap::make(width, height, bitsPerSample, samplesPerPixel, false, static_cast<std::size_t>(rowBytes));
        // The row copy below moves rowBytes bytes a row, so a bitmap with another stride is given
        // up instead.
        if (result && result->bytesPerRow() == static_cast<std::size_t>(rowBytes)) {
            for (int y = 0; y < height; ++y) {
                // The offset is computed in size_t, because y * rowBytes could overflow an int on
                // a large page.
                std::memcpy(result->row(y), data + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowBytes),
                            static_cast<std::size_t>(rowBytes));
            }
        } else {
            result.reset();
        }
    }
    // Reached on each path, so the caller must not touch `data` after the call.
    std::free(data);
    return result;
}

}  // namespace

// Hands the scanner's cancel question on to the `ask` function in the context. Only the low 8 bits
// of the answer count, so 0x100 reads as 0, which is also the answer without a context or a
// function.
unsigned char ThumbnailImageCancelCallback(void* context) {
    auto* c = static_cast<ThumbnailCancelContext*>(context);
    return c && c->ask ? static_cast<unsigned char>(c->ask() & 0xFF) : 0;
}

// The wrapper is made on first use and then kept. While the parameters hold no scanner the result
// is null and the next call looks again, so callers must test it each time.
std::shared_ptr<IWindowScanner> QZUIController::scanner() {
    if (m_scanner) return m_scanner;
    if (mUIParameters && mUIParameters->contains("ScannerObject")) {
        if (auto* object = static_cast<COrvaQZ*>(mUIParameters->get("ScannerObject").pointer())) {
            m_scanner = std::make_shared<ConnectionScanner>(object);
        }
    }
    return m_scanner;
}

DictionaryRef QZUIController::getScannerInfo() {
    trace("getScannerInfo");
    std::shared_ptr<IWindowScanner> device = scanner();
    if (!device) return nullptr;
    // GetStatus gets no buffer size, so these variables must match what each name delivers. In the
    // 97 bytes the name takes bytes 0 to 31, the version 64 to 95, and byte 96 is the flag.
    std::uint8_t info[97] = {};
    std::uint32_t service[3] = {};
    std::uint32_t maxLength = 0;
    double scaling = 0;
    // One failed query gives null for the whole record, so a caller does not see a partly filled
    // dictionary.
    if (device->GetStatus("ScannerInfo", info) != 0 || device->GetStatus("ServiceData", service) != 0 ||
        device->GetStatus("MaxScanLength", &maxLength) != 0 ||
        device->GetStatus("VerticalScalingControlValue", &scaling) != 0) {
        return nullptr;
    }
    // The service words are stored in reverse order of these keys: total scans first, then roller,
    // then pad.
    return Dictionary::make({
        {"PadCount", Value(service[2])},
        {"RollerCount", Value(service[1])},
        {"TotalScanCount", Value(service[0])},
        {"MaxScanLength", Value(maxLength)},
        {"VerticalScalingControlValue", Value(scaling)},
        {"ScannerName", Value(RecordText(info, 32))},
        {"ScannerVersion", Value(RecordText(info + 64, 32))},
        {"SupportDfdByUSS", Value(info[96] != 0)},
    });
}

bool QZUIController::clearRollerCount(int pad) {
    std::shared_ptr<IWindowScanner> device = scanner();
    // Only the low 8 bits reach the scanner: 256 is the roller.
    return device && device->ClearRollerCounter(static_cast<unsigned char>(pad & 0xFF)) == 0;
}

bool QZUIController::setMaxScanLength(unsigned int length) {
    std::shared_ptr<IWindowScanner> device = scanner();
    return device && device->SetMaxScanLength(length) == 0;
}

bool QZUIController::setVerticalScalingControlValue(double value) {
    std::shared_ptr<IWindowScanner> device = scanner();
    return device && device->SetVerticalScalingControlValue(value) == 0;
}

// Returns a new bitmap only when the filter delivered its own buffer. Null covers several cases:
// no scanner, a planar image, a failure, no bitmap of that geometry, or an image filtered in
// place, whose result is then in `image` itself.
std::unique_ptr<Bitmap> QZUIController::applyFilterWithImage(Bitmap& image, const DictionaryRef& attributes) {
    std::shared_ptr<IWindowScanner> device = scanner();
    if (!device || image.isPlanar()) return nullptr;
    unsigned char* const given = image.data();
    unsigned char* data = given;
    int width = image.width(), height = image.height();
    int rowBytes = static_cast<int>(image.bytesPerRow());
    // Without settings the resolution is 0, which the connection wrapper lets through.
    const int resolution = mSettings ? static_cast<int>(GetCapUIntValue(mSettings, ICAP_XRESOLUTION)) : 0;
    if (device->ApplyImageFilter(&data, &width, &height, &rowBytes, image.bitsPerSample(), image.samplesPerPixel(),
                                 resolution, attributes) != 0) {
        return nullptr;
    }
    if (data == given) return nullptr;  // filtered in place
    // The filter reports a new size and stride but no new sample format, so the format of the
    // input is used for its buffer.
    return TakeFilteredBuffer(data, width, height, rowBytes, image.bitsPerSample(), image.samplesPerPixel());
}

// Asks for the kept page's geometry, makes a bitmap of exactly that stride, has the page copied
// into it and filters it if asked. Any step that fails gives null, so the caller gets a complete
// picture or none.
std::unique_ptr<Bitmap> QZUIController::createThumbnailImage(const std::function<std::uint32_t()>& stop, bool filter,
                                                             const DictionaryRef& attributes, int resolution) {
    std::shared_ptr<IWindowScanner> device = scanner();
    if (!device) return nullptr;
    int width = 0, height = 0, rowBytes = 0, bitsPerSample = 0, samplesPerPixel = 0;
    if (device->GetThumbnailImageInfo(&width, &height, &rowBytes, &bitsPerSample, &samplesPerPixel) != 0) {
        return nullptr;
    }
    // A geometry the bitmap cannot have (none kept, a side of 0, too big,
    // rows shorter than the pixels) gives no picture.
    if (rowBytes <= 0) return nullptr;
    std::unique_ptr<Bitmap> picture =
        Bitmap::make(width, height, bitsPerSample, samplesPerPixel, false, static_cast<std::size_t>(rowBytes));
    // The copy call is given only a pointer, so the bitmap's rows must have the stride the scanner
    // reported.
    if (!picture || picture->bytesPerRow() != static_cast<std::size_t>(rowBytes)) return nullptr;
    // The context lives on the stack and serves just for the copy call below.
    ThumbnailCancelContext context{stop};
    if (device->CopyThumbnailImage(picture->data(), ThumbnailImageCancelCallback, &context) != 0) return nullptr;
    if (!filter) return picture;
    // The prescan state: the page as the preview filter makes it.
    unsigned char* const given = picture->data();
    unsigned char* data = given;
    if (device->ApplyImageFilter(&data, &width, &height, &rowBytes, bitsPerSample, samplesPerPixel, resolution,
                                 attributes) != 0) {
        // A filter that fails may still have swapped in its own buffer, which then has to be freed
        // here. The picture's own memory belongs to `picture`.
        if (data != given) std::free(data);
        return nullptr;
    }
    if (data == given) return picture;
    // The filtered pixels go into a new bitmap, and the unfiltered picture is released on return.
    return TakeFilteredBuffer(data, width, height, rowBytes, bitsPerSample, samplesPerPixel);
}

// Replaces `page` by its filtered form, or keeps the same bitmap when the filter worked in place.
// If the filter call fails, `page` still holds a bitmap; if its buffer fits no bitmap, `page`
// becomes null. Both return false.
bool QZUIController::filterPreviewPage(std::unique_ptr<Bitmap>& page) {
    std::shared_ptr<IWindowScanner> device = scanner();
    if (!device || !page || page->isPlanar()) return false;
    unsigned char* const given = page->data();
    unsigned char* data = given;
    int width = page->width(), height = page->height();
    int rowBytes = static_cast<int>(page->bytesPerRow());
    const int resolution = mSettings ? static_cast<int>(GetCapUIntValue(mSettings, ICAP_XRESOLUTION)) : 0;
    const int bitsPerSample = page->bitsPerSample(), samplesPerPixel = page->samplesPerPixel();
    // The parameters come from the controls as they stand, through currentImageFilterParam, while
    // the resolution comes from the settings.
    if (device->ApplyImageFilter(&data, &width, &height, &rowBytes, bitsPerSample, samplesPerPixel, resolution,
                                 currentImageFilterParam()) != 0) {
        if (data != given) std::free(data);
        return false;
    }
    if (data == given) return true;
    page = TakeFilteredBuffer(data, width, height, rowBytes, bitsPerSample, samplesPerPixel);
    return page != nullptr;
}

}  // namespace HalvoUI
