// The page switcher with pages that record every hook and may veto.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>

#include <string>
#include <vector>

#include "app/empty.h"
#include "app/zolpanel.h"

namespace {

std::vector<std::string> g_log;

class RecPage : public TZolPanel {
public:
    RecPage(wxWindow *parent, std::string name) : TZolPanel(parent), name_(std::move(name)) {}
    bool allowActivate = true, allowDeactivate = true;

    bool OnAllowActivate() override { return rec("allowActivate"), allowActivate; }
    bool OnAllowDeactivate() override { return rec("allowDeactivate"), allowDeactivate; }
    bool OnActivate() override { return rec("activate"), false; } // results are ignored
    bool OnDeactivate() override { return rec("deactivate"), false; }
    bool OnInitialize() override { return rec("initialize"), false; }

private:
    void rec(const char *hook) { g_log.push_back(name_ + "." + hook); }
    std::string name_;
};

class ChangerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        frame = new wxFrame(nullptr, wxID_ANY, "pages", wxDefaultPosition, wxSize(400, 300));
        changer = new TChanger(frame, 1234);
        changer->SetSize(0, 0, 400, 300);
        a = new RecPage(changer, "a");
        b = new RecPage(changer, "b");
        stranger = new RecPage(changer, "x");
        changer->AddPanel(a);
        changer->AddPanel(b);
        frame->Show();
    }
    void TearDown() override { frame->Destroy(); }

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(g_log);
        return out;
    }
    // The sizer holds exactly the shown page, which fills the switcher.
    void expectShown(TZolPanel *page)
    {
        EXPECT_EQ(changer->Current, page);
        ASSERT_EQ(changer->Sizer->GetItemCount(), 1u);
        EXPECT_EQ(changer->Sizer->GetItem(size_t(0))->GetWindow(), page);
        EXPECT_TRUE(page->IsShown());
        EXPECT_EQ(page->GetSize(), changer->GetClientSize());
        for (TZolPanel *p : {static_cast<TZolPanel *>(a), static_cast<TZolPanel *>(b)})
            if (p != page) {
                EXPECT_FALSE(p->IsShown());
            }
    }

    wxFrame *frame = nullptr;
    TChanger *changer = nullptr;
    RecPage *a = nullptr, *b = nullptr, *stranger = nullptr;
};

using Log = std::vector<std::string>;

} // namespace

TEST_F(ChangerTest, Construction)
{
    EXPECT_EQ(changer->GetId(), 1234);
    EXPECT_EQ(changer->GetName(), "panel");
    EXPECT_EQ(a->GetName(), "panel");
    EXPECT_EQ(changer->Count, 2);
    EXPECT_EQ(changer->Current, nullptr);
    EXPECT_FALSE(a->IsShown()) << "registration hides the page";
    EXPECT_TRUE(take().empty()) << "registration calls no hook";
}

TEST_F(ChangerTest, FirstSwitchAsksOnlyTheNewPage)
{
    EXPECT_TRUE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"a.initialize", "a.allowActivate", "a.activate"}));
    expectShown(a);
}

TEST_F(ChangerTest, SwitchOrderAndNoSecondInitialize)
{
    ASSERT_TRUE(changer->Set(a));
    take();
    EXPECT_TRUE(changer->Set(b));
    EXPECT_EQ(take(), (Log{"b.initialize", "a.allowDeactivate", "b.allowActivate", "a.deactivate", "b.activate"}));
    expectShown(b);
    EXPECT_TRUE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"b.allowDeactivate", "a.allowActivate", "b.deactivate", "a.activate"}));
    expectShown(a);
}

TEST_F(ChangerTest, VetoedSwitchStillInitializesOnce)
{
    ASSERT_TRUE(changer->Set(a));
    take();
    a->allowDeactivate = false;
    EXPECT_FALSE(changer->Set(b));
    EXPECT_EQ(take(), (Log{"b.initialize", "a.allowDeactivate"}));
    expectShown(a);
    EXPECT_FALSE(changer->Set(b));
    EXPECT_EQ(take(), (Log{"a.allowDeactivate"}));
    a->allowDeactivate = true;
    b->allowActivate = false;
    EXPECT_FALSE(changer->Set(b));
    EXPECT_EQ(take(), (Log{"a.allowDeactivate", "b.allowActivate"}));
    expectShown(a);
}

TEST_F(ChangerTest, NewPageVetoWithNothingShown)
{
    a->allowActivate = false;
    EXPECT_FALSE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"a.initialize", "a.allowActivate"}));
    EXPECT_EQ(changer->Current, nullptr);
    EXPECT_EQ(changer->Sizer->GetItemCount(), 0u);
}

TEST_F(ChangerTest, TheShownPageAgainRunsTheWholeExchange)
{
    ASSERT_TRUE(changer->Set(a));
    take();
    EXPECT_TRUE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"a.allowDeactivate", "a.allowActivate", "a.deactivate", "a.activate"}));
    expectShown(a);
}

TEST_F(ChangerTest, UnregisteredNullAndEmpty)
{
    ASSERT_TRUE(changer->Set(a));
    take();
    EXPECT_FALSE(changer->Set(stranger));
    EXPECT_FALSE(changer->Set(nullptr));
    EXPECT_TRUE(take().empty());
    expectShown(a);

    TChanger *empty = new TChanger(frame, wxID_ANY);
    EXPECT_FALSE(empty->Set(a));
    EXPECT_TRUE(take().empty());
}

TEST_F(ChangerTest, APageRegisteredTwiceUsesTheFirstSlot)
{
    changer->AddPanel(a);
    EXPECT_EQ(changer->Count, 3);
    ASSERT_TRUE(changer->Set(a));
    EXPECT_EQ(changer->Initialized[0], 1);
    EXPECT_EQ(changer->Initialized[2], 0);
    take();
    ASSERT_TRUE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"a.allowDeactivate", "a.allowActivate", "a.deactivate", "a.activate"}));
}

TEST_F(ChangerTest, RegistrationsBeyondTheTableAreRefused)
{
    for (int i = changer->Count; i < TChanger::MaxPages; ++i)
        changer->AddPanel(new TEmptyPanel(changer));
    EXPECT_EQ(changer->Count, TChanger::MaxPages);
    TEmptyPanel *late = new TEmptyPanel(changer);
    changer->AddPanel(late);
    EXPECT_EQ(changer->Count, TChanger::MaxPages);
    EXPECT_FALSE(late->IsShown());
    EXPECT_FALSE(changer->Set(late));
}
