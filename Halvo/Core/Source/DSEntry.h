// The data source's entry, as the source manager finds it in the loaded
// module: every triplet of every host goes through it (DSEntry.cpp).
#pragma once

#include "Halvo/Core/Base/Twain.h"

extern "C" TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

// The entry's type, for those who look it up by name.
using DSENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
