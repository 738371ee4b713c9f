// The plug-in's two system-database connections, bound when the framework
// initialises the plug-in.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "ocni_frame.hpp"
#include "sysdb.h"

#ifndef OCNI_SYSDB_CLIENT
#define OCNI_SYSDB_CLIENT "/pkg/lib/libsysdb.so"
#endif

extern "C" {
__attribute__((visibility("default"))) sysdb_connid_t infra_rsi_sysdb_connid = 0;
__attribute__((visibility("default"))) sysdb_connid_t infra_rsi_gl_sysdb_connid = 0;
}

namespace {
uint8_t sysdb_available = 0;

// The client's file: a relative name is of the plug-in's own directory, so that the plug-in finds the
// client it was installed with wherever the whole installation is moved.
const std::string &sysdb_client() {
  static const std::string path = [] {
    const std::string name = OCNI_SYSDB_CLIENT;
    Dl_info info{};
    if (name.empty() || name[0] == '/' || !dladdr(reinterpret_cast<void *>(&sysdb_client), &info) || !info.dli_fname)
      return name;
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? name : self.substr(0, slash + 1) + name;
  }();
  return path;
}
}  // namespace

// Binds the two store connections once the system-database client is there.
OCNI_EXPORT int yfw_infrarsi_init(void) {
  if (!sysdb_available && access(sysdb_client().c_str(), R_OK) == 0) sysdb_available = 1;
  if (sysdb_available) (void)_sysdb_bind(&infra_rsi_sysdb_connid, "/cfg/if/act/", 4);
  if (!sysdb_available) {
    int rc = access(sysdb_client().c_str(), R_OK);
    if (rc != 0) return rc;
    sysdb_available = 1;
  }
  return static_cast<int>(_sysdb_bind(&infra_rsi_gl_sysdb_connid, "/cfg/gl/rsi/", 4));
}
