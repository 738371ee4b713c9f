#include "harness.hpp"

#include <regex>
#include <sstream>

#include "ymap_ocni_nibase.h"

namespace harness {

Tree tree(const std::string &compact) {
  std::string err;
  Tree t = yfw_standin::parse_compact(compact, &err);
  EXPECT_TRUE(t) << err << "\nin: " << compact;
  // After a failed parse the caller gets an empty root instead of null, so later lookups fail
  // cleanly. The explicit move is needed because a conditional expression does not move a local by
  // itself.
  return t ? std::move(t) : yfw_standin::new_root();
}

yfw_datatree *node(yfw_datatree *root, const std::string &path) {
  yfw_datatree *n = yfw_standin::find(root, path);
  EXPECT_NE(n, nullptr) << "no node " << path << " in\n" << yfw_standin::dump(root);
  // The failed expectation does not stop the test, so null can reach the caller, and call() tests
  // for it.
  return n;
}

std::string text(const std::string &raw) {
  std::vector<std::string> lines;
  std::istringstream in(raw);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  while (!lines.empty() && lines.front().find_first_not_of(' ') == std::string::npos) lines.erase(lines.begin());
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  // The smallest indentation among lines with content; blank lines would pull it down. With lines
  // indented by 4 and 6 spaces, 4 go and the second keeps 2. Tabs count as content.
  size_t indent = std::string::npos;
  for (const auto &l : lines)
    if (l.find_first_not_of(' ') != std::string::npos) indent = std::min(indent, l.find_first_not_of(' '));
  std::string out;
  // A line no longer than the indentation becomes empty, which also keeps substr within range.
  // Each line ends in a newline, the last one too.
  for (const auto &l : lines) out += (l.size() > indent ? l.substr(indent) : std::string()) + "\n";
  return out;
}

std::vector<std::string> trace_lines(const Session &s) {
  static const std::regex re(R"(^#\d+: (TRC|ERR): ([^:]+):\d+ ctx=0x[0-9a-f]+,(.*)$)");
  std::vector<std::string> out;
  for (const std::string &l : s.trace_buffer_lines()) {
    std::smatch m;
    out.push_back(std::regex_match(l, m, re) ? m[1].str() + " " + m[2].str() + " " + m[3].str() : "?? " + l);
  }
  return out;
}

std::vector<std::string> log_lines(const std::vector<std::string> &raw) {
  // These lines carry no function name; the level stays in front of the body, so "TRC: YFW:
  // ctx=0x1f,body" becomes "TRC body".
  static const std::regex re(R"(^(TRC|ERR): YFW: ctx=0x[0-9a-f]+,(.*)$)");
  std::vector<std::string> out;
  for (const std::string &l : raw) {
    std::smatch m;
    out.push_back(std::regex_match(l, m, re) ? m[1].str() + " " + m[2].str() : "?? " + l);
  }
  return out;
}

SessionOptions edit(bool replace) {
  SessionOptions o;
  o.op_code = YFW_REQ_EDIT_CONFIG;
  o.replace = replace;
  o.trace = true;
  return o;
}

SessionOptions read(uint32_t op_code, uint32_t data_type, uint32_t read_options) {
  SessionOptions o;
  o.op_code = op_code;
  o.data_type = data_type;
  o.read_options = read_options;
  o.trace = true;
  return o;
}

void PluginTest::SetUp() {
  // Static, so the client is initialised once per process and each later test checks the same
  // result.
  static const int init = yfw_infrarsi_init();
  ASSERT_EQ(init, 0) << "the stand-in system-database client should be found";
  sysdb_standin::clear();
  start();
}

void PluginTest::TearDown() {
  session_.reset();
  dst_.reset();
  request_.reset();
  EXPECT_EQ(sysdb_standin::live_lists(), 0u) << "a store list was not released";
  EXPECT_TRUE(yfw_standin::live_allocations().empty()) << "a tagged allocation was not released";
}

Session &PluginTest::start(SessionOptions options) {
  // The old session ends before the new one is built; assigning alone would have both alive for a
  // moment. request_ is kept, so the same source tree can be used in a second session.
  session_.reset();
  session_ = std::make_unique<Session>(options);
  dst_ = yfw_standin::new_root();
  return *session_;
}

void PluginTest::request(const std::string &compact) { request_ = tree(compact); }

status_code PluginTest::call(LeafCallback cb, const std::string &path) {
  yfw_datatree *n = at(path);
  if (!n) return ~0u;
  session_->set_current_node(n);
  return cb(ctx(), n, dst());
}

status_code PluginTest::call(ContainerCallback cb, const std::string &path) {
  yfw_datatree *n = at(path);
  if (!n) return ~0u;
  session_->set_current_node(n);
  return cb(ctx(), n, n->child_count ? 1 : 0, dst());
}

std::string PluginTest::user_text() const {
  const char *m = session_->request()->error_message;
  return m ? m : "";
}

::testing::AssertionResult PluginTest::traced(const std::string &line) const {
  const std::vector<std::string> lines = trace_lines(*session_);
  for (const std::string &l : lines)
    if (l == line) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "no trace line \"" << line << "\" among " << lines.size() << ":";
  for (const std::string &l : lines) failure << "\n  " << l;
  return failure;
}

void PluginTest::store(const std::string &items) {
  sysdb_standin::clear();
  std::string err;
  // A fatal assertion leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(sysdb_standin::load_text(items, &err)) << err;
}

}  // namespace harness
