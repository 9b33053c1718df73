// Every program option with its default (global `Options`), kept in a
// configuration file: the user's file holds what the program writes, a
// read-only machine-wide file supplies values the user's file lacks. Options
// are loaded once at start-up and written once at normal exit; list-control
// column widths are remembered by list name.
#pragma once

#include <wx/string.h>

#include <memory>
#include <vector>

class wxFileConfig;
class wxListCtrl;

// Where the options live. The default is the user's
// $XDG_CONFIG_HOME/zolvex/zolvex.conf (~/.config when unset) and the
// machine-wide /etc/zolvex.conf.
struct TZolConfigFiles {
    wxString Local;
    wxString Global;
};

TZolConfigFiles DefaultConfigFiles();
// The files every configuration operation uses; tests point them at scratch
// files (an empty Local restores the defaults).
const TZolConfigFiles &ConfigFiles();
void SetConfigFiles(const TZolConfigFiles &files);

// One opened configuration: values are read from the user's file, else from
// the machine-wide one (read only); writes go to the user's file.
class TZolConfig {
public:
    TZolConfig(const TZolConfigFiles &files, bool forWriting);
    ~TZolConfig();
    TZolConfig(const TZolConfig &) = delete;
    TZolConfig &operator=(const TZolConfig &) = delete;

    // Integers outside the 32-bit range count as absent. Strings come with
    // their environment-variable references expanded.
    bool Read(const wxString &key, int *value) const;
    bool Read(const wxString &key, wxString *value) const;
    void Write(const wxString &key, int value);
    void Write(const wxString &key, const wxString &value);
    // Writes the user's file (mode 0600, its folder 0700); false on failure.
    bool Flush();

private:
    wxString mLocalPath;
    bool mLocalRefused = false; // the user's file is not text: never written
    std::unique_ptr<wxFileConfig> mLocal, mGlobal;
};

// The one factory of configuration objects, over ConfigFiles().
std::unique_ptr<TZolConfig> OpenConfig(bool forWriting = false);

struct TZolOptionsList {
    wxString Name;
    wxListCtrl *Ctrl = nullptr; // not owned
};

class TZolOptions {
public:
    TZolOptions();

    int PlaySounds;
    int WindowLeft;
    int WindowTop;
    int WindowWidth;
    int WindowHeight;
    int ShowMenuBar;
    int ShowToolBar;
    int ShowToolCaption;
    int ToolBarIconSizeX;
    int ToolBarIconSizeY;
    int MinWidth;  // not stored
    int MinHeight; // not stored
    int GainSetupPeriod;
    int GainSetupThreshold;
    int GainSetupExpire;
    int GainSetupTempExpire;
    int TempReadPeriod;
    int DeviceType;
    int PrintPreview;
    int AdaptiveMatrix;
    int VerboseTemporary;
    int StabNuclide;
    int ShowAllIdent;
    int SupressMinorIdent;
    int LogScale;
    int AxisEnergy;
    int FlowControl;
    int ChanReduction;
    int PrintAfterMeas;
    int NumberMeasRepetions;
    int AutoRepeatMeas;

    wxString ShortDateTimeFmt;
    wxString ServerName;
    wxString DatabaseName;
    wxString UserName;
    wxString Password; // never stored: Save writes it empty
    wxString M16Serial;
    wxString M30Serial;
    wxString ScalesDriver;
    wxString ScalesPort;
    wxString DevicePort;
    wxString Locale;
    wxString ExportAfterMeasureFile;
    wxString ExportFile;

    static constexpr int MaxLists = 255;
    int ListCount;
    TZolOptionsList Lists[MaxLists];

    void InitDefaults();
    void Load();
    // False when the user's file could not be written.
    bool Save();
    // Registers a list control under a name and gives its columns their
    // stored widths (window code; needs the GUI).
    void AddListCtrl(wxString name, wxListCtrl *list);
    // Writes the column widths of every registered list (window code).
    void SaveFieldsDim();

    // The display-free halves of the two above.
    // Value name of column i of a list: "RESULTS00", ..., "RESULTS100".
    static wxString ColumnKey(const wxString &list, int column);
    // Stored widths of columns 0..count-1; -1 where none (or a negative one)
    // is stored.
    static std::vector<int> LoadColumnWidths(const wxString &list, int count);
    // Index of the entry registered under the name, or -1.
    int FindList(const wxString &name) const;
    // Appends an entry; false when the table is full.
    bool AppendList(const wxString &name, wxListCtrl *list);

    // Lives as long as this object: a list destroyed later finds it expired.
    std::shared_ptr<int> ListsAlive = std::make_shared<int>(0);
};

extern TZolOptions Options;
