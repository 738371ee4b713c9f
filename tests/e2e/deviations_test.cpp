// The deviation module and the bindings table say the same thing: every
// node the table does not serve is deviated, and every deviation stands for
// a refusal that the framework or the plug-in makes, naming the node.
#include <gmock/gmock.h>
#include <libyang/libyang.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e.hpp"
#include "standin/formats.hpp"
#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"

using namespace yfw_standin;

namespace {

const char kDeviations[] = "Tarnwell-KELO-QEL-openconfig-network-instance-deviations";

struct CtxFree {
  void operator()(ly_ctx *ctx) const { ly_ctx_destroy(ctx); }
};
using Ctx = std::unique_ptr<ly_ctx, CtxFree>;

// "/oc-netinst:a/oc-netinst:b" as the bindings table writes it, "/a/b".
std::string without_prefixes(const std::string &nodeid) {
  std::string out;
  for (size_t at = 0; at < nodeid.size();) {
    size_t next = nodeid.find('/', at + 1);
    std::string step = nodeid.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    size_t colon = step.find(':');
    out += "/" + (colon == std::string::npos ? step : step.substr(colon + 1));
    at = next == std::string::npos ? nodeid.size() : next;
  }
  return out;
}

// "/a[name='x']/b" as a schema path, "/a/b".
std::string without_keys(const std::string &path) {
  std::string out;
  char quote = 0;
  int depth = 0;
  for (char c : path) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (depth && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (!depth) {
      out += c;
    }
  }
  return out;
}

// The schema nodes the module deviates, as the bindings table names them.
std::set<std::string> deviated_nodes(std::string *error) {
  ly_ctx *raw = nullptr;
  if (ly_ctx_new(OCNI_YANG_DIR, 0, &raw) != LY_SUCCESS) {
    *error = "no libyang context";
    return {};
  }
  Ctx ctx(raw);
  ly_ctx_set_searchdir(ctx.get(), OCNI_DEVIATIONS_DIR);
  const lys_module *m = ly_ctx_load_module(ctx.get(), kDeviations, nullptr, nullptr);
  if (!m || !m->parsed) {
    const char *msg = ly_errmsg(ctx.get());
    *error = std::string(kDeviations) + " does not load: " + (msg ? msg : "?");
    return {};
  }
  std::set<std::string> nodes;
  LY_ARRAY_COUNT_TYPE i;
  LY_ARRAY_FOR(m->parsed->deviations, i) { nodes.insert(without_prefixes(m->parsed->deviations[i].nodeid)); }
  return nodes;
}

// The forward rows of nodes no mapping serves.
std::vector<Binding> none_rows() {
  std::vector<Binding> rows, none;
  std::string err;
  EXPECT_TRUE(read_bindings(OCNI_BINDINGS, &rows, &err)) << err;
  for (const Binding &b : rows)
    if (b.direction == Direction::forward && b.service == Service::none) none.push_back(b);
  return none;
}

bool at_or_below(const std::string &path, const std::string &node) {
  return path == node ||
         (path.size() > node.size() && path.compare(0, node.size(), node) == 0 && path[node.size()] == '/');
}

// Edits that each deviation stands for, as a client that ignores the
// deviation sends them, and the node the refusal names.  Every deviated
// node has a row; a row whose node is not deviated is stale.
struct Case {
  int line;
  const char *instance;  // the JSON of one network-instance entry
  const char *at;        // the failed node
};
const Case kCases[] = {
    {__LINE__, R"("name":"red","config":{"name":"red","description":"the red one"})",
     "/network-instances/network-instance[name='red']/config/description"},
    {__LINE__, R"("name":"red","config":{"name":"red","type":"openconfig-network-instance-types:DEFAULT_INSTANCE"})",
     "/network-instances/network-instance[name='red']/config/type"},
    {__LINE__, R"("name":"DEFAULT","config":{"type":"openconfig-network-instance-types:L3VRF"})",
     "/network-instances/network-instance[name='DEFAULT']/config/type"},
    // "default" and "DEFAULT" alone are the default instance; "Default" is an L3VRF.
    {__LINE__, R"("name":"default","config":{"name":"default","type":"openconfig-network-instance-types:L3VRF"})",
     "/network-instances/network-instance[name='default']/config/type"},
    {__LINE__,
     R"("name":"Default","config":{"name":"Default","type":"openconfig-network-instance-types:DEFAULT_INSTANCE"})",
     "/network-instances/network-instance[name='Default']/config/type"},
    {__LINE__, R"("name":"red","config":{"name":"red","type":"openconfig-network-instance-types:L2VSI"})",
     "/network-instances/network-instance[name='red']/config/type"},
    {__LINE__, R"("name":"red","config":{"name":"red","enabled":false})",
     "/network-instances/network-instance[name='red']/config/enabled"},
    {__LINE__,
     R"("name":"red","config":{"name":"red","type":"openconfig-network-instance-types:L3VRF",
        "enabled-address-families":["openconfig-types:MPLS"]})",
     "/network-instances/network-instance[name='red']/config/enabled-address-families[.='MPLS']"},
    {__LINE__, R"("name":"red","inter-instance-policies":{"apply-policy":{"config":{"import-policy":["A","B"]}}})",
     "/network-instances/network-instance[name='red']/inter-instance-policies/apply-policy/config/"
     "import-policy[.='A']"},
    {__LINE__, R"("name":"red","inter-instance-policies":{"apply-policy":{"config":{"export-policy":["A","B"]}}})",
     "/network-instances/network-instance[name='red']/inter-instance-policies/apply-policy/config/"
     "export-policy[.='A']"},
    {__LINE__,
     R"("name":"red","inter-instance-policies":{"apply-policy":{"config":{"default-import-policy":"ACCEPT_ROUTE"}}})",
     "/network-instances/network-instance[name='red']/inter-instance-policies/apply-policy/config/"
     "default-import-policy"},
    {__LINE__,
     R"("name":"red","inter-instance-policies":{"apply-policy":{"config":{"default-export-policy":"REJECT_ROUTE"}}})",
     "/network-instances/network-instance[name='red']/inter-instance-policies/apply-policy/config/"
     "default-export-policy"},
    {__LINE__,
     R"("name":"red","tables":{"table":[{"protocol":"openconfig-policy-types:BGP","address-family":"openconfig-types:IPV4",
        "config":{"protocol":"openconfig-policy-types:BGP","address-family":"openconfig-types:IPV4"}}]})",
     "/network-instances/network-instance[name='red']/tables"},
    {__LINE__,
     R"("name":"red","protocols":{"protocol":[{"identifier":"openconfig-policy-types:STATIC","name":"s",
        "config":{"identifier":"openconfig-policy-types:STATIC","name":"s"}}]})",
     "/network-instances/network-instance[name='red']/protocols"},
};

class Deviations : public e2e::PluginSuite {
 protected:
  void SetUp() override {
    sysdb_standin::clear();
    std::string err;
    ASSERT_TRUE(sysdb_standin::load_file(OCNI_SAMPLES "/store.txt", &err)) << err;
    deviated_ = deviated_nodes(&err);
    ASSERT_FALSE(deviated_.empty()) << err;
  }
  void TearDown() override {
    EXPECT_TRUE(live_allocations().empty());
    EXPECT_EQ(sysdb_standin::live_lists(), 0u);
  }

  std::set<std::string> deviated_;
};

// A node the table does not serve and the module leaves in would tell a
// client it may configure it.
TEST_F(Deviations, EveryNodeNotServedIsDeviated) {
  const std::vector<Binding> none = none_rows();
  ASSERT_FALSE(none.empty());
  for (const Binding &row : none) {
    SCOPED_TRACE("bindings line " + std::to_string(row.line) + ": " + row.path);
    bool covered = false;
    for (const std::string &node : deviated_) covered = covered || at_or_below(row.path, node);
    EXPECT_TRUE(covered) << row.path << " is not served, and " << kDeviations << " does not deviate it";
  }
}

// Each deviation has its edits below; a row of a node that is not deviated
// would test a refusal that no client is told about.
TEST_F(Deviations, EveryDeviationHasItsRefusedEdits) {
  std::set<std::string> tested;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.line);
    const std::string node = without_keys(c.at);
    EXPECT_TRUE(deviated_.count(node)) << node << " has a case but no deviation";
    tested.insert(node);
  }
  for (const std::string &node : deviated_) EXPECT_TRUE(tested.count(node)) << node << " is deviated without a case";
}

// What the deviation rules out, the framework or the plug-in refuses: the
// status is not success, nothing is handed on, and the refusal names the
// node and says why.
TEST_F(Deviations, EditsTheDeviationsRuleOutAreRefusedNamingTheNode) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.line);
    const std::string text =
        std::string(R"({"openconfig-network-instance:network-instances":{"network-instance":[{)") + c.instance + "}]}}";
    std::string err;
    Tree t = parse_request(text, Format::json, &err);
    ASSERT_TRUE(t) << err;
    MapResult r = map_request(*plugin_, t.get(), MapOptions{});
    EXPECT_NE(r.status, 0u);
    EXPECT_EQ(r.failed_path, c.at) << status_name(r.status) << ": " << r.message;
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(r.nodes_out, 0u);
  }
}

}  // namespace
