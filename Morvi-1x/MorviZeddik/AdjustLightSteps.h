// The light-adjustment steps every build of the model family takes alike.
// A build brings its own adjuster (the state machine), its own calibration
// record and the debug logger that writes that record; the steps around
// them are the same:
//
//   start   the record to the log, the adjuster's first step, then the
//           curve set the build reads off the adjuster (kept as the
//           filter's m_nCurveSet and answered)
//   lines   the record to the log, then the scan's averaged line per side
//           (CSpecialFilterBase::calibrationLines)
//   step    lines, then the adjuster's next step on them
//
// A null record answers RTN_PAR and changes nothing. The calls take no lock
// and catch nothing: the entry points around them do.
#pragma once

#include <cstdint>

#include "MorviZeddik/SpecialFilter.h"

namespace Kez::Morvi::Brenik {

template <class Logger, class Info, class Adjuster, class CurveSet>
long adjustLightStart(CSpecialFilterBase& f, Adjuster& adjuster, Info* info, long mode, CurveSet&& curveSet) {
    if (info == nullptr) return RTN_PAR;
    Logger::writeADJUSTINFO(*info);
    adjuster.AdjustLightFirst(info, mode);
    f.m_nCurveSet = static_cast<std::int32_t>(curveSet(adjuster));
    return f.m_nCurveSet;
}

template <class Logger, class Info>
tagRTN adjustLightLines(CSpecialFilterBase& f, CImg& front, CImg& back, CImg& scan, Info* info) {
    if (info == nullptr) return RTN_PAR;
    Logger::writeADJUSTINFO(*info);
    return f.calibrationLines(front, back, scan, info->bDuplex != 0);
}

template <class Logger, class Info, class Adjuster>
tagRTN adjustLightStep(CSpecialFilterBase& f, Adjuster& adjuster, CImg& scan, Info* info) {
    CImg front, back;
    const tagRTN r = adjustLightLines<Logger>(f, front, back, scan, info);
    if (r != RTN_OK) return r;
    return adjuster.AdjustLightNext(front, back, info);
}

}  // namespace Kez::Morvi::Brenik
