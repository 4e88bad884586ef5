#include "Editor/PhaseScreen.h"

#include "Processor/VorlenProcessor.h"

namespace vorlen
{
PhaseScreen::PhaseScreen (VorlenProcessor& processor)
    : audioProcessor (processor)
{
    setInterceptsMouseClicks (false, false);
}

PhaseScreen::~PhaseScreen() = default;

void PhaseScreen::paint (juce::Graphics&) {}

void PhaseScreen::timerCallback() {}
} // namespace vorlen
