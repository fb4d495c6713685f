// The model profile of the layer link check only: lower layers read the
// deliverable's modelProfile(), which only a deliverable's selector
// defines, so their check links this stand-in instead. Never part of a
// deliverable.
#include "Kez/ModelProfile.h"

namespace Kez::Morvi {
const ModelProfile& modelProfile() {
    static const ModelProfile profile{};
    return profile;
}
}  // namespace Kez::Morvi
