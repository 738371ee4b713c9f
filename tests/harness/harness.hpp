// Shared fixtures of the tests: sessions, trees in compact form, the store,
// and trace lines in a form that compares well.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "standin/sysdb_standin.hpp"
#include "standin/yfw_standin.hpp"

namespace harness {

using yfw_standin::Session;
using yfw_standin::SessionOptions;
using yfw_standin::Tree;

// A tree from its compact form; the test fails when it does not parse.
Tree tree(const std::string &compact);
// The node at a data path; the test fails when it is missing.
yfw_datatree *node(yfw_datatree *root, const std::string &path);
// An expected dump written as an indented raw string: the common
// indentation and the first and last empty lines go.
std::string text(const std::string &raw);

// Trace-buffer lines as "TRC <function> <body>", debug-log lines as "<body>".
std::vector<std::string> trace_lines(const Session &s);
std::vector<std::string> log_lines(const std::vector<std::string> &raw);

// Edit and read sessions.
SessionOptions edit(bool replace = false);
SessionOptions read(uint32_t op_code, uint32_t data_type = 0, uint32_t read_options = 0);

using LeafCallback = status_code (*)(yfw_map_ctx *, yfw_datatree *, yfw_datatree *);
using ContainerCallback = status_code (*)(yfw_map_ctx *, yfw_datatree *, uint32_t, yfw_datatree *);

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a new request (the previous one ends, with its destination tree); tracing is on.
  Session &start(SessionOptions options = edit());
  // The request's source tree, in compact form.
  void request(const std::string &compact);
  yfw_datatree *at(const std::string &path) { return node(request_.get(), path); }
  // Calls the callback on the request node at path, with the framework positioned there.
  status_code call(LeafCallback cb, const std::string &path);
  // A container callback; has_subtrees tells whether the node has children.
  status_code call(ContainerCallback cb, const std::string &path);
  // The request's user text, or "".
  std::string user_text() const;
  // Whether the trace buffer holds the line ("TRC|ERR <function> <body>");
  // a failure shows the lines it searched.
  ::testing::AssertionResult traced(const std::string &line) const;
  Session &s() { return *session_; }
  yfw_map_ctx *ctx() { return session_->ctx(); }
  // Loads store items ("path value" lines) after clearing the store.
  void store(const std::string &items);
  // The destination tree of the request.
  yfw_datatree *dst() { return dst_.get(); }
  std::string dst_dump() { return yfw_standin::dump(dst_.get()); }

 private:
  std::unique_ptr<Session> session_;
  Tree dst_;
  Tree request_;
};

}  // namespace harness
