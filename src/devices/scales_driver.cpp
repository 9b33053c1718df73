#include "devices/scales_driver.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/convauto.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/sstream.h>
#include <wx/textbuf.h>
#include <wx/wfstream.h>

#include "devices/scales.h"
#include "log/log.h"
#include "log/valid_text.h"

namespace {

const char *LOG = "SCALES";

std::string utf8(const wxString &s)
{
    return std::string(s.utf8_str());
}

// Integer keys: the decimal number at the start of the value; anything else
// (empty, not a number, beyond 32 bits) keeps the default.
int read_int(wxFileConfig &cfg, const char *key, int def)
{
    wxString v;
    if (!cfg.Read(key, &v))
        return def;
    std::string s = utf8(v);
    const char *p = s.c_str();
    while (*p == ' ' || *p == '\t')
        p++;
    char *end = nullptr;
    errno = 0;
    long n = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || n > INT_MAX || n < INT_MIN)
        return def;
    return (int)n;
}

// Commands are sent as the value's bytes in the local code page; a value
// that cannot be converted is empty. A command must fit the send buffer.
bool read_command(wxFileConfig &cfg, const char *key, char *field)
{
    wxString v = cfg.Read(key, wxString());
    field[0] = '\0';
    if (v.empty())
        return true;
    wxCharBuffer b = v.mb_str(wxConvLibc);
    if (!b.data())
        return true;
    size_t n = strlen(b.data());
    if (n >= SCALES_SEND_SIZE) {
        log_append(LOG, "Failed.%s too long!\n", key);
        return false;
    }
    memcpy(field, b.data(), n + 1);
    return true;
}

// The driver's text as the config reader would decode it, every line ended
// by '\n' (the reader takes "\r\n", "\r" and "\n" alike). `valid` is false
// when bytes beyond a byte-order mark decode to nothing.
wxString driver_text(wxInputStream &in, bool *valid)
{
    *valid = true;
    wxMemoryBuffer bytes;
    char chunk[4096];
    while (in.IsOk()) {
        size_t n = in.Read(chunk, sizeof chunk).LastRead();
        if (n == 0)
            break;
        bytes.AppendData(chunk, n);
    }
    if (bytes.GetDataLen() == 0)
        return wxString();
    const char *data = static_cast<const char *>(bytes.GetData());
    wxString text(data, wxConvAuto(), bytes.GetDataLen());
    size_t bom = 0;
    const wxBOM type = wxConvAuto::DetectBOM(data, bytes.GetDataLen());
    if (type != wxBOM_None && type != wxBOM_Unknown)
        wxConvAuto::GetBOMChars(type, &bom);
    if (text.empty() && bytes.GetDataLen() > bom)
        *valid = false;
    return wxTextBuffer::Translate(text, wxTextFileType_Unix);
}

// Blanks as the reader skips them, and any other character the C library
// calls a space: taking too many only refuses a file that was fine.
bool is_blank(wchar_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || iswspace((wint_t)c);
}

// A backslash takes the next character literally; one at the end is lost.
std::wstring unescape(const std::wstring &s)
{
    std::wstring out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && ++i == s.size())
            break;
        out += s[i];
    }
    return out;
}

// A group header names an absolute path: empty parts are dropped, ".."
// goes one level up (not above the root), and a "." is dropped without
// ending its part, as the reader does it ("./a" names ".a").
std::wstring group_path(const std::wstring &name)
{
    std::vector<std::wstring> parts;
    std::wstring part;
    auto end_part = [&] {
        if (part == L".")
            return;
        if (part == L"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty()) {
            parts.push_back(part);
        }
        part.clear();
    };
    for (wchar_t c : name) {
        if (c == '/')
            end_part();
        else
            part += c;
    }
    end_part();
    std::wstring path;
    for (auto &p : parts)
        path += L"/" + p;
    return path;
}

// What the config reader cannot take in a line, or nullptr. It asserts on
// an entry without a name and on a second header of one group (in the
// program an assertion dialog would stop the settings page), and it ends
// the whole text at a null character. `groups` collects the headers seen.
const char *line_fault(const std::wstring &line, std::set<std::wstring> &groups)
{
    if (line.find(L'\0') != std::wstring::npos)
        return "holds a null character";
    // The UTF-16 and UTF-32 decoders let through what is no character.
    if (!IsValidWideText(line.data(), line.size()))
        return "is not valid text";
    size_t n = line.size(), p = 0;
    while (p < n && is_blank(line[p]))
        p++;
    if (p == n || line[p] == ';' || line[p] == '#')
        return nullptr; // blank or comment
    bool header = line[p] == '[';
    wchar_t stop = header ? ']' : '=';
    size_t start = header ? p + 1 : p, i = start;
    while (i < n && line[i] != stop)
        i += line[i] == '\\' ? 2 : 1;
    if (i >= n)
        return nullptr; // no closing bracket or no '=': the reader skips the line
    if (!header) {
        size_t e = i;
        while (e > start && is_blank(line[e - 1]))
            e--;
        return unescape(line.substr(start, e - start)).empty() ? "has no key" : nullptr;
    }
    std::wstring path = group_path(unescape(line.substr(start, i - start)));
    if (path.empty() || groups.insert(path).second)
        return nullptr; // the root group may be named any number of times
    return "repeats a group";
}

// Appends a line for every line the reader cannot take; false when there was one.
bool lines_well_formed(const wxString &text)
{
    std::wstring all = text.ToStdWstring();
    std::set<std::wstring> groups;
    bool ok = true;
    size_t begin = 0;
    for (int number = 1; begin <= all.size(); number++) {
        size_t end = all.find(L'\n', begin);
        if (end == std::wstring::npos)
            end = all.size();
        if (const char *fault = line_fault(all.substr(begin, end - begin), groups)) {
            log_append(LOG, "Failed.Line %d %s!\n", number, fault);
            ok = false;
        }
        begin = end + 1;
    }
    return ok;
}

} // namespace

bool ScalesParseNumber(const wxString &text, wchar_t decimal_point, bool whole, double *value)
{
    // Map the given separator to '.', so the user's locale never changes
    // what a driver or a balance means.
    std::string s;
    for (wxUniChar c : text) {
        wchar_t w = (wchar_t)c.GetValue();
        if (w == decimal_point)
            s += '.';
        else if (w == '.' || w >= 128)
            s += '\x01'; // a point that is not the separator ends the number
        else
            s += (char)w;
    }
    const char *p = s.c_str();
    const char *end = p + s.size();
    while (*p == ' ' || *p == '\t')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Only plain decimals are numbers here (no inf, nan or hex); from_chars
    // never looks at the C library's locale.
    if (!isdigit((unsigned char)*p) && !(*p == '.' && isdigit((unsigned char)p[1])))
        return false;
    double d = 0;
    auto r = std::from_chars(p, end, d, std::chars_format::fixed);
    if (r.ec != std::errc() || !std::isfinite(d))
        return false;
    if (whole && r.ptr != end)
        return false;
    *value = negative ? -d : d;
    return true;
}

TScales *ScalesLoad(const wxString &path)
{
    wxLogNull quiet; // a bad file must not pop up wx's own error boxes
    wxFileName fn(path);
    fn.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    wxString full = fn.GetFullPath();
    log_write(LOG, "Loading scales driver(%s)...", full.utf8_str().data());

    // The driver is read from a stream, so a missing file (or a directory)
    // reads as a file without keys and no other configuration file is ever
    // consulted.
    std::unique_ptr<wxInputStream> in;
    if (wxFileExists(full))
        in.reset(new wxFFileInputStream(full));
    if (!in || !in->IsOk())
        in.reset(new wxStringInputStream(wxString()));
    return ScalesLoadFrom(*in);
}

TScales *ScalesLoadFrom(wxInputStream &in)
{
    wxLogNull quiet;
    bool valid;
    wxString text = driver_text(in, &valid);
    if (!valid) {
        log_append(LOG, "Failed.The file is not valid text!\n");
        return nullptr;
    }
    if (!lines_well_formed(text))
        return nullptr;

    TScales *s = new TScales();
    bool ok = true, multiply_too_large = false;
    {
        // The checked text itself goes to the reader, as UTF-8 that is
        // taken as it is (a second decoding could drop a byte-order mark
        // and turn a checked line into another).
        wxStringInputStream checked(text);
        wxFileConfig cfg(checked, wxConvUTF8);
        s->Name = cfg.Read("Name", wxString());
        if (s->Name.empty()) {
            log_append(LOG, "Failed.Name not present!\n");
            ok = false;
        }
        struct {
            const char *key;
            int *field;
        } ints[] = {{"BaudRate", &s->BaudRate}, {"DataBits", &s->DataBits}, {"StopBits", &s->StopBits},
                    {"Parity", &s->Parity},     {"FlowCtrl", &s->FlowCtrl}, {"Timeout", &s->Timeout}};
        for (auto &k : ints) {
            *k.field = read_int(cfg, k.key, -1);
            if (*k.field == -1) {
                log_append(LOG, "Failed.%s not present!\n", k.key);
                ok = false;
            }
        }
        // A negative time-out would never end a conversation and would report
        // negative progress.
        if (s->Timeout < -1) {
            log_append(LOG, "Failed.Timeout negative!\n");
            ok = false;
        }
        ok = read_command(cfg, "InitCommand", s->InitCommand) && ok;
        s->InitResponse = cfg.Read("InitResponse", wxString());
        ok = read_command(cfg, "TareCommand", s->TareCommand) && ok;
        s->TareResponse = cfg.Read("TareResponse", wxString());
        s->ErrorResponse = cfg.Read("ErrorResponse", wxString());
        s->IgnoreResponse = cfg.Read("IgnoreResponse", wxString());
        s->UnstableResponse = cfg.Read("UnstableResponse", wxString());
        s->OverloadResponse = cfg.Read("OverloadResponse", wxString());
        wxString dp = cfg.Read("DecimalPoint", wxString());
        s->DecimalPoint = dp.empty() ? 0 : (wchar_t)dp[0].GetValue();
        if (!s->DecimalPoint) {
            log_append(LOG, "Failed.DecimalPoint not present!\n");
            ok = false;
        }
        ok = read_command(cfg, "WeightCommand", s->WeightCommand) && ok;
        if (!s->WeightCommand[0]) {
            log_append(LOG, "Failed.WeightCommand not present!\n");
            ok = false;
        }
        s->WeightResponse = cfg.Read("WeightResponse", wxString());
        if (s->WeightResponse.empty()) {
            log_append(LOG, "Failed.WeightResponse not present!\n");
            ok = false;
        }
        s->NumType = read_int(cfg, "NumType", -1);
        if (s->NumType == -1) {
            log_append(LOG, "Failed.NumType not present!\n");
            ok = false;
        }
        s->RemNonNumbers = read_int(cfg, "RemoveNonNumbers", -1);
        if (s->RemNonNumbers == -1) {
            log_append(LOG, "Failed.RemNonNumbers not present!\n");
            ok = false;
        }
        // The factor is read the same in every locale: a point, or a comma
        // when the value has no point, separates the decimals.
        wxString mul = cfg.Read("Multiply", wxString());
        double m;
        wchar_t sep = (mul.Find('.') == wxNOT_FOUND && mul.Find(',') != wxNOT_FOUND) ? L',' : L'.';
        if (ScalesParseNumber(mul, sep, false, &m)) {
            // Beyond the float's range the factor would be infinite and
            // every weighing would end as an error.
            if (!(std::fabs(m) <= FLT_MAX))
                multiply_too_large = true;
            else
                s->Multiply = (float)m;
        }
    }
    if (multiply_too_large) {
        log_append(LOG, "Failed.Multiply out of range!\n");
        delete s;
        return nullptr;
    }
    if (s->Multiply == -1.0f) {
        log_append(LOG, "Failed.Multiply not present!\n");
        delete s;
        return nullptr;
    }
    if (!ok) {
        delete s;
        return nullptr;
    }
    log_append(LOG, "Ok.\n");
    return s;
}

void ScalesLoadList(const wxString &directory, const wxString &mask, wxString names[], wxString files[], int max,
                    int *count)
{
    *count = 0;
    wxLogNull quiet;
    wxFileName fn(directory + "/" + mask);
    fn.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    wxString spec = fn.GetFullPath();
    log_write(LOG, "\nScales driver directory mask:%s\n", spec.utf8_str().data());
    if (max <= 0)
        return;
    for (wxString f = wxFindFirstFile(spec, wxFILE); !f.empty(); f = wxFindNextFile()) {
        TScales *s = ScalesLoad(f);
        if (!s)
            continue;
        names[*count] = s->Name;
        files[*count] = wxFileName(f).GetFullName();
        delete s;
        if (++*count >= max)
            break;
    }
}
