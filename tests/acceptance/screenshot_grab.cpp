// The screen's pixels read from the X server itself: the toolkit's screen
// context reads only the root window's own pixels under GTK 3, without the
// windows on it.
#include "screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace acceptance {

bool GrabScreen(const wxRect &r, wxImage *out)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool ok = false;
    // The root window's image holds its inferiors' contents as shown.
    if (XImage *image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, unsigned(r.width), unsigned(r.height),
                                  AllPlanes, ZPixmap)) {
        wxImage picture(r.width, r.height, false);
        unsigned char *rgb = picture.GetData();
        const unsigned long rm = image->red_mask, gm = image->green_mask, bm = image->blue_mask;
        auto channel = [](unsigned long pixel, unsigned long mask) {
            if (!mask)
                return 0;
            int shift = 0;
            while (!(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            return int(((pixel >> shift) & mask) * 255 / mask);
        };
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                *rgb++ = (unsigned char)channel(p, rm);
                *rgb++ = (unsigned char)channel(p, gm);
                *rgb++ = (unsigned char)channel(p, bm);
            }
        XDestroyImage(image);
        *out = picture;
        ok = true;
    }
    XCloseDisplay(display);
    return ok;
}

} // namespace acceptance
