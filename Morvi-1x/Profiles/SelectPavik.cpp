// Links the Pavik model's profile into its deliverable.
#include "Kez/ModelProfile.h"

namespace Kez::Morvi {
const ModelProfile& modelProfile() { return pavikProfile(); }
}  // namespace Kez::Morvi
