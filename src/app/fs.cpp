#include "app/fs.h"

#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/sound.h>

#include <algorithm>

TZolFS::TZolFS() = default;
TZolFS::~TZolFS() = default;

bool TZolFS::Init(const wxString &path)
{
    // Process-wide registrations, made once (Init may run more than once).
    if (!wxFileSystem::HasHandlerForPath("res.dat#zip:x"))
        wxFileSystem::AddHandler(new wxArchiveFSHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxImage::AddHandler(new wxGIFHandler);
    Path = path;
    FileSystem = std::make_unique<wxFileSystem>();
    return wxFileExists(path);
}

namespace {

wxFSFile *OpenEntry(wxFileSystem *fs, const wxString &archive, const wxString &name, int flags)
{
    if (!fs || name.empty())
        return nullptr;
    wxLogNull quiet;
    // As a file: URL, so that characters such as '#' in the folder's name
    // cannot be taken for the archive separator.
    wxString location = wxFileSystem::FileNameToURL(wxFileName(archive)) + "#zip:" + name;
    return fs->OpenFile(location, flags);
}

} // namespace

wxFSFile *TZolFS::OpenFile(const wxString &name)
{
    return OpenEntry(FileSystem.get(), Path, name, wxFS_READ);
}

bool TZolFS::LoadImage(wxImage *image, const wxString &name, const wxSize &size)
{
    if (name.empty())
        return false;
    wxBitmapType type = (name.Last() == 'g' || name.Last() == 'G') ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_GIF;
    // The GIF decoder seeks.
    std::unique_ptr<wxFSFile> file(OpenEntry(FileSystem.get(), Path, name, wxFS_READ | wxFS_SEEKABLE));
    if (!file || !file->GetStream())
        return false;
    wxImage decoded;
    {
        wxLogNull quiet; // a bad picture gives an invalid image, not a log box
        decoded.LoadFile(*file->GetStream(), type);
    }
    if (decoded.IsOk() && size != wxDefaultSize && size != decoded.GetSize())
        decoded.Rescale(size.x, size.y, wxIMAGE_QUALITY_NORMAL);
    *image = decoded;
    return true;
}

bool TZolFS::ReadEntry(const wxString &name, std::vector<char> &data, size_t cap)
{
    std::unique_ptr<wxFSFile> file(OpenFile(name));
    if (!file || !file->GetStream())
        return false;
    wxInputStream &in = *file->GetStream();
    std::vector<char> out;
    wxFileOffset length = in.GetLength();
    if (length != wxInvalidOffset) {
        out.resize(std::min(size_t(length), cap));
        in.Read(out.data(), out.size());
        out.resize(in.LastRead());
    } else {
        // Length unknown: read in pieces up to the cap.
        char chunk[65536];
        while (out.size() < cap) {
            in.Read(chunk, std::min(sizeof chunk, cap - out.size()));
            size_t got = in.LastRead();
            if (got == 0)
                break;
            out.insert(out.end(), chunk, chunk + got);
        }
    }
    data.swap(out);
    return true;
}

bool TZolFS::LoadSound(wxSound *sound, const wxString &name)
{
    std::vector<char> data;
    if (!ReadEntry(name, data, MaxSoundBytes))
        return false;
    wxLogNull quiet; // bytes that are no sound leave an empty sound
    sound->Create(data.size(), data.data());
    return true;
}
