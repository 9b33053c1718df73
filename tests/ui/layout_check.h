// What a window shows, checked by rules a user's eye applies: every control
// it shows is readable and reachable. CheckLayout walks the shown controls of
// a top-level window and names each one that breaks a rule; TGtkCriticals
// collects the toolkit's critical messages while it lives.
//
// The rules:
// - a button, label, single-line entry, choice, check box, spin or date
//   control is not lower than its best height (lists, multi-line texts and
//   drawing areas size themselves by their content and are left out);
// - no control has a width or height of 0;
// - the window fits the screen's work area;
// - no control lies, even in part, outside the client area of its top-level
//   window, unless it is inside a scrolled window;
// - no two sibling controls overlap;
// - a button's or label's text is not wider than the control shows.
//
// The test target needs GLib's headers (pkg-config glib-2.0); GTK itself is
// reached through the toolkit the program already loaded.
#pragma once

#include <dlfcn.h>
#include <cstring>
#include <glib.h>

#include <wx/aui/auibook.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/toplevel.h>

#include <string>
#include <vector>

namespace layoutcheck {

// The toolkit's critical messages while the object lives
// (and printed as before). GLib takes one log writer per process: it is set
// by the first object and stays, passing messages on.
class TGtkCriticals {
public:
    TGtkCriticals()
    {
        static const bool installed = [] {
            g_log_set_writer_func(Write, nullptr, nullptr);
            return true;
        }();
        (void)installed;
        Sink() = &messages_;
    }
    ~TGtkCriticals() { Sink() = nullptr; }
    TGtkCriticals(const TGtkCriticals &) = delete;
    TGtkCriticals &operator=(const TGtkCriticals &) = delete;

    // The messages since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(messages_);
        return out;
    }

private:
    static std::vector<std::string> *&Sink()
    {
        static std::vector<std::string> *sink = nullptr;
        return sink;
    }

    static GLogWriterOutput Write(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer data)
    {
        if (Sink() && (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))) {
            std::string domain, message;
            for (gsize i = 0; i < count; ++i) {
                const std::string key = fields[i].key;
                const char *value = static_cast<const char *>(fields[i].value);
                if (!value)
                    continue;
                const size_t n = fields[i].length < 0 ? strlen(value) : size_t(fields[i].length);
                if (key == "GLIB_DOMAIN")
                    domain.assign(value, n);
                else if (key == "MESSAGE")
                    message.assign(value, n);
            }
            Sink()->push_back(domain + "-CRITICAL: " + message);
        }
        return g_log_writer_default(level, fields, count, data);
    }

    std::vector<std::string> messages_;
};

namespace detail {

inline std::string Utf8(const wxString &s)
{
    return std::string(s.utf8_str());
}

inline bool IsScrolled(wxWindow *w)
{
    return dynamic_cast<wxScrollHelperBase *>(w) != nullptr;
}

// Windows whose children are controls of their own (not the inner parts of
// a composite control).
inline bool IsContainer(wxWindow *w)
{
    return wxDynamicCast(w, wxPanel) || wxDynamicCast(w, wxBookCtrlBase) || wxDynamicCast(w, wxSplitterWindow) ||
           wxDynamicCast(w, wxStaticBox) || IsScrolled(w);
}

// Controls that must show at their best height.
inline bool HasFixedHeight(wxWindow *w)
{
    if (auto *t = wxDynamicCast(w, wxTextCtrl))
        return !t->IsMultiLine();
    return wxDynamicCast(w, wxButton) || wxDynamicCast(w, wxStaticText) || wxDynamicCast(w, wxChoice) ||
           wxDynamicCast(w, wxComboBox) || wxDynamicCast(w, wxCheckBox) || wxDynamicCast(w, wxDatePickerCtrl) ||
           wxDynamicCast(w, wxSpinCtrl) || wxDynamicCast(w, wxSpinCtrlDouble);
}

// The frame's own bars lie outside its client area by design.
inline bool IsFrameBar(wxWindow *w)
{
    return w->GetParent() && w->GetParent()->IsTopLevel() &&
           (wxDynamicCast(w, wxToolBar) || wxDynamicCast(w, wxStatusBar));
}

// The label of the control, or that of the label before it among its
// siblings, to name it by what the user reads.
inline std::string Describe(wxWindow *w)
{
    std::string s = Utf8(w->GetClassInfo() ? wxString(w->GetClassInfo()->GetClassName()) : wxString("window"));
    wxString label = w->GetLabel();
    if (wxDynamicCast(w, wxTextCtrl) || wxDynamicCast(w, wxChoice) || wxDynamicCast(w, wxComboBox) ||
        wxDynamicCast(w, wxSpinCtrl) || wxDynamicCast(w, wxSpinCtrlDouble))
        label.clear(); // a value, not a label
    label.Replace("\n", " ");
    if (!label.empty())
        return s + " \"" + Utf8(label) + "\"";
    wxWindow *before = nullptr;
    if (w->GetParent())
        for (wxWindow *sibling : w->GetParent()->GetChildren()) {
            if (sibling == w)
                break;
            if (wxDynamicCast(sibling, wxStaticText) && sibling->IsShown())
                before = sibling;
        }
    if (before)
        s += " after \"" + Utf8(before->GetLabel()) + "\"";
    const wxRect r = w->GetRect();
    return s + " at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// The least width GTK gives the control's content (for a button or label:
// its text, and a button's picture, with the padding).
inline int ContentWidth(wxWindow *w)
{
    using Preferred = void (*)(void *widget, gint *least, gint *natural);
    static const auto preferred = reinterpret_cast<Preferred>(dlsym(RTLD_DEFAULT, "gtk_widget_get_preferred_width"));
    if (!preferred || !w->GetHandle())
        return 0;
    gint least = 0, natural = 0;
    preferred(w->GetHandle(), &least, &natural);
    return least;
}

struct Walk {
    wxRect client; // the top-level window's client area
    std::vector<std::string> *out;

    void Add(wxWindow *w, const std::string &what) { out->push_back(Describe(w) + ": " + what); }

    // The control's rectangle in the top-level window's client area, from
    // the positions of it and its parents (screen positions depend on which
    // GTK window a control draws in). GTK places a notebook's pages in the
    // notebook's parent.
    static wxRect InTop(wxWindow *w)
    {
        wxRect r = w->GetRect();
        for (wxWindow *p = w->GetParent(); p && !p->IsTopLevel(); p = p->GetParent())
            if (!wxDynamicCast(p, wxNotebook))
                r.Offset(p->GetPosition() + p->GetClientAreaOrigin());
        return r;
    }

    void Check(wxWindow *w, bool scrolled)
    {
        const wxSize size = w->GetSize();
        if (size.x <= 0 || size.y <= 0)
            Add(w, "has a size of " + std::to_string(size.x) + "x" + std::to_string(size.y));
        else if (HasFixedHeight(w) && size.y < w->GetBestSize().y)
            Add(w, "is " + std::to_string(size.y) + " pixels high, below its best height " +
                       std::to_string(w->GetBestSize().y));
        if (!scrolled && !IsFrameBar(w)) {
            const wxRect r = InTop(w);
            if (!client.Contains(r))
                Add(w, "lies outside the window's client area (" + std::to_string(r.x) + "," +
                           std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                           std::to_string(r.height) + " in " + std::to_string(client.width) + "x" +
                           std::to_string(client.height) + ")");
        }
        if ((wxDynamicCast(w, wxButton) || wxDynamicCast(w, wxStaticText)) && !w->GetLabel().empty() &&
            !(w->GetWindowStyle() & (wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END))) {
            const int need = ContentWidth(w);
            if (size.x > 0 && size.x < need)
                Add(w, "shows " + std::to_string(size.x) + " of the " + std::to_string(need) +
                           " pixels its text needs");
        }
    }

    void Children(wxWindow *parent, bool scrolled)
    {
        std::vector<wxWindow *> shown;
        for (wxWindow *c : parent->GetChildren())
            if (!c->IsTopLevel() && c->IsShown())
                shown.push_back(c);
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j) {
                if (IsFrameBar(shown[i]) || IsFrameBar(shown[j]))
                    continue;
                const wxRect a = shown[i]->GetRect(), b = shown[j]->GetRect();
                // A box drawn round its siblings (the older way to fill one).
                if ((wxDynamicCast(shown[i], wxStaticBox) && a.Contains(b)) ||
                    (wxDynamicCast(shown[j], wxStaticBox) && b.Contains(a)))
                    continue;
                const wxRect both = a.Intersect(b);
                if (both.width > 0 && both.height > 0)
                    out->push_back(Describe(shown[i]) + ": overlaps " + Describe(shown[j]));
            }
        for (wxWindow *c : shown) {
            Check(c, scrolled);
            if (IsContainer(c))
                Children(c, scrolled || IsScrolled(c));
        }
    }
};

} // namespace detail

// Every rule broken by a shown control of `top` (laid out and shown), one
// line each, naming the control.
inline std::vector<std::string> CheckLayout(wxTopLevelWindow *top)
{
    std::vector<std::string> out;
    const wxRect work = wxDisplay(top).GetClientArea();
    const wxSize size = top->GetSize();
    if (size.x > work.width || size.y > work.height)
        out.push_back("the window is " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                      ", larger than the screen's work area " + std::to_string(work.width) + "x" +
                      std::to_string(work.height));
    detail::Walk walk{wxRect(wxPoint(0, 0), top->GetClientSize()), &out};
    walk.Children(top, detail::IsScrolled(top));
    return out;
}

} // namespace layoutcheck
