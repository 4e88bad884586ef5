#pragma once

// A host's parent window for the LV2 UI, through the X library loaded at run
// time (the library the framework loads too), for tests that do not link it.
// Include it after the LV2 headers: the X library's macros (Bool, Status)
// clash with theirs.

#include <X11/Xlib.h>
#include <dlfcn.h>

namespace vorlen::lv2test
{
class ParentWindow
{
public:
    ParentWindow()
    {
        if (! (openDisplay && closeDisplay && createWindow && destroyWindow && mapWindow && sync && sendEvent && rootWindow
               && setErrorHandler))
            return;
        // A bare virtual X server has no window manager, so the framework's
        // window-manager atoms do not exist there, and the X library's default
        // handler would end the process; hosts on a desktop install their own.
        setErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = openDisplay (nullptr);
        if (display == nullptr)
            return;
        window = createWindow (display, rootWindow (display), 0, 0, 900, 350, 0, 0, 0);
        mapWindow (display, window);
        sync (display, False);
    }

    ~ParentWindow()
    {
        if (display != nullptr)
        {
            destroyWindow (display, window);
            closeDisplay (display);
        }
    }

    ParentWindow (const ParentWindow&) = delete;
    ParentWindow& operator= (const ParentWindow&) = delete;

    bool ok() const { return display != nullptr; }
    void* handle() const { return reinterpret_cast<void*> (window); }
    void flush() { sync (display, False); }

    // A turn of the mouse wheel over (x, y) of the UI's widget.
    void wheel (void* widget, int x, int y, bool up)
    {
        XEvent e {};
        e.xbutton.type = ButtonPress;
        e.xbutton.display = display;
        e.xbutton.window = (Window) widget;
        e.xbutton.root = rootWindow (display);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = up ? Button4 : Button5;
        e.xbutton.same_screen = True;
        sendEvent (display, (Window) widget, True, ButtonPressMask, &e);
        e.xbutton.type = ButtonRelease;
        sendEvent (display, (Window) widget, True, ButtonReleaseMask, &e);
        sync (display, False);
    }

private:
    void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    template <typename Fn>
    Fn* get (const char* name) const { return library != nullptr ? reinterpret_cast<Fn*> (dlsym (library, name)) : nullptr; }

    decltype (&XOpenDisplay) openDisplay = get<decltype (XOpenDisplay)> ("XOpenDisplay");
    decltype (&XCloseDisplay) closeDisplay = get<decltype (XCloseDisplay)> ("XCloseDisplay");
    decltype (&XCreateSimpleWindow) createWindow = get<decltype (XCreateSimpleWindow)> ("XCreateSimpleWindow");
    decltype (&XDestroyWindow) destroyWindow = get<decltype (XDestroyWindow)> ("XDestroyWindow");
    decltype (&XMapWindow) mapWindow = get<decltype (XMapWindow)> ("XMapWindow");
    decltype (&XSync) sync = get<decltype (XSync)> ("XSync");
    decltype (&XSendEvent) sendEvent = get<decltype (XSendEvent)> ("XSendEvent");
    decltype (&XDefaultRootWindow) rootWindow = get<decltype (XDefaultRootWindow)> ("XDefaultRootWindow");
    decltype (&XSetErrorHandler) setErrorHandler = get<decltype (XSetErrorHandler)> ("XSetErrorHandler");
    Display* display = nullptr;
    Window window = 0;
};
} // namespace vorlen::lv2test
