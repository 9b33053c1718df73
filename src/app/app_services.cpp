/*
 * Adapts the application's globals to the service interfaces used by lower layers. The view
 * options keep integer fields in Options and are read and written here as bools. The selected
 * directory, resource path and locale come straight from globals. Error and log boxes go through
 * ZolMessageBox, and the busy window lives only while mBusy holds it, so ShowBusyInfo and
 * HideBusyInfo pair up.
 */
#include "app/app_services.h"

#include "app/globals.h"
#include "ui/dialogs.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/busyinfo.h>
#include <wx/utils.h>

bool TZolAppUiServices::LoadBitmap(wxBitmap &bmp, const wxString &name)
{
    // Loading into a local first leaves bmp untouched when the load fails or yields an invalid
    // bitmap.
    wxBitmap loaded;
    if (!FS.LoadBitmap(&loaded, name) || !loaded.IsOk())
        return false;
    bmp = loaded;
    return true;
}

bool TZolAppUiServices::LogScale() const
{
    return Options.LogScale != 0;
}

void TZolAppUiServices::SetLogScale(bool on)
{
    // Stored as 1 or 0, while readers treat any nonzero value as on.
    Options.LogScale = on ? 1 : 0;
}

bool TZolAppUiServices::AxisEnergy() const
{
    return Options.AxisEnergy != 0;
}

void TZolAppUiServices::SetAxisEnergy(bool on)
{
    Options.AxisEnergy = on ? 1 : 0;
}

wxString TZolAppUiServices::SelectedDirectory() const
{
    return ::SelectedDirectory;
}

void TZolAppUiServices::SetSelectedDirectory(const wxString &dir)
{
    ::SelectedDirectory = dir;
}

TZolGuiDbServices::TZolGuiDbServices() = default;
TZolGuiDbServices::~TZolGuiDbServices() = default;

void TZolGuiDbServices::ShowBusyInfo(const wxString &text)
{
    // A second call replaces the earlier window, which is destroyed only once the new one exists.
    mBusy = std::make_unique<wxBusyInfo>(text);
    // Let it be drawn before the blocking call.
    if (wxTheApp)
        wxTheApp->Yield(true);
}

void TZolGuiDbServices::HideBusyInfo()
{
    // Destroying the wxBusyInfo removes its window, and the call is harmless when none is shown.
    mBusy.reset();
}

void TZolGuiDbServices::BeginBusyCursor()
{
    // Busy cursor calls nest in wxWidgets, so each BeginBusyCursor needs its own EndBusyCursor.
    wxBeginBusyCursor();
}

void TZolGuiDbServices::EndBusyCursor()
{
    wxEndBusyCursor();
}

void TZolGuiDbServices::ShowErrorBox(const wxString &message, const wxString &caption)
{
    ZolMessageBox(message, caption, wxOK | wxICON_ERROR);
}

wxString TZolGuiDbServices::ResourceArchivePath() const
{
    return FS.Path;
}

wxString TZolGuiDbServices::LocaleOption() const
{
    return Options.Locale;
}

void TZolLogGui::DoShowSingleLogMessage(const wxString &message, const wxString &title, int style)
{
    ZolMessageBox(message, title, style | wxOK);
}

void TZolLogGui::DoShowMultipleLogMessages(const wxArrayString &messages, const wxArrayInt &, const wxArrayLong &,
                                           const wxString &title, int style)
{
    wxString text;
    // Joins the batch into one box with newline separators; severities and times are ignored, and
    // the whole box takes the single style passed in.
    for (const wxString &m : messages)
        text += (text.empty() ? "" : "\n") + m;
    ZolMessageBox(text, title, style | wxOK);
}
