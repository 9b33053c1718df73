// How one weighing ended, told apart as far as the driver can, and what the
// operator sees of it: the message and the text left in the weight field.
// Kept free of windows so that it can be tested without a display.
#pragma once

#include <wx/string.h>

enum class TWeighing {
    Weighed,     // a weight above zero
    Tared,       // the balance confirmed the tare
    Cancelled,   // the operator closed the dialog
    NoDriver,    // the driver file is missing, incomplete or not a plain name
    NotStarted,  // the connection could not be started
    PortFailed,  // the port could not be opened
    NoAnswer,    // time-out without a byte from the balance
    Unreadable,  // time-out after replies that no pattern of the driver took
    ErrorReply,  // the reply matched ErrorResponse
    Unstable,    // the reply matched UnstableResponse
    Overloaded,  // the reply matched OverloadResponse
    OutOfRange,  // a weight too large to be carried
    NotPositive, // a reading of zero or below
};

// The outcome of a final conversation event (weight, tared, time-out, error)
// with its integer; a weight of zero or below is no weighing.
TWeighing WeighingOutcome(int eventId, int value);

inline bool WeighingSucceeded(TWeighing w)
{
    return w == TWeighing::Weighed || w == TWeighing::Tared;
}

// The message for a failed weighing; empty for a success and for Cancel.
// `port` and `driver` name what could not be opened or loaded.
wxString WeighingMessage(TWeighing outcome, const wxString &port, const wxString &driver);

// The weight field after a weighing: the weight with two decimals on
// success, `current` after Cancel (the operator chose), empty after any
// failure, so that a remembered value cannot pass for this sample's weight.
wxString WeighingFieldText(TWeighing outcome, float weight, const wxString &current);
