/*
 * Builds a 256-entry table giving each 8-bit level a threshold no larger than the level itself.
 * The level is taken through the model profile's curve, lowered by an amount that depends on the
 * sensitivity, and taken back; the distance covered is the entry.
 */
#include "MorviZeddik/ColorOrGrayThresholdBuilder.h"

#include <algorithm>
#include <cmath>

#include "Kez/ModelProfile.h"

namespace Kez::Morvi {

namespace {

constexpr double y_offsetTable[2][8] = {
    {0, 0.001, 0.035, 0.075, 0.126, 0.17, 0.23, 0.3},
    {0, 0.001, 0.035, 0.075, 0.126, 0.17, 0.23, 0.3},
};

}  // namespace

int ColorOrGrayThresholdBuilder::GetOffset(double* out, int sensitivity) const {
    // A sensitivity of 0 stands for the stored one; `out` is written only when 0 is returned.
    if (sensitivity == 0) sensitivity = m_sensitivity;
    if (sensitivity <= 0) return 87;
    if (sensitivity > getMaxSensitivity() - getMinSensitivity() + 1) return 259;
    if (out != nullptr) *out = getOffsetTable(sensitivity);
    return 0;
}

double ColorOrGrayThresholdBuilderImp::getOffsetTable(int sensitivity) const {
    if (m_modelIndex < 0 || m_modelIndex > 1 || sensitivity < 0 || sensitivity > 7) return 0;
    return y_offsetTable[m_modelIndex][sensitivity];
}

double ColorOrGrayThresholdBuilderImp::gmm(double x) const {
    const ColorOrGrayCurve& c = modelProfile().colorOrGrayCurve;
    if (x <= 24) return c.slope * x;
    return c.scale * std::pow(x / 255, 1 / 2.2) - c.offset + 0.5;
}

double ColorOrGrayThresholdBuilderImp::gmminv(double y) const {
    const ColorOrGrayCurve& c = modelProfile().colorOrGrayCurve;
    if (y <= 32) return y / c.slope;
    // Undoes the power branch of gmm, including its added 0.5.
    return 255 * std::pow((y + c.offset - 0.5) / c.scale, 2.2);
}

bool ColorOrGrayThresholdBuilderImp::BuildThreshold(unsigned char* table, unsigned int count) {
    if (table == nullptr || count != 256) return false;
    const int s = m_sensitivity;
    if (s < 1 || s > getMaxSensitivity() - getMinSensitivity() + 1) return false;
    const double f = getOffsetTable(s);
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<unsigned char>(i);
        const double m = std::min(255.0, gmm(i));
        // Such levels keep their own value as threshold. This also skips level 0, by which the
        // code below would divide.
        if (m <= 45) continue;
        // With m = 145 and f = 0.075 the cut is (0.05 + 0.075) * 145 = 18.125, leaving 126.875.
        const double reduced = m - (5 / (m - 45) + f) * m;
        if (reduced < 0) continue;
        const double v = std::trunc((i - gmminv(reduced)) / i * i + 0.5);
        table[i] = static_cast<unsigned char>(std::max(0.0, std::min(static_cast<double>(i), v)));
    }
    return true;
}

}  // namespace Kez::Morvi
