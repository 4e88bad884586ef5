// The window as the LV2 UI, hosted as an X11 host does it: inside a parent
// window, reaching the instance through instance-access, driven by the idle
// callback. It paints, a knob turned in it is written to the host, and a port
// value from the host reaches the knob. Runs under the virtual display.

#include "Lv2HostSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <png.h>

#include <cstdio>
#include <thread>
#include <utility>

using namespace vorlen::lv2test;

namespace
{
struct Written
{
    uint32_t port;
    float value;
};

struct UiHost
{
    World world;
    std::unique_ptr<Host> dsp;
    Display* display = nullptr;
    Window parent = 0;
    void* module = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2UI_Handle ui = nullptr;
    LV2UI_Widget widget = nullptr;
    std::vector<Written> written;
    std::pair<int, int> size { 0, 0 };

    UiHost()
    {
        // A bare virtual X server has no window manager, so the framework's
        // window-manager atoms do not exist there, and the X library's default
        // handler would end the process; hosts on a desktop install their own.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        // Right after another connection closed, the virtual server can refuse one.
        for (int attempt = 0; attempt < 3 && display == nullptr; ++attempt)
            display = XOpenDisplay (nullptr);
        dsp = std::make_unique<Host> (world, Features::mapAndOptions, 256);
        module = dlopen (VORLEN_LV2_BUNDLE "/" VORLEN_LV2_BINARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr)
            if (auto* fn = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (module, "lv2ui_descriptor")))
                descriptor = fn (0);
        if (display != nullptr)
        {
            parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 350, 0, 0, 0);
            XMapWindow (display, parent);
            XSync (display, False);
        }
    }

    ~UiHost()
    {
        if (ui != nullptr)
            descriptor->cleanup (ui);
        dsp.reset();
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
        if (module != nullptr)
            dlclose (module);
    }

    // With the instance, or as a host that offers none.
    bool open (bool instanceAccess)
    {
        ui = instantiate (instanceAccess);
        idle = ui != nullptr ? static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface)) : nullptr;
        return ui != nullptr;
    }

    LV2UI_Handle instantiate (bool instanceAccess)
    {
        static LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle h, int w, int hgt) {
                                        static_cast<UiHost*> (h)->size = { w, hgt };
                                        return 0;
                                    } };
        resize.handle = this;
        const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (dsp->instance) };
        const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
        const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
        std::vector<const LV2_Feature*> features { &dsp->urids.mapFeature, &parentFeature, &idleFeature, &resizeFeature };
        if (instanceAccess)
            features.push_back (&instanceFeature);
        features.push_back (nullptr);

        return descriptor->instantiate (
            descriptor, VORLEN_LV2_URI, VORLEN_LV2_BUNDLE "/",
            [] (LV2UI_Controller c, uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer) {
                if (format == 0 && bufferSize == sizeof (float))
                {
                    float v;
                    std::memcpy (&v, buffer, sizeof v);
                    static_cast<UiHost*> (c)->written.push_back ({ port, v });
                }
            },
            this, &widget, features.data());
    }

    void pump (int times)
    {
        for (int i = 0; i < times; ++i)
        {
            idle->idle (ui);
            XSync (display, False);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    // Other tests' windows may share the virtual display: ours goes on top first.
    XImage* grab()
    {
        XRaiseWindow (display, parent);
        XSync (display, False);
        pump (2);
        return XGetImage (display, parent, 0, 0, 900, 350, AllPlanes, ZPixmap);
    }
};

void savePng (XImage* image, const std::string& path)
{
    FILE* f = std::fopen (path.c_str(), "wb");
    ASSERT_NE (f, nullptr) << path;
    auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct (png);
    png_init_io (png, f);
    png_set_IHDR (png, info, (png_uint_32) image->width, (png_uint_32) image->height, 8, PNG_COLOR_TYPE_RGB,
                  PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info (png, info);
    std::vector<png_byte> row ((size_t) image->width * 3);
    for (int y = 0; y < image->height; ++y)
    {
        for (int x = 0; x < image->width; ++x)
        {
            const auto p = XGetPixel (image, x, y);
            row[(size_t) x * 3] = (png_byte) ((p >> 16) & 0xff);
            row[(size_t) x * 3 + 1] = (png_byte) ((p >> 8) & 0xff);
            row[(size_t) x * 3 + 2] = (png_byte) (p & 0xff);
        }
        png_write_row (png, row.data());
    }
    png_write_end (png, nullptr);
    png_destroy_write_struct (&png, &info);
    std::fclose (f);
}

TEST (Lv2Ui, NoWindowWithoutTheInstance)
{
    UiHost host;
    ASSERT_NE (host.display, nullptr) << "no X display (run under xvfb-run)";
    ASSERT_NE (host.descriptor, nullptr) << dlerror();
    ASSERT_TRUE (host.dsp->ok());
    EXPECT_FALSE (host.open (false));
}

// The window is the instance's one editor: a second UI on the same instance
// would share it, and the two would delete it twice. It is refused while the
// first is open, and comes once that one is closed.
TEST (Lv2Ui, ASecondWindowOnOneInstanceIsRefused)
{
    UiHost host;
    ASSERT_NE (host.display, nullptr) << "no X display (run under xvfb-run)";
    ASSERT_NE (host.descriptor, nullptr) << dlerror();
    ASSERT_TRUE (host.dsp->ok());
    ASSERT_TRUE (host.open (true));
    host.pump (2);
    LV2UI_Widget firstWidget = host.widget;
    auto* second = host.instantiate (true);
    EXPECT_EQ (second, nullptr);
    if (second != nullptr)
        return; // left open: closing both would delete the one editor twice
    host.widget = firstWidget;
    host.pump (2);

    host.descriptor->cleanup (host.ui);
    host.ui = nullptr;
    ASSERT_TRUE (host.open (true)) << "no window after the first closed";
    host.pump (2);
}

TEST (Lv2Ui, WindowPaintsAndTalksToTheHost)
{
    UiHost host;
    ASSERT_NE (host.display, nullptr) << "no X display (run under xvfb-run)";
    ASSERT_NE (host.descriptor, nullptr) << dlerror();
    ASSERT_TRUE (host.dsp->ok());
    host.dsp->activate();
    host.dsp->process (testSignal (2048), 256);
    ASSERT_TRUE (host.open (true));
    ASSERT_NE (host.idle, nullptr);
    EXPECT_EQ (host.size, std::make_pair (900, 350));
    // It paints: many colours, not the parent's black. A loaded machine may
    // take a while before the first paint arrives.
    const auto colours = [] (XImage* im) {
        std::map<unsigned long, int> seen;
        for (int y = 0; y < im->height; y += 3)
            for (int x = 0; x < im->width; x += 3)
                ++seen[XGetPixel (im, x, y)];
        return seen.size();
    };
    XImage* image = nullptr;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        host.pump (10);
        if (image != nullptr)
            XDestroyImage (image);
        image = host.grab();
        if (image == nullptr || colours (image) > 50)
            break;
    }
    ASSERT_NE (image, nullptr);
    EXPECT_GT (colours (image), 50u);
    savePng (image, VORLEN_SCREENSHOT_DIR "/lv2-ui.png");

    // A port value from the host reaches the window's parameter (and its knob),
    // and is not written back.
    host.written.clear();
    const float depth = 0.15f;
    host.descriptor->port_event (host.ui, depthPort, sizeof (float), 0, &depth);
    int changed = 0;
    for (int attempt = 0; attempt < 100 && changed <= 100; ++attempt)
    {
        host.pump (10);
        auto* moved = host.grab();
        ASSERT_NE (moved, nullptr);
        changed = 0;
        // The DEPTH knob and its value box (the phase screen beside it moves on its own).
        for (int y = 110; y < 295; ++y)
            for (int x = 160; x < 320; ++x)
                changed += XGetPixel (image, x, y) != XGetPixel (moved, x, y) ? 1 : 0;
        XDestroyImage (moved);
    }
    EXPECT_GT (changed, 100) << "the depth knob did not move";
    EXPECT_TRUE (host.written.empty());
    XDestroyImage (image);
    host.written.clear();

    // A knob turned with the wheel: the new value goes to the host's write function.
    for (int y = 60; y < 340 && host.written.empty(); y += 20)
        for (int x = 20; x < 880 && host.written.empty(); x += 20)
        {
            for (const unsigned button : { Button4 })
            {
                XEvent e {};
                e.xbutton.type = ButtonPress;
                e.xbutton.display = host.display;
                e.xbutton.window = (Window) host.widget;
                e.xbutton.root = DefaultRootWindow (host.display);
                e.xbutton.subwindow = None;
                e.xbutton.x = x;
                e.xbutton.y = y;
                e.xbutton.button = button;
                e.xbutton.same_screen = True;
                XSendEvent (host.display, (Window) host.widget, True, ButtonPressMask, &e);
                e.xbutton.type = ButtonRelease;
                XSendEvent (host.display, (Window) host.widget, True, ButtonReleaseMask, &e);
            }
            host.pump (2);
        }
    ASSERT_FALSE (host.written.empty()) << "no knob reached the host";
    const auto w = host.written.back();
    EXPECT_GE (w.port, (uint32_t) onPort);
    EXPECT_LE (w.port, (uint32_t) syncPort);
    std::printf ("knob turned in the window: port %u written %g\n", w.port, (double) w.value);

    // The host echoes the value into the port; the next run holds it.
    host.dsp->controls[w.port - onPort] = w.value;
    host.dsp->process (testSignal (512), 256);

    // A 1.0 session carries its values in the block only: after it is
    // restored, the window tells the host every value, so its controls agree.
    std::ifstream f (VORLEN_TEST_DATA_DIR "/lv2-session-1.0.ttl");
    const std::string ttl ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    auto* state = lilv_state_new_from_string (host.world.world, &host.dsp->urids.mapFeatureData, ttl.c_str());
    ASSERT_NE (state, nullptr);
    host.written.clear();
    lilv_state_restore (state, host.dsp->instance, nullptr, nullptr, 0, host.dsp->features.data());
    lilv_state_free (state);
    host.pump (5);
    std::map<uint32_t, float> told;
    for (const auto& x : host.written)
        told[x.port] = x.value;
    const std::map<uint32_t, float> session { { onPort, 1.0f }, { modelPort, 2.0f }, { colourPort, 0.35f }, { spreadPort, 0.6f },
                                              { depthPort, 0.85f }, { speedPort, 0.42f }, { syncPort, 0.0f } };
    EXPECT_EQ (told, session);
}
} // namespace
