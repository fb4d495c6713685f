#include "Kez/Recognition.h"

namespace Kez {
namespace {

constexpr RecognitionCalls kLibrary{VELC_changepath, VELC_exmodeset, VELC_exopen, VELC_submodeset,
                                    VELC_spmake,     VELC_exclose,   VELD_spdetect};

const RecognitionCalls* g_calls = &kLibrary;

}  // namespace

const RecognitionCalls& recognition() { return *g_calls; }

const RecognitionCalls* setRecognition(const RecognitionCalls* calls) {
    const RecognitionCalls* previous = g_calls;
    g_calls = calls != nullptr ? calls : &kLibrary;
    return previous;
}

}  // namespace Kez
