// What the data source asks about its host process: the process's
// information dictionary (the main bundle's Info.plist keys, such as
// "LSBackgroundOnly"), the user's measurement units, the preferred
// language and the window toolkit's version. Tests may replace each answer;
// an empty or null argument restores the real one.
//
// The platform's autorelease pools and its application-loading call have
// nothing to do here: AutoreleasePool and applicationLoad() are no-ops kept
// so the calling code reads as the platform's does.
#pragma once

#include <string>

#include "Platform/Value.h"

namespace Kez::Platform {

class ProcessInfo {
public:
    // The one accessor for the process's information: the main bundle's
    // info dictionary, or what a test set. Never null.
    static DictionaryRef information();
    static void setInformation(DictionaryRef information);

    // "Centimeters" for a metric locale, else "Inches" (the
    // "AppleMeasurementUnits" user default).
    static std::string measurementUnits();
    static void setMeasurementUnits(const std::string& units);

    // The language of the user's locale ("de" for de_DE.UTF-8), "en" when
    // the locale names none.
    static std::string preferredLanguage();
    static void setPreferredLanguage(const std::string& language);

    // Window toolkit version: at least 949 (the version the data source
    // checks for old behaviour).
    static double appKitVersion();
    static void setAppKitVersion(double version);  // 0 restores
};

struct AutoreleasePool {};
inline bool applicationLoad() { return true; }

}  // namespace Kez::Platform
