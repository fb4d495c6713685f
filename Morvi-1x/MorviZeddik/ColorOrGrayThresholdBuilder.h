// The decision threshold of the colour-or-gray stage: 256 entries, one per
// level, that the colour detector takes as its chroma table.
//
// Through the model's gamma curve (Kez/ModelProfile.h, ColorOrGrayCurve),
// level i maps to m = min(255, gmm(i)); above 45 the threshold lowers it by
// (5 / (m - 45) + f) m, f the offset of the builder's sensitivity, and maps
// back:
//   entry i = max(0, min(i, trunc((i - gmminv(m')) / i * i + 0.5)))
// Levels whose m is at most 45, or whose m' falls below 0, keep entry i.
#pragma once

namespace Kez::Morvi {

class ColorOrGrayThresholdBuilder {
public:
    virtual ~ColorOrGrayThresholdBuilder() = default;
    // Fills `table`; false unless count is 256 and the sensitivity lies in
    // 1 .. getMaxSensitivity() - getMinSensitivity() + 1.
    virtual bool BuildThreshold(unsigned char* table, unsigned int count) = 0;
    virtual int SetGammaTable(unsigned char* table, unsigned int count) = 0;
    virtual int getMinSensitivity() const { return 1; }
    virtual int getMaxSensitivity() const { return 7; }
    virtual double getOffsetTable(int sensitivity) const = 0;
    virtual double gmm(double x) const = 0;
    virtual double gmminv(double y) const = 0;

    // The offset of `sensitivity` (0: the builder's own) into `out` (may be
    // null): 0, 87 for a sensitivity of 0 or less, 259 above the range.
    int GetOffset(double* out, int sensitivity) const;

    int sensitivity() const { return m_sensitivity; }
    void setSensitivity(int s) { m_sensitivity = s; }
    int modelIndex() const { return m_modelIndex; }
    void setModelIndex(int index) { m_modelIndex = index; }

protected:
    ColorOrGrayThresholdBuilder() = default;
    ColorOrGrayThresholdBuilder(int sensitivity, int modelIndex)
        : m_sensitivity(sensitivity), m_modelIndex(modelIndex) {}

    int m_sensitivity = 1;
    int m_modelIndex = 0;  // the row of the offset table
};

// The builder with the model's gamma curve (read from the deliverable's
// profile) and the offset table.
class ColorOrGrayThresholdBuilderImp : public ColorOrGrayThresholdBuilder {
public:
    ColorOrGrayThresholdBuilderImp() = default;
    ColorOrGrayThresholdBuilderImp(int sensitivity, int modelIndex)
        : ColorOrGrayThresholdBuilder(sensitivity, modelIndex) {}

    bool BuildThreshold(unsigned char* table, unsigned int count) override;
    int SetGammaTable(unsigned char*, unsigned int) override { return 0; }
    // y_offsetTable[model index][sensitivity]; 0 outside the table.
    double getOffsetTable(int sensitivity) const override;
    double gmm(double x) const override;
    double gmminv(double y) const override;
};

}  // namespace Kez::Morvi
