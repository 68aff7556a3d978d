#include "host/gl_driver.hpp"

#define EGL_NO_X11  // the EGL header would otherwise bring Xlib's names in
#include <EGL/egl.h>

#include <cstdlib>

namespace tessary::host {

bool leave_egl_without_drivers() {
  constexpr const char* kFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
  constexpr const char* kFolders = "__EGL_VENDOR_LIBRARY_DIRS";
  if (std::getenv(kFiles) != nullptr || std::getenv(kFolders) != nullptr) return false;
  ::setenv(kFiles, "/dev/null", 1);
  (void)::eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);  // the first call reads the list
  ::unsetenv(kFiles);
  return true;
}

}  // namespace tessary::host
