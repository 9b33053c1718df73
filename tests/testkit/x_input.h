// Input as a person gives it, through the display server's test extension
// (the toolkit loads it; its functions are looked up at run time): keys typed
// into and clicks made on a top-level window, found by its title among the
// windows of one process, since the tests share the display.
// Include it after the toolkit's headers: Xlib's macros (None, Bool) clash
// with names of theirs.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <string>
#include <vector>

namespace testkit {

// The viewable window titled `title` that process `pid` made, 0 when none.
inline Window FindOwnedWindow(Display *display, const std::string &title, long pid, Window parent = 0)
{
    if (!parent)
        parent = DefaultRootWindow(display);
    auto owned = [&](Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        bool mine = false;
        if (::XGetWindowProperty(display, w, ::XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                                 &type, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            mine = *reinterpret_cast<long *>(data) == pid;
        if (data)
            ::XFree(data);
        return mine;
    };
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!::XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XTextProperty name{};
        if (::XGetWMName(display, children[i], &name) && name.value) {
            if (std::string(reinterpret_cast<char *>(name.value), name.nitems) == title) {
                XWindowAttributes attr{};
                if (::XGetWindowAttributes(display, children[i], &attr) && attr.map_state == IsViewable &&
                    owned(children[i]))
                    found = children[i];
            }
            ::XFree(name.value);
        }
        if (!found)
            found = FindOwnedWindow(display, title, pid, children[i]);
    }
    if (children)
        ::XFree(children);
    return found;
}

// Gives `window` the input focus and types `keys` into it; with window 0,
// types them wherever the input focus is. Each entry is a key symbol's name
// ("Tab", "Return", "BackSpace"), optionally after modifiers ("Shift+Tab",
// "Control+q"), or, after "text:", printable characters typed one by one.
// False without the extension.
inline bool TypeKeys(Display *display, Window window, const std::vector<std::string> &keys)
{
    using Key = int (*)(Display *, unsigned int, Bool, unsigned long);
    static const auto key = reinterpret_cast<Key>(dlsym(RTLD_DEFAULT, "XTestFakeKeyEvent"));
    if (!key)
        return false;
    // The windows of other tests share the display: none may take the focus
    // between ours and the keys.
    ::XGrabServer(display);
    if (window)
        ::XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    const KeyCode shift = ::XKeysymToKeycode(display, XK_Shift_L);
    auto press = [&](KeySym symbol, std::vector<KeySym> modifiers) {
        const KeyCode code = ::XKeysymToKeycode(display, symbol);
        // A character on the key's second level needs Shift.
        if (::XkbKeycodeToKeysym(display, code, 0, 0) != symbol && ::XkbKeycodeToKeysym(display, code, 0, 1) == symbol)
            modifiers.push_back(XK_Shift_L);
        for (KeySym m : modifiers)
            key(display, m == XK_Shift_L ? shift : ::XKeysymToKeycode(display, m), True, 0);
        key(display, code, True, 0);
        key(display, code, False, 0);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            key(display, *m == XK_Shift_L ? shift : ::XKeysymToKeycode(display, *m), False, 0);
    };
    for (const std::string &k : keys) {
        if (k.rfind("text:", 0) == 0) {
            for (char c : k.substr(5))
                press(KeySym((unsigned char)c), {}); // Latin-1 characters are their own key symbols
            continue;
        }
        std::vector<KeySym> modifiers;
        std::string name = k;
        for (size_t plus; (plus = name.find('+')) != std::string::npos && plus + 1 < name.size();
             name = name.substr(plus + 1)) {
            const std::string m = name.substr(0, plus);
            modifiers.push_back(m == "Shift" ? XK_Shift_L : m == "Control" ? XK_Control_L : XK_Alt_L);
        }
        press(::XStringToKeysym(name.c_str()), modifiers);
    }
    ::XUngrabServer(display);
    ::XSync(display, False);
    return true;
}

// Asks `window` to close as its title bar's close button (or Alt+F4) does
// through a window manager.
inline void CloseWindow(Display *display, Window window)
{
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = ::XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(::XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    ::XSendEvent(display, window, False, NoEventMask, &close);
    ::XSync(display, False);
}

// Raises `window` and clicks the first mouse button at a point given from
// its top left corner. False without the extension.
inline bool ClickAt(Display *display, Window window, int x, int y)
{
    using Motion = int (*)(Display *, int, int, int, unsigned long);
    using Button = int (*)(Display *, unsigned int, Bool, unsigned long);
    static const auto motion = reinterpret_cast<Motion>(dlsym(RTLD_DEFAULT, "XTestFakeMotionEvent"));
    static const auto button = reinterpret_cast<Button>(dlsym(RTLD_DEFAULT, "XTestFakeButtonEvent"));
    int left = 0, top = 0;
    Window child = 0;
    if (!motion || !button ||
        !::XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &left, &top, &child))
        return false;
    // Nothing of another test may come over the point between the raise and the click.
    ::XGrabServer(display);
    ::XRaiseWindow(display, window);
    motion(display, -1, left, top, 0);
    button(display, 1, True, 0);
    button(display, 1, False, 0);
    ::XUngrabServer(display);
    ::XSync(display, False);
    return true;
}

} // namespace testkit
