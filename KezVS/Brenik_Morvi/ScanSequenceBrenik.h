// The Brenik scan stages.
//
// CScanSequenceBrenik (USB) reads the scanner's raw sensor stream through
// one read buffer of READ_SIZE_Brenik bytes rounded down to whole lines,
// kept for the batch, and cuts it into raw images of whole lines, each
// larger than the buffer (500 lines, or READ_SIZE_Brenik / line + 100 when
// 500 lines are less): a page starts with a READ of half a line straight
// into its first image, then every READ moves a whole buffer; bytes read
// past an image's end stay pending and start the page's next image. A
// short READ (ILI) ends the page: the image keeps the whole lines received
// (a line is lSpp x lSync bytes, the planes of a line in line order); when
// the last transfer does not fit, the rest goes into an image appended to
// it, again whole lines only. The residue is clamped to the READ
// (clamped_residue). A raw line of no bytes, or one longer than the read
// buffer, is refused with out-of-memory sense before any READ.
//
// CScanSequenceBrenikNet (wireless) reads as the core does and reserves
// the unit for the batch (RESERVE UNIT; RELEASE UNIT at the end when it
// was reserved).
#pragma once

#include <cstdint>
#include <vector>

#include "Core/ScanSequence.h"

namespace Kez {
struct tagIMAGEINFO;
}

class CScanSequenceBrenik : public CScanSequence {
public:
    static constexpr long READ_SIZE_Brenik = READ_SIZE;

    using CScanSequence::CScanSequence;

    long alloc_img(Kez::Morvi::CImg** out, CSenseCmd& sense) override;
    long read_image(Kez::Morvi::CImg& img, CSenseCmd& sense) override;
    // The descriptor of one raw image from the scanner copy of the
    // settings (lSync 0 for a line of no bytes).
    void make_imageinfo(Kez::tagIMAGEINFO& info) const;

    // The read buffer's size (0 before the first page).
    std::size_t read_buffer_size() const { return m_buffer.size(); }

private:
    // The rest of a page's last transfer that did not fit into `img`,
    // appended to it in whole lines.
    void append_rest(Kez::Morvi::CImg& img, const unsigned char* rest, std::uint64_t bytes);

    bool m_first = true;
    std::vector<unsigned char> m_buffer;
    const unsigned char* m_pending = nullptr;  // null: nothing pending
    const unsigned char* m_pending_end = nullptr;
};

class CScanSequenceBrenikNet : public CScanSequence {
public:
    using CScanSequence::CScanSequence;

    bool lock() override;
    void unlock() override;

private:
    bool m_lock = false;
};
