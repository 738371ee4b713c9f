// gNMI paths on the served schema, and data as the leaves a subscription compares.
#include "paths.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace gnmid {
namespace {

// Lets unique_ptr release a libyang context through ly_ctx_destroy. Data trees point into the
// schema of their context, so a tree must be freed before ctx_ goes.
struct ContextFree {
  void operator()(ly_ctx *c) const { ly_ctx_destroy(c); }
};

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ly_ctx *raw = nullptr;
    ASSERT_EQ(ly_ctx_new(OCNI_YANG_DIR, 0, &raw), LY_SUCCESS);
    ctx_.reset(raw);
    // An identity is accepted as a value only when its module is implemented in the context, which
    // a plain import does not do. Hence the three type modules are loaded by name next to the
    // served one; without them, values such as openconfig-types:IPV4 would not parse.
    for (const char *m : {kModule, "openconfig-network-instance-types", "openconfig-types", "openconfig-policy-types"})
      ASSERT_TRUE(ly_ctx_load_module(raw, m, nullptr, nullptr)) << m;
  }

  // Parses without validation, so a test can leave out mandatory or referenced data, but strict
  // mode still refuses nodes the schema lacks. The caller owns the tree and frees it with
  // lyd_free_all. It is null after a failed parse, which only records a failure here, so callers
  // check it before use.
  lyd_node *parse(const char *json) {
    lyd_node *tree = nullptr;
    EXPECT_EQ(lyd_parse_data_mem(ctx_.get(), json, LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &tree), LY_SUCCESS)
        << ly_errmsg(ctx_.get());
    return tree;
  }

  // "/a/b[k=v]/c" as a gNMI path (values without "/" or "]").
  static gnmi::Path path(const std::string &text) {
    gnmi::Path p;
    // i stands on the slash before the next element, so the text must begin with one. In
    // "/a/b[k=v]/c" the slashes are at 0, 2 and 9: the part after 2 has 9 - 2 - 1 = 6 characters,
    // "b[k=v]", and the last part runs to the end.
    size_t i = 0;
    while (i < text.size()) {
      size_t end = text.find('/', i + 1);
      std::string part = text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      gnmi::PathElem *e = p.add_elem();
      e->set_name(part.substr(0, part.find('[')));
      // One round for each bracket, so several keys can follow a name. In "b[k=v]" the bracket is
      // at 1, "=" at 3 and "]" at 5, giving key "k" and value "v".
      for (size_t k = part.find('['); k != std::string::npos; k = part.find('[', k + 1)) {
        const size_t eq = part.find('=', k), close = part.find(']', k);
        (*e->mutable_key())[part.substr(k + 1, eq - k - 1)] = part.substr(eq + 1, close - eq - 1);
      }
      i = end == std::string::npos ? text.size() : end;
    }
    return p;
  }

  std::unique_ptr<ly_ctx, ContextFree> ctx_;
};

TEST_F(PathsTest, ResolvesOrSaysWhy) {
  // fault is compared only in rows that must fail and wildcard only in rows that must resolve; the
  // other one is a filler. line names the failing row in the output.
  struct Row {
    int line;
    std::string path;
    bool ok;
    PathFault fault;
    bool wildcard;
  };
  // A list without keys counts as a wildcard just as "*" does. So does table with only protocol
  // given, since that list is also keyed by address-family. A key the list does not have, or a key
  // on a container, is malformed, while a node or module that does not exist is unknown.
  const Row rows[] = {
      {__LINE__, "/network-instances/network-instance[name=a]/config/name", true, {}, false},
      {__LINE__, "/openconfig-network-instance:network-instances/network-instance[name=a]", true, {}, false},
      {__LINE__, "/network-instances/network-instance", true, {}, true},
      {__LINE__, "/network-instances/network-instance[name=*]/config", true, {}, true},
      {__LINE__, "/network-instances/*/*/import-export-policy/config", true, {}, true},
      {__LINE__, "/network-instances/network-instance[name=a]/tables/table[protocol=BGP]", true, {}, true},
      {__LINE__, "/network-instances/network-instance[name=a]/nothing", false, PathFault::unknown, false},
      {__LINE__, "/other-module:network-instances", false, PathFault::unknown, false},
      {__LINE__, "/network-instances/network-instance[id=a]", false, PathFault::malformed, false},
      {__LINE__, "/network-instances[name=a]", false, PathFault::malformed, false},
      {__LINE__, "/network-instances/.../name", false, PathFault::unsupported, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    ServedPath p;
    PathProblem why;
    ASSERT_EQ(resolve(gnmi::Path(), path(row.path), ctx_.get(), &p, &why), row.ok) << why.message;
    if (row.ok) {
      EXPECT_EQ(p.wildcard(), row.wildcard);
    } else {
      EXPECT_EQ(why.fault, row.fault);
      // The message has to quote the path in the form it was written, with its module prefix and
      // keys, so resolve must turn the elements back into the same text.
      EXPECT_NE(why.message.find(row.path), std::string::npos) << why.message;
    }
  }
  gnmi::Path origin = path("/network-instances");
  origin.set_origin("cli");
  ServedPath p;
  PathProblem why;
  EXPECT_FALSE(resolve(gnmi::Path(), origin, ctx_.get(), &p, &why));
  EXPECT_EQ(why.fault, PathFault::unsupported);
  gnmi::Path prefix = path("/network-instances");
  // An origin in both prefix and path is malformed, and this outranks the unsupported "cli" as
  // well as the joined path, which would name network-instances twice. why still holds the
  // previous fault, so resolve has to overwrite it.
  prefix.set_origin("openconfig");
  EXPECT_FALSE(resolve(prefix, origin, ctx_.get(), &p, &why));
  EXPECT_EQ(why.fault, PathFault::malformed);
}

TEST_F(PathsTest, RouterReadsOneInstanceWherePossible) {
  struct Row {
    int line;
    std::string path, name, xpath;
  };
  // The literal is in single quotes unless the name has an apostrophe, then in double quotes.
  // XPath 1.0 has no escape inside literals, so a name with both kinds gives an empty result, as
  // do a wildcard and a path above the list. A path below the entry, such as /config, still yields
  // the entry itself.
  const Row rows[] = {
      {__LINE__, "/network-instances/network-instance[name=K]/config", "a",
       "/network-instances/network-instance[name='a']"},
      {__LINE__, "/network-instances/network-instance[name=K]", "it's",
       "/network-instances/network-instance[name=\"it's\"]"},
      {__LINE__, "/network-instances/network-instance[name=K]", "'\"", ""},
      {__LINE__, "/network-instances/network-instance[name=K]", "*", ""},
      {__LINE__, "/network-instances", "", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    gnmi::Path gp = path(row.path);
    // Puts the row's name in place of K directly in the key map, so it need not pass through the
    // path text. The row with only /network-instances has no second element to change.
    if (gp.elem_size() > 1) (*gp.mutable_elem(1)->mutable_key())["name"] = row.name;
    ServedPath p;
    PathProblem why;
    ASSERT_TRUE(resolve(gnmi::Path(), gp, ctx_.get(), &p, &why)) << why.message;
    EXPECT_EQ(router_xpath(p), row.xpath);
  }
}

TEST_F(PathsTest, FlattensLeavesWithJsonValues) {
  lyd_node *tree = parse(R"({"openconfig-network-instance:network-instances": {"network-instance": [
      {"name": "a]b", "config": {"name": "a]b", "enabled": true,
                                 "enabled-address-families": ["openconfig-types:IPV4", "openconfig-types:IPV6"]},
       "interfaces": {"interface": [{"id": "if1", "config": {"id": "if1", "subinterface": 0}}]}}]}})");
  ASSERT_NE(tree, nullptr);
  std::map<std::string, Leaf> leaves = flatten(tree);
  // The key text escapes "]" with a backslash, as a bare one would end the predicate early.
  const std::string a = "/network-instances/network-instance[name=a\\]b]";
  // Only leaves and leaf-lists get an entry, not the containers or lists around them. The list key
  // appears twice, as the entry's own leaf and under config. Identities keep their module prefix,
  // and the number stays unquoted.
  const std::map<std::string, std::string> expected = {
      {a + "/name", "\"a]b\""},
      {a + "/config/name", "\"a]b\""},
      {a + "/config/enabled", "true"},
      {a + "/config/enabled-address-families", R"(["openconfig-types:IPV4","openconfig-types:IPV6"])"},
      {a + "/interfaces/interface[id=if1]/id", "\"if1\""},
      {a + "/interfaces/interface[id=if1]/config/id", "\"if1\""},
      {a + "/interfaces/interface[id=if1]/config/subinterface", "0"},
  };
  std::map<std::string, std::string> got;
  for (const auto &[key, leaf] : leaves) got[key] = leaf.json;
  // Comparing whole maps catches surplus leaves as well as missing or changed ones.
  EXPECT_EQ(got, expected);
  const Leaf &sub = leaves.at(a + "/interfaces/interface[id=if1]/config/subinterface");
  // Six elements: network-instances, network-instance, interfaces, interface, config,
  // subinterface. The assertion guards the indexing below. In the structured path the key value is
  // the raw "a]b"; the backslash belongs to the text form alone.
  ASSERT_EQ(sub.path.elem_size(), 6);
  EXPECT_EQ(sub.path.elem(1).key().at("name"), "a]b");
  EXPECT_EQ(sub.path.elem(3).key().at("id"), "if1");

  // The nodes a path names, as updates: a leaf-list once, with all its values.
  ServedPath p;
  PathProblem why;
  ASSERT_TRUE(resolve(gnmi::Path(), path("/network-instances/network-instance[name=*]/config/enabled-address-families"),
                      ctx_.get(), &p, &why));
  google::protobuf::RepeatedPtrField<gnmi::Update> updates;
  std::string err;
  ASSERT_TRUE(updates_of(select_nodes(tree, p), gnmi::JSON_IETF, &updates, &err)) << err;
  // Two values in the tree must still make one update, whose JSON equals the array that flatten
  // gives for the same leaf-list.
  ASSERT_EQ(updates.size(), 1);
  EXPECT_EQ(updates[0].val().json_ietf_val(), expected.at(a + "/config/enabled-address-families"));
  lyd_free_all(tree);
}

}  // namespace
}  // namespace gnmid
