// The tests' model-profile selector: the Brenik profile unless a test
// switches it. It is linked into every test program as an object, as a
// deliverable links its own selector, together with all three models'
// profiles.
#pragma once

#include "Kez/ModelProfile.h"

namespace KezTest {

// Switches the profile, and with it the model's steps, for the lifetime of
// the object.
class ScopedModelProfile {
public:
    explicit ScopedModelProfile(const Kez::Morvi::ModelProfile& profile);
    ~ScopedModelProfile();
    ScopedModelProfile(const ScopedModelProfile&) = delete;
    ScopedModelProfile& operator=(const ScopedModelProfile&) = delete;

private:
    const Kez::Morvi::ModelProfile* m_previous;
};

}  // namespace KezTest
