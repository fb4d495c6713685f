// The virtual scanner's exported C interface: a host probes the scanner
// once, hands over command blocks one at a time and reads back data,
// result codes and sense data. Every entry works on one process-wide
// driver, which VSProbeEx creates (replacing and destroying an earlier
// one first) and VSUninit or the library's unloading destroys; a failed
// probe leaves no driver at all.
//
// Result codes: 0 good; 2 device error; 3 out of memory; 4 no driver
// (VS_NOT_INITIALIZED); 5 check condition, the sense waits for REQUEST
// SENSE (VS_CHECKCONDITION); 6 device not found; 7 device cannot be
// opened; 9 (VSProbeEx only) a command failed while the settings were read.
//
// The VS2 codes classify a sense record for the object interface (0 no
// error ... 11 skew, 12 key 3 with 36h/00h, which has no text); a sense
// key's rows are searched in table order, and a key or pair without a row
// gives 4. The entries take no lock: probe, terminate and uninit must not
// overlap any other entry.
#pragma once

#include "Core/ProbeInformation.h"

class CKezDriver;
class CSenseCmd;

static_assert(offsetof(tagPROBE_INFORMATION, dwSize) == 0);
static_assert(offsetof(tagPROBE_INFORMATION, szProductName) == 8);
static_assert(offsetof(tagPROBE_INFORMATION, pSti) == 16);
static_assert(offsetof(tagPROBE_INFORMATION, SimulationMode) == 24);
static_assert(offsetof(tagPROBE_INFORMATION, reserved) == 32);

// The host's entries are declared in KezVSHost.h, the header installed
// for hosts; these are the further exports.
extern "C" {
// The text of a VS2 code; "unknown" outside 0 to 11.
const char* ErrorCodetoString(long code);
// The VS2 code of a sense record, logged as "VS ERROR:<text>".
long sense2vserror(CSenseCmd& sense);
// One sense key's rows each (keys 1 to 6, Bh, Eh); 4 for a pair without
// a row; no log line.
long sense2vserror_senskey1(CSenseCmd& sense);
long sense2vserror_senskey2(CSenseCmd& sense);
long sense2vserror_senskey3(CSenseCmd& sense);
long sense2vserror_senskey4(CSenseCmd& sense);
long sense2vserror_senskey5(CSenseCmd& sense);
long sense2vserror_senskey6(CSenseCmd& sense);
long sense2vserror_senskeyb(CSenseCmd& sense);
long sense2vserror_senskeye(CSenseCmd& sense);

// The flatbed flag of the vendor-page INQUIRY, sent through the driver's
// read entry (the INQUIRY processor and the model's length apply).
bool has_flatbed(CKezDriver* driver);
// True when the scanner's product identification begins with "PLQ" (a
// flatbed product without a document feeder).
bool no_feeder(CKezDriver* driver);
}

// The process-wide driver, or null (for the object interface and tests).
CKezDriver* GlobalDriver();
