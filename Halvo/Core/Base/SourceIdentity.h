// The source's identity as it answers DAT_IDENTITY before any session: the
// data-source object starts with it, and the bundle's entry answers a
// manager's listing with it without starting the source.
#pragma once

#include <cstring>

#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Base/Twain.h"

inline TW_IDENTITY HalvoSourceIdentity() {
    TW_IDENTITY identity{};
    const auto put = [](TW_STR32& field, const char* text) { std::strncpy(field, text, sizeof field - 1); };
    identity.Id = 1;
    identity.Version = {1, 0, 13, 1, {}};
    put(identity.Version.Info, "1.0");
    identity.ProtocolMajor = 1;
    identity.ProtocolMinor = 9;
    // DF_DS2: the manager hands over its entry and memory functions.
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    put(identity.Manufacturer, CClientApp::kOwnMaker);
    put(identity.ProductFamily, "Orvat Halvo Driver");
    put(identity.ProductName, "Orvat Halvo TWAIN");
    return identity;
}
