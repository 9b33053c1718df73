/*
 * Builds the "Other parameters" page and connects its controls to the global Options through the
 * window-free functions of other_params. Every control change runs a check that enables "Apply"
 * only when the fields are valid and differ from Options. "Apply" reads Options into a
 * TOtherParams, applies the shown values onto that copy and writes it back. The constructor fills
 * the controls from Options and ends with a check, so the button's state matches what the page
 * first shows.
 */
#include "settings/other_params_page.h"

#include "ui/centred_panel.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/lng.h"
#include "app/options.h"
#include "ui/dialogs.h"

TOtherParams ReadOtherParamsOptions()
{
    TOtherParams p;
    p.stabNuclide = Options.StabNuclide;
    p.gainSetupPeriod = Options.GainSetupPeriod;
    p.gainSetupExpire = Options.GainSetupExpire;
    p.exportFile = Options.ExportAfterMeasureFile;
    p.locale = Options.Locale;
    // The entry is derived from the stored locale, so the change check compares list positions
    // rather than locale texts.
    p.languageEntry = LanguageEntryOf(ListLanguages(), Options.Locale);
    p.printAfterMeas = Options.PrintAfterMeas;
    p.autoRepeatMeas = Options.AutoRepeatMeas;
    p.repetitions = Options.NumberMeasRepetions;
    return p;
}

// Only the locale is written back for the language; the entry index is recomputed from it on each
// read.
void WriteOtherParamsOptions(const TOtherParams &p)
{
    Options.GainSetupPeriod = p.gainSetupPeriod;
    Options.GainSetupExpire = p.gainSetupExpire;
    Options.NumberMeasRepetions = p.repetitions;
    Options.Locale = p.locale;
    Options.StabNuclide = p.stabNuclide;
    Options.PrintAfterMeas = p.printAfterMeas;
    Options.ExportAfterMeasureFile = p.exportFile;
    Options.AutoRepeatMeas = p.autoRepeatMeas;
}

TOtherParamsPage::TOtherParamsPage(wxWindow *parent) : TSettingsPage(parent)
{
    wxBoxSizer *box = nullptr;
    wxPanel *inner = CentredInnerPanel(this, &box, wxBORDER_RAISED | wxTAB_TRAVERSAL);
    box->Add(NewPageTitle(inner, _("Other parameters")), 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 5);
    // Two columns, label and control; column 1 grows so the controls stretch with the page.
    auto *grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    auto addRow = [&](const wxString &label, wxWindow *control) {
        grid->Add(new wxStaticText(inner, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        grid->Add(control, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    wxArrayString nuclides;
    nuclides.Add(_("Cs-137 (Gain & Offset)"));
    nuclides.Add(_("Cs-137 (Gain only)"));
    nuclides.Add(_("Co-60 (Gain only)"));
    wxArrayString noYes;
    noYes.Add(_("No"));
    noYes.Add(_("Yes"));
    // Several controls share an ID: Print, Repeat and Language use ID_PARAMS_LIST, and Period and
    // Repetitions use ID_PARAMS_NUMBER. One Bind per ID and event type therefore covers all of
    // them. The nuclide selection index is the stored StabNuclide (0 to 2).
    NuclideList = new wxChoice(inner, ID_PARAMS_NUCLIDE, wxDefaultPosition, wxDefaultSize, nuclides);
    PeriodText = new wxTextCtrl(inner, ID_PARAMS_NUMBER, wxString());
    ExpireText = new wxTextCtrl(inner, ID_PARAMS_EXPIRE, wxString());
    ExportText = new wxTextCtrl(inner, ID_PARAMS_EXPORT, wxString());
    LanguageList =
        new wxComboBox(inner, ID_PARAMS_LIST, wxString(), wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY);
    PrintList = new wxChoice(inner, ID_PARAMS_LIST, wxDefaultPosition, wxDefaultSize, noYes);
    RepeatList = new wxChoice(inner, ID_PARAMS_LIST, wxDefaultPosition, wxDefaultSize, noYes);
    RepetitionsText = new wxTextCtrl(inner, ID_PARAMS_NUMBER, wxString());
    addRow(_("Stabilization nuclide:"), NuclideList);
    addRow(_("Stabilization period[s]:"), PeriodText);
    addRow(_("Stabilization expire[hr]:"), ExpireText);
    addRow(_("Export file:"), ExportText);
    addRow(_("Language:"), LanguageList);
    addRow(_("Print after measure:"), PrintList);
    addRow(_("Auto repeat measurements:"), RepeatList);
    addRow(_("Number of measurement repetitions:"), RepetitionsText);
    box->Add(grid, 0, wxEXPAND | wxALL, 5);
    // Assigned after every other control, so that change events raised before this point hit the
    // null guard in MeasParamsFromWindow.
    ApplyButton = new wxButton(inner, ID_PARAMS_APPLY, _("Apply"));
    box->Add(ApplyButton, 0, wxALIGN_CENTER | wxALL, 5);

    // The nuclide and language are set only here; MeasParamsToWindow does not reset them.
    NuclideList->SetSelection(Options.StabNuclide);
    AddLanguagesToCombo(LanguageList, Options.Locale);

    Bind(wxEVT_CHOICE, &TOtherParamsPage::OnParamsChanged, this, ID_PARAMS_NUCLIDE);
    Bind(wxEVT_CHOICE, &TOtherParamsPage::OnParamsChanged, this, ID_PARAMS_LIST);
    Bind(wxEVT_COMBOBOX, &TOtherParamsPage::OnParamsChanged, this, ID_PARAMS_LIST);
    Bind(wxEVT_TEXT, &TOtherParamsPage::OnParamsChanged, this, ID_PARAMS_NUMBER);
    Bind(wxEVT_TEXT, &TOtherParamsPage::OnParamsChanged, this, ID_PARAMS_EXPIRE);
    Bind(wxEVT_TEXT, &TOtherParamsPage::OnParamsChanged, this, ID_PARAMS_EXPORT);
    Bind(wxEVT_BUTTON, &TOtherParamsPage::OnApplyParams, this, ID_PARAMS_APPLY);
    MeasParamsToWindow();
}

void TOtherParamsPage::MeasParamsToWindow()
{
    // SetValue raises text events, so each of these lines can already run a check; the final call
    // makes sure one runs after all are set.
    PeriodText->SetValue(wxString::Format("%d", Options.GainSetupPeriod));
    PrintList->SetSelection(Options.PrintAfterMeas);
    RepetitionsText->SetValue(wxString::Format("%d", Options.NumberMeasRepetions));
    RepeatList->SetSelection(Options.AutoRepeatMeas);
    ExpireText->SetValue(wxString::Format("%d", Options.GainSetupExpire));
    ExportText->SetValue(Options.ExportAfterMeasureFile);
    MeasParamsFromWindow(1);
}

TOtherParamsShown TOtherParamsPage::Shown() const
{
    TOtherParamsShown s;
    s.nuclideIndex = NuclideList->GetSelection();
    s.periodText = PeriodText->GetValue();
    s.expireText = ExpireText->GetValue();
    s.exportText = ExportText->GetValue();
    // The locale comes from the combo's text, and the entry from its position in the list.
    s.locale = GetLanguageID(LanguageList->GetValue());
    s.languageEntry = LanguageList->GetSelection();
    s.printIndex = PrintList->GetSelection();
    s.repeatIndex = RepeatList->GetSelection();
    s.repetitionsText = RepetitionsText->GetValue();
    return s;
}

void TOtherParamsPage::MeasParamsFromWindow(int checkOnly)
{
    // Controls raise change events while the page is still being built.
    if (!ApplyButton)
        return;
    // Read fresh from Options on every call, so comparisons are always against the stored values.
    TOtherParams current = ReadOtherParamsOptions();
    if (checkOnly) {
        ApplyButton->Enable(CheckOtherParams(Shown(), current).applyEnabled());
        return;
    }
    // The shown values are applied onto the copy, which is written back only when valid. The
    // button is disabled either way, because after a successful apply the fields equal Options
    // until the next edit.
    TOtherParamsCheck c = ApplyOtherParams(Shown(), &current);
    ApplyButton->Disable();
    if (!c.valid)
        return;
    WriteOtherParamsOptions(current);
    // The notice appears only when the language entry differs, matching when ApplyOtherParams
    // stores the locale.
    if (c.languageChanged)
        ZolMessageBox(_("Language change will take effect after restart!"), _("Information"), wxOK);
}

void TOtherParamsPage::OnParamsChanged(wxCommandEvent &)
{
    MeasParamsFromWindow(1);
}

void TOtherParamsPage::OnApplyParams(wxCommandEvent &)
{
    MeasParamsFromWindow(0);
}

TSettingsPage *CreateOtherParamsPage(wxWindow *parent)
{
    return new TOtherParamsPage(parent);
}
