// The recognition engine and its image library, opened when the first
// session needs them rather than loaded with every program that links the
// layer. Most programs that link the image library never recognise a page,
// and the engine brings some sixty libraries whose loading and start-up
// took a good part of each program's start: about 35 ms under the address
// checker and well over 100 ms under the thread checker, for every tool,
// simulated scanner and test program started. The headers give the calls'
// types only; nothing here links the engine.
#pragma once

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

namespace Velprav2 {

#define VELPRAV2_ENGINE_CALLS(X)                                                                                    \
    X(TessBaseAPICreate)                                                                                            \
    X(TessBaseAPIDelete)                                                                                            \
    X(TessBaseAPIInit4)                                                                                             \
    X(TessBaseAPIEnd)                                                                                               \
    X(TessBaseAPIClear)                                                                                             \
    X(TessBaseAPISetPageSegMode)                                                                                    \
    X(TessBaseAPIGetDatapath)                                                                                       \
    X(TessBaseAPISetVariable)                                                                                       \
    X(TessBaseAPISetImage2)                                                                                         \
    X(TessBaseAPISetInputImage)                                                                                     \
    X(TessBaseAPISetSourceResolution)                                                                               \
    X(TessBaseAPIRecognize)                                                                                         \
    X(TessBaseAPIDetectOrientationScript)                                                                           \
    X(TessPDFRendererCreate)                                                                                        \
    X(TessResultRendererBeginDocument)                                                                              \
    X(TessResultRendererAddImage)                                                                                   \
    X(TessResultRendererEndDocument)                                                                                \
    X(TessDeleteResultRenderer)                                                                                     \
    X(setMsgSeverity)                                                                                               \
    X(pixCreateNoInit)                                                                                              \
    X(pixDestroy)                                                                                                   \
    X(pixClone)                                                                                                     \
    X(pixGetData)                                                                                                   \
    X(pixGetWpl)                                                                                                    \
    X(pixEndianByteSwap)                                                                                            \
    X(pixSetResolution)                                                                                             \
    X(pixSetInputFormat)                                                                                            \
    X(pixaCreate)                                                                                                   \
    X(pixaAddPix)                                                                                                   \
    X(pixaDestroy)                                                                                                  \
    X(pixaConvertToPdfData)                                                                                         \
    X(lept_free)

struct EngineCalls {
#define VELPRAV2_ENGINE_MEMBER(name) decltype(&::name) name = nullptr;
    VELPRAV2_ENGINE_CALLS(VELPRAV2_ENGINE_MEMBER)
#undef VELPRAV2_ENGINE_MEMBER
    // The engine's parallel runtime's setting, when it has that runtime.
    void (*omp_set_max_active_levels)(int) = nullptr;
};

// The engine's calls, opened on the first call (from any thread); null when
// the engine's library or one of its calls cannot be found.
const EngineCalls* engineCalls();

}  // namespace Velprav2
