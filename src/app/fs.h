// The resource archive "res.dat" (global `FS`): a ZIP file in the application
// directory whose entries ("icons/ok.png", "sounds/alarm.wav") are opened by
// their path inside the archive.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <vector>

class wxBitmap;
class wxFileSystem;
class wxFSFile;
class wxImage;
class wxSound;

class TZolFS {
public:
    TZolFS();
    ~TZolFS();
    TZolFS(const TZolFS &) = delete;
    TZolFS &operator=(const TZolFS &) = delete;

    wxString Path;                            // archive path given to Init
    std::unique_ptr<wxFileSystem> FileSystem; // null before Init

    // Sounds are read up to this many bytes.
    static constexpr size_t MaxSoundBytes = 60000000;

    // Registers the ZIP, PNG and GIF handlers and remembers the path; true
    // when a file of that path exists.
    bool Init(const wxString &path);
    // The entry, owned by the caller; null when it cannot be opened.
    wxFSFile *OpenFile(const wxString &name);

    // Decodes a picture entry (PNG when the name ends in "g" or "G", else
    // GIF), scaled to size unless that is wxDefaultSize or the picture's own.
    // False, image unchanged, when the entry cannot be opened; an entry that
    // does not decode gives true and an invalid image.
    bool LoadImage(wxImage *image, const wxString &name, const wxSize &size = wxDefaultSize);
    // LoadImage turned into a bitmap of the screen's depth (needs a display).
    bool LoadBitmap(wxBitmap *bitmap, const wxString &name, const wxSize &size = wxDefaultSize);

    // The entry's bytes, at most `cap` of them; false, data unchanged, when
    // the entry cannot be opened.
    bool ReadEntry(const wxString &name, std::vector<char> &data, size_t cap);
    // A sound entry (its first MaxSoundBytes); false, sound unchanged, when
    // the entry cannot be opened.
    bool LoadSound(wxSound *sound, const wxString &name);
};

extern TZolFS FS;
