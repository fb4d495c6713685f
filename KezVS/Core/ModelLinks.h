// The model layer's free functions that the core links by name. Each
// deliverable links exactly one model, which defines them; test programs
// define their own.
#pragma once

// The model's display name ("Brenik"), or null or empty for none. The log
// names its files after it; the device opens the scanner under it.
const char* ScannerName();
