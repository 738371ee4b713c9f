// The plug-in's two system-database connections, bound when the framework
// initialises the plug-in.
#include <unistd.h>

#include <cstdint>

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
}

// Binds the two store connections once the system-database client is there.
OCNI_EXPORT int yfw_infrarsi_init(void) {
  if (!sysdb_available && access(OCNI_SYSDB_CLIENT, R_OK) == 0) sysdb_available = 1;
  if (sysdb_available) (void)_sysdb_bind(&infra_rsi_sysdb_connid, "/cfg/if/act/", 4);
  if (!sysdb_available) {
    int rc = access(OCNI_SYSDB_CLIENT, R_OK);
    if (rc != 0) return rc;
    sysdb_available = 1;
  }
  return static_cast<int>(_sysdb_bind(&infra_rsi_gl_sysdb_connid, "/cfg/gl/rsi/", 4));
}
