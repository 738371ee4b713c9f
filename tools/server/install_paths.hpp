// Where the tools find what they run with: the mapping plug-in, its bindings table, the YANG modules, the
// plug-in's deviations and the sample datastore.  Installed (<prefix>/bin/TOOL beside <prefix>/share/ocni/),
// they are found from the binary's own place, so that the whole installation can move; run from the build
// tree, they are the build and source trees' own.
#pragma once

#include <string>

namespace ocni_paths {

struct Paths {
  std::string plugin, bindings, yang, deviations, datastore;
};

// Of a binary at exe (an absolute path): the installed layout when its data directory is there, else the
// trees it was built from.
Paths paths_for(const std::string &exe);

// Of the running binary (/proc/self/exe), found once.
const Paths &paths();

}  // namespace ocni_paths
