// GetQZButtonStatus with the data source bundle's information dictionary
// given, for tests; the export passes the bundle's own.
#pragma once

#include <cstdint>

#include "Platform/Value.h"

namespace HalvoLock {

// The status word gets the panel-key bits (Operationpanel status of the
// connection) and, for a USB scanner with paper ready, 0x10000.
//
// `device` is the caller's text. With an input word of 0xFFFFFFFF and text
// "NET_address[:port]", the network scanner at that address (at most 39
// bytes) and port (a number up to 65535; 0 without ':'); otherwise a USB
// scanner of the ids in the dictionary's "usb" → "IOUSBDevice" entries
// ({"vendor", "product"}, hexadecimal). The text is parsed from a copy;
// only its first 8 bytes are written, never past its terminator: cleared,
// and for USB the connection's location id.
int ButtonStatus(std::uint64_t* status, char* device, const Kez::Platform::Dictionary* info);

// The first USB scanner list that exists for the ids of the dictionary's
// "usb" → "IOUSBDevice" entries, tried in order (entries without both
// hexadecimal ids are skipped); null when there is none.
Kez::Platform::Array* UsbScannerList(const Kez::Platform::Dictionary* info);

}  // namespace HalvoLock
