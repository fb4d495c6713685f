#include "Kez/ModelProfile.h"

namespace Kez::Morvi {

const ModelProfile& brenikProfile() {
    static const ModelProfile profile{Model::Brenik, "OblinVS", "Brenik"};
    return profile;
}

const ModelProfile& pavikProfile() {
    static const ModelProfile profile{Model::Pavik, "TolvanVS", "Pavik"};
    return profile;
}

const ModelProfile& halvoProfile() {
    static const ModelProfile profile{Model::Halvo, "MorviHalvo", "Halvo"};
    return profile;
}

}  // namespace Kez::Morvi
