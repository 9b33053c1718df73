// What a window shows, checked by rules a user's eye applies: every control
// it shows is readable and reachable. CheckLayout walks the shown controls of
// a top-level window and names each one that breaks a rule; TGtkCriticals
// collects the toolkit's critical messages while it lives.
//
// The rules:
// - a button, label, single-line entry, choice, check box, radio button,
//   spin or date control is not lower than its best height (lists,
//   multi-line texts and drawing areas size themselves by their content and
//   are left out);
// - no control has a width or height of 0;
// - the window fits the screen's work area;
// - no control lies, even in part, outside the client area of its top-level
//   window, unless it is inside a scrolled window;
// - no control lies, even in part, outside the client area of its parent:
//   in a scrolled window, outside the area the window scrolls over (rows out
//   of sight there can be scrolled to); a notebook's pages other than the
//   one shown are not shown and left out;
// - no two sibling controls overlap;
// - the text of a button, label, check box or radio button is neither wider
//   nor higher than the control shows (the height for the control's width,
//   so a wrapped label needs its lines); a label made to shorten its text
//   with "..." (a path in the status strip, of any length) is left out of
//   the width rule;
// - a notebook's tab shows the whole of its text;
// - a report list's column is not narrower than its header text. It may be
//   narrower than the text of a cell only where the user can widen it, that
//   is in a list with a header (its column borders drag); in a list without
//   a header every cell's text fits its column;
// - a status strip's cell is not narrower than the text it shows.
// Tabs of an AUI notebook are left out: it draws each tab as wide as its text
// and scrolls the tabs that do not fit.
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
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/toplevel.h>

#include <algorithm>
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
           wxDynamicCast(w, wxSpinCtrl) || wxDynamicCast(w, wxSpinCtrlDouble) || wxDynamicCast(w, wxRadioButton);
}

// The frame's own bars lie outside its client area by design.
inline bool IsFrameBar(wxWindow *w)
{
    return w->GetParent() && w->GetParent()->IsTopLevel() &&
           (wxDynamicCast(w, wxToolBar) || wxDynamicCast(w, wxStatusBar));
}

inline std::string Quoted(const wxString &text)
{
    wxString t = text;
    t.Replace("\n", " ");
    return "\"" + Utf8(t) + "\"";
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
        s += " after " + Quoted(before->GetLabel());
    const wxRect r = w->GetRect();
    return s + " at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// GTK's functions, reached through the toolkit the program loaded.
struct GtkAllocation {
    int x, y, width, height;
};
template <class F>
F Gtk(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The least size GTK gives a widget's content (for a button or label: its
// text, and a button's picture, with the padding): the least width, and the
// least height at `width`.
inline wxSize ContentSize(void *widget, int width)
{
    using Preferred = void (*)(void *widget, gint *least, gint *natural);
    using ForWidth = void (*)(void *widget, gint width, gint *least, gint *natural);
    static const auto preferred = Gtk<Preferred>("gtk_widget_get_preferred_width");
    static const auto forWidth = Gtk<ForWidth>("gtk_widget_get_preferred_height_for_width");
    if (!preferred || !forWidth || !widget)
        return wxSize();
    gint least = 0, natural = 0, high = 0;
    preferred(widget, &least, &natural);
    forWidth(widget, width, &high, &natural);
    return wxSize(least, high);
}

inline wxRect Allocation(void *widget)
{
    using Get = void (*)(void *widget, GtkAllocation *out);
    static const auto get = Gtk<Get>("gtk_widget_get_allocation");
    GtkAllocation a{0, 0, 0, 0};
    if (get && widget)
        get(widget, &a);
    return wxRect(a.x, a.y, a.width, a.height);
}

// Controls that show a text of their own and size to it.
inline bool ShowsOwnText(wxWindow *w)
{
    return (wxDynamicCast(w, wxButton) || wxDynamicCast(w, wxStaticText) || wxDynamicCast(w, wxCheckBox) ||
            wxDynamicCast(w, wxRadioButton)) &&
           !w->GetLabel().empty();
}

inline std::string Pixels(int shown, int need, const std::string &what)
{
    return "shows " + std::to_string(shown) + " of the " + std::to_string(need) + " pixels " + what;
}

// A notebook's tabs: each shows its whole text and lies on the notebook.
inline void CheckTabs(wxNotebook *book, std::vector<std::string> &found, const std::string &name)
{
    using TabLabel = void *(*)(void *notebook, void *child);
    static const auto tabLabel = Gtk<TabLabel>("gtk_notebook_get_tab_label");
    if (!tabLabel || !book->GetHandle())
        return;
    const wxRect on = Allocation(book->GetHandle());
    for (size_t i = 0; i < book->GetPageCount(); ++i) {
        void *tab = tabLabel(book->GetHandle(), book->GetPage(i)->GetHandle());
        if (!tab)
            continue;
        // What of the tab lies on the notebook is seen.
        const wxRect r = Allocation(tab);
        const wxSize need = ContentSize(tab, r.width);
        const int wide = std::min(r.GetRight(), on.GetRight()) - r.x + 1;
        const int high = std::min(r.GetBottom(), on.GetBottom()) - r.y + 1;
        const std::string what = name + ": tab " + Quoted(book->GetPageText(i)) + " ";
        if (wide < need.x)
            found.push_back(what + Pixels(std::max(wide, 0), need.x, "wide its text needs"));
        else if (high < need.y)
            found.push_back(what + Pixels(std::max(high, 0), need.y, "of height its text needs"));
    }
}

// A report list's columns against their header texts, and against their
// cells' texts where the user cannot widen them.
inline void CheckColumns(wxListCtrl *list, std::vector<std::string> &found, const std::string &name)
{
    if (!list->InReportView())
        return;
    // The generic list draws a header label 5 pixels in from each border of
    // its button, and a cell's text 4 pixels in from each border.
    const int kHeaderMargin = 2 * 5, kCellMargin = 8, kImageMargin = 5;
    const bool header = !(list->GetWindowStyle() & wxLC_NO_HEADER);
    wxWindow *headerWindow = list;
    for (wxWindow *c : list->GetChildren())
        if (c->GetClassInfo() && wxString(c->GetClassInfo()->GetClassName()) == "wxListHeaderWindow")
            headerWindow = c;
    int imageWidth = 0, imageHeight = 0;
    if (wxImageList *images = list->GetImageList(wxIMAGE_LIST_SMALL))
        images->GetSize(0, imageWidth, imageHeight);
    const long rows = std::min(list->GetItemCount(), 500);
    for (int col = 0; col < list->GetColumnCount(); ++col) {
        const int width = list->GetColumnWidth(col);
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
        list->GetColumn(col, column);
        const std::string what = name + ": column " + std::to_string(col) +
                                 (column.GetText().empty() ? std::string() : " " + Quoted(column.GetText()));
        if (header && !column.GetText().empty()) {
            const int need = headerWindow->GetTextExtent(column.GetText()).x + kHeaderMargin +
                             (column.GetImage() >= 0 ? imageWidth + 2 : 0);
            if (width < need)
                found.push_back(what + " " + Pixels(width, need, "wide its header text needs"));
        }
        if (header)
            continue; // the user widens it by its border
        for (long row = 0; row < rows; ++row) {
            wxListItem cell;
            cell.SetId(row);
            cell.SetColumn(col);
            cell.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
            if (!list->GetItem(cell))
                continue;
            const int need = list->GetTextExtent(cell.GetText()).x + kCellMargin +
                             (cell.GetImage() >= 0 ? imageWidth + kImageMargin : 0);
            if (!cell.GetText().empty() && width < need) {
                found.push_back(what + " cuts row " + std::to_string(row) + " " + Quoted(cell.GetText()) + ": " +
                                Pixels(width, need, "wide it needs"));
                break;
            }
        }
    }
}

// The cells of a status strip against their texts (drawn 2 pixels in from
// each border of the cell).
inline void CheckStatusCells(wxStatusBar *bar, std::vector<std::string> &found, const std::string &name)
{
    for (int i = 0; i < bar->GetFieldsCount(); ++i) {
        const wxString text = bar->GetStatusText(i);
        wxRect r;
        if (text.empty() || !bar->GetFieldRect(i, r))
            continue;
        const int need = bar->GetTextExtent(text).x + 2 * 2;
        if (r.width < need)
            found.push_back(name + ": cell " + std::to_string(i) + " " + Quoted(text) + " " +
                            Pixels(r.width, need, "wide its text needs"));
    }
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

    // Where the children of `parent` are seen, in its own coordinates (those
    // of its children's rectangles); false where that is not to be checked.
    static bool ChildArea(wxWindow *parent, wxRect *area)
    {
        if (parent->IsTopLevel())
            return false; // the top-level rule covers it
        if (auto *scroll = dynamic_cast<wxScrollHelperBase *>(parent)) {
            if (scroll->GetTargetWindow() != parent)
                return false;
            *area = wxRect(scroll->CalcScrolledPosition(wxPoint(0, 0)), parent->GetVirtualSize());
            return true;
        }
        if (wxDynamicCast(parent, wxNotebook)) {
            // The pages lie in the notebook's parent's coordinates.
            *area = wxRect(parent->GetPosition(), parent->GetSize());
            return true;
        }
        *area = wxRect(wxPoint(0, 0), parent->GetClientSize());
        return true;
    }

    void Check(wxWindow *w, bool scrolled)
    {
        const wxSize size = w->GetSize();
        bool low = false;
        if (size.x <= 0 || size.y <= 0)
            Add(w, "has a size of " + std::to_string(size.x) + "x" + std::to_string(size.y));
        else if (HasFixedHeight(w) && size.y < w->GetBestSize().y) {
            low = true;
            Add(w, "is " + std::to_string(size.y) + " pixels high, below its best height " +
                       std::to_string(w->GetBestSize().y));
        }
        if (!scrolled && !IsFrameBar(w)) {
            const wxRect r = InTop(w);
            if (!client.Contains(r))
                Add(w, "lies outside the window's client area (" + std::to_string(r.x) + "," +
                           std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                           std::to_string(r.height) + " in " + std::to_string(client.width) + "x" +
                           std::to_string(client.height) + ")");
        }
        if (ShowsOwnText(w) && size.x > 0 && size.y > 0) {
            const bool ellipsized =
                wxDynamicCast(w, wxStaticText) &&
                (w->GetWindowStyle() & (wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END));
            const wxSize need = ContentSize(w->GetHandle(), size.x);
            if (!ellipsized && size.x < need.x)
                Add(w, Pixels(size.x, need.x, "its text needs"));
            if (!low && size.y < need.y)
                Add(w, Pixels(size.y, need.y, "of height its text needs"));
        }
        if (auto *book = wxDynamicCast(w, wxNotebook))
            CheckTabs(book, *out, Describe(w));
        if (auto *list = wxDynamicCast(w, wxListCtrl))
            CheckColumns(list, *out, Describe(w));
        if (auto *bar = wxDynamicCast(w, wxStatusBar))
            CheckStatusCells(bar, *out, Describe(w));
    }

    void Children(wxWindow *parent, bool scrolled)
    {
        auto *book = wxDynamicCast(parent, wxBookCtrlBase);
        std::vector<wxWindow *> shown;
        for (wxWindow *c : parent->GetChildren())
            if (!c->IsTopLevel() && c->IsShown() &&
                !(book && book->FindPage(c) != wxNOT_FOUND && c != book->GetCurrentPage()))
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
        wxRect area;
        const bool clips = ChildArea(parent, &area);
        for (wxWindow *c : shown) {
            const wxRect r = c->GetRect();
            if (clips && !IsFrameBar(c) && r.width > 0 && r.height > 0 && !area.Contains(r))
                Add(c, "is cut by its parent " + Describe(parent) + " (" + std::to_string(r.x) + "," +
                           std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                           " in " + std::to_string(area.x) + "," + std::to_string(area.y) + " " +
                           std::to_string(area.width) + "x" + std::to_string(area.height) + ")");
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
