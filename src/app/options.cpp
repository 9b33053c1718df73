/*
 * Stores the options in two files. The per-user file is read and written; the machine-wide file is
 * only read, and consulted after the user's. TZolOptions sets defaults, then loads and saves every
 * field listed in kFields through member pointers. It also reads per-list column widths and keeps
 * a small registry of list controls. A file that is not valid UTF-8 is neither read nor
 * overwritten. gFiles holds the file pair; ConfigFiles fills it lazily unless SetConfigFiles has
 * set it first, and every OpenConfig reads the files anew.
 */
#include "app/options.h"

#include <wx/ffile.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sstream.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "log/log.h"
#include "log/valid_text.h"

namespace {

// An empty Local means no pair has been chosen yet.
TZolConfigFiles gFiles;

// False for a file whose bytes are not valid UTF-8: the reader would drop
// all of it (and a later write would replace it) or keep characters its
// writer asserts on.
bool FileIsValidText(const wxString &path)
{
    wxFFile f(path, "rb");
    if (!f.IsOpened())
        return true; // a missing file is an empty one
    wxMemoryBuffer bytes;
    char chunk[4096];
    size_t n;
    while ((n = f.Read(chunk, sizeof chunk)) > 0)
        bytes.AppendData(chunk, n);
    // The whole file is held in memory for the check.
    return IsValidUtf8(static_cast<const char *>(bytes.GetData()), bytes.GetDataLen());
}

// The stored options in the order they are written; the order only shapes a
// new file.
struct TOptionField {
    // In each entry exactly one of i and s is set; Load and Save choose the branch by testing i.
    const char *name;
    int TZolOptions::*i;
    wxString TZolOptions::*s;
};

// Each name is the key in the file, so renaming an entry leaves its old stored value unread.
const TOptionField kFields[] = {
    {"PlaySounds", &TZolOptions::PlaySounds, nullptr},
    {"WindowLeft", &TZolOptions::WindowLeft, nullptr},
    {"WindowTop", &TZolOptions::WindowTop, nullptr},
    {"WindowWidth", &TZolOptions::WindowWidth, nullptr},
    {"WindowHeight", &TZolOptions::WindowHeight, nullptr},
    {"ShowMenuBar", &TZolOptions::ShowMenuBar, nullptr},
    {"ShowToolBar", &TZolOptions::ShowToolBar, nullptr},
    {"ShowToolCaption", &TZolOptions::ShowToolCaption, nullptr},
    {"ToolBarIconSizeX", &TZolOptions::ToolBarIconSizeX, nullptr},
    {"ToolBarIconSizeY", &TZolOptions::ToolBarIconSizeY, nullptr},
    {"ShortDateTimeFmt", nullptr, &TZolOptions::ShortDateTimeFmt},
    {"ServerName", nullptr, &TZolOptions::ServerName},
    {"DatabaseName", nullptr, &TZolOptions::DatabaseName},
    {"UserName", nullptr, &TZolOptions::UserName},
    {"Password", nullptr, &TZolOptions::Password},
    {"ScalesDriver", nullptr, &TZolOptions::ScalesDriver},
    {"ScalesPort", nullptr, &TZolOptions::ScalesPort},
    {"M16Serial", nullptr, &TZolOptions::M16Serial},
    {"M30Serial", nullptr, &TZolOptions::M30Serial},
    {"GainSetupPeriod", &TZolOptions::GainSetupPeriod, nullptr},
    {"GainSetupThreshold", &TZolOptions::GainSetupThreshold, nullptr},
    {"GainSetupExpire", &TZolOptions::GainSetupExpire, nullptr},
    {"GainSetupTempExpire", &TZolOptions::GainSetupTempExpire, nullptr},
    {"TempReadPeriod", &TZolOptions::TempReadPeriod, nullptr},
    {"DevicePort", nullptr, &TZolOptions::DevicePort},
    {"DeviceType", &TZolOptions::DeviceType, nullptr},
    {"PrintPreview", &TZolOptions::PrintPreview, nullptr},
    {"AdaptiveMatrix", &TZolOptions::AdaptiveMatrix, nullptr},
    {"VerboseTemporary", &TZolOptions::VerboseTemporary, nullptr},
    {"Locale", nullptr, &TZolOptions::Locale},
    {"StabNuclide", &TZolOptions::StabNuclide, nullptr},
    {"ExportAfterMeasureFile", nullptr, &TZolOptions::ExportAfterMeasureFile},
    {"ShowAllIdent", &TZolOptions::ShowAllIdent, nullptr},
    {"SupressMinorIdent", &TZolOptions::SupressMinorIdent, nullptr},
    {"LogScale", &TZolOptions::LogScale, nullptr},
    {"AxisEnergy", &TZolOptions::AxisEnergy, nullptr},
    {"ExportFile", nullptr, &TZolOptions::ExportFile},
    {"FlowControl", &TZolOptions::FlowControl, nullptr},
    {"ChanReduction", &TZolOptions::ChanReduction, nullptr},
    {"PrintAfterMeas", &TZolOptions::PrintAfterMeas, nullptr},
    {"AutoRepeatMeas", &TZolOptions::AutoRepeatMeas, nullptr},
    {"NumberMeasRepetions", &TZolOptions::NumberMeasRepetions, nullptr},
};

wxString EnvOr(const char *name, const wxString &fallback)
{
    wxString v;
    // A variable that is set but empty counts as unset.
    return wxGetEnv(name, &v) && !v.empty() ? v : fallback;
}

} // namespace

TZolConfigFiles DefaultConfigFiles()
{
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    wxString base = EnvOr("XDG_CONFIG_HOME", wxString());
    // Example: XDG_CONFIG_HOME=cfg is relative, so with HOME=/home/u the local file becomes
    // /home/u/.config/zolvex/zolvex.conf.
    if (base.empty() || !base.StartsWith("/"))
        base = EnvOr("HOME", wxGetHomeDir()) + "/.config";
    return {base + "/zolvex/zolvex.conf", "/etc/zolvex.conf"};
}

const TZolConfigFiles &ConfigFiles()
{
    // A pair whose Local is empty, whether never set or set that way, is replaced by the defaults
    // here.
    if (gFiles.Local.empty())
        gFiles = DefaultConfigFiles();
    return gFiles;
}

void SetConfigFiles(const TZolConfigFiles &files)
{
    // This affects only configs opened afterwards.
    gFiles = files;
}

TZolConfig::TZolConfig(const TZolConfigFiles &files, bool forWriting) : mLocalPath(files.Local)
{
    wxLogNull quiet; // a missing or unreadable file is no message
    if (forWriting) {
        // Only a config opened for writing creates the missing folder, with its parents, at mode
        // 0700.
        wxString dir = wxFileName(mLocalPath).GetPath();
        if (!dir.empty() && !wxDirExists(dir))
            wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
    }
    if (FileIsValidText(mLocalPath)) {
        mLocal = std::make_unique<wxFileConfig>("zolvex", wxEmptyString, mLocalPath, wxEmptyString,
                                                wxCONFIG_USE_LOCAL_FILE, wxConvUTF8);
        // Umask 0077 makes a newly written file 0600.
        mLocal->SetUmask(0077);
    } else {
        // Left as it is for the user to mend: the options start from their
        // defaults and nothing is written over the file.
        log_event("The options file %s is not valid UTF-8 text; it is not read and not written",
                  static_cast<const char *>(mLocalPath.utf8_str()));
        mLocalRefused = true;
        wxStringInputStream empty(wxEmptyString);
        // An empty in-memory config: reads find nothing, writes stay in memory, and Flush refuses
        // them through mLocalRefused.
        mLocal = std::make_unique<wxFileConfig>(empty, wxConvUTF8);
    }
    // The machine-wide file is only ever read: parse it from a stream, so the
    // object has no file to write back to.
    if (!files.Global.empty() && wxFileName::IsFileReadable(files.Global)) {
        wxFileInputStream in(files.Global);
        if (!FileIsValidText(files.Global))
            log_event("The options file %s is not valid UTF-8 text; it is not read",
                      static_cast<const char *>(files.Global.utf8_str()));
        else if (in.IsOk())
            mGlobal = std::make_unique<wxFileConfig>(in, wxConvUTF8);
    }
}

// Without DisableAutoSave, wxFileConfig would write pending changes when it is destroyed; now only
// an explicit Flush writes.
TZolConfig::~TZolConfig()
{
    // Nothing unflushed is written behind the caller's back.
    if (mLocal)
        mLocal->DisableAutoSave();
}

bool TZolConfig::Read(const wxString &key, int *value) const
{
    // The first file holding the key decides. If its value does not parse or fits no int, the
    // result is false and the global file is not consulted.
    for (const wxFileConfig *cfg : {mLocal.get(), mGlobal.get()}) {
        if (!cfg || !cfg->HasEntry(key))
            continue;
        long v;
        // On failure *value is unchanged, so a caller's default survives.
        if (!cfg->Read(key, &v) || v < INT_MIN || v > INT_MAX)
            return false;
        *value = int(v);
        return true;
    }
    return false;
}

bool TZolConfig::Read(const wxString &key, wxString *value) const
{
    for (const wxFileConfig *cfg : {mLocal.get(), mGlobal.get()})
        if (cfg && cfg->HasEntry(key))
            return cfg->Read(key, value);
    return false;
}

void TZolConfig::Write(const wxString &key, int value)
{
    // Writes go only to the local config, which the constructor always creates.
    mLocal->Write(key, long(value));
}

void TZolConfig::Write(const wxString &key, const wxString &value)
{
    mLocal->Write(key, value);
}

bool TZolConfig::Flush()
{
    wxLogNull quiet; // failure is reported through the result
    // Returns false for a refused file or a failed write, before touching permissions.
    if (mLocalRefused || !mLocal->Flush())
        return false;
    // An older file may carry wider permissions; the new one is 0600 already.
    int fd = ::open(mLocalPath.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Narrows a file created earlier with wider permissions.
    bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

std::unique_ptr<TZolConfig> OpenConfig(bool forWriting)
{
    return std::make_unique<TZolConfig>(ConfigFiles(), forWriting);
}

TZolOptions::TZolOptions()
{
    // No list is registered yet; the Lists slots are unused until AppendList.
    ListCount = 0;
    InitDefaults();
}

void TZolOptions::InitDefaults()
{
    PlaySounds = 0;
    WindowLeft = WindowTop = WindowWidth = WindowHeight = 0;
    ShowMenuBar = 1;
    ShowToolBar = 1;
    ShowToolCaption = 1;
    ToolBarIconSizeX = 32;
    ToolBarIconSizeY = 32;
    // MinWidth and MinHeight are not in kFields, so they are never loaded or saved and always have
    // these values.
    MinWidth = 780;
    MinHeight = 540;
    GainSetupPeriod = 120;
    GainSetupThreshold = 1000;
    GainSetupExpire = 24;
    GainSetupTempExpire = 3;
    TempReadPeriod = 600;
    DeviceType = 1;
    PrintPreview = 0;
    AdaptiveMatrix = 0;
    VerboseTemporary = 0;
    StabNuclide = 1;
    ShowAllIdent = 0;
    SupressMinorIdent = 1;
    LogScale = 0;
    AxisEnergy = 1;
    FlowControl = 1;
    ChanReduction = 1;
    PrintAfterMeas = 0;
    NumberMeasRepetions = 0;
    AutoRepeatMeas = 0;

    ShortDateTimeFmt = "%H:%M:%S %d.%m.%Y";
    ServerName.clear();
    DatabaseName.clear();
    UserName = "SYSDBA";
    Password.clear();
    M16Serial.clear();
    M30Serial.clear();
    ScalesDriver.clear();
    ScalesPort.clear();
    DevicePort.clear();
    Locale.clear();
    ExportAfterMeasureFile.clear();
    ExportFile = "export.csv";
}

void TZolOptions::Load()
{
    // Opened for reading, so no folder is created.
    std::unique_ptr<TZolConfig> cfg = OpenConfig();
    for (const TOptionField &f : kFields) {
        if (f.i) {
            // A missing or bad value leaves the default; the result is ignored.
            cfg->Read(f.name, &(this->*f.i));
            continue;
        }
        wxString v;
        if (!cfg->Read(f.name, &v))
            continue;
        // These two keep their defaults unless a non-empty value is stored.
        if (v.empty() && (f.s == &TZolOptions::UserName || f.s == &TZolOptions::ShortDateTimeFmt))
            continue;
        this->*f.s = v;
    }
}

bool TZolOptions::Save()
{
    std::unique_ptr<TZolConfig> cfg = OpenConfig(true);
    // The password is emptied in memory before writing, so the file always receives an empty
    // Password.
    Password.clear();
    for (const TOptionField &f : kFields) {
        if (f.i)
            cfg->Write(f.name, this->*f.i);
        else
            cfg->Write(f.name, this->*f.s);
    }
    // The result is false when the local file was refused, the write failed, or the mode could not
    // be set.
    return cfg->Flush();
}

wxString TZolOptions::ColumnKey(const wxString &list, int column)
{
    // "%.2d" pads to at least two digits. List "Samples" with column 3 gives "Samples03", and
    // column 123 gives "Samples123".
    return list + wxString::Format("%.2d", column);
}

std::vector<int> TZolOptions::LoadColumnWidths(const wxString &list, int count)
{
    // A zero or negative count gives an empty vector. -1 marks a column with no stored width.
    std::vector<int> widths(count > 0 ? size_t(count) : 0, -1);
    std::unique_ptr<TZolConfig> cfg = OpenConfig();
    for (int i = 0; i < count; ++i) {
        int w;
        // A negative stored width is treated as missing and stays -1.
        if (cfg->Read(ColumnKey(list, i), &w) && w >= 0)
            widths[size_t(i)] = w;
    }
    return widths;
}

int TZolOptions::FindList(const wxString &name) const
{
    // Linear search; the first list with this name wins, and -1 means none.
    for (int i = 0; i < ListCount; ++i)
        if (Lists[i].Name == name)
            return i;
    return -1;
}

bool TZolOptions::AppendList(const wxString &name, wxListCtrl *list)
{
    // Duplicate names are accepted, and FindList returns only the first of them. Once MaxLists
    // entries exist, further lists are refused.
    if (ListCount >= MaxLists)
        return false;
    Lists[ListCount].Name = name;
    Lists[ListCount].Ctrl = list;
    ++ListCount;
    return true;
}
