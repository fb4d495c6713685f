// The layer's sessions over the recognition engine, one per thread: its
// mode and language, and while open either the orientation engine or a PDF
// document being built. The data folder is shared by every thread's
// session. Every operation answers one of the interface's codes
// (velprav2.h); the entries in Velprav2.cpp run them behind one guard.
#pragma once

#include <cstdint>

#include "velprav2.h"

namespace Velprav2 {

int changePath(const char* path);
int setMode(std::int32_t mode, std::uint32_t language, std::uint32_t codepage);
int open(const char* path, std::int32_t openMode, std::int32_t reserved);
int setSubMode(std::int32_t subMode, const void* record);
int makePage(const VELIMAGE* page, std::int32_t reserved);
int close();
int detect(const VELIMAGE* image, std::int32_t* direction, const std::int64_t* option);

}  // namespace Velprav2
