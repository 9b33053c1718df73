// The picture window and the picture button.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include "ui/genbtn.h"
#include "ui/genpic.h"
#include "ui/scales_xpm.h"

namespace {

// A w x h blue picture whose pixel (1, 1) is transparent through a mask.
wxBitmap MaskedBitmap(int w, int h)
{
    wxImage img(w, h);
    // Fills the whole image blue first, so every pixel but (1, 1) is opaque blue.
    img.SetRGB(wxRect(0, 0, w, h), 0, 0, 255);
    img.SetRGB(1, 1, 255, 0, 255);
    // Pixels of this colour become the mask, so only (1, 1) is transparent in the bitmap.
    img.SetMaskColour(255, 0, 255);
    return wxBitmap(img);
}

// Each test gets a fresh frame as parent; destroying it in TearDown also destroys the child
// windows the tests create with new.
class PictureTest : public ::testing::Test {
protected:
    wxFrame *frame = nullptr;
    void SetUp() override { frame = new wxFrame(nullptr, wxID_ANY, "pictures"); }
    void TearDown() override { frame->Destroy(); }
};

} // namespace

// The client and best size are fixed by the bitmap given to the constructor. A later SetBitmap
// swaps the picture but keeps 32 x 32, and an invalid first bitmap leaves 0 x 0.
TEST_F(PictureTest, SizeComesFromTheFirstBitmap)
{
    wxBitmap bmp(scales_xpm);
    auto *p = new TGenPicture(frame, -1, bmp);
    bmp = wxBitmap(); // the window keeps its own reference
    EXPECT_EQ(p->GetClientSize(), wxSize(32, 32));
    EXPECT_EQ(p->GetBestSize(), wxSize(32, 32));
    EXPECT_EQ(p->GetName(), "panel");
    p->SetBitmap(MaskedBitmap(50, 10));
    EXPECT_EQ(p->GetClientSize(), wxSize(32, 32));
    EXPECT_EQ(p->GetBestSize(), wxSize(32, 32));
    EXPECT_EQ(p->GetBitmap().GetSize(), wxSize(50, 10));

    auto *empty = new TGenPicture(frame, -1, wxBitmap());
    EXPECT_EQ(empty->GetClientSize(), wxSize(0, 0));
    EXPECT_EQ(empty->GetBestSize(), wxSize(0, 0));
    empty->SetBitmap(MaskedBitmap(4, 4));
    EXPECT_EQ(empty->GetClientSize(), wxSize(0, 0));
}

TEST_F(PictureTest, MaskedPixelsShowTheBackground)
{
    auto *p = new TGenPicture(frame, -1, MaskedBitmap(4, 4));
    // Two pixels larger than the 4 x 4 picture, so that (5, 5) shows what lies beyond it.
    wxBitmap target(6, 6, 24);
    {
        wxMemoryDC dc(target);
        dc.SetBackground(*wxRED_BRUSH);
        dc.Clear();
        p->Draw(dc);
    }
    wxImage out = target.ConvertToImage();
    EXPECT_EQ(wxColour(out.GetRed(0, 0), out.GetGreen(0, 0), out.GetBlue(0, 0)), *wxBLUE);
    EXPECT_EQ(wxColour(out.GetRed(1, 1), out.GetGreen(1, 1), out.GetBlue(1, 1)), *wxRED); // through the mask
    EXPECT_EQ(wxColour(out.GetRed(3, 3), out.GetGreen(3, 3), out.GetBlue(3, 3)), *wxBLUE);
    EXPECT_EQ(wxColour(out.GetRed(5, 5), out.GetGreen(5, 5), out.GetBlue(5, 5)), *wxRED); // beyond the bitmap

    // An invalid bitmap draws nothing.
    p->SetBitmap(wxBitmap());
    {
        wxMemoryDC dc(target);
        // A second background colour, so that (0, 0) shows whether this pass drew anything.
        dc.SetBackground(*wxGREEN_BRUSH);
        dc.Clear();
        p->Draw(dc);
    }
    out = target.ConvertToImage();
    EXPECT_EQ(wxColour(out.GetRed(0, 0), out.GetGreen(0, 0), out.GetBlue(0, 0)), *wxGREEN);
}

TEST_F(PictureTest, ButtonKeepsItsMargins)
{
    wxBitmap pic = MaskedBitmap(16, 12);
    // Both orders of SetText and SetBitmap must leave the margins at 10 x 10 and frame the new
    // picture with them.
    for (bool textFirst : {true, false}) {
        SCOPED_TRACE(textFirst ? "text first" : "bitmap first");
        auto *b = new TGenButton(frame, 5001, "Stop", pic);
        EXPECT_EQ(b->GetName(), "button");
        EXPECT_EQ(b->GetBitmapMargins(), wxSize(10, 10));
        // 16 x 12 plus 10 on every side gives 36 x 32; the 20 x 20 picture later gives 40 x 40.
        EXPECT_EQ(b->GetBitmap().GetSize(), wxSize(36, 32));
        if (textFirst) {
            b->SetText("Start");
            b->SetBitmap(MaskedBitmap(20, 20));
        } else {
            b->SetBitmap(MaskedBitmap(20, 20));
            b->SetText("Start");
        }
        EXPECT_EQ(b->GetLabel(), "Start");
        EXPECT_EQ(b->GetBitmapMargins(), wxSize(10, 10));
        EXPECT_EQ(b->GetBitmap().GetSize(), wxSize(40, 40));
        // Destroyed each round, so the next button starts fresh.
        b->Destroy();
    }
    // A missing picture leaves the button without one.
    auto *b = new TGenButton(frame, 5002, "Close", wxBitmap());
    EXPECT_FALSE(b->GetBitmap().IsOk());
    // Margins stay 10 x 10 even without a picture.
    EXPECT_EQ(b->GetBitmapMargins(), wxSize(10, 10));
    b->SetBitmap(pic);
    EXPECT_TRUE(b->GetBitmap().IsOk());
}

TEST(FramedBitmap, PictureSitsInATransparentFrame)
{
    wxImage framed = FramedBitmap(MaskedBitmap(4, 4), wxSize(10, 5)).ConvertToImage();
    // 4 x 4 plus 10 on the left and right and 5 on the top and bottom gives 24 x 14, with the
    // picture's pixel (0, 0) at (10, 5).
    ASSERT_EQ(framed.GetSize(), wxSize(24, 14));
    ASSERT_TRUE(framed.HasAlpha());
    EXPECT_EQ(framed.GetAlpha(0, 0), 0);
    EXPECT_EQ(framed.GetAlpha(10, 5), 255);
    EXPECT_EQ(framed.GetBlue(10, 5), 255);
    // (11, 6) is the picture's masked pixel (1, 1); (14, 9) lies just past its corner, in the
    // frame.
    EXPECT_EQ(framed.GetAlpha(11, 6), 0); // the masked pixel stays transparent
    EXPECT_EQ(framed.GetAlpha(14, 9), 0);
}
