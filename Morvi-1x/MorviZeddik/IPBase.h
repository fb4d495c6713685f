// The interface of every image-processing stage, the side of the sheet, and
// the one place where exceptions stop at a stage boundary.
//
// A stage is handed a page either whole (setInfo + IP) or as bands: first,
// any number of middle, then last (setInfoFirst + IPFirst, setInfoMiddle +
// IPMiddle, setInfoLast + IPLast). Which calls a stage sees is decided by
// its controller (IPController.h). Every operation answers a tagRTN; none
// throws out of the library.
#pragma once

#include <new>

#include "Kez/EntryGuard.h"
#include "Kez/Img.h"
#include "Kez/KezResult.h"

namespace Kez::Morvi {

// The side of the sheet a stage works on.
enum tagSIDE : int {
    SIDE_FRONT = 0,
    SIDE_BACK = 1,
};

class CIPBase {
public:
    virtual ~CIPBase() = default;

    // The stage's fixed name, used in the driver's log line.
    virtual const char* getName() const = 0;

    // A whole page, in place.
    virtual tagRTN IP(CImg& img) = 0;
    virtual tagRTN IPFirst(CImg& band) = 0;
    virtual tagRTN IPMiddle(CImg& band) = 0;
    // The last band; also releases whatever the stage held back.
    virtual tagRTN IPLast(CImg& band) = 0;

    // Checks the stage's parameter record against the image and copies
    // what the stage needs; RTN_PAR for a null record or a wrong size.
    virtual tagRTN setInfo(CImg& img, void* info) = 0;

    // Parameter steps before the bands. Most stages take their record once
    // per page, before the first band, and need nothing later; a stage that
    // does otherwise overrides these.
    virtual tagRTN setInfoFirst(CImg& band, void* info) { return setInfo(band, info); }
    virtual tagRTN setInfoMiddle(CImg& /*band*/, void* /*info*/) { return RTN_OK; }
    virtual tagRTN setInfoLast(CImg& /*band*/, void* /*info*/) { return RTN_OK; }

    // A whole-page stage that reads its page a row at a time may make its
    // result from the bands its controller collected, where they lie,
    // rather than from a joined copy of them: `page` takes the result, as
    // setInfo and IP on the joined page would give it. RTN_NOSPT (the
    // default, and the answer to anything it does not take on) leaves the
    // bands and the page as they were, to be joined and run as usual.
    virtual tagRTN IPBands(const CImgList& /*bands*/, CImg& /*page*/, void* /*info*/) { return RTN_NOSPT; }

protected:
    CIPBase() = default;
    CIPBase(const CIPBase&) = default;
    CIPBase& operator=(const CIPBase&) = default;
};

// Runs `step` (a callable answering a tagRTN) so that nothing is thrown past
// the stage boundary: an allocation failure inside it becomes RTN_NOMEM, any
// other exception RTN_DEBUG. Driver steps and model entry points wrap their
// stage creation and their execIP calls in it.
template <class Step>
tagRTN runAtStageBoundary(Step&& step) noexcept {
    constexpr Kez::EntryFaults<tagRTN> kStageFaults{{RTN_NOMEM}, {RTN_DEBUG}};
    return Kez::guardEntry(kStageFaults, static_cast<Step&&>(step));
}

}  // namespace Kez::Morvi
