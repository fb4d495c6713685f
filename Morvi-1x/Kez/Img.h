// The image container and the strip list.
//
// A Kez::Morvi::CImg holds one descriptor and owns the pixel buffer it
// describes. Ownership of a buffer moves between containers only through
// attachImg (and the operations built on it). The object is exactly a
// virtual-table pointer and the descriptor: model records embed it and it
// crosses between deliverables, so nothing else may be added to it.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/KezTypes.h"

namespace Kez::Morvi {

class CImg {
public:
    CImg();
    CImg(const CImg& other);
    virtual ~CImg();

    CImg& operator=(const CImg& other);

    // The container's own descriptor: descriptor routines read and write it
    // in place.
    operator Kez::tagIMAGEINFO*() { return &m_info; }
    const Kez::tagIMAGEINFO& info() const { return m_info; }

    bool isNull() const { return m_info.lpImage == nullptr; }

    void deleteImg();
    bool allocImgData(bool zero = true);
    static bool checkInfo(const Kez::tagIMAGEINFO& info);

    bool createImg(Kez::tagIMAGEINFO& info);
    // The same with the pixels not cleared (Kez/PageMemory.h): only for a
    // caller that writes every byte of the buffer, rows' padding included,
    // before anyone reads it.
    bool createImgForOverwrite(Kez::tagIMAGEINFO& info);
    bool createImg(std::int64_t width, std::int64_t height, std::int64_t bps, std::int64_t spp, std::uint64_t order);
    bool createImg(std::int64_t width, std::int64_t height, std::int64_t bps, std::int64_t spp, std::uint64_t order,
                   std::int64_t xres, std::int64_t yres);
    bool createImg(std::int64_t width, std::int64_t height, std::int64_t sync, std::int64_t bps, std::int64_t spp,
                   std::uint64_t order);
    bool createImg(std::int64_t width, std::int64_t height, std::int64_t sync, std::int64_t bps, std::int64_t spp,
                   std::uint64_t order, std::int64_t xres, std::int64_t yres);
    bool createImg(std::int64_t xpos, std::int64_t ypos, std::int64_t width, std::int64_t height, std::int64_t sync,
                   std::int64_t bps, std::int64_t spp, std::uint64_t order, std::int64_t xres, std::int64_t yres);
    // The descriptor the form above gives the new image (its size computed,
    // no buffer).
    static Kez::tagIMAGEINFO describe(std::int64_t xpos, std::int64_t ypos, std::int64_t width, std::int64_t height,
                                      std::int64_t sync, std::int64_t bps, std::int64_t spp, std::uint64_t order,
                                      std::int64_t xres, std::int64_t yres);
    // A zero-filled image with the other container's descriptor.
    bool createImg(CImg& other);

    // An image that will hold a JPEG stream of `size` bytes.
    bool createJpg(std::int64_t width, std::int64_t bps, std::int64_t spp, std::int64_t xres, std::int64_t yres,
                   std::uint64_t size);

    void attachImg(CImg& other);
    bool appendImg(CImg& other);

    // Compresses the image in place into a JPEG stream.
    bool convertToJpg(int quality);

    // Minimum bytes per row; -1 for an order other than 0 and 1 or a size
    // that does not fit in 64 bits.
    static std::int64_t calcMinSync(std::int64_t width, std::int64_t bps, std::int64_t spp, std::uint64_t order);
    // Buffer size for the rows; 0 for an order other than 0 and 1 (and for
    // a size that does not fit in 64 bits).
    static std::uint64_t calcSize(std::int64_t sync, std::int64_t height, std::int64_t spp, std::uint64_t order);

    // Stored rows of the image: lHeight, times 3 for colour in line order.
    std::int64_t storedRows() const;

    // Copies `size` bytes of a buffer made elsewhere into a new buffer of
    // this container described by `info` (whose lpImage is ignored).
    bool adoptCopy(const Kez::tagIMAGEINFO& info, const void* data, std::uint64_t size);

protected:
    Kez::tagIMAGEINFO m_info;

private:
    bool create(const Kez::tagIMAGEINFO& d, bool zero);
    void freeBuffer();
    void copyFrom(const CImg& other);
};

static_assert(sizeof(CImg) == 112, "CImg is embedded in model records as a 112-byte object");

class CImgList {
public:
    CImgList();
    ~CImgList();

    CImgList(const CImgList&) = delete;
    CImgList& operator=(const CImgList&) = delete;

    // Moves a strip into the list; false when it does not match the page.
    bool PushBack(CImg& strip);
    // True when a strip of this descriptor can join the strips held (any
    // strip can start an empty list).
    bool accepts(const Kez::tagIMAGEINFO& strip) const;
    void PopAll();
    // Joins the strips into `out`; throws std::bad_alloc when the joined
    // image cannot be made.
    void SpliceAndPopAll(CImg& out);

    const Kez::tagIMAGEINFO& runningInfo() const { return m_info; }
    std::size_t size() const { return m_listImg.size(); }
    // The strip at `i` (below size()), in the order they were pushed.
    const CImg& at(std::size_t i) const { return *m_listImg[i]; }
    bool empty() const { return m_listImg.empty(); }

private:
    void deleteStrips();

    std::vector<CImg*> m_listImg;
    Kez::tagIMAGEINFO m_info;
};

}  // namespace Kez::Morvi
