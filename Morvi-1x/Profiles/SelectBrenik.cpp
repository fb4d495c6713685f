// Links the Brenik model's profile into its deliverable.
#include "Kez/ModelProfile.h"

namespace Kez::Morvi {
const ModelProfile& modelProfile() { return brenikProfile(); }
}  // namespace Kez::Morvi
