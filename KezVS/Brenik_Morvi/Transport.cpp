/*
 * Asks a fresh local copy of the settings' INQUIRY answer on each call and keeps no connection
 * state.
 */
#include "Brenik_Morvi/Transport.h"

#include "Command/InquiryCmd.h"
#include "Core/Driver.h"
#include "Core/Settings.h"

bool brenik_wireless(const CKezDriver* driver) {
    const CSettings* s = driver != nullptr ? driver->settings() : nullptr;
    if (s == nullptr) return false;
    CInquiryCmd answer;
    s->inquiry_ex_copy(answer);
    return answer.wireless();
}
