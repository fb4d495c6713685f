#include "Brenik_Morvi/ScanSequenceBrenik.h"

#include <algorithm>
#include <cstring>

#include "Command/BasicCommands.h"
#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Settings.h"
#include "Kez/Img.h"
#include "Kez/KezTypes.h"

namespace {

constexpr const char* kFile = "ScanSequenceBrenik";
constexpr long kImageLines = 500;

// Bytes of one whole line of a raw image: every plane of it in line order.
std::uint64_t line_bytes(const Kez::tagIMAGEINFO& info) {
    const std::int64_t planes = info.ulRGBOrder == Kez::LINE_ORDER ? std::max<std::int64_t>(info.lSpp, 1) : 1;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(info.lSync, 0) * planes);
}

// Cuts the image to the whole lines of the `filled` bytes at its start.
void keep_whole_lines(Kez::tagIMAGEINFO& info, std::uint64_t filled) {
    const std::uint64_t line = line_bytes(info);
    if (line == 0) return;
    info.lHeight = static_cast<std::int64_t>(filled / line);
    info.tImageSize = static_cast<std::uint64_t>(info.lHeight) * line;
}

}  // namespace

void CScanSequenceBrenik::make_imageinfo(Kez::tagIMAGEINFO& info) const {
    const CSettings* s = m_parent->settings();
    info = Kez::tagIMAGEINFO{};
    info.ulSize = sizeof(Kez::tagIMAGEINFO);
    info.lWidth = s->width_from_scanner(false) * (s->duplex_from_scanner() ? 2 : 1);
    info.lHeight = kImageLines;
    info.lBps = s->bps_from_scanner();
    info.lSpp = s->spp_from_scanner();
    info.ulRGBOrder = Kez::LINE_ORDER;
    info.lXResolution = s->xdpi_from_scanner();
    info.lYResolution = s->ydpi_from_scanner();
    info.lSync = info.lWidth > 0 ? Kez::Morvi::CImg::calcMinSync(info.lWidth, info.lBps, info.lSpp, Kez::LINE_ORDER) : 0;
    info.tImageSize = Kez::Morvi::CImg::calcSize(info.lSync, info.lHeight, info.lSpp, Kez::LINE_ORDER);
    if (info.lSync > 0 && info.tImageSize < static_cast<std::uint64_t>(READ_SIZE_Brenik)) {
        info.lHeight = READ_SIZE_Brenik / info.lSync + 100;
        info.tImageSize = Kez::Morvi::CImg::calcSize(info.lSync, info.lHeight, info.lSpp, Kez::LINE_ORDER);
    }
}

long CScanSequenceBrenik::alloc_img(Kez::Morvi::CImg** out, CSenseCmd& sense) {
    WriteLog("CScanSequenceBrenik::alloc_img() start");
    *out = nullptr;
    Kez::tagIMAGEINFO info{};
    make_imageinfo(info);
    WriteImageInfoLog(info);
    // A line of no bytes would make a buffer of no lines that never
    // advances; one longer than the buffer, images no READ fills.
    if (info.lSync <= 0 || info.lSync > READ_SIZE_Brenik || info.tImageSize == 0) {
        WriteErrorLog("raw line of %ld bytes outside 1..%ld %d %s", static_cast<long>(info.lSync), READ_SIZE_Brenik,
                      __LINE__, kFile);
        return sense.nomemory();
    }
    // read_image writes every byte of the image it hands on (a page cut
    // short keeps only the lines it wrote), so a recycled buffer needs no
    // clearing first.
    Kez::Morvi::CImg image;
    if (!image.createImgForOverwrite(info) || image.isNull()) {
        WriteErrorLog("img.createImg() error %d %s", __LINE__, kFile);
        return sense.nomemory();
    }
    const long result = read_image(image, sense);
    if (result == 0 || sense.ILI()) {
        auto* taken = new Kez::Morvi::CImg;
        taken->attachImg(image);
        *out = taken;
    } else if (!sense.IsNoPaper()) {
        WriteErrorLog("read_image() error %d %s", __LINE__, kFile);
    }
    WriteLog("CScanSequenceBrenik::alloc_img() end");
    return result;
}

long CScanSequenceBrenik::read_image(Kez::Morvi::CImg& img, CSenseCmd& sense) {
    Kez::tagIMAGEINFO& info = *static_cast<Kez::tagIMAGEINFO*>(img);
    auto* dst = static_cast<unsigned char*>(info.lpImage);
    if (dst == nullptr || info.lSync <= 0 || info.lSync > READ_SIZE_Brenik) return sense.nomemory();
    std::uint64_t left = info.tImageSize;

    if (m_first) {
        if (m_buffer.empty()) m_buffer.assign(static_cast<std::size_t>(READ_SIZE_Brenik - READ_SIZE_Brenik % info.lSync), 0);
        m_pending = nullptr;
        m_pending_end = m_buffer.data() + m_buffer.size();
        m_first = false;
        const long half = static_cast<long>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.lSync / 2), left));
        CStreamCmd head(dst, half);
        if (m_parent->exec_read(head) != 0) {
            request_sense(sense);
            // A page that ends here keeps what came of it (no whole line):
            // never an image of lines the scanner did not send.
            if (sense.ILI()) keep_whole_lines(info, static_cast<std::uint64_t>(half - clamped_residue(sense, half)));
            else sense.dump();
            m_first = true;
            return CSenseCmd::kCheckCondition;
        }
        dst += half;
        left -= static_cast<std::uint64_t>(half);
    } else if (m_pending != nullptr) {
        const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(m_pending_end - m_pending), left);
        std::memcpy(dst, m_pending, n);
        dst += n;
        left -= n;
        m_pending = nullptr;
    }

    const long size = static_cast<long>(m_buffer.size());
    while (left > 0) {
        // A whole buffer's READ that fits goes straight into the image; only
        // the one that crosses its end goes through the read buffer.
        const bool direct = left >= static_cast<std::uint64_t>(size);
        unsigned char* const into = direct ? dst : m_buffer.data();
        CStreamCmd read(into, size);
        if (m_parent->exec_read(read) == 0) {
            const auto n = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size));
            if (!direct) std::memcpy(dst, into, n);
            dst += n;
            left -= n;
            if (left == 0 && n < static_cast<std::uint64_t>(size)) {
                m_pending = m_buffer.data() + n;
                m_pending_end = m_buffer.data() + size;
            }
            continue;
        }
        // The page ended (ILI) or the READ failed.
        request_sense(sense);
        if (sense.ILI()) {
            const auto got = static_cast<std::uint64_t>(size - clamped_residue(sense, size));
            const std::uint64_t filled = info.tImageSize - left;
            if (got <= left) {
                if (!direct) std::memcpy(dst, into, got);
                keep_whole_lines(info, filled + got);
            } else {
                std::memcpy(dst, m_buffer.data(), left);
                append_rest(img, m_buffer.data() + left, got - left);
            }
        } else {
            sense.dump();
        }
        m_first = true;
        return CSenseCmd::kCheckCondition;
    }
    return 0;
}

void CScanSequenceBrenik::append_rest(Kez::Morvi::CImg& img, const unsigned char* rest, std::uint64_t bytes) {
    const Kez::tagIMAGEINFO& info = img.info();
    const std::uint64_t line = line_bytes(info);
    const auto lines = static_cast<std::int64_t>(line > 0 ? bytes / line : 0);
    if (lines == 0) return;  // only part of a line: the page ends with the image
    Kez::tagIMAGEINFO more = info;
    more.lpImage = nullptr;
    more.lHeight = lines;
    more.tImageSize = static_cast<std::uint64_t>(lines) * line;
    Kez::Morvi::CImg added;
    if (!added.createImgForOverwrite(more) || added.isNull()) {
        WriteErrorLog("newimg.isNull() return true");
        WriteErrorLog("newinfo.lWidth is %d", static_cast<int>(more.lWidth));
        WriteErrorLog("newinfo.lHeight is %d", static_cast<int>(more.lHeight));
        WriteErrorLog("newinfo.lSpp is %d", static_cast<int>(more.lSpp));
        WriteErrorLog("newinfo.lBps is %d", static_cast<int>(more.lBps));
        WriteErrorLog("newinfo.lXResolution is %d", static_cast<int>(more.lXResolution));
        WriteErrorLog("newinfo.lYResolution is %d", static_cast<int>(more.lYResolution));
        WriteErrorLog("newinfo.ulRGBOrder is %d", static_cast<int>(more.ulRGBOrder));
        WriteErrorLog("newinfo.lSync is %d", static_cast<int>(more.lSync));
        WriteErrorLog("newinfo.tImageSize is %d", static_cast<int>(more.tImageSize));
        return;
    }
    std::memcpy(added.info().lpImage, rest, more.tImageSize);
    if (!img.appendImg(added)) WriteErrorLog("appendImg() error %d %s", __LINE__, kFile);
}

bool CScanSequenceBrenikNet::lock() { return reserve_unit("CScanSequenceBrenik", m_lock); }

void CScanSequenceBrenikNet::unlock() { release_unit("CScanSequenceBrenik", m_lock); }
