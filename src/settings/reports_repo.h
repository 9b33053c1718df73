// Display-free part of the "Reports" page and the user messages: each
// method's four report templates (flag 1 sample under the limits, 2 to 4 the
// alarm levels) and the four messages of DB_MESSAGES, over the connection.
// Every function runs in a transaction of its own and throws the client kit's
// exception on a database failure (nothing of a failed change is committed).
#pragma once

#include "fbkit/ibpp.h"

#include <wx/string.h>

#include <array>
#include <string>
#include <vector>

namespace reportsettings {

constexpr int kTemplateFlags = 4;
constexpr int kUserMessages = 4;
// Templates move between file and blob in pieces of this size.
constexpr int kTemplatePiece = 32000;

struct TMethodTemplates {
    int Id = 0;
    wxString Name;
    std::array<bool, kTemplateFlags> Has{}; // flag k at index k - 1
};

// Every method with the state of its templates, in the order the server gives.
std::vector<TMethodTemplates> ReadMethodTemplates(IBPP::Database db);
// The template states of one method; false (states untouched) when the
// method does not exist.
bool ReadTemplateStates(IBPP::Database db, int methodId, std::array<bool, kTemplateFlags> *has);

// Replaces the method's template of `flag` by `bytes` (delete and insert in
// one transaction); with remove set only deletes it.
void StoreTemplate(IBPP::Database db, int methodId, int flag, const std::string &bytes, bool remove = false);
// The stored template of the method and flag; false when there is none.
bool ReadTemplate(IBPP::Database db, int methodId, int flag, std::string *bytes);

// The list texts of a template column and the button rule of one flag.
wxString TemplateStateText(bool has);
struct TTemplateButtons {
    bool Assign = false, Save = false, Remove = false;
};
TTemplateButtons TemplateButtons(int selectedMethod, bool has);

// The four user messages (IDs 1 to 4; an absent row or a NULL text reads empty).
std::array<wxString, kUserMessages> ReadUserMessages(IBPP::Database db);
// Writes all four in one transaction (update or insert by ID).
void WriteUserMessages(IBPP::Database db, const std::array<wxString, kUserMessages> &texts);

} // namespace reportsettings
