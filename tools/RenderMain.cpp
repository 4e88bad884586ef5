#include "RenderCore.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>
#if JUCE_WINDOWS
 #include <io.h>
 static bool stderrIsTerminal() { return _isatty (_fileno (stderr)) != 0; }
#else
 #include <unistd.h>
 static bool stderrIsTerminal() { return isatty (STDERR_FILENO) != 0; }
#endif

int main (int argc, char** argv)
{
    // No message loop and no window: the processor runs without either. The
    // parameter state starts its flush timer as it is made; without a message
    // manager the timer's thread is made but never started (its start is a
    // message that has nowhere to go), and the processor stops that timer at
    // once. deleteAll below frees the thread's object.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const int result = vorlen::render::run (args, std::cout, std::cerr, stderrIsTerminal());
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
