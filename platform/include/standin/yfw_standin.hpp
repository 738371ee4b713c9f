// Control of the stand-in framework, for tests and tools (not part of the
// interface a plug-in sees).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yfw.h"

namespace yfw_standin {

// Schema: the modules of the built-in directory are loaded on first use;
// load_schema replaces them by those of another directory.
bool load_schema(const std::string &dir, std::string *error);
const char *module_namespace(const char *module_name);
const char *module_of_namespace(const char *ns);

// Trees.  A root is a node without schema; requests and replies hang below it.
struct TreeDeleter {
  void operator()(yfw_datatree *t) const;
};
using Tree = std::unique_ptr<yfw_datatree, TreeDeleter>;
Tree new_root();

// Compact text form of a tree, for tests:
//   network-instances { network-instance @delete { name = blue  config { name = blue } } }
// A node is its name, an optional @merge|@replace|@create|@delete|@remove,
// then "= value", "{ children }" or nothing; ";" may separate nodes.  Values
// are bare words or "quoted" (with \" and \\).  Schema decides the kinds.
Tree parse_compact(const std::string &text, std::string *error);
// One line per node, indented by two per level:
//   name[@module] [= "value"] [op=delete] [vns=module] [flags=0x..]
// @module where the namespace differs from the parent's; flags shows bits
// other than value, operation and value-namespace.
std::string dump(const yfw_datatree *root);
// The node at a data path below root: "/vrfs/vrf[vrf-name='blue']/create";
// a list component without keys takes the first entry.
yfw_datatree *find(yfw_datatree *root, const std::string &path);
std::string data_path(const yfw_datatree *node);
// Whether a node is a key leaf of its list entry.
bool is_list_key(const yfw_datatree *node);
// Entries of a list that have the same keys, and equal leaf-list members,
// become one: a leaf is what the later one makes it (value and operation
// together); an entry or container takes a later operation.
void merge_equal_entries(yfw_datatree *root);
// Every node without an operation of its own (YFW_DT_OP_SET) carries its
// parent's in its operation field, as the framework hands requests over.
// parse_compact and the walk do this.
void inherit_operations(yfw_datatree *root);

// Tagged allocations made by yfw_strdup.
size_t live_allocations(const std::string &tag);
std::map<std::string, size_t> live_allocations();
void fail_strdup_for_tag(const std::string &tag);
void stop_failing_strdup();

// Logs and trace buffers.
yfw_log_sink *new_log_sink(const std::string &name, bool echo);
void free_log_sink(yfw_log_sink *sink);
const std::vector<std::string> &lines_of(const yfw_log_sink *sink);
void clear_lines(yfw_log_sink *sink);
yfw_trace_buffer *new_trace_buffer(bool echo);
void free_trace_buffer(yfw_trace_buffer *buffer);
const std::vector<std::string> &lines_of(const yfw_trace_buffer *buffer);
const std::vector<uint64_t> &flags_of(const yfw_trace_buffer *buffer);
void clear_lines(yfw_trace_buffer *buffer);
uint32_t last_trace_index();

// A mapping context with its request, logs and trace buffer.
struct SessionOptions {
  uint32_t op_code = YFW_REQ_EDIT_CONFIG;
  uint32_t data_type = 0;
  uint32_t read_options = 0;
  bool replace = false;
  bool trace = false;
  uint32_t log_levels = (1u << 0) | (1u << 3);  // error and trace lines
  bool echo = false;
  // Records the plug-in's calls of the data-tree and trim-path operations.
  bool record_calls = false;
};

class Session {
 public:
  explicit Session(const SessionOptions &options = SessionOptions());
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  yfw_map_ctx *ctx() { return &ctx_; }
  yfw_request *request() { return &request_; }
  // The source node the framework is mapping now.
  void set_current_node(yfw_datatree *node);
  yfw_datatree *current_node() const;
  yfw_datatree *failed_node() const;
  unsigned error_path_calls() const;
  yfw_datatree *stitched_entry() const;
  void clear_stitch();
  const std::vector<std::string> &trace_buffer_lines() const { return lines_of(ctx_.trace_buffer); }
  const std::vector<std::string> &trace_log_lines() const { return lines_of(ctx_.trace_log); }
  const std::vector<std::string> &error_log_lines() const { return lines_of(ctx_.error_log); }
  // With record_calls, one line per call in order:
  //   yfw_map_datatree_add_path_flagged PATH out_node|no out_node
  //   yfw_map_datatree_reset_trim_path_ctx
  //   yfw_map_copy_trim_path_list_ctx LIST_PATH
  //   yfw_map_free_trim_path_list_ctx
  const std::vector<std::string> &calls() const;
  void clear_calls();
  void clear_lines();
  // Ends the request: releases the error text and the recorded instance name.
  void end_request();

 private:
  yfw_map_ctx ctx_{};
  yfw_request request_{};
};

}  // namespace yfw_standin
