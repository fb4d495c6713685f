/*
 * Supplies one constant profile per model, tying its names to an adapter that forwards to that
 * model's own table builder.
 */
#include "Kez/ModelProfile.h"

#include "MorviZeddik/GRC.h"

namespace Kez::Morvi {

namespace {

// The cast from void* is unchecked, so info must point to a CGRC::tagINFO.
void brenikGRCTable(const CGRC& stage, void* info) {
    Brenik::buildGRCTable(stage, static_cast<CGRC::tagINFO*>(info));
}
void pavikGRCTable(const CGRC& stage, void* info) {
    Pavik::buildGRCTable(stage, static_cast<CGRC::tagINFO*>(info));
}
void halvoGRCTable(const CGRC& stage, void* info) {
    Halvo::buildGRCTable(stage, static_cast<CGRC::tagINFO*>(info));
}

}  // namespace

// Built on the first call, so it is usable even during another file's static initialisation.
const ModelProfile& brenikProfile() {
    static const ModelProfile profile{Model::Brenik, "OblinVS", "Brenik", brenikGRCTable};
    return profile;
}

const ModelProfile& pavikProfile() {
    static const ModelProfile profile{Model::Pavik, "TolvanVS", "Pavik", pavikGRCTable};
    return profile;
}

const ModelProfile& halvoProfile() {
    static const ModelProfile profile{Model::Halvo, "MorviHalvo", "Halvo", halvoGRCTable};
    return profile;
}

}  // namespace Kez::Morvi
