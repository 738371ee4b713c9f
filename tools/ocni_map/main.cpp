// ocni-map: runs the network-instance mapping plug-in in the stand-in
// framework.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "elf_symbols.hpp"
#include "standin/sysdb_standin.hpp"

namespace {

const char *const kUsage =
    "usage: ocni-map plugin [--plugin LIBRARY] [--store FILE]\n"
    "  plugin   load the plug-in, bind its system-database connections against the\n"
    "           store (a bundled sample router by default) and list its exports\n";

struct Options {
  std::string command;
  std::string plugin = OCNI_DEFAULT_PLUGIN;
  std::string store = OCNI_DEFAULT_STORE;
};

bool parse_args(int argc, char **argv, Options *o) {
  if (argc < 2) return false;
  o->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--plugin" || a == "--store") && i + 1 < argc) {
      (a == "--plugin" ? o->plugin : o->store) = argv[++i];
    } else {
      std::fprintf(stderr, "ocni-map: unknown argument '%s'\n", argv[i]);
      return false;
    }
  }
  return true;
}

int run_plugin(const Options &o) {
  std::string err;
  if (!sysdb_standin::load_file(o.store, &err)) {
    std::fprintf(stderr, "ocni-map: %s\n", err.c_str());
    return 1;
  }
  void *lib = dlopen(o.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "ocni-map: cannot load the plug-in: %s\n", dlerror());
    return 1;
  }
  auto init = reinterpret_cast<int (*)(void)>(dlsym(lib, "yfw_infrarsi_init"));
  if (!init) {
    std::fprintf(stderr, "ocni-map: %s exports no yfw_infrarsi_init\n", o.plugin.c_str());
    dlclose(lib);
    return 1;
  }
  int rc = init();
  std::printf("plug-in: %s\nstore: %s (%zu items)\nyfw_infrarsi_init: %d%s\n", o.plugin.c_str(), o.store.c_str(),
              sysdb_standin::item_count(), rc, rc == 0 ? " (connections bound)" : " (system database unavailable)");
  std::vector<ElfSymbol> syms;
  if (!read_dynamic_symbols(o.plugin, &syms, &err)) {
    std::fprintf(stderr, "ocni-map: %s\n", err.c_str());
    dlclose(lib);
    return 1;
  }
  std::vector<std::string> funcs, data;
  for (const ElfSymbol &s : syms)
    if (s.defined) (s.function ? funcs : data).push_back(s.name);
  std::sort(funcs.begin(), funcs.end());
  std::sort(data.begin(), data.end());
  std::printf("exported functions (%zu):\n", funcs.size());
  for (const std::string &f : funcs) std::printf("  %s\n", f.c_str());
  std::printf("exported data (%zu):\n", data.size());
  for (const std::string &d : data) std::printf("  %s\n", d.c_str());
  dlclose(lib);
  return rc == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse_args(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  if (o.command == "plugin") return run_plugin(o);
  std::fprintf(stderr, "ocni-map: unknown command '%s'\n%s", o.command.c_str(), kUsage);
  return 64;
}
