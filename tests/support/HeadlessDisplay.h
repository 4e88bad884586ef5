#pragma once

// What tests and tools that put windows on screen need from the display.

#include <cstdlib>
#include <dlfcn.h>
#include <string_view>

namespace vorlen::testing
{
inline bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

// Set by the project's test script: there a GUI test without a display fails,
// so the suite cannot pass with its window checks unrun. A developer running a
// test binary by hand, without the variable, gets the skip.
inline bool displayRequired()
{
    const char* required = std::getenv ("VORLEN_REQUIRE_DISPLAY");
    return required != nullptr && *required != 0 && std::string_view (required) != "0";
}

// Windows on a bare virtual X server (no window manager) make the framework
// send window-manager atoms that do not exist there; the X library's default
// error handler then ends the process. A real desktop never sees these errors,
// so tests and tools that put windows on screen ignore them.
inline void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    static void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;

    if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
        setHandler ([] (void*, void*) { return 0; });
}
} // namespace vorlen::testing

// First thing in a GUI test's set-up: without a display the test is skipped,
// or fails where the display is required.
#define VORLEN_NEEDS_DISPLAY()                                                                    \
    do                                                                                            \
    {                                                                                             \
        if (! ::vorlen::testing::hasDisplay())                                                    \
        {                                                                                         \
            if (::vorlen::testing::displayRequired())                                             \
                GTEST_FAIL() << "needs a display: DISPLAY is unset and VORLEN_REQUIRE_DISPLAY is set"; \
            GTEST_SKIP() << "needs a display (run under xvfb-run -a)";                            \
        }                                                                                         \
    } while (false)
