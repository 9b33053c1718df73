/*
 * Turns the page's counting figures and one evaluation result into a TInfoModel, which the page
 * applies to its controls. The two colour sets are the ones the model's colour mode selects.
 * BuildInfoModel always fills the counting texts and the description rows, then returns early in
 * three cases: when neither least squares nor identification is on, when the fit failed, or when
 * least squares is off. Only with least squares on and the run finished does it pick a user
 * message and possibly the alarm mode. The lowest bit of the blink counter chooses between the two
 * alarm colours, so each tick swaps them.
 */
#include "measure/meas_display.h"

#include <wx/intl.h>

#include <algorithm>

namespace {

wxString Fixed(int prec, double value)
{
    // Clamping prec to 0..10 keeps the built format valid for any stored precision; prec 2 builds
    // "%.2f", so 1.234 becomes "1.23", and prec -3 acts as 0.
    prec = std::max(0, std::min(prec, 10));
    // The doubled percent sign yields a literal '%' in the inner format.
    return wxString::Format(wxString::Format("%%.%df", prec), value);
}

} // namespace

TColourSet PlainColours()
{
    TColourSet c;
    c.messageText = meascolour::Green;
    c.messageBackground = meascolour::White;
    c.lists = meascolour::White;
    c.panelChanged = false;
    return c;
}

// Odd blink values give yellow text on the alarm list and panel colours, and even values give red
// text on white lists and the normal panel. Because Tick increments the counter, the panel
// alternates on each tick; panelChanged is true in both cases.
TColourSet AlarmColours(int alarmBlink)
{
    TColourSet c;
    c.messageBackground = meascolour::White;
    c.panelChanged = true;
    if (alarmBlink & 1) {
        c.messageText = meascolour::Yellow;
        c.lists = meascolour::AlarmList;
        c.panel = meascolour::AlarmPanel;
    } else {
        c.messageText = meascolour::Red;
        c.lists = meascolour::White;
        c.panel = meascolour::Panel;
    }
    return c;
}

// The highest level is tested first, so bits 0x50 give 4 and 0x30 give 3; bits below 0x10, such as
// 1 or 8, give 0.
int AlarmMessageId(int bits)
{
    if (bits & 0x40)
        return 4;
    if (bits & 0x20)
        return 3;
    if (bits & 0x10)
        return 2;
    return 0;
}

TInfoModel BuildInfoModel(const TInfoInput &in, const std::function<wxString(int)> &userMessage)
{
    TInfoModel m;
    m.alarmBlink = in.alarmBlink;
    m.time = wxString::Format("%d/%d ", in.elapsed, in.measurePeriod) + _("s");
    m.counts = wxString::Format("%d ", in.totalCounts) + _("cnts");
    m.cps = wxString::Format("%.1f ", double(in.countRate)) + _("cps");
    m.deadTime = wxString::Format("%.1f %%", double(in.deadTime));

    TDescRow method;
    method.label = _("Method");
    method.value = in.methodName;
    method.blue = true;
    m.description.push_back(method);
    // Only records with bit 0 of id set appear: id 3 is shown and id 2 is not.
    for (const TSampleRecord &r : in.records) {
        if (!(r.id & 1))
            continue;
        TDescRow row;
        row.label = r.label + ":";
        switch (r.kind) {
        case SAMPLE_KIND_TEXT:
        case SAMPLE_KIND_CHOICE: row.value = r.text; break;
        case SAMPLE_KIND_INT: row.value = wxString::Format("%d", r.intValue); break;
        case SAMPLE_KIND_REAL: row.value = wxString::Format("%.2f", double(r.realValue)); break;
        // Other kinds leave the value empty, but the row is still added with its label.
        default: break;
        }
        m.description.push_back(row);
    }

    // Neither evaluation is on, so there is no countdown, no quality figure and no message to
    // show.
    if (in.lsqMode == 0 && in.identMode == 0) {
        m.nextIteration.clear();
        m.quality.clear();
        m.clearMessage = true;
        m.colours = TColourMode::Plain;
        return m;
    }
    m.nextIteration = wxString::Format("%d ", in.analysisCountdown) + _("s");
    static const TEvalResult none;
    // A null eval falls back to a static default-constructed result, so the reads below need no
    // null checks; its sums of -1 also skip the sum rows.
    const TEvalResult &ev = in.eval ? *in.eval : none;
    if (in.lsqMode != 0 && ev.fitFailed) {
        // No activities: neither "below detection" rows nor a green message
        // may make the sample look clean.
        m.quality.clear();
        m.clearMessage = true;
        m.setMessage = true;
        m.message = _("EVALUATION FAILED") + "\n" + ev.fitError;
        m.messageColour = meascolour::Red;
        m.colours = TColourMode::Plain;
        return m;
    }
    for (const TNuclide &n : ev.resultNuclides) {
        // A suppressed nuclide gets no row at all, not even a below-detection one.
        if (n.suppressed)
            continue;
        TResultRow row;
        row.nuclide = n.name;
        // Below detection, the activity column stays empty and the detection limit goes into the
        // sd column, in black.
        if (n.belowDet) {
            row.flag = _("C");
            row.sign = wxString::FromUTF8("\xe2\x89\xa4");
            row.sd = Fixed(n.prec, n.detectionLimit);
            row.colour = meascolour::Black;
        } else {
            if (n.type == 1)
                row.flag = _("C");
            else if (n.type == 2)
                row.flag = _("I");
            else if (n.type == 3)
                row.flag = _("CI");
            row.activity = Fixed(n.prec, n.activity);
            if (n.type & 1) {
                row.sign = wxString::FromUTF8("\xc2\xb1");
                row.sd = Fixed(n.prec, n.activitySd);
            }
            row.units = n.units;
            row.colour = meascolour::Blue;
            // Over-limit rows blink yellow and red only when the method has limits; otherwise they
            // stay blue.
            if (n.overLimit && in.hasLimits)
                row.colour = (in.alarmBlink & 1) ? meascolour::Yellow : meascolour::Red;
        }
        m.results.push_back(row);
    }
    // Sum rows need a non-empty list because the summary activity takes its units from
    // resultNuclides[0].
    if (!ev.resultNuclides.IsEmpty()) {
        const wxString pm = wxString::FromUTF8("\xc2\xb1");
        auto sumRow = [&](const wxString &caption, float value, float sd, const char *fmt, const wxString &units,
                          int bit) {
            TResultRow row;
            row.flag = _("O");
            row.nuclide = caption;
            row.activity = wxString::Format(fmt, double(value));
            row.sign = pm;
            row.sd = wxString::Format(fmt, double(sd));
            row.units = units;
            // `bit` is the sum's flag in overLimitBits: 2 for the summary activity, and 4 and 8
            // for the normalised sums. Unlike nuclide rows, these rows turn red without blinking.
            row.colour = ((ev.overLimitBits & bit) && in.hasLimits) ? meascolour::Red : meascolour::Black;
            m.results.push_back(row);
        };
        // A negative sum means it was not computed (ResetEvalResult stores -1), so that row is
        // skipped.
        if (in.checkSumAct && ev.sumAct >= 0)
            sumRow(_("Summary act:"), ev.sumAct, ev.sumActSd, "%.2f", ev.resultNuclides[0].units, 2);
        if (in.checkSumNormAct && ev.sumNormAct >= 0)
            sumRow(_("Norm 1. summ. act:"), ev.sumNormAct, ev.sumNormActSd, "%.3f", wxString(), 4);
        if (in.checkSum2NormAct && ev.sum2NormAct >= 0)
            sumRow(_("Norm 2. summ. act:"), ev.sum2NormAct, ev.sum2NormActSd, "%.3f", wxString(), 8);
    }

    m.clearMessage = true;
    // With identification only, the result rows stay, but there is no quality figure and no
    // verdict message.
    if (in.lsqMode == 0) {
        m.quality.clear();
        m.colours = TColourMode::Plain;
        return m;
    }
    m.quality = wxString::Format("%.2f", double(ev.qualityOfFit));
    // Until the run finishes the message stays cleared; the verdict waits for the final
    // evaluation.
    if (!in.finished)
        return m;

    const bool U = ev.unknownNuclide != 0, O = ev.overLimitBits != 0;
    auto levelMessage = [&]() {
        int id = AlarmMessageId(ev.overLimitBits);
        // This is empty when no level bit from 0x10 up is set or when there is no callback.
        return id && userMessage ? userMessage(id) : wxString();
    };
    m.setMessage = true;
    // Without limits there is no alarm: the message is empty and the mode stays Keep.
    if (!in.hasLimits) {
        m.message.clear();
        m.messageColour = meascolour::Green;
    } else if (!U && !O) {
        m.message = userMessage ? userMessage(1) : wxString();
        m.messageColour = meascolour::Green;
    } else {
        // Any non-zero overLimitBits counts as O, including bit 0, which MergeIdentified sets for
        // a nuclide outside the method; the last branch covers an unknown nuclide with no limit
        // bit.
        if (!U && O)
            m.message = levelMessage();
        else if (U && O)
            m.message = _("UNKNOWN NUCLIDE FOUND") + "\n" + levelMessage();
        else
            m.message = _("RADIATION DETECTED") + "\n" + _("UNKNOWN NUCLIDE FOUND");
        // Alarm mode makes the page apply AlarmColours with the same blink counter that picked
        // this text colour.
        m.messageColour = (in.alarmBlink & 1) ? meascolour::Yellow : meascolour::Red;
        m.colours = TColourMode::Alarm;
    }
    return m;
}
