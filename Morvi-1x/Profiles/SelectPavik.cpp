// Links the Pavik model's profile into its deliverable.
#include "MorviZeddik/ModelProfiles.h"

namespace Kez::Morvi {
const ModelProfile& modelProfile() { return pavikProfile(); }
const ModelSteps& modelSteps() { return pavikSteps(); }
}  // namespace Kez::Morvi
