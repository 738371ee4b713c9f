// What the stand-in framework keeps per mapping context.
#pragma once

#include <string>
#include <vector>

#include "yfw.h"

struct yfw_map_ctx_priv {
  yfw_datatree *current_node = nullptr;  // the source node being mapped now
  yfw_datatree *failed_node = nullptr;   // marked by yfw_oc_error_path
  unsigned error_path_calls = 0;
  yfw_datatree *current_list = nullptr;  // the entry last made current
  yfw_datatree *stitched = nullptr;      // the entry a stitch continues in
  std::vector<std::string> trim_path;    // components of the recorded list path
  bool has_trim_path = false;
  // The calls of the data-tree and trim-path operations, one line each, when asked for.
  bool record_calls = false;
  std::vector<std::string> calls;
};
