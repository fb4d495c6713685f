// The colour-gap corrector's engine: tables, rings and the line steps.
#include "KezIp/ColorGap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "KezIp/Img.h"

namespace {

bool achromatic(std::uint8_t code) { return (code & 16) != 0; }

std::uint32_t classIndex(const std::uint8_t* px) {
    return static_cast<std::uint32_t>(px[0] >> 3) << 10 | static_cast<std::uint32_t>(px[1] >> 3) << 5 |
           static_cast<std::uint32_t>(px[2] >> 3);
}

const std::uint8_t* lineOf(const tagKEZIMAGEINFO* d, std::int64_t y, std::int64_t pitch) {
    return static_cast<const std::uint8_t*>(d->lpImage) + y * pitch;
}

std::uint8_t* lineOf(tagKEZIMAGEINFO* d, std::int64_t y, std::int64_t pitch) {
    return static_cast<std::uint8_t*>(d->lpImage) + y * pitch;
}

}  // namespace

struct CKezColorGap::Rings {
    std::unique_ptr<CImg> m_BuffImg;
    std::unique_ptr<CImg> m_ColorGapMap;
};

CKezColorGap::CKezColorGap() = default;
CKezColorGap::~CKezColorGap() { Destroy(); }

void CKezColorGap::Destroy() {
    pByteTable.reset();
    pJudgeTable.reset();
    m_rings.reset();
    m_pixelRing = m_flagRing = nullptr;
    m_PreLineInfo = {};
    numLine = 0;
}

std::uint8_t* CKezColorGap::flags(std::int64_t row) const { return m_flagRing + ring(row) * m_width; }

std::uint8_t* CKezColorGap::pixels(std::int64_t row) const { return m_pixelRing + ring(row) * m_pitch; }

void CKezColorGap::BuildColorGapTable(std::int32_t resolution, const tagGAPPARAM* param) {
    CBuildDefColorGapMap builder;
    builder.Init(resolution, param);
    if (!builder.OutputTable(pByteTable.get(), kColorGapMapSize))
        std::memcpy(pByteTable.get(), ByteColorMap(), kColorGapMapSize);
}

void CKezColorGap::LoadTable(const tagKEZIMAGEINFO* src, const COLORGAPINFO& info) {
    if (info.pGapParam == nullptr && info.pByteTable != nullptr && info.ulByteTableSize == kColorGapMapSize) {
        // A caller's map is taken as it stands, never rearranged.
        std::memcpy(pByteTable.get(), info.pByteTable, kColorGapMapSize);
    } else {
        const std::int64_t res = src->lYResolution;
        BuildColorGapTable(static_cast<std::int32_t>(std::clamp<std::int64_t>(res, -1, INT32_MAX)), info.pGapParam);
        if (info.ulSize > 152 && info.ulLightOrder != 0)
            CorrectTableinLightOrder(pByteTable.get(), kColorGapMapSize, info.ulLightOrder);
    }
    const bool own = info.pJudgeTable != nullptr && info.ulJudgeTableSize == kColorGapJudgeSize;
    std::memcpy(pJudgeTable.get(), own ? info.pJudgeTable : ColorGapBoolMap(), kColorGapJudgeSize);
}

bool CKezColorGap::Initialize(const tagKEZIMAGEINFO* src, const COLORGAPINFO* rec) {
    Destroy();
    COLORGAPINFO info{};
    std::memcpy(&info, rec, std::min<std::uint32_t>(rec->ulSize, kColorGapInfoSize));
    m_width = src->lWidth;
    m_pitch = src->lSync;
    try {
        pByteTable.reset(new std::uint8_t[kColorGapMapSize]());
        pJudgeTable.reset(new std::uint8_t[kColorGapJudgeSize]());
        LoadTable(src, info);
        CImg::tagIMGSET pix{nullptr, m_width, kRing, m_pitch, src->lXResolution, src->lYResolution, 24, 0};
        m_rings = std::make_unique<Rings>();
        m_rings->m_BuffImg.reset(CImg::Create(pix));
        CImg::tagIMGSET flag{nullptr, m_width, kRing, m_width, src->lXResolution, src->lYResolution, 8, 0};
        m_rings->m_ColorGapMap.reset(CImg::Create(flag));
        m_PreLineInfo.assign(static_cast<std::size_t>(m_width), PreLineInfo{0, -1});
    } catch (const std::bad_alloc&) {
        Destroy();
        return false;
    }
    if (!m_rings->m_BuffImg || !m_rings->m_ColorGapMap) {
        Destroy();
        return false;
    }
    m_pixelRing = m_rings->m_BuffImg->img();
    m_flagRing = m_rings->m_ColorGapMap->img();
    std::memset(m_pixelRing, 0, static_cast<std::size_t>(kRing * m_pitch));
    std::memset(m_flagRing, 0, static_cast<std::size_t>(kRing * m_width));
    numLine = 0;
    return true;
}

void CKezColorGap::Seed(const std::uint8_t* line) {
    for (std::int64_t x = 0; x < m_width; ++x) {
        m_PreLineInfo[static_cast<std::size_t>(x)] = {pByteTable[classIndex(line + 3 * x)], -1};
    }
}

void CKezColorGap::FirstProcess(const tagKEZIMAGEINFO* src) {
    const auto* line0 = lineOf(src, 0, m_pitch);
    Seed(line0);
    std::memcpy(pixels(0), line0, static_cast<std::size_t>(m_pitch));
    numLine = 1;
}

void CKezColorGap::CheckDoubt(std::int64_t x, std::int64_t start, std::int64_t row) {
    const std::int64_t n = ring(row - start) + 1;
    for (std::int64_t k = 0; k < n; ++k) flags(start + k)[x] = 1;
}

void CKezColorGap::Search(std::int64_t s, const std::uint8_t* line) {
    std::uint8_t* const f = flags(s);
    std::memset(f, 0, static_cast<std::size_t>(m_width));
    const std::int64_t c = ring(s - 12), p = ring(s - 1);
    const std::uint8_t* const map = pByteTable.get();
    const std::uint8_t* const judge = pJudgeTable.get();
    PreLineInfo* const pre = m_PreLineInfo.data();
    for (std::int64_t x = 0; x < m_width; ++x) {
        const std::uint8_t cur = map[classIndex(line + 3 * x)];
        const std::uint8_t prev = pre[x].btColorDat;
        pre[x].btColorDat = cur;
        if (judge[prev << 5 | cur] == 0) {
            pre[x].Start_y = -1;
        } else if (achromatic(cur)) {
            if (pre[x].Start_y >= 0) {
                CheckDoubt(x, pre[x].Start_y, s);
                pre[x].Start_y = -1;
            }
        } else if (pre[x].Start_y == c) {
            // The run has lasted 12 lines: mark it and go on from here.
            CheckDoubt(x, c, s);
            pre[x].Start_y = ring(s);
        } else if (achromatic(prev) && pre[x].Start_y < 0) {
            pre[x].Start_y = p;
        }
    }
}

void CKezColorGap::SideCheck(std::int64_t row) {
    std::uint8_t* const r = flags(row);
    const std::int64_t W = m_width;
    bool s = W > 0 && r[0] != 0;
    std::int64_t i = 1;
    while (i < W - 1) {
        const bool set = r[i] != 0;
        if (set == s) {
            i += 1;
        } else if (s) {
            if (r[i + 1] != 0)
                r[i] = 1;  // a one-pixel gap is filled
            else
                s = false;
            i += 2;
        } else if (r[i + 1] != 0) {
            s = true;
            i += 2;
        } else {
            if (i >= W - 2) {
                r[i] = 0;
                break;
            }
            if (r[i + 2] != 0) {
                r[i + 1] = 1;
                s = true;
            } else {
                r[i] = 0;  // an isolated mark is removed
            }
            i += 3;
        }
    }
    if (!s && W > 0) r[W - 1] = 0;
}

void CKezColorGap::Correct(std::int64_t row, std::uint8_t* line) {
    const std::uint8_t* const up = flags(row - 1);
    const std::uint8_t* const at = flags(row);
    const std::uint8_t* const down = flags(row + 1);
    for (std::int64_t x = 0; x < m_width; ++x) {
        if ((up[x] | at[x] | down[x]) == 0) continue;
        std::uint8_t* px = line + 3 * x;
        const auto g = static_cast<std::uint8_t>((px[0] + 2 * px[1] + px[2]) >> 2);
        px[0] = px[1] = px[2] = g;
    }
}

void CKezColorGap::SideCheckLast() {
    const std::int64_t N = numLine;
    for (std::int64_t y = N >= kColorGapDelay ? N - 12 : 0; y < N; ++y) SideCheck(y);
}

template <class Emit>
void CKezColorGap::Finish(Emit&& emit) {
    SideCheckLast();
    std::memset(flags(numLine), 0, static_cast<std::size_t>(m_width));
    for (std::int64_t y = std::max<std::int64_t>(0, numLine - kColorGapDelay); y < numLine; ++y) emit(y);
}

void CKezColorGap::Process(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src, bool first) {
    const std::int64_t height = src->lHeight;
    std::int64_t written = 0;
    for (std::int64_t i = first ? 1 : 0; i < height; ++i) {
        const std::int64_t k = numLine;
        std::uint8_t* const row = pixels(k);
        std::memcpy(row, lineOf(src, i, m_pitch), static_cast<std::size_t>(m_pitch));
        Search(k, row);
        if (k >= 12) SideCheck(k - 12);
        if (k >= kColorGapDelay) {
            std::uint8_t* const done = pixels(k - kColorGapDelay);
            Correct(k - kColorGapDelay, done);
            std::memcpy(lineOf(dst, written++, m_pitch), done, static_cast<std::size_t>(m_pitch));
        }
        ++numLine;
    }
    dst->lHeight = written;
}

void CKezColorGap::ProcessLast(tagKEZIMAGEINFO* dst) {
    Finish([&](std::int64_t y) {
        Correct(y, pixels(y));
        std::memcpy(lineOf(dst, dst->lHeight, m_pitch), pixels(y), static_cast<std::size_t>(m_pitch));
        ++dst->lHeight;
    });
}

bool CKezColorGap::PageProcess(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src) {
    if (dst != src && (dst->lHeight != src->lHeight || dst->lWidth != src->lWidth)) return false;
    const std::int64_t H = src->lHeight;
    const std::int64_t dPitch = dst->lSync;
    Seed(lineOf(src, 0, m_pitch));
    for (std::int64_t k = 1; k <= 12; ++k) Search(k, lineOf(src, k, m_pitch));
    SideCheck(0);
    if (dst->lpImage != src->lpImage) {
        const auto bytes = static_cast<std::size_t>(std::min(m_pitch, dPitch));
        for (std::int64_t y = 0; y < H; ++y) std::memmove(lineOf(dst, y, dPitch), lineOf(src, y, m_pitch), bytes);
    }
    for (std::int64_t k = 13; k < H; ++k) {
        Search(k, lineOf(src, k, m_pitch));
        SideCheck(k - 12);
        Correct(k - kColorGapDelay, lineOf(dst, k - kColorGapDelay, dPitch));
    }
    numLine = H;
    Finish([&](std::int64_t y) { Correct(y, lineOf(dst, y, dPitch)); });
    return true;
}
