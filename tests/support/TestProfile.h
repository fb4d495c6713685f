// The tests' model profile: the Brenik profile unless a test switches it.
#pragma once

#include "Kez/ModelProfile.h"

namespace KezTest {

// Switches the profile for the lifetime of the object.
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
