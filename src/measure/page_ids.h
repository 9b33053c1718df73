// Messages between the measuring and calibration pages that more than one
// library posts or handles.
#pragma once

// A page chose a stored spectrum (DB_SPECT.ID in the event's integer) for the
// host to measure or replay.
enum { ID_SPECTRUM_CHOSEN = 5421 };
