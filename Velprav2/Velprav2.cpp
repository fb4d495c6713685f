// The exported entries: each runs its operation behind one guard, so no
// exception leaves the layer, and checks the records' layout once here.
#include <cstddef>
#include <new>

#include "Session.h"
#include "velprav2.h"

// These offsets hold only where a pointer takes eight bytes: pImage fills 0 to 7, lSync starts at
// 8, and seven 32-bit fields from there end at 36, where unset begins. A build with another layout
// stops here instead of misreading callers' records.
static_assert(sizeof(VELIMAGE) == 48 && offsetof(VELIMAGE, lSync) == 8 && offsetof(VELIMAGE, lKind) == 28 &&
              offsetof(VELIMAGE, unset) == 36 && offsetof(VELIMAGE, llReserved) == 40);
static_assert(sizeof(VELDETECTIMAGE) == 56 && offsetof(VELDETECTIMAGE, llOption) == 48);
static_assert(sizeof(VELOPTIONS) == 24 && offsetof(VELOPTIONS, ulFlags) == 4);
static_assert(sizeof(VELQUALITY) == 8 && offsetof(VELQUALITY, lQuality) == 4);

namespace {

// Out of memory becomes `noMemory`, anything else an engine failure.
template <class Body>
int guarded(int noMemory, Body&& body) noexcept {
    // The function is noexcept, so an exception that got past both handlers would end the process
    // instead of reaching a C caller.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return noMemory;
    } catch (...) {
        return VEL_ERR_ENGINE;
    }
}

}  // namespace

extern "C" {

int VELC_changepath(const char* path) {
    return guarded(VEL_ERR_NOMEM, [&] { return Velprav2::changePath(path); });
}

int VELC_exmodeset(int32_t mode, uint32_t language, uint32_t codepage) {
    return guarded(VEL_ERR_NOMEM, [&] { return Velprav2::setMode(mode, language, codepage); });
}

int VELC_exopen(const char* path, int32_t openMode, int32_t reserved) {
    // Running out of memory has its own code here because opening loads the engine's data: a
    // bad_alloc answers -1902, while the same exception in VELC_exmodeset answers -1002.
    return guarded(VEL_ERR_DATA_NOMEM, [&] { return Velprav2::open(path, openMode, reserved); });
}

int VELC_submodeset(int32_t subMode, const void* record) {
    return guarded(VEL_ERR_NOMEM, [&] { return Velprav2::setSubMode(subMode, record); });
}

int VELC_spmake(const VELIMAGE* page, int32_t reserved) {
    return guarded(VEL_ERR_ENGINE_NOMEM, [&] { return Velprav2::makePage(page, reserved); });
}

// The argument is dropped, so its value never affects the result.
int VELC_exclose(int32_t /*flags*/) {
    return guarded(VEL_ERR_ENGINE_NOMEM, [&] { return Velprav2::close(); });
}

int VELD_spdetect(const VELIMAGE* image, int32_t* direction, const int64_t* option) {
    return guarded(VEL_ERR_ENGINE_NOMEM, [&] { return Velprav2::detect(image, direction, option); });
}

}  // extern "C"
