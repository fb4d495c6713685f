// The Brenik model's flat entry points over its one static special filter.
//
// The static filter is shared by the image-processing thread, the
// calibration, the gamma path and any second driver in the process, and its
// state (band state machine, platen colours, shading references) must not
// be touched by two of them at once. One process-wide recursive lock stands
// beside it: every static entry point takes it for its own call, and what
// must not be split (a sheet's band calls, a calibration from its first
// light-adjustment step to its last fix) holds it across calls through
// LockSpecialFilter()/UnlockSpecialFilter(). Calls made under a hold take
// it again on the same thread, so they never block on it.
//
// Why it cannot deadlock: inside the lock only the log mutex, the settings'
// shared lock and, in a calibration, the device mutex are taken, and none
// of them is held by anyone who then takes this lock. A calibration waits
// at most for one sheet, a sheet for at most one calibration.
#pragma once

namespace Kez::Morvi::Brenik {

// Takes the static filter's lock for the calling thread (again, if it
// holds it already); each call is matched by one UnlockSpecialFilter().
void LockSpecialFilter();
void UnlockSpecialFilter();

// A scoped hold, for callers inside the library.
class SpecialFilterHold {
public:
    SpecialFilterHold() { LockSpecialFilter(); }
    ~SpecialFilterHold() { UnlockSpecialFilter(); }
    SpecialFilterHold(const SpecialFilterHold&) = delete;
    SpecialFilterHold& operator=(const SpecialFilterHold&) = delete;
};

}  // namespace Kez::Morvi::Brenik
