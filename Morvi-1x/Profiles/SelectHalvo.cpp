// Links the Halvo model's profile into its deliverable.
#include "MorviZeddik/ModelProfiles.h"

namespace Kez::Morvi {
const ModelProfile& modelProfile() { return halvoProfile(); }
const ModelSteps& modelSteps() { return halvoSteps(); }
}  // namespace Kez::Morvi
