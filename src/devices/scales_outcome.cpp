/*
 * Turns the last event of a balance conversation into a TWeighing, and that into what the operator
 * sees: WeighingOutcome picks the outcome from the event id and its integer, WeighingMessage gives
 * the translated text for a failure, and WeighingFieldText decides what the weight field shows.
 */
#include "devices/scales_outcome.h"

#include <wx/intl.h>

#include "devices/scales.h"

TWeighing WeighingOutcome(int eventId, int value)
{
    switch (eventId) {
    // Only a value above zero is a weighing: 0 or -3 gives NotPositive.
    case SCALES_EVT_WEIGHT: return value > 0 ? TWeighing::Weighed : TWeighing::NotPositive;
    case SCALES_EVT_TARED: return TWeighing::Tared;
    // A time-out whose value is SCALES_TIMEOUT_UNREAD had replies that could not be read; any
    // other value means nothing came.
    case SCALES_EVT_TIMEOUT: return value == SCALES_TIMEOUT_UNREAD ? TWeighing::Unreadable : TWeighing::NoAnswer;
    case SCALES_EVT_ERROR:
        switch (value) {
        case SCALES_ERR_PORT: return TWeighing::PortFailed;
        case SCALES_ERR_UNSTABLE: return TWeighing::Unstable;
        case SCALES_ERR_OVERLOAD: return TWeighing::Overloaded;
        case SCALES_ERR_RANGE: return TWeighing::OutOfRange;
        // An error code not listed above still reads as an error reply.
        default: return TWeighing::ErrorReply;
        }
    // Any other event id counts as Cancelled, which shows no message and keeps the field as it
    // was.
    default: return TWeighing::Cancelled;
    }
}

wxString WeighingMessage(TWeighing outcome, const wxString &port, const wxString &driver)
{
    switch (outcome) {
    case TWeighing::Weighed:
    case TWeighing::Tared:
    case TWeighing::Cancelled: return wxString();
    case TWeighing::NoDriver: return wxString::Format(_("The balance driver '%s' cannot be loaded."), driver);
    case TWeighing::NotStarted: return _("The connection to the balance cannot be started.");
    case TWeighing::PortFailed: return wxString::Format(_("The balance's port '%s' cannot be opened."), port);
    case TWeighing::NoAnswer: return _("The balance did not answer.");
    case TWeighing::Unreadable: return _("The balance's reply cannot be read.");
    case TWeighing::ErrorReply: return _("The balance reports an error.");
    case TWeighing::Unstable: return _("The balance reports an unstable weight.");
    case TWeighing::Overloaded: return _("The balance is overloaded.");
    case TWeighing::OutOfRange: return _("The weight from the balance is out of range.");
    case TWeighing::NotPositive: return _("The balance reads zero or a negative weight.");
    }
    return wxString();
}

wxString WeighingFieldText(TWeighing outcome, float weight, const wxString &current)
{
    if (outcome == TWeighing::Cancelled || outcome == TWeighing::Tared)
        return current;
    if (outcome == TWeighing::Weighed)
        return wxString::Format("%.2f", weight);
    return wxString();
}
