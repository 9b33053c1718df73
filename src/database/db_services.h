// What the database object needs of the application core: the busy window,
// the busy cursor, the error message box, the toolkit's error log, the path of
// the resource archive (the application directory) and the option "Locale".
// The program installs its own implementation at start-up (the GUI one shows
// real windows); tests install one that records the calls. The default one
// shows nothing, sends error texts to the toolkit's log and the error log.
#pragma once

#include <wx/string.h>

class TZolDbServices {
public:
    virtual ~TZolDbServices() = default;
    // Busy-information window with a text (no parent); shown before a
    // blocking call and removed when it returns. The GUI implementation lets
    // the event loop run once after showing it, so that it is drawn.
    virtual void ShowBusyInfo(const wxString &text) {}
    virtual void HideBusyInfo() {}
    virtual void BeginBusyCursor() {}
    virtual void EndBusyCursor() {}
    // Modal message box: OK button, error icon, no parent.
    virtual void ShowErrorBox(const wxString &message, const wxString &caption);
    // The toolkit's error log (wxLogError).
    virtual void LogError(const wxString &text);
    // Full path of the resource archive ("<application directory>/res.dat").
    virtual wxString ResourceArchivePath() const { return mResourcePath; }
    // The option "Locale" (language folder below "locale/").
    virtual wxString LocaleOption() const { return mLocale; }

    void SetResourceArchivePath(const wxString &path) { mResourcePath = path; }
    void SetLocaleOption(const wxString &locale) { mLocale = locale; }

private:
    wxString mResourcePath, mLocale;
};

// The services in use; never null. Set(nullptr) restores the default.
TZolDbServices &DBServices();
void SetDBServices(TZolDbServices *services);

// Shows the busy window for the lifetime of the object.
class TDbBusyInfo {
public:
    explicit TDbBusyInfo(const wxString &text) { DBServices().ShowBusyInfo(text); }
    ~TDbBusyInfo() { DBServices().HideBusyInfo(); }
    TDbBusyInfo(const TDbBusyInfo &) = delete;
    TDbBusyInfo &operator=(const TDbBusyInfo &) = delete;
};

class TDbBusyCursor {
public:
    TDbBusyCursor() { DBServices().BeginBusyCursor(); }
    ~TDbBusyCursor() { DBServices().EndBusyCursor(); }
    TDbBusyCursor(const TDbBusyCursor &) = delete;
    TDbBusyCursor &operator=(const TDbBusyCursor &) = delete;
};
