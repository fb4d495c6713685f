// The filter driver: the model-neutral chain of stages that every model's
// special filter derives from. This header holds the image states of a
// filter call and the per-controller band protocol execIP, which the driver
// and the model filters use alike.
#pragma once

#include "Kez/Img.h"
#include "Kez/KezResult.h"
#include "MorviZeddik/IPBase.h"
#include "MorviZeddik/IPController.h"

namespace Kez::Morvi {

class CNormalFilter : public CIPBase {
public:
    // Which part of a page a filter call carries.
    enum tagIMAGESTATE : int {
        IMAGESTATE_WHOLE = 0,   // the whole page at once
        IMAGESTATE_FIRST = 1,   // first band
        IMAGESTATE_MIDDLE = 2,  // a middle band
        IMAGESTATE_LAST = 3,    // last band
    };

    // Runs the stage held in `c` for one image state and writes the log line
    // "<name>.IP[<state>] return <result>". Reads no state of the driver
    // object. Does not catch: an allocation failure while joining bands or
    // inside the stage leaves as std::bad_alloc, for the caller's stage
    // boundary (runAtStageBoundary) to turn into RTN_NOMEM.
    static tagRTN execIP(CIPController<CIPBase>* c, CImg& img, void* info, tagIMAGESTATE state);
};

}  // namespace Kez::Morvi
