/*
 * Answers the library's questions about the model in use from one shared pointer, `current`, where
 * null means Brenik.
 */
#include "support/TestProfile.h"

#include "MorviZeddik/ModelProfiles.h"

namespace {
const Kez::Morvi::ModelProfile* current = nullptr;
}

namespace Kez::Morvi {

const ModelProfile& modelProfile() { return current != nullptr ? *current : brenikProfile(); }

// The steps of the model whose profile is in use.
const ModelSteps& modelSteps() {
    switch (modelProfile().model) {
        case Model::Pavik:
            return pavikSteps();
        case Model::Halvo:
            return halvoSteps();
        case Model::Brenik:
            break;
    }
    return brenikSteps();
}

}  // namespace Kez::Morvi

namespace KezTest {

// The old pointer is saved before the switch, so scopes nest if they end in reverse order;
// `profile` must outlive the object.
ScopedModelProfile::ScopedModelProfile(const Kez::Morvi::ModelProfile& profile) : m_previous(current) {
    current = &profile;
}

ScopedModelProfile::~ScopedModelProfile() { current = m_previous; }

}  // namespace KezTest
