// What the operator of a page is told of a database error: one sentence in
// place of the client kit's text, whose whole text goes to the events log.
// The database administration and the account screens keep the kit's text
// (the administrator needs the server's own words) and do not use this.
#pragma once

#include "fbkit/ibpp.h"

#include <wx/string.h>

#include <exception>
#include <vector>

enum class TDbErrorKind {
    NotConnected, // no attachment, or one given up already
    NoAnswer,     // the server fell silent, or the connection broke during the call
    Refused,      // the server (or the kit) refused what was asked: its own message is told
};

TDbErrorKind DBErrorKind(const std::exception &e);

// Every engine code of a database error: those of its status vector and the
// main one.
std::vector<int> DBEngineCodes(const IBPP::SQLException &e);

// The operator's sentence for a database error: "The database is not
// connected.", "The database did not answer.", or the server's own message
// (a refused value, a trigger's refusal) without the kit's frame, on one
// line. Untranslated, as DBGetErrorMessage is, so that a call on another
// thread may take it; the window shows it through wxGetTranslation.
wxString DBErrorSentence(const std::exception &e);
// The same, with the whole text in the events log as "<what>: <text>".
wxString DBErrorSentenceLogged(const std::exception &e, const wxString &what);

// The sentences of a call the window gave up, and of a page that finds no
// attachment before it asks anything.
extern const char *const kDbNoAnswerSentence;
extern const char *const kDbNotConnectedSentence;
