#include "Lv2/FrameworkHold.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

namespace vorlen::lv2
{
namespace
{
// Constant-initialised, so usable from any thread at any time, and never
// destroyed before a holder that a host leaks past the module's unloading.
std::mutex holdLock;
int holders = 0;
juce::ScopedJuceInitialiser_GUI* framework = nullptr;
} // namespace

FrameworkHold::FrameworkHold()
{
    const std::lock_guard<std::mutex> lock (holdLock);
    if (holders == 0)
        framework = new juce::ScopedJuceInitialiser_GUI();
    ++holders;
}

FrameworkHold::~FrameworkHold()
{
    const std::lock_guard<std::mutex> lock (holdLock);
    if (--holders == 0)
    {
        delete framework;
        framework = nullptr;
    }
}

int FrameworkHold::count()
{
    const std::lock_guard<std::mutex> lock (holdLock);
    return holders;
}
} // namespace vorlen::lv2
