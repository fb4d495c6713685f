// The Halvo connection's processing thread: it takes the reader's pages,
// cuts each page's JPEG stream into bands of at least sides x 2 MiB (a page
// that fits one band goes to the filter in one whole-page call), passes
// them through the Halvo filter and files the finished page images.
//
// A band is taken when it holds more than sides x 2 MiB or reaches the
// page's last chunk; until then the thread sleeps on the batch's signal.
// A reader's error or abort end becomes the page's result (abort as
// 0x400000); a filter out of memory gives 2, any other filter failure
// 0x8000001; the thread then files an error page and ends. At most `limit`
// finished pages wait ahead of the host.
//
// The filter request is rebuilt for every page from the batch's parameter
// copy; its records live beside it in a PageRequest for the page's calls.
#include <algorithm>
#include <cstring>
#include <new>

#include "Halvo/Core/FilterCalls.h"
#include "Halvo/Core/OrvaQZ.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/TextImageDirection.h"
#include "Platform/Clock.h"

namespace {

constexpr std::uint64_t kBandUnit = 0x200000;
constexpr std::uint32_t kFilterFailed = 0x8000001;
constexpr auto kStep = std::chrono::milliseconds(100);

namespace H = Kez::Morvi::Halvo;
using namespace Kez::Morvi;

// One side's stage records.
struct SideRecords {
    tagEMPHASISEDGEINFO edge{};
    tagROTATE90XINFO rotate{};
    tagTEXTIMAGEDIRECTIONINFO text{};
    tagGRAYTOBINARYINFO binary{};
    tagBLANKPAGEINFO blank{};
};

// A page's request and the records it points at.
struct PageRequest {
    // One of simplex and duplex is filled, by the number of sides. Their normal records point into
    // side[], so the struct must stay where it is once filled and live through all the page's
    // filter calls: a copy would still point at the original's records.
    H::tagFILTERSIMPLEXINFO simplex{};
    H::tagFILTERDUPLEXINFO duplex{};
    SideRecords side[2];
};

// Multiplies before it divides and drops the fraction: 14031 at 300 over 1200 is 4209300 / 1200 =
// 3507. A zero denominator gives 0 rather than a division fault.
std::int64_t scaled(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
    return denominator == 0 ? 0 : value * numerator / denominator;
}

// Contrast levels 0 to 7 as the binariser takes them.
constexpr std::uint8_t kContrastTable[8] = {0, 32, 64, 96, 128, 160, 192, 224};

std::uint64_t contrastOf(std::int32_t level) {
    return level > 0 && level < 8 ? kContrastTable[level] : 128;
}

// One side's normal record from the batch's settings.
void fillNormal(tagNORMALFILTERINFO& n, SideRecords& r, const tagScanParam& p, int side, bool oneBit, bool protect) {
    // An empty record leaves each stage pointer null unless a setting below fills it. With protect
    // set, edge emphasis, text direction, rotation, saturation and photo gamma stay off, while the
    // other stages still follow their settings.
    n = tagNORMALFILTERINFO{};
    n.ulSize = sizeof(tagNORMALFILTERINFO);
    n.bReduceMoire = (p.nMoire & 0xFFFF) != 0 ? 1 : 0;
    // The low 16 bits switch the stage on and the high 16 carry its level: 0x00030001 is on with
    // level 3. Blank skip below is split the same way.
    if ((p.nEdgeEmphasis & 0xFFFF) != 0 && !protect) {
        r.edge = {16, p.nEdgeEmphasis >> 16};
        n.pEmphasisEdgeInfo = &r.edge;
    }
    n.bAutoSize = p.bAutoSize;
    n.bSkewCorrection = p.bDeskew;
    if (p.nTextOrientation != 0 && !protect) {
        r.text = tagTEXTIMAGEDIRECTIONINFO{};
        r.text.ulSize = sizeof r.text;
        r.text.tidlang = 3;
        n.pTextImageDirectionInfo = &r.text;
    } else if (p.nRotation != 1 && p.nRotation != 0 && !protect) {
        // nRotation counts quarter turns from 1: 2 gives 90, 3 gives 180 and 4 gives 270. 0 and 1
        // ask for no record.
        r.rotate = {16, std::int64_t{p.nRotation} * 90 - 90};
        n.pRotate90xInfo = &r.rotate;
    }
    if (oneBit || p.nColorMode == 128) {
        r.binary = tagGRAYTOBINARYINFO{};
        r.binary.ulSize = 32;
        r.binary.Method = p.nBinarizeType == 2 ? 8 : p.nBinarizeType == 1 ? 1 : 0;
        // Type 2 takes one brightness and contrast for both sides, unlike the other types, and
        // drops the edge record that may have been set above.
        if (p.nBinarizeType == 2) {
            r.binary.ulBrightness = static_cast<std::uint64_t>(p.nPramixBrightness);
            r.binary.ulContrast = static_cast<std::uint64_t>(p.nPramixContrast);
            n.pEmphasisEdgeInfo = nullptr;
        } else {
            r.binary.ulBrightness = p.nBrightness[side] != 0 ? static_cast<std::uint64_t>(p.nBrightness[side]) : 128;
            r.binary.ulContrast = contrastOf(p.nContrast[side]);
        }
        n.pGrayToBinaryInfo = &r.binary;
        n.bInverse = p.bInverse != 0 ? 0 : 1;
    }
    if ((p.nBlankSkip & 0xFFFF) != 0) {
        r.blank = tagBLANKPAGEINFO{};
        r.blank.ulSize = sizeof r.blank;
        r.blank.lBlankSkipSlice = p.nBlankSkip >> 16;
        n.pBlankPageInfo = &r.blank;
    }
    n.bDetectResolution = p.bAutoResolution;
    n.bColorSaturation = protect ? 0 : p.bColorSaturation;
    n.bPhotoGamma = protect ? 0 : p.bPhotoMode;
}

}  // namespace

// Finds the code of the first error end in the page now being processed, or 0; an abort end does
// not count. mCurrentPageMutex stays held through the search, because ImageProcessing clears
// mCurrentPage under it before the page is destroyed. The page's own mutex is taken second.
std::uint32_t COrvaQZ::GetPageError() {
    if (!mCurrentPageMutex) return 0;
    std::lock_guard<std::mutex> current(*mCurrentPageMutex);
    if (mCurrentPage == nullptr) return 0;
    std::lock_guard<std::mutex> hold(mCurrentPage->mutex);
    for (const SScanData& entry : mCurrentPage->entries) {
        if (entry.state == SScanData::kErrorEnd) return entry.code;
    }
    return 0;
}

int COrvaQZ::SetOcrPath(const char* path) { return HalvoFilter::SetOcrPath(path); }

void COrvaQZ::FilePage(std::unique_ptr<SImageData> page) {
    {
        std::lock_guard<std::mutex> hold(*mImageMutex);
        mImages.push_back(std::move(page));
    }
    Signal();
}

void COrvaQZ::FileErrorPage(std::uint32_t code) {
    std::unique_ptr<SImageData> page(new (std::nothrow) SImageData);
    if (!page) {
        // Not even the error page: ScanPage finds the threads ended.
        mScannerError = code;
        return;
    }
    page->result = code;
    FilePage(std::move(page));
}

void COrvaQZ::ProcessingThread() {
    const tagScanParam& p = mParam;
    // Gives 1, 2 or 4: one page up to 200 dpi, two above that, and twice as many when nDuplex is
    // 2. At 300 dpi with nDuplex 2 it is 2 << 1 = 4.
    const std::size_t limit = std::size_t{p.nScanXResolution > 200 ? 2u : 1u} << (p.nDuplex == 2 ? 1 : 0);
    try {
        for (;;) {
            // Read before the state is looked at, so that a signal given between the look and
            // WaitSignal shows as a changed count and is not slept through. The other waits here
            // keep the same order.
            const std::uint64_t seen = SignalCount();
            // Must be read before the page list. Read after it, the reader could file its last
            // page and stop in between, and the loop would end with that page still listed.
            const bool readerRunning = mReaderRunning;
            bool pages;
            {
                std::lock_guard<std::mutex> hold(*mPageListMutex);
                pages = !mPages.empty();
            }
            if (!pages && !readerRunning) break;
            if (pages && FinishedPages() < limit) {
                std::uint32_t code = 0;
                bool entries = false;
                {
                    // The list's mutex comes before the page's; code that needs both has to keep
                    // this order to avoid a deadlock.
                    std::lock_guard<std::mutex> list(*mPageListMutex);
                    SPageData& page = *mPages.front();
                    std::lock_guard<std::mutex> hold(page.mutex);
                    entries = !page.entries.empty();
                    for (const SScanData& entry : page.entries) {
                        if (entry.state == SScanData::kAbortEnd) {
                            mAbortState = 2;
                            code = kCancelled;
                        } else if (entry.state == SScanData::kErrorEnd && code == 0) {
                            code = entry.code;
                        }
                    }
                }
                if (entries) {
                    // A page whose error is already filed is not filtered at all: its code becomes
                    // the result. An aborted page still goes in, since ImageProcessing can finish
                    // it when the band being taken reaches the last chunk.
                    std::uint32_t result = code == 0 || code == kCancelled ? ImageProcessing() : code;
                    if (result == 0) continue;
                    // A kept double feed's front page was filed with its code.
                    if (result != kKeptDoubleFeed) FileErrorPage(result);
                    Signal();
                    break;
                }
            }
            WaitSignal(seen, kStep);
        }
    } catch (const std::bad_alloc&) {
        FileErrorPage(kOutOfMemory);
    }
    // The reader leaves after an error end: wait for it before the lists
    // are given up.
    while (mReaderRunning) {
        const std::uint64_t seen = SignalCount();
        if (!mReaderRunning) break;
        WaitSignal(seen, kStep);
    }
    mProcessing = false;
    Signal();
}

// Takes the front page off mPages, which must not be empty, and runs it band by band through the
// filter. Returns 0 once the page is finished, kKeptDoubleFeed when it was finished but held a
// double feed, or an error code; the caller goes on to the next page only after 0.
std::uint32_t COrvaQZ::ImageProcessing() {
    const tagScanParam& p = mParam;
    const bool twoSided = p.nDuplex == 2 || p.bFolio != 0;
    const std::int64_t sides = twoSided ? 2 : 1;
    const bool oneBit = p.nColorMode != 1 && p.nColorMode != 2;
    const std::int64_t outSpp = p.nColorMode == 2 ? 3 : 1;
    HalvoFilter::Locked([&] { H::setOffset(static_cast<long>(mFeedOffset)); });

    std::unique_ptr<SPageData> taken;
    {
        std::lock_guard<std::mutex> list(*mPageListMutex);
        taken = std::move(mPages.front());
        mPages.pop_front();
    }
    SPageData& page = *taken;
    {
        std::lock_guard<std::mutex> current(*mCurrentPageMutex);
        mCurrentPage = &page;
    }
    // Has to run before taken, the page's owner from here on, is destroyed; otherwise GetPageError
    // would lock the mutex of a freed page.
    auto unpublish = [&] {
        std::lock_guard<std::mutex> current(*mCurrentPageMutex);
        mCurrentPage = nullptr;
    };

    // The page's length.
    std::int32_t scanLines = p.nScanLines;
    std::int32_t pageLength = p.nPageLength;
    const bool measured = p.bAutoSize != 0 || p.bDeskew != 0 || p.bFeedOption != 0 || p.bColorSaturation != 0 ||
                          p.bRotateFeedingDirection != 0;
    // info[0] holds the measured length in 1/1200 inch: 13200 at 300 dpi becomes 3300 lines.
    // bAutoSize applies it to the scan and the output, the feed options to the scan lines alone;
    // deskew or saturation on their own change neither.
    if (measured && page.info[0] > 0) {
        const std::int64_t length = page.info[0];
        if (p.bAutoSize != 0) {
            scanLines = static_cast<std::int32_t>(scaled(length, p.nScanYResolution, 1200));
            pageLength = static_cast<std::int32_t>(scaled(length, p.nResolution, 1200));
        } else if (p.bFeedOption != 0 || p.bRotateFeedingDirection != 0) {
            scanLines = static_cast<std::int32_t>(scaled(length, p.nScanYResolution, 1200));
        }
    }

    // The request.
    std::unique_ptr<PageRequest> request(new (std::nothrow) PageRequest);
    if (!request) {
        unpublish();
        return kOutOfMemory;
    }
    // Width of all sides together, while input.lWidth is one side's. For mMaxWidth 10200 at 300
    // dpi and two sides: 10200 * 300 * 2 / 1200 = 5100, and 2550 for each side.
    const std::int64_t bandWidth = scaled(std::int64_t{mMaxWidth} * p.nScanXResolution, sides, 1200);
    const std::int64_t inSpp = p.nScanColor == 2 ? 3 : 1;
    Kez::tagIMAGEINFO input{};
    input.ulSize = sizeof input;
    input.lWidth = bandWidth / sides;
    input.lHeight = scanLines;
    input.lBps = 8;
    input.lSpp = inSpp;
    input.lSync = input.lWidth * inSpp;
    input.ulRGBOrder = Kez::JPEG_ORDER;
    input.lXResolution = p.nScanXResolution;
    input.lYResolution = p.nScanYResolution;
    Kez::tagIMAGEINFO output{};
    output.ulSize = sizeof output;
    output.lXpos = scaled(p.nResolution, static_cast<std::int64_t>(p.fLeft), 1200);
    if (p.bFeedOption != 0 || p.bRotateFeedingDirection != 0)
        output.lYpos = scaled(p.nResolution, page.info[3] + static_cast<std::int64_t>(p.fTop), 1200);
    output.lWidth = scaled(p.nResolution, static_cast<std::int64_t>(p.fWidth), 1200);
    output.lHeight = pageLength;
    if (p.bAutoSize != 0) {
        const long dummy = HalvoFilter::DummyPixelCount(600, mSensorMode);
        output.lWidth = scaled(static_cast<std::int64_t>(mMaxWidth) - 2 * dummy, p.nResolution, 1200);
        output.lHeight = scaled(mMaxLength, p.nResolution, 1200);
    }
    output.lBps = oneBit ? 1 : 8;
    output.lSpp = outSpp;
    output.lXResolution = output.lYResolution = p.nResolution;
    const bool protect = mProtect;
    if (twoSided) {
        H::tagFILTERDUPLEXINFO& d = request->duplex;
        d.ulSize = sizeof d;
        d.input = input;
        d.output = output;
        fillNormal(d.normalFront, request->side[0], p, 0, oneBit, protect);
        fillNormal(d.normalBack, request->side[1], p, 1, oneBit, protect);
        d.bFolio = p.bFolio;
        d.specialFront.ulSize = d.specialBack.ulSize = sizeof(H::tagSPECIALFILTERINFO);
    } else {
        H::tagFILTERSIMPLEXINFO& s = request->simplex;
        s.ulSize = sizeof s;
        s.input = input;
        s.output = output;
        // With nDuplex 1 the single side takes the back's brightness and contrast, but its records
        // still lie in side[0], where the blank result is read.
        fillNormal(s.normal, request->side[0], p, p.nDuplex == 1 ? 1 : 0, oneBit, protect);
        s.special.ulSize = sizeof(H::tagSPECIALFILTERINFO);
    }

    // The band loop.
    int position = 1;
    bool keptDoubleFeed = false;
    std::uint32_t result = 0;
    const std::uint64_t bandLimit = static_cast<std::uint64_t>(sides) * kBandUnit;
    // position picks the filter call: 1 is the first band, 2 a middle one, 3 the last, 0 a whole
    // page in one band. A one-sided page of 80 chunks of 64 KiB goes as 33 chunks (the first count
    // above 2 MiB), 33 more, then the last 14, through 1, 2 and 3.
    for (;;) {
        const std::uint64_t seen = SignalCount();
        std::uint64_t bandSize = 0;
        bool last = false;
        bool ended = false;  // the reader has filed the page's end
        std::uint32_t code = 0;
        {
            std::lock_guard<std::mutex> hold(page.mutex);
            for (const SScanData& entry : page.entries) {
                if (!entry.buffer) ended = true;
                if (entry.state == SScanData::kAbortEnd) {
                    mAbortState = 2;
                    code = kCancelled;
                    break;
                }
                if (entry.state == SScanData::kErrorEnd) {
                    code = entry.code;
                    break;
                }
                if (entry.code == SScanData::kLastDoubleFed) keptDoubleFeed = true;
                // A full band takes no more entries, but the loop runs on, so that an end record
                // or a double-feed mark behind it is still noticed.
                if (bandSize > bandLimit) continue;
                bandSize += entry.unread();
                if ((entry.code & SScanData::kLastChunk) != 0) last = true;
            }
        }
        if (code != 0 && bandSize == 0) {
            result = code;
            break;
        }
        // An error behind the last chunk does not spoil the page: this band is still filtered and
        // its images filed. The next pass then finds nothing unread and returns the code through
        // the test above.
        if (code != 0 && !last) {
            result = code;
            break;
        }
        if (bandSize == 0 && last) {
            // The page's stream ended on an empty chunk after the last band
            // went out as a middle one: the page cannot be finished.
            result = kUnknownDeviceError;
            break;
        }
        // The loop's normal way out, with result still 0, needs both the final filter call made
        // and the reader's end record seen. Otherwise more entries are awaited.
        if (bandSize == 0) {
            // The page goes only once the reader no longer touches it.
            if ((position == 0 || position == 3) && ended) break;
            WaitSignal(seen, kStep);
            continue;
        }
        // A band of exactly bandLimit bytes waits too, since the last chunk is still to come.
        if (bandSize <= bandLimit && !last) {
            WaitSignal(seen, kStep);
            continue;
        }

        std::unique_ptr<Kez::Morvi::CImg> band;
        if (!Fails(Allocation::BandImage)) band.reset(new (std::nothrow) Kez::Morvi::CImg);
        if (!band || !band->createJpg(bandWidth, 8, inSpp, p.nScanXResolution, p.nScanYResolution, bandSize)) {
            result = kBadArgument;
            break;
        }
        if (band->isNull()) {
            result = kOutOfMemory;
            break;
        }
        auto* to = static_cast<std::uint8_t*>(band->info().lpImage);
        std::uint64_t copied = 0;
        {
            std::lock_guard<std::mutex> hold(page.mutex);
            // The mutex was free after the band was measured, so the reader may have added
            // entries; bandSize stops the copy before them. An end record, which has no buffer,
            // stops it as well.
            while (copied < bandSize && !page.entries.empty() && page.entries.front().state == SScanData::kData &&
                   page.entries.front().buffer) {
                SScanData& entry = page.entries.front();
                const std::uint64_t take = std::min<std::uint64_t>(entry.unread(), bandSize - copied);
                std::memcpy(to + copied, entry.buffer.get() + entry.readOffset, take);
                copied += take;
                entry.readOffset += static_cast<std::uint32_t>(take);
                if (entry.unread() == 0) {
                    // The last chunk turns a first band into a whole page (1 to 0) and a later one
                    // into the last band (2 to 3).
                    if ((entry.code & SScanData::kLastChunk) != 0) position = position == 1 ? 0 : 3;
                    page.entries.pop_front();
                }
            }
            // A last chunk that came empty still ends the page.
            while (!page.entries.empty() && page.entries.front().buffer && page.entries.front().unread() == 0) {
                if ((page.entries.front().code & SScanData::kLastChunk) != 0) position = position == 1 ? 0 : 3;
                page.entries.pop_front();
            }
        }
        mBufferedBytes -= std::min<std::uint64_t>(copied, mBufferedBytes);
        Signal();

        Kez::Morvi::CImg front, back;
        int filtered;
        if (twoSided) {
            H::tagFILTERDUPLEXINFO* d = &request->duplex;
            filtered = HalvoFilter::Locked([&] {
                switch (position) {
                case 0: return H::FilterDuplex(front, back, *band, d);
                case 1: return H::FilterDuplexFirst(front, back, *band, d);
                case 2: return H::FilterDuplexMiddle(front, back, *band, d);
                default: return H::FilterDuplexLast(front, back, *band, d);
                }
            });
        } else {
            H::tagFILTERSIMPLEXINFO* s = &request->simplex;
            filtered = HalvoFilter::Locked([&] {
                switch (position) {
                case 0: return H::FilterSimplex(front, *band, s);
                case 1: return H::FilterSimplexFirst(front, *band, s);
                case 2: return H::FilterSimplexMiddle(front, *band, s);
                default: return H::FilterSimplexLast(front, *band, s);
                }
            });
        }
        band.reset();
        if (filtered != 0) {
            result = filtered == 3 ? kOutOfMemory : kFilterFailed;
            break;
        }
        Kez::Morvi::CImg* outputs[2] = {&front, &back};
        for (int s = 0; s < sides; ++s) {
            Kez::Morvi::CImg& made = *outputs[s];
            if (made.isNull()) continue;
            std::unique_ptr<SImageData> finished;
            if (!Fails(Allocation::FinishedPage)) finished.reset(new (std::nothrow) SImageData);
            std::unique_ptr<Kez::Morvi::CImg> image(finished ? new (std::nothrow) Kez::Morvi::CImg : nullptr);
            if (!finished || !image) {
                result = kOutOfMemory;
                break;
            }
            image->attachImg(made);
            const Kez::tagIMAGEINFO& info = image->info();
            finished->bytesPerLine = static_cast<std::uint32_t>(info.lSync);
            // Mode 128 leaves the choice to the filter: 8 bits with 3 samples is reported as 2, 8
            // bits otherwise as 1, and anything else as 0.
            if (p.nColorMode == 128) {
                finished->colorMode = info.lBps == 8 ? (info.lSpp == 3 ? 2 : 1) : 0;
            } else {
                finished->colorMode = static_cast<std::uint32_t>(p.nColorMode);
            }
            // With these settings the size is read from the image the filter made. Otherwise the
            // requested size is reported: 2550 x 3300 becomes 5100 x 3300 for a folio, and a
            // quarter turn swaps the two unless protect kept the rotation out of the request.
            if (p.bAutoSize != 0 || p.nTextOrientation != 0 || p.bAutoResolution != 0) {
                finished->width = static_cast<std::uint32_t>(info.lWidth);
                finished->height = static_cast<std::uint32_t>(info.lHeight);
            } else {
                std::int64_t w = output.lWidth * (p.bFolio != 0 ? 2 : 1), h = output.lHeight;
                if ((p.nRotation == 2 || p.nRotation == 4) && !protect) std::swap(w, h);
                finished->width = static_cast<std::uint32_t>(w);
                finished->height = static_cast<std::uint32_t>(h);
            }
            finished->resolution = static_cast<std::uint32_t>(p.bAutoResolution != 0 ? info.lXResolution : p.nResolution);
            // Read back from the record the filter was given. With blank skip off the request
            // holds no pointer to it, and it keeps its initial 0.
            finished->blank = request->side[s].blank.bBlankPage;
            finished->timeStamp = page.timeStamp;
            finished->back = s == 1 ? 1 : 0;
            // The code goes with the front page as it is filed, before the
            // host can take it.
            if (keptDoubleFeed && s == 0 && (position == 0 || position == 3)) finished->result = kKeptDoubleFeed;
            SImageChunk chunk;
            chunk.image = std::move(image);
            finished->chunks.push_back(std::move(chunk));
            FilePage(std::move(finished));
        }
        if (result != 0) break;
        if (position == 1) position = 2;
    }
    // The page is complete, yet the code is returned so that ProcessingThread ends after it.
    if (result == 0 && keptDoubleFeed) result = kKeptDoubleFeed;
    // taken is destroyed on return. After an error the reader may still be adding to it, so it has
    // to be gone first; the normal exit has already seen the page's end.
    if (result != 0) {
        // The reader leaves after the page's end; its entries go with it.
        while (mReaderRunning) {
            const std::uint64_t seen = SignalCount();
            if (!mReaderRunning) break;
            WaitSignal(seen, kStep);
        }
    }
    // What the page still holds is no longer buffered.
    {
        std::lock_guard<std::mutex> hold(page.mutex);
        for (const SScanData& entry : page.entries) mBufferedBytes -= std::min<std::uint64_t>(entry.unread(), mBufferedBytes);
        page.entries.clear();
    }
    unpublish();
    return result;
}

// ------------------------------------------------------------- thumbnails

std::uint32_t COrvaQZ::GetThumbnailImageInfo(unsigned int* width, unsigned int* height, unsigned int* rowBytes,
                                             unsigned int* bitsPerSample, unsigned int* samplesPerPixel) {
    // Describes the front finished page without taking it off the list; a null pointer skips its
    // value. Returns bytesPerLine times height, the most CopyThumbnailImage writes for the page,
    // or 0 when no page is ready.
    if (!mImageMutex) return 0;
    std::lock_guard<std::mutex> list(*mImageMutex);
    if (mImages.empty()) return 0;
    SImageData& page = *mImages.front();
    std::lock_guard<std::mutex> hold(page.mutex);
    if (width != nullptr) *width = page.width;
    if (height != nullptr) *height = page.height;
    if (rowBytes != nullptr) *rowBytes = page.bytesPerLine;
    const Kez::Morvi::CImg* first = page.chunks.empty() ? nullptr : page.chunks.front().image.get();
    if (bitsPerSample != nullptr) *bitsPerSample = first ? static_cast<unsigned int>(first->info().lBps) : 0;
    if (samplesPerPixel != nullptr) *samplesPerPixel = first ? static_cast<unsigned int>(first->info().lSpp) : 0;
    return page.height * page.bytesPerLine;
}

// The buffer must hold as many bytes as GetThumbnailImageInfo returned for this page: at most
// height lines of bytesPerLine are written, one chunk after another. Returns 0 when done, 1
// without a page or buffer, or the cancel function's own nonzero answer.
std::uint32_t COrvaQZ::CopyThumbnailImage(unsigned char* buffer, unsigned char (*cancel)(void*), void* context) {
    if (!mImageMutex || buffer == nullptr) return 1;
    std::lock_guard<std::mutex> list(*mImageMutex);
    if (mImages.empty()) return 1;
    SImageData& page = *mImages.front();
    std::lock_guard<std::mutex> hold(page.mutex);
    const std::uint64_t line = page.bytesPerLine;
    std::uint32_t lines = 0;
    for (const SImageChunk& chunk : page.chunks) {
        if (!chunk.image || line == 0) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(chunk.image->info().lpImage);
        const std::uint64_t size = chunk.image->info().tImageSize;
        // Whole lines only: a chunk of 1000 bytes with lines of 300 gives three and leaves the
        // last 100 bytes out.
        for (std::uint64_t at = 0; at + line <= size && lines < page.height; at += line, ++lines) {
            std::memcpy(buffer, bytes + at, line);
            buffer += line;
            // Asked after each line with both mutexes held, so it must not call back into
            // functions that lock them.
            if (cancel != nullptr) {
                if (unsigned char stop = cancel(context)) return stop;
            }
        }
    }
    return 0;
}
