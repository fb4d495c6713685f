// Links the Brenik model's profile into its deliverable.
#include "MorviZeddik/ModelProfiles.h"

namespace Kez::Morvi {
const ModelProfile& modelProfile() { return brenikProfile(); }
const ModelSteps& modelSteps() { return brenikSteps(); }
}  // namespace Kez::Morvi
