// Links the Halvo model's profile into its deliverable.
#include "Kez/ModelProfile.h"

namespace Kez::Morvi {
const ModelProfile& modelProfile() { return halvoProfile(); }
}  // namespace Kez::Morvi
