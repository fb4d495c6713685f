// The library's door to the recognition library (velprav2.h): the text
// direction stage and the PDF writer make every call through the table
// installed here, the real library's entries unless a test installs its own
// (as the rotation entries reach the text-slant measurement), so their
// tests do not hang on what the engine reads on a page.
#pragma once

#include <cstdint>

#include <velprav2.h>

namespace Kez {

struct RecognitionCalls {
    int (*changepath)(const char* path);
    int (*exmodeset)(std::int32_t mode, std::uint32_t language, std::uint32_t codepage);
    int (*exopen)(const char* path, std::int32_t openMode, std::int32_t reserved);
    int (*submodeset)(std::int32_t subMode, const void* record);
    int (*spmake)(const VELIMAGE* page, std::int32_t reserved);
    int (*exclose)(std::int32_t flags);
    int (*spdetect)(const VELIMAGE* image, std::int32_t* direction, const std::int64_t* option);
};

// The calls in use.
const RecognitionCalls& recognition();
// Installs `calls` (kept by pointer; null restores the real library) and
// answers the table in use before.
const RecognitionCalls* setRecognition(const RecognitionCalls* calls);

// True for the results the recognition library gives when it ran out of
// memory.
constexpr bool recognitionOutOfMemory(int code) {
    return code == VEL_ERR_NOMEM || code == VEL_ERR_DATA_NOMEM || code == VEL_ERR_ENGINE_NOMEM;
}

}  // namespace Kez
