// The system database as the plug-in reads it: its paths, item reads and
// guarded lists, and the walks over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sysdb.h"
#include "ymap_ocni_nibase.h"

namespace ocni {

// Formats a system-database path whose first argument is a VRF name.  False,
// with nothing to read, when the name is empty or holds "/" (it would
// address another directory of the store) or the path does not fit (a cut
// path names another item).
bool vrf_store_path(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Store paths below a VRF's directory of address families.  The key is a
// store key ("0x1/") except for the route-target directories, which take it
// without its slash ("0x1").
enum class AfPath { unicast, import_policy, export_policy, import_rt, export_rt };
// False, with nothing to read, when the VRF name or the key cannot make a
// path of this VRF that fits (as vrf_store_path).
bool af_store_path(char *buffer, size_t size, AfPath which, const char *vrf, const char *key);

// A store key of a family the plug-in maps: only these have a native name.
bool is_named_af(const char *key);

// A value handed out by sysdb_item_get, released on every return.
struct FreeValue {
  void operator()(char *p) const { std::free(p); }
};
using StoreValue = std::unique_ptr<char, FreeValue>;
status_code read_item(const char *path, uint32_t type, StoreValue *value);
status_code read_item(sysdb_connid_t conn, const char *path, uint32_t type, StoreValue *value);

// A store list released on every return.
template <typename T, void (*Free)(T *)>
class StoreList {
 public:
  StoreList() = default;
  StoreList(const StoreList &) = delete;
  StoreList &operator=(const StoreList &) = delete;
  ~StoreList() {
    if (list_) Free(list_);
  }
  T **slot() { return &list_; }
  T *get() const { return list_; }

 private:
  T *list_ = nullptr;
};
using DataList = StoreList<sysdb_datalist_t, sysdb_datalist_free>;
using NameList = StoreList<sysdb_namelist_t, sysdb_list_free>;

// The walk over a store list: f(name) for every name.  Tells the status of
// the first step and of the step that ended the walk, and whether any name came.
struct ListWalk {
  status_code first = 0;
  status_code end = 0;
  bool any = false;
};
template <typename F>
ListWalk walk(sysdb_namelist_t *list, F &&f) {
  ListWalk w;
  for (bool first = true;; first = false) {
    const char *name = nullptr;
    uint32_t word = 0;
    status_code st = sysdb_list_next(list, &name, &word, 0);
    if (first) w.first = st;
    if (st != 0 || !name) {
      w.end = st;
      return w;
    }
    w.any = true;
    f(name);
  }
}

// f(key) for every store key of the VRF's address families.  Without a list
// there is no key, and the walk tells 0 for both steps.
template <typename F>
ListWalk each_af(const char *vrf, F &&f) {
  NameList afs;
  (void)qel_vrf_get_af_list(nullptr, vrf, afs.slot());
  return afs.get() ? walk(afs.get(), f) : ListWalk{};
}

}  // namespace ocni
