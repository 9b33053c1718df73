// Keys of a top-level window that do not depend on its focus, its default
// button, and its focus given without raising it.
#pragma once

class wxTopLevelWindow;
class wxWindow;

// The key (a wxACCEL_* modifier set and a letter) gives the window the menu
// command `commandId` also when no control of the window has the keyboard
// focus: the toolkit then hands a key to no control, so an accelerator table,
// which is looked up from the focused control upwards, misses it. With a
// control focused the window's accelerator table answers first, so the
// command comes once either way.
void BindWindowKey(wxTopLevelWindow *window, int modifiers, int key, int commandId);

// The window has no default button any more: Enter in a field then presses
// nothing.
void ClearDefaultButton(wxTopLevelWindow *window);

// Gives `control` the keyboard focus of its window. The toolkit's SetFocus
// also raises a window in the background over the program the operator is
// typing into (a remote command switching pages, a page shown as a dialog
// closes): such a window only notes the control, which has the focus once
// the window is activated.
void GiveFocus(wxWindow *control);
