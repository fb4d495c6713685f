/*
 * Holds one atomic pointer to the call table in use, so that swapping it redirects every later
 * recognition() lookup.
 */
#include "Kez/Recognition.h"

#include <atomic>

namespace Kez {
namespace {

constexpr RecognitionCalls kLibrary{VELC_changepath, VELC_exmodeset, VELC_exopen, VELC_submodeset,
                                    VELC_spmake,     VELC_exclose,   VELD_spdetect};

// Never null, since setRecognition() swaps null for kLibrary; recognition() therefore dereferences
// it unchecked.
std::atomic<const RecognitionCalls*> g_calls{&kLibrary};

}  // namespace

const RecognitionCalls& recognition() { return *g_calls.load(std::memory_order_acquire); }

const RecognitionCalls* setRecognition(const RecognitionCalls* calls) {
    return g_calls.exchange(calls != nullptr ? calls : &kLibrary, std::memory_order_acq_rel);
}

}  // namespace Kez
