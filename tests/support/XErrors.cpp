#include "XErrors.h"
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <X11/Xlib.h>

namespace tw::test
{
    namespace
    {
        std::atomic<int> errorCount { 0 };
        std::atomic<unsigned> lastError { 0 };   // request major, minor and error code, a byte each

        int recordError (Display*, XErrorEvent* event)
        {
            lastError = ((unsigned) event->request_code << 16) | ((unsigned) event->minor_code << 8)
                      | (unsigned) event->error_code;
            ++errorCount;
            std::fprintf (stderr, "X error: request %d.%d, error %d\n",
                          (int) event->request_code, (int) event->minor_code, (int) event->error_code);
            return 0;
        }
    }

    void XErrors::installHandler()
    {
        // Through dlopen, so test programs without windows do not link libX11.
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

        if (x11 == nullptr)
            return;

        using SetHandler = XErrorHandler (*) (XErrorHandler);

        if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler (recordError);

        // JUCE looks up the window manager's atoms without creating them, and then reads and
        // writes window properties under atom 0 when no window manager ever created them, as
        // under a bare Xvfb: every such call is an error. Created here, they exist as on any
        // desktop, and the errors left are ones the windows themselves caused. The connection
        // stays open: the server forgets its atoms when its last client goes.
        using OpenDisplay = Display* (*) (const char*);
        using InternAtom = Atom (*) (Display*, const char*, Bool);
        using Flush = int (*) (Display*);

        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));

        if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr)
            return;

        static Display* const atomKeeper = openDisplay (nullptr);

        if (atomKeeper == nullptr)
            return;

        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                            "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                            "_NET_WM_STATE_HIDDEN" })
            internAtom (atomKeeper, name, False);

        flush (atomKeeper);
    }

    int XErrors::count()
    {
        return errorCount.load();
    }

    juce::String XErrors::describeLast()
    {
        if (count() == 0)
            return {};

        const auto e = lastError.load();
        return "request " + juce::String ((e >> 16) & 0xff) + "." + juce::String ((e >> 8) & 0xff)
             + ", error " + juce::String (e & 0xff);
    }
}
