// The one guard of every exported C entry (and of the stage boundary): an
// entry's body runs inside it, and nothing it throws leaves the entry. Each
// family of entries answers a failure with its own codes, which it has
// documented to its callers long before this guard; the guard only maps:
//
//   std::bad_alloc (out of memory)      -> the family's out-of-memory answer
//   a thrown int (families that throw   -> that code, as the answer and the
//     their codes from deep inside)        last error
//   anything else                        -> the family's failure answer
//
// An answer may also be left as the process-wide last error, for families
// whose callers read it, and the entry may name a clean-up that runs after
// the catch (releasing a half-made handle, say) and must not throw itself.
#pragma once

#include <new>
#include <type_traits>

#include "Kez/KezResult.h"

namespace Kez {

// What a family answers when an exception reaches its entry.
template <class R>
struct EntryFaults {
    // The value an entry answers, and whether (and what) it leaves as the
    // last error.
    struct Answer {
        R result;
        bool setsLastError = false;
        int lastError = 0;
    };
    Answer noMemory;
    Answer failure;
    // A thrown int is the family's own code: answered and left as the last
    // error. Families that throw no codes leave this off (a thrown int is a
    // failure then).
    bool thrownCodes = false;
};

namespace detail {
template <class R>
R answer(const typename EntryFaults<R>::Answer& a) noexcept {
    if (a.setsLastError) IpSetLastError(a.lastError);
    return a.result;
}
}  // namespace detail

// Runs `body` (answering R) under the family's faults; `cleanUp` runs after
// any exception was caught, before the answer is given.
template <class R, class Body, class CleanUp>
R guardEntry(const EntryFaults<R>& faults, Body&& body, CleanUp&& cleanUp) noexcept {
    try {
        return static_cast<R>(body());
    } catch (const std::bad_alloc&) {
        cleanUp();
        return detail::answer<R>(faults.noMemory);
    } catch (int code) {
        cleanUp();
        if constexpr (std::is_convertible_v<int, R>) {
            if (faults.thrownCodes) {
                IpSetLastError(code);
                return static_cast<R>(code);
            }
        }
        return detail::answer<R>(faults.failure);
    } catch (...) {
        cleanUp();
        return detail::answer<R>(faults.failure);
    }
}

template <class R, class Body>
R guardEntry(const EntryFaults<R>& faults, Body&& body) noexcept {
    return guardEntry(faults, static_cast<Body&&>(body), [] {});
}

// Entries that answer nothing: an exception is dropped after the clean-up.
template <class Body, class CleanUp>
void guardVoidEntry(Body&& body, CleanUp&& cleanUp) noexcept {
    try {
        body();
    } catch (...) {
        cleanUp();
    }
}

// The descriptor routines' usual faults: `result`, with IPERR_NOMEM for out
// of memory or IPERR_PARAM for anything else left as the last error.
template <class R>
constexpr EntryFaults<R> descriptorFaults(R result) {
    return {{result, true, static_cast<int>(IPERR_NOMEM)}, {result, true, static_cast<int>(IPERR_PARAM)}};
}

// The geometry and detection routines: codes thrown from deep inside are
// answered and left as the last error; out of memory is GEOERR_NOMEM, any
// other failure GEOERR_PARAM.
inline constexpr EntryFaults<int> kGeometryEntryFaults{{GEOERR_NOMEM, true, GEOERR_NOMEM},
                                                       {GEOERR_PARAM, true, GEOERR_PARAM},
                                                       true};

// Geometry entries that answer one failure value (-1, null) and leave the
// reason as the last error: a code thrown from deep inside as it is, out of
// memory as GEOERR_NOMEM, anything else as GEOERR_PARAM.
template <class R, class Body>
R guardCodeEntry(R failed, Body&& body) noexcept {
    return guardEntry(EntryFaults<R>{{failed, true, GEOERR_NOMEM}, {failed, true, GEOERR_PARAM}}, [&]() -> R {
        try {
            return body();
        } catch (int code) {
            IpSetLastError(code);
            return failed;
        }
    });
}

}  // namespace Kez
