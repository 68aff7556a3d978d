// The program's own process loads no EGL driver, and leaves the environment of the processes it
// starts as it found it; a user who names the EGL drivers keeps them.
#include <gtest/gtest.h>

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/gl_driver.hpp"

namespace tessary::host {
namespace {

constexpr const char* kFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* kFolders = "__EGL_VENDOR_LIBRARY_DIRS";

// Whether EGL hands out a display, which takes a driver. The surfaceless platform needs no window
// system.
bool driver_found() {
  return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) != EGL_NO_DISPLAY;
}

void set_or_unset(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

bool same(const char* actual, const char* expected) {
  return actual == nullptr ? expected == nullptr : expected != nullptr && std::strcmp(actual, expected) == 0;
}

struct DriverListCase {
  const char* name;
  const char* files;    // the user's __EGL_VENDOR_LIBRARY_FILENAMES, or unset
  const char* folders;  // the user's __EGL_VENDOR_LIBRARY_DIRS, or unset
  bool emptied;
};

class DriverList : public ::testing::TestWithParam<DriverListCase> {};

// Each case runs in a process of its own: the EGL library reads its driver list once per process.
TEST_P(DriverList, EmptiedForThisProcessOnlyUnlessTheUserNamesDrivers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const DriverListCase& c = GetParam();
  auto check = [&] {
    set_or_unset(kFiles, c.files);
    set_or_unset(kFolders, c.folders);
    const bool emptied = leave_egl_without_drivers();
    if (emptied != c.emptied) {
      std::fprintf(stderr, "emptied %d\n", emptied);
      std::exit(1);
    }
    if (!same(std::getenv(kFiles), c.files) || !same(std::getenv(kFolders), c.folders)) {
      std::fprintf(stderr, "environment changed\n");
      std::exit(1);
    }
    if (emptied && driver_found()) {
      std::fprintf(stderr, "a driver was found\n");
      std::exit(1);
    }
    std::exit(0);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverList,
    ::testing::Values(DriverListCase{"Unset", nullptr, nullptr, true},
                      DriverListCase{"UserFiles", "/usr/share/glvnd/egl_vendor.d/50_mesa.json", nullptr, false},
                      DriverListCase{"UserFolders", nullptr, "/usr/share/glvnd/egl_vendor.d", false},
                      DriverListCase{"UserEmptyList", "", nullptr, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Without the call the same check finds this machine's driver, so the case above that finds none
// shows the list was emptied rather than a machine without drivers.
TEST(DriverList, ThisMachineHasADriverToKeepOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    ::unsetenv(kFiles);
    ::unsetenv(kFolders);
    std::exit(driver_found() ? 0 : 2);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessary::host
