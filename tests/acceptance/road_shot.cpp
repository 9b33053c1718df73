// The screen's pixels read straight from the X server over a connection of
// its own. Reading them back through the toolkit's screen context gave the
// first picture of a run again for every later one.
#include "screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace acceptance {

namespace {

unsigned char Channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return (unsigned char)(((pixel >> shift) & mask) * 255 / mask);
}

} // namespace

bool CaptureScreen(const wxRect &rect, wxImage *out)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const int screen = DefaultScreen(display);
    const wxRect r = rect.Intersect(wxRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
    XImage *image = r.IsEmpty() ? nullptr
                                : XGetImage(display, RootWindow(display, screen), r.x, r.y, unsigned(r.width),
                                            unsigned(r.height), AllPlanes, ZPixmap);
    if (image) {
        out->Create(r.width, r.height, false);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                out->SetRGB(x, y, Channel(p, image->red_mask), Channel(p, image->green_mask),
                            Channel(p, image->blue_mask));
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return image != nullptr;
}

} // namespace acceptance
