#pragma once

// The DPLUS model's constant tables, indexed 0..99 and read with linear
// interpolation: four by rate position, the feedback table by colour position.

namespace vorlen
{
constexpr int dplusTableSize = 100;

extern const double dplusRate[dplusTableSize];       // LFO rate in Hz, strictly increasing
extern const double dplusAmp[dplusTableSize];        // LFO amplitude factor
extern const double dplusOffset[dplusTableSize];     // LFO offset factor
extern const double dplusStartPhase[dplusTableSize]; // start-phase correction in cycles
extern const double dplusFeedback[dplusTableSize];   // cross-feedback amount
} // namespace vorlen
