// Dot erasure of 1-bit images: specks of at most 3 x 3 pixels with nothing
// black (in the chosen polarity) around them become white. Offered on a
// whole image (EraseDot) or band by band through a handle kept in the
// caller's record, which holds the last four lines of each band back until
// the lines below them have arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "Kez/KezTypes.h"
#include "KezIp/ImgInf.h"

class CEraseDot;

// The dot-erasure record (at least 16 bytes).
struct tagERASEDOTINFO {
    std::uint32_t cbSize;      // at least 16
    std::uint32_t dwPolarity;  // non-zero: a 1 bit is black; 0: a 0 bit is black
    CEraseDot* pHandle;        // the band object, kept between calls
};
inline constexpr std::uint32_t kEraseDotInfoSize = 16;
static_assert(std::is_standard_layout_v<tagERASEDOTINFO> && sizeof(tagERASEDOTINFO) == 16);
static_assert(offsetof(tagERASEDOTINFO, dwPolarity) == 4 && offsetof(tagERASEDOTINFO, pHandle) == 8);

// The lines kept back from earlier bands.
class CKeepingLines {
public:
    CKeepingLines() = default;
    virtual ~CKeepingLines() = default;
    CKeepingLines(const CKeepingLines&) = delete;
    CKeepingLines& operator=(const CKeepingLines&) = delete;

    std::int64_t KeptLines() const { return m_pKeep ? m_pKeep->Height() : 0; }
    // Whether a band may join the kept lines (same width, line length, bits,
    // samples and order).
    bool Matches(const tagKEZIMAGEINFO& band) const;
    // The kept lines followed by the band's; false when memory runs out
    // (the store is unchanged then).
    bool PushBack(const tagKEZIMAGEINFO& band);
    // Moves the first `lines` kept lines into dst's first rows.
    void PopFront(tagKEZIMAGEINFO& dst, std::int64_t lines);
    void Clear() { m_pKeep.reset(); }

protected:
    std::unique_ptr<CImageInfo> m_pKeep;
};

class CEraseDot : public CKeepingLines {
public:
    explicit CEraseDot(std::uint32_t polarity = 1) : m_dwPolarity(polarity) {}

    enum : std::int64_t { kKeepLines = 4 };

    // Band calls; each answers the lines it delivers into dst (dst null:
    // only the count), or -1 when the band or dst is refused.
    std::int64_t Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src);
    std::int64_t Cont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src);
    // Delivers every kept line and the band (src may be null).
    std::int64_t Finish(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src);

    void SetPolarity(std::uint32_t polarity) { m_dwPolarity = polarity; }

private:
    std::int64_t Func_SliceOfImage(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, bool last);

    std::uint32_t m_dwPolarity;
};

// Erases dots in place in a 1-bit buffer of `height` rows `sync` bytes apart.
// ZeroEQWhite: a 1 bit is black; ZeroEQBlack: a 0 bit is black.
void EraseDotInBitData_ZeroEQWhite(std::uint8_t* data, std::int64_t width, std::int64_t height, std::int64_t sync);
void EraseDotInBitData_ZeroEQBlack(std::uint8_t* data, std::int64_t width, std::int64_t height, std::int64_t sync);

extern "C" {

// The record's band object, created (with the record's polarity) when it
// has none; null for a record under 16 bytes or when memory is short.
CEraseDot* CreateEraseDotHandle(tagERASEDOTINFO* info) noexcept;
void ReleaseEraseDotHandle(tagERASEDOTINFO* info) noexcept;
// Band entries: the lines delivered into dst (dst null: the lines the call
// would deliver), or -1 for a record under 16 bytes, a missing handle
// (Cont, End), images that do not match or dst too small. Start begins a
// page; End delivers the rest and, when dst is given, releases the handle.
long EraseDotStart(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagERASEDOTINFO* info) noexcept;
long EraseDotCont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagERASEDOTINFO* info) noexcept;
long EraseDotEnd(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagERASEDOTINFO* info) noexcept;
// The whole image: src copied into dst (which may be src), dots erased in
// dst, any handle released. 1, or -1 for a bad record or images.
long EraseDot(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagERASEDOTINFO* info) noexcept;

}  // extern "C"
