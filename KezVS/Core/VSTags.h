// The numbered settings of the object interface (IVS::set and get, and
// per window setmulti and getmulti): a public interface, hosts pass these
// numbers (declared in the installed KezVSHost.h). 87 and 88 are not used.
#pragma once

#include "Core/KezVSHost.h"
