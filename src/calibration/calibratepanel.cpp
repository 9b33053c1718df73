/*
 * Hosts the calibration flow in its own page switcher, holding the method list, the standards
 * overview, the measuring page and the browsing page. Sub-pages only post menu events to this
 * host. A method choice stores methodId and opens the overview. Every other message is looked up
 * in the CalibRoutes table, whose target picks the next page and whose flags decide whether the
 * event carries a standard id. Spectra and instrument loss are passed on to the measuring page.
 */
#include "calibration/calibratepanel.h"

#include "app/globals.h"
#include "calibration/calib_rules.h"
#include "calibration/calibbrws.h"
#include "calibration/calibmeas.h"
#include "calibration/calibsel.h"
#include "measure/metpan.h"

#include <wx/intl.h>
#include <wx/sizer.h>

TCalibratePanel::TCalibratePanel(wxWindow *parent) : TZolPanel(parent)
{
    auto *sizer = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(sizer);
    // All four pages are children of the changer, and Set on it decides which one shows.
    changer = new TChanger(this, wxID_ANY);
    sizer->Add(changer, 1, wxEXPAND);

    methodPanel = new TMethodSelectPanel(changer, _("Select measurement method for calibration"), false);
    selectPanel = new TCalibSelectPanel(changer);
    measPanel = new TCalibMeasPanel(changer);
    browsePanel = new TCalibBrowsePanel(changer);
    changer->AddPanel(methodPanel);
    changer->AddPanel(selectPanel);
    changer->AddPanel(measPanel);
    changer->AddPanel(browsePanel);

    // Each route in the table gets its own binding, so adding a route needs no change here.
    Bind(wxEVT_MENU, &TCalibratePanel::OnMethodSelect, this, ID_METHOD_SELECTED);
    for (const TCalibRoute &r : CalibRoutes())
        Bind(wxEVT_MENU, &TCalibratePanel::OnRoute, this, r.message);
}

void TCalibratePanel::OnSpectrum(TSpectrum *last, TSpectrum *accumulated, int events)
{
    measPanel->OnSpectrum(last, accumulated, events);
}

bool TCalibratePanel::OnAllowActivate()
{
    return methodPanel->OnAllowActivate();
}

bool TCalibratePanel::OnAllowDeactivate()
{
    // Only a running measurement (Operation 2) can hold the page. Otherwise leaving is always
    // allowed.
    if (Operation == 2)
        return measPanel->OnAllowDeactivate();
    return true;
}

bool TCalibratePanel::AskingOperator() const
{
    // The null check covers calls made before the constructor has created the measuring page.
    return measPanel && measPanel->AskingOperator();
}

void TCalibratePanel::InstrumentLost()
{
    if (Operation == 2)
        measPanel->InstrumentLost();
}

bool TCalibratePanel::OnActivate()
{
    return changer->Set(methodPanel);
}

void TCalibratePanel::OnMethodSelect(wxCommandEvent &event)
{
    // The method page posts the chosen method id as the event's integer. It is kept for every
    // later route.
    methodId = event.GetInt();
    selectPanel->SetMethodId(methodId);
    changer->Set(selectPanel);
}

void TCalibratePanel::OnRoute(wxCommandEvent &event)
{
    // An id with no route in the table is ignored.
    const TCalibRoute *route = FindCalibRoute(event.GetId());
    if (!route)
        return;
    // Routes whose event carries no standard pass -1 as the standard id.
    const int etalonId = route->etalonFromEvent ? event.GetInt() : -1;
    switch (route->target) {
    case TCalibTarget::Overview:
        // A failed store comes with the sentence the overview tells.
        selectPanel->SetNotice(event.GetString());
        selectPanel->SetMethodId(methodId);
        changer->Set(selectPanel);
        break;
    case TCalibTarget::Measure:
        measPanel->SetParams(methodId, etalonId, route->type);
        changer->Set(measPanel);
        break;
    case TCalibTarget::Browse:
        // The route's title is translated when used. The trailing 0 is passed to the browsing page
        // unchanged.
        browsePanel->SetParams(methodId, etalonId, route->type, wxGetTranslation(route->title), _("Close"), 0);
        changer->Set(browsePanel);
        break;
    }
}
