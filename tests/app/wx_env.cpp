// The display-free tests need wxWidgets' base set up (file system handlers,
// translations); once for the whole program.
#include <gtest/gtest.h>

#include <wx/init.h>

#include <memory>

namespace {

class WxEnv : public ::testing::Environment {
public:
    void SetUp() override { init_ = std::make_unique<wxInitializer>(); }
    void TearDown() override { init_.reset(); }

private:
    std::unique_ptr<wxInitializer> init_;
};

::testing::Environment *const g_wx_env = ::testing::AddGlobalTestEnvironment(new WxEnv);

} // namespace
