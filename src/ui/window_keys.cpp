#include "ui/window_keys.h"

#include <wx/accel.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

#include <cctype>

namespace {

struct TKeyTarget {
    wxTopLevelWindow *window;
    int command;
};

// As the accelerator table gives its command: handled at once.
gboolean OnWindowKey(GtkAccelGroup *, GObject *, guint, GdkModifierType, gpointer data)
{
    auto *target = static_cast<TKeyTarget *>(data);
    wxCommandEvent command(wxEVT_MENU, target->command);
    command.SetEventObject(target->window);
    target->window->HandleWindowEvent(command);
    return TRUE;
}

void FreeTarget(gpointer data, GClosure *)
{
    delete static_cast<TKeyTarget *>(data);
}

} // namespace

void BindWindowKey(wxTopLevelWindow *window, int modifiers, int key, int commandId)
{
    GtkWidget *widget = window ? window->GetHandle() : nullptr;
    if (!widget || !GTK_IS_WINDOW(widget))
        return;
    int mask = 0;
    if (modifiers & wxACCEL_CTRL)
        mask |= GDK_CONTROL_MASK;
    if (modifiers & wxACCEL_SHIFT)
        mask |= GDK_SHIFT_MASK;
    if (modifiers & wxACCEL_ALT)
        mask |= GDK_MOD1_MASK;
    GtkAccelGroup *group = gtk_accel_group_new();
    GClosure *closure = g_cclosure_new(G_CALLBACK(OnWindowKey), new TKeyTarget{window, commandId}, FreeTarget);
    gtk_accel_group_connect(group, gdk_unicode_to_keyval(guint32(std::tolower(key))), GdkModifierType(mask),
                            GtkAccelFlags(0), closure);
    // The window holds the group from here on and drops it with itself.
    gtk_window_add_accel_group(GTK_WINDOW(widget), group);
    g_object_unref(group);
}

void GiveFocus(wxWindow *control)
{
    if (!control)
        return;
    auto *top = dynamic_cast<wxTopLevelWindow *>(wxGetTopLevelParent(control));
    GtkWidget *widget = control->GetHandle();
    if (!top || !widget || !GTK_IS_WINDOW(top->GetHandle()) || gtk_window_is_active(GTK_WINDOW(top->GetHandle()))) {
        control->SetFocus();
        return;
    }
    // As the toolkit's SetFocus does, without presenting the window: a
    // control that is a container hands the focus to its first one.
    if (gtk_widget_get_can_focus(widget))
        gtk_widget_grab_focus(widget);
    else
        gtk_widget_child_focus(widget, GTK_DIR_TAB_FORWARD);
}

void ClearDefaultButton(wxTopLevelWindow *window)
{
    if (!window)
        return;
    window->SetDefaultItem(nullptr);
    if (GtkWidget *widget = window->GetHandle(); widget && GTK_IS_WINDOW(widget))
        gtk_window_set_default(GTK_WINDOW(widget), nullptr);
}
