#include "Engine/Models/Stone/StoneModel.h"

namespace vorlen
{
void StoneModel::prepare (double sampleRate, int maximumBlockSize)
{
    unitA.prepare (sampleRate, StoneUnit::Mode::leftVoice);
    unitB.prepare (sampleRate, StoneUnit::Mode::rightVoice);

    // The output shelf: the cookbook low shelf at 60 Hz, -4 dB, slope 1 (at
    // slope 1 the cookbook's Q term is the square root of 2).
    constexpr double cornerRadiansPerSecond = 376.99111843077515;   // 2 pi x 60 Hz
    const double w0 = cornerRadiansPerSecond / sampleRate;
    const double A = std::pow (10.0, -0.1);   // 10^(gain dB / 40), gain -4 dB
    const double cw = std::cos (w0);
    const double beta = 2.0 * std::sqrt (A) * std::sin (w0) / 1.4142135623730951;
    const double a0 = (A + 1.0) + (A - 1.0) * cw + beta;
    for (auto* shelf : { &shelfL, &shelfR })
    {
        shelf->b0 = A * ((A + 1.0) - (A - 1.0) * cw + beta) / a0;
        shelf->b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw) / a0;
        shelf->b2 = A * ((A + 1.0) - (A - 1.0) * cw - beta) / a0;
        shelf->a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw) / a0;
        shelf->a2 = ((A + 1.0) + (A - 1.0) * cw - beta) / a0;
        shelf->clear();
    }

    rateFor = -1.0;
    controlsPerSample.assign ((size_t) std::max (0, maximumBlockSize), StoneControls {});
}

void StoneModel::reset() noexcept
{
    unitA.reset();
    unitB.reset();
    shelfL.clear();
    shelfR.clear();
}
} // namespace vorlen
