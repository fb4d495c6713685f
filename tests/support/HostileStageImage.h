// A stage image whose descriptor may be hostile. The container owns a
// buffer of exactly the descriptor's tImageSize, so the address checker
// sees any access past it; a descriptor without a buffer hides the
// container's own, which is then freed here.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/Img.h"
#include "Kez/PageMemory.h"
#include "support/HostileImage.h"

namespace KezTest {

class HostileCImg : public Kez::Morvi::CImg {
public:
    // A descriptor from the generator (hostile `percent` of the time) over
    // a container buffer of its tImageSize.
    HostileCImg(HostileGen& g, const std::vector<PixelFormat>& formats, int percent, std::int64_t maxWidth = 300,
                std::int64_t maxHeight = 40) {
        adopt(g.image(formats, percent, maxWidth, maxHeight));
    }
    explicit HostileCImg(HostileImage&& img) { adopt(std::move(img)); }
    ~HostileCImg() override { Kez::PageMemory::release(m_pHidden); }
    HostileCImg(const HostileCImg&) = delete;
    HostileCImg& operator=(const HostileCImg&) = delete;

    bool broken() const { return m_bBroken; }

private:
    void adopt(HostileImage&& img) {
        m_bBroken = img.broken;
        if (img.buf == nullptr && img.info.lpImage == nullptr && img.info.tImageSize == 0) return;  // empty
        const bool hide = img.info.lpImage == nullptr;
        if (!adoptCopy(*img.plain(), img.buf.get(), img.info.tImageSize)) return;
        if (hide) {
            m_pHidden = m_info.lpImage;
            m_info.lpImage = nullptr;
        }
    }

    void* m_pHidden = nullptr;
    bool m_bBroken = false;
};

}  // namespace KezTest
