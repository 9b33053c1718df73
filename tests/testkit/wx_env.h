// wxWidgets' base set up once for a display-free test program (posted
// events, file-system handlers, translations). Including this header
// registers it.
#pragma once

#include <gtest/gtest.h>

#include <wx/init.h>

#include <memory>

namespace testkit {

class WxEnv : public ::testing::Environment {
public:
    void SetUp() override { init_ = std::make_unique<wxInitializer>(); }
    void TearDown() override { init_.reset(); }

private:
    std::unique_ptr<wxInitializer> init_;
};
inline ::testing::Environment *const g_wx_env = ::testing::AddGlobalTestEnvironment(new WxEnv);

} // namespace testkit
