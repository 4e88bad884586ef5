#pragma once

// Windows on a bare virtual X server (no window manager) make the framework
// send window-manager atoms that do not exist there; the X library's default
// error handler then ends the process. A real desktop never sees these errors,
// so tests and tools that put windows on screen ignore them.

#include <cstdlib>
#include <dlfcn.h>

namespace vorlen::testing
{
inline bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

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
