#include "main/wait_serve.h"

#include <wx/evtloop.h>

#include <dlfcn.h>

#include <vector>

namespace {

// A filtered yield keeps back every event of the windowing system that it
// does not let through, and GTK draws through events it sends itself (an
// expose for each window to be drawn): the whole window stood still while
// it waited. Those, and the events that size and show the window, are handed
// on here; keys, clicks, focus and the close box stay queued, in their
// order, until the wait is over.
void HandOnDrawingEvents()
{
#ifdef __WXGTK__
    // GDK's event types (gdkevents.h): fixed values of its interface.
    enum { kExpose = 2, kConfigure = 13, kMap = 14, kUnmap = 15, kVisibility = 29, kWindowState = 32 };
    using Display = void *(*)();
    using Get = void *(*)(void *);
    using Put = void (*)(void *, void *);
    using Free = void (*)(void *);
    using Do = void (*)(void *);
    static const auto display = reinterpret_cast<Display>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static const auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "gdk_display_get_event"));
    static const auto put = reinterpret_cast<Put>(dlsym(RTLD_DEFAULT, "gdk_display_put_event"));
    static const auto release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "gdk_event_free"));
    static const auto handle = reinterpret_cast<Do>(dlsym(RTLD_DEFAULT, "gtk_main_do_event"));
    if (!display || !get || !put || !release || !handle)
        return;
    void *screen = display();
    if (!screen)
        return;
    std::vector<void *> held;
    while (void *event = get(screen)) {
        switch (*static_cast<const int *>(event)) { // the union's first member: its type
        case kExpose:
        case kConfigure:
        case kMap:
        case kUnmap:
        case kVisibility:
        case kWindowState:
            handle(event);
            release(event);
            break;
        default: held.push_back(event);
        }
    }
    for (void *event : held) {
        put(screen, event); // queues a copy
        release(event);
    }
#endif
}

} // namespace

void ServeWhileWaiting(long categories)
{
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    if (!loop || loop->IsYielding())
        return;
    loop->YieldFor(categories);
    // The toolkit's paints of this round come back as held exposes.
    HandOnDrawingEvents();
}
