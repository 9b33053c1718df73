// What the application core provides to the layers below it: the window
// kit's pictures and view options, the database's busy window and error box,
// and a toolkit log target whose boxes go through the dialog service.
#pragma once

#include "database/db_services.h"
#include "ui/ui_services.h"

#include <wx/log.h> // wxLogGui

#include <memory>

class wxBusyInfo;

class TZolAppUiServices : public TZolUiServices {
public:
    bool LoadBitmap(wxBitmap &bmp, const wxString &name) override;
    bool LogScale() const override;
    void SetLogScale(bool on) override;
    bool AxisEnergy() const override;
    void SetAxisEnergy(bool on) override;
    wxString SelectedDirectory() const override;
    void SetSelectedDirectory(const wxString &dir) override;
};

class TZolGuiDbServices : public TZolDbServices {
public:
    TZolGuiDbServices();
    ~TZolGuiDbServices() override;
    void ShowBusyInfo(const wxString &text) override;
    void HideBusyInfo() override;
    void BeginBusyCursor() override;
    void EndBusyCursor() override;
    void ShowErrorBox(const wxString &message, const wxString &caption) override;
    wxString ResourceArchivePath() const override;
    wxString LocaleOption() const override;

private:
    std::unique_ptr<wxBusyInfo> mBusy;
};

// The toolkit's own error and warning boxes, shown through ZolMessageBox.
class TZolLogGui : public wxLogGui {
private:
    void DoShowSingleLogMessage(const wxString &message, const wxString &title, int style) override;
    void DoShowMultipleLogMessages(const wxArrayString &messages, const wxArrayInt &severities,
                                   const wxArrayLong &times, const wxString &title, int style) override;
};
