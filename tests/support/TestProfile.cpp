#include "support/TestProfile.h"

namespace {
const Kez::Morvi::ModelProfile* current = nullptr;
}

namespace Kez::Morvi {
const ModelProfile& modelProfile() { return current != nullptr ? *current : brenikProfile(); }
}  // namespace Kez::Morvi

namespace KezTest {

ScopedModelProfile::ScopedModelProfile(const Kez::Morvi::ModelProfile& profile) : m_previous(current) {
    current = &profile;
}

ScopedModelProfile::~ScopedModelProfile() { current = m_previous; }

}  // namespace KezTest
