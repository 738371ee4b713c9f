// The directory of the platform's YANG modules, for the library that includes this header: the one installed
// beside it (OCNI_LIB_TO_YANG from the library's directory) when it is there, else the source tree's it was
// built from.  Included by one file of each library, so that the address asked about is of that library.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

namespace {

const std::string &platform_yang_dir(const char *built) {
  static const std::string dir = [built] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&platform_yang_dir), &info) && info.dli_fname) {
      const std::string self = info.dli_fname;
      const size_t slash = self.rfind('/');
      struct stat st {};
      if (slash != std::string::npos) {
        const std::string installed = self.substr(0, slash + 1) + OCNI_LIB_TO_YANG;
        if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
      }
    }
    return std::string(built);
  }();
  return dir;
}

}  // namespace
