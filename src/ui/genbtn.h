// A push button with a picture beside its label, 10 pixels of margin around
// the picture.
#pragma once

#include <wx/bitmap.h>
#include <wx/button.h>

class TGenButton : public wxButton {
public:
    TGenButton(wxWindow *parent, int id, const wxString &label, const wxBitmap &bitmap);
    ~TGenButton() override;

    // Either may be called at any time, in any order; the margins stay.
    void SetBitmap(const wxBitmap &bitmap);
    void SetText(const wxString &text);

protected:
    // GTK buttons have no picture margins of their own: the margins are laid
    // round the picture as a transparent frame.
    wxSize DoGetBitmapMargins() const override { return Margins; }
    void DoSetBitmapMargins(wxCoord x, wxCoord y) override;

private:
    void ShowBitmap();

    wxBitmap Picture; // as the caller gave it, without the frame
    wxSize Margins;
};

// The picture centred in a transparent frame of the given margins.
wxBitmap FramedBitmap(const wxBitmap &bitmap, wxSize margins);
