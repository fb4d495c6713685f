// Regions of a source file compiled for one instruction set: every function
// between KEZ_BLOCKS_BEGIN("set") and KEZ_BLOCKS_END is compiled for that
// set. Template code that passes vectors by value from function to function
// is included once per set inside such a region, since a function compiled
// for no particular set may not pass AVX2's vectors that way.
#pragma once

#define KEZ_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define KEZ_BLOCKS_BEGIN(set) KEZ_PRAGMA(clang attribute push(__attribute__((target(set))), apply_to = function))
#define KEZ_BLOCKS_END KEZ_PRAGMA(clang attribute pop)
#else
#define KEZ_BLOCKS_BEGIN(set) KEZ_PRAGMA(GCC push_options) KEZ_PRAGMA(GCC target(set))
#define KEZ_BLOCKS_END KEZ_PRAGMA(GCC pop_options)
#endif
