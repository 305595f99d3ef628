// Arguments and environment outside ASCII reach the tool as UTF-8 on Windows,
// where argv and getenv are in the ANSI code page.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/context.h"
#include "executil/executil.h"

namespace vel::core {
namespace {

TEST(SystemTextWindows, ArgumentsAndEnvironmentInUTF8) {
  auto end = executil::SystemRunner().Run(
      {.name = VEL_ARGS_PROBE, .args = {"Jürgen ✅", "a b", "", "日本"}, .extraEnv = {"VEL_PROBE_TEXT=C:\\Users\\Jürgen"}});
  ASSERT_TRUE(end) << end.error().Message();
  EXPECT_EQ(end->out, "[Jürgen ✅]\r\n[a b]\r\n[]\r\n[日本]\r\nenv=C:\\Users\\Jürgen\r\n");

  ASSERT_EQ(_wputenv_s(L"VEL_PROBE_TEXT", L"\u00fcn\u00ef \u2705"), 0);
  EXPECT_EQ(ProcessContext().Getenv("VEL_PROBE_TEXT"), "ünï ✅");
  ASSERT_EQ(_wputenv_s(L"VEL_PROBE_TEXT", L""), 0);
  EXPECT_EQ(ProcessContext().LookupEnv("VEL_PROBE_TEXT"), std::nullopt);
}

}  // namespace
}  // namespace vel::core
