// The editor of a list of predefined strings: Add, Edit and Delete work on a
// copy of the caller's list, which goes back to the caller however the
// dialog closes; only the result tells Save from the other ways out.
#pragma once

#include <wx/arrstr.h>
#include <wx/dialog.h>

class wxButton;
class wxListBox;

class TUserStringDialog : public wxDialog {
public:
    explicit TUserStringDialog(wxWindow *parent);
    ~TUserStringDialog() override;

    // Edits *list modally; true when closed with Save.
    bool Execute(wxArrayString *list);
    void UpdateListBox();

    void OnAdd(wxCommandEvent &event);
    void OnEdit(wxCommandEvent &event);
    void OnDelete(wxCommandEvent &event);
    void OnSave(wxCommandEvent &event);
    void OnClose(wxCommandEvent &event);
    void OnCloseDlg(wxCloseEvent &event);

    wxListBox *GetListBox() const { return ListBox; }
    wxButton *GetSaveButton() const { return SaveButton; }
    const wxArrayString &GetStrings() const { return Strings; }

private:
    // The new text; false when the prompt was cancelled or answered empty.
    bool AskString(wxString &value);

    wxButton *AddButton = nullptr;
    wxButton *EditButton = nullptr;
    wxButton *DeleteButton = nullptr;
    wxButton *SaveButton = nullptr;
    wxButton *CancelButton = nullptr;
    wxListBox *ListBox = nullptr;
    wxArrayString Strings;
    bool Saved = false;

    wxDECLARE_EVENT_TABLE();
};
