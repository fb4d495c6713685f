// The exported moire entries and the lifetime of the objects they keep in
// the caller's record between calls: each entry has its own slot (the
// engine slot serves ReduceMoire and MaskFilterV, told apart by the
// object's kind). CREATE makes the object, FIRST, MIDDLE and LAST run bands
// through it, RELEASE (and LAST for the vertical filters) frees it; any
// failure, an exception included, frees it too.
#include <memory>
#include <new>

#include "Kez/EntryGuard.h"
#include "KezIp/ReduceMoireFilter.h"

using namespace Kez::Morvi;

namespace {

// An exception reaching an entry (out of memory, or a size no container
// can hold) is out of memory to the callers; the entry's slot is freed.
constexpr Kez::EntryFaults<int> kMoireFaults{{kMoireNoMem}, {kMoireNoMem}};

template <class Obj>
Obj* slotObject(void* slot, CKezMoireObject::Kind kind) {
    auto* o = static_cast<CKezMoireObject*>(slot);
    return (o != nullptr && o->kind() == kind) ? static_cast<Obj*>(o) : nullptr;
}

void releaseSlot(void*& slot) noexcept {
    delete static_cast<CKezMoireObject*>(slot);
    slot = nullptr;
}

bool bandImages(const tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src) {
    return dst != nullptr && src != nullptr && dst->lpImage != nullptr && src->lpImage != nullptr;
}

// Creates an object of type Obj in `slot` (replacing what was there).
template <class Obj>
int createInSlot(void*& slot, const tagREDUCEMOIREFILTERINFO& info) {
    releaseSlot(slot);
    std::unique_ptr<Obj> obj(new (std::nothrow) Obj);
    if (!obj) return kMoireNoMem;
    const int r = obj->init(info);
    if (r != kMoireDone) return r;
    slot = obj.release();
    return kMoireDone;
}

// Runs `body` on the object in `slot`; a failure destroys the object and
// clears the slot.
template <class Obj, class Body>
int runInSlot(void*& slot, CKezMoireObject::Kind kind, Body&& body) {
    Obj* obj = slotObject<Obj>(slot, kind);
    if (obj == nullptr) return kMoireCall;
    const int r = body(*obj);
    if (r != kMoireDone) releaseSlot(slot);
    return r;
}

// Releases the slot only when it holds an object of this kind.
template <class Obj>
void releaseOwnSlot(void*& slot, CKezMoireObject::Kind kind) {
    if (slotObject<Obj>(slot, kind) != nullptr) releaseSlot(slot);
}

// Runs an entry's body under the guard; a fault frees the entry's slot.
template <class Body>
int guardSlot(void*& slot, Body&& body) noexcept {
    return Kez::guardEntry(kMoireFaults, static_cast<Body&&>(body), [&slot]() noexcept { releaseSlot(slot); });
}

// The horizontal filters keep nothing between bands: FIRST and MIDDLE run a
// band, LAST and RELEASE free the object, anything else frees it and is
// refused.
template <class Obj>
int horizontalEntry(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO& info, void*& slot,
                    CKezMoireObject::Kind kind) {
    return guardSlot(slot, [&] {
        switch (info.dwType) {
            case REDUCEMOIRE_CREATE: return createInSlot<Obj>(slot, info);
            case REDUCEMOIRE_FIRST:
            case REDUCEMOIRE_MIDDLE:
                if (!bandImages(dst, src)) {
                    releaseSlot(slot);
                    return kMoireCall;
                }
                return runInSlot<Obj>(slot, kind, [&](Obj& f) { return f.image(*dst, *src); });
            case REDUCEMOIRE_LAST:
            case REDUCEMOIRE_RELEASE: releaseSlot(slot); return kMoireDone;
            default: releaseSlot(slot); return kMoireCall;
        }
    });
}

int checkRecord(const tagREDUCEMOIREFILTERINFO* info) {
    if (info == nullptr) return kMoireParam;
    if (info->cbSize != sizeof(tagREDUCEMOIREFILTERINFO)) return kMoireCall;
    return kMoireDone;
}

}  // namespace

extern "C" int ReduceMoire(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept {
    if (int r = checkRecord(info); r != kMoireDone) return r;
    return guardSlot(info->lpEngine, [&] {
        switch (info->dwType) {
            case REDUCEMOIRE_CREATE: return createInSlot<CKezReduceMoire>(info->lpEngine, *info);
            case REDUCEMOIRE_RELEASE: releaseSlot(info->lpEngine); return kMoireDone;
            case REDUCEMOIRE_FIRST:
            case REDUCEMOIRE_MIDDLE:
            case REDUCEMOIRE_LAST:
            case REDUCEMOIRE_PAGE: break;
            default:
                releaseOwnSlot<CKezReduceMoire>(info->lpEngine, CKezMoireObject::KIND_REDUCE);
                return kMoireCall;
        }
        if (!bandImages(dst, src)) {
            releaseOwnSlot<CKezReduceMoire>(info->lpEngine, CKezMoireObject::KIND_REDUCE);
            return kMoireCall;
        }
        // The entry works on a copy of the source descriptor; the source
        // pixels are overwritten by the horizontal pass.
        tagKEZIMAGEINFO s = *src;
        const std::uint32_t type = info->dwType;
        return runInSlot<CKezReduceMoire>(info->lpEngine, CKezMoireObject::KIND_REDUCE, [&](CKezReduceMoire& e) {
            // Everything that can refuse the call or run out of memory
            // happens before the horizontal pass overwrites the source pixels.
            int r = e.prepareV(*dst, type == REDUCEMOIRE_FIRST || type == REDUCEMOIRE_PAGE);
            if (r != kMoireDone) return r;
            if (type == REDUCEMOIRE_PAGE) return e.pageimage(*dst, s, *info);
            r = e.imageH(*dst, s);
            if (r != kMoireDone) return r;
            if (type == REDUCEMOIRE_FIRST) return e.firstV(*dst, s, *info);
            if (type == REDUCEMOIRE_MIDDLE) return e.imageV(*dst, s);
            return e.endV(*dst, s);
        });
    });
}

extern "C" int MaskFilterH(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept {
    if (int r = checkRecord(info); r != kMoireDone) return r;
    return horizontalEntry<CKezMaskFilterH>(dst, src, *info, info->lpMaskFilterH, CKezMoireObject::KIND_MASK_H);
}

extern "C" int MaskFilterV(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept {
    if (int r = checkRecord(info); r != kMoireDone) return r;
    return guardSlot(info->lpEngine, [&] {
        auto releaseOwn = [&] { releaseOwnSlot<CKezMaskFilterV>(info->lpEngine, CKezMoireObject::KIND_MASK_V); };
        switch (info->dwType) {
            case REDUCEMOIRE_CREATE: return createInSlot<CKezMaskFilterV>(info->lpEngine, *info);
            case REDUCEMOIRE_RELEASE: releaseSlot(info->lpEngine); return kMoireDone;
            case REDUCEMOIRE_FIRST:
            case REDUCEMOIRE_MIDDLE:
            case REDUCEMOIRE_LAST: break;
            default: releaseOwn(); return kMoireCall;
        }
        if (!bandImages(dst, src)) {
            releaseOwn();
            return kMoireCall;
        }
        const std::uint32_t type = info->dwType;
        const int r =
            runInSlot<CKezMaskFilterV>(info->lpEngine, CKezMoireObject::KIND_MASK_V, [&](CKezMaskFilterV& f) {
                if (type == REDUCEMOIRE_FIRST) return f.first(*dst, *src, *info);
                if (type == REDUCEMOIRE_MIDDLE) return f.image(*dst, *src);
                return f.end(*dst, *src);
            });
        if (r == kMoireDone && type == REDUCEMOIRE_LAST) releaseSlot(info->lpEngine);
        return r;
    });
}

extern "C" int ResolutionConvertH(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept {
    if (int r = checkRecord(info); r != kMoireDone) return r;
    return horizontalEntry<CKezResolutionConvertH>(dst, src, *info, info->lpResolutionConvH,
                                                   CKezMoireObject::KIND_RESCONV_H);
}

extern "C" int ResolutionConvertV(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept {
    if (int r = checkRecord(info); r != kMoireDone) return r;
    return guardSlot(info->lpResolutionConvV, [&] {
        switch (info->dwType) {
            case REDUCEMOIRE_CREATE: return createInSlot<CKezResolutionConvertV>(info->lpResolutionConvV, *info);
            case REDUCEMOIRE_FIRST:
            case REDUCEMOIRE_MIDDLE:
            case REDUCEMOIRE_LAST: {
                if (!bandImages(dst, src)) {
                    releaseSlot(info->lpResolutionConvV);
                    return kMoireCall;
                }
                const std::uint32_t type = info->dwType;
                const int r = runInSlot<CKezResolutionConvertV>(
                    info->lpResolutionConvV, CKezMoireObject::KIND_RESCONV_V, [&](CKezResolutionConvertV& f) {
                        return type == REDUCEMOIRE_LAST ? f.end(*dst) : f.image(*dst, *src);
                    });
                if (r == kMoireDone && type == REDUCEMOIRE_LAST) releaseSlot(info->lpResolutionConvV);
                return r;
            }
            case REDUCEMOIRE_RELEASE: releaseSlot(info->lpResolutionConvV); return kMoireDone;
            default: releaseSlot(info->lpResolutionConvV); return kMoireCall;
        }
    });
}
