// gNMI paths on the served schema, and data as the leaves a subscription compares.
#include "paths.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace gnmid {
namespace {

// Checks how gNMI paths are resolved against the served schema and how YANG data becomes leaves,
// path text and typed values. The fixture gives each test its own libyang context with the served
// modules loaded, and its helpers turn short strings into data trees and gNMI paths. A path goes
// through resolve() into a ServedPath, which router_path() and select_nodes() then read; data goes
// through flatten() into leaves keyed by path text, or through updates_of() into gNMI updates. A
// tree from parse() refers to the context's schema, so a test frees it before the fixture goes.
struct ContextFree {
  void operator()(ly_ctx *c) const { ly_ctx_destroy(c); }
};

class PathsTest : public ::testing::Test {
 protected:
  // The context is handed to ctx_ before the modules load, so it is still destroyed when a load
  // fails and the ASSERT leaves early.
  void SetUp() override {
    ly_ctx *raw = nullptr;
    ASSERT_EQ(ly_ctx_new(OCNI_YANG_DIR, 0, &raw), LY_SUCCESS);
    ctx_.reset(raw);
    // Loading a module by name makes it implemented, not merely imported, which libyang asks of a
    // module whose identities are used as values, such as openconfig-types:IPV4.
    for (const char *m : {kModule, "openconfig-network-instance-types", "openconfig-types", "openconfig-policy-types"})
      ASSERT_TRUE(ly_ctx_load_module(raw, m, nullptr, nullptr)) << m;
  }

  // LYD_PARSE_ONLY skips validation, so a test can give a fragment of an instance;
  // LYD_PARSE_STRICT still refuses members the schema doesn't know. The caller owns the tree. A
  // failed parse is recorded here without stopping the test, so callers check for null before
  // using the result.
  lyd_node *parse(const char *json) {
    lyd_node *tree = nullptr;
    EXPECT_EQ(lyd_parse_data_mem(ctx_.get(), json, LYD_JSON, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &tree), LY_SUCCESS)
        << ly_errmsg(ctx_.get());
    return tree;
  }

  // "/a/b[k=v]/c" as a gNMI path (values without "/" or "]").
  static gnmi::Path path(const std::string &text) {
    gnmi::Path p;
    size_t i = 0;
    // i stands on the slash before the next element. For "/a/b[k=v]/c" it is 0, 2 and then 9,
    // giving the parts "a", "b[k=v]" and "c"; after the last part i becomes the text's size and
    // the loop ends.
    while (i < text.size()) {
      size_t end = text.find('/', i + 1);
      std::string part = text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      gnmi::PathElem *e = p.add_elem();
      // Without a bracket find() gives npos, and substr() then takes the whole part as the name.
      e->set_name(part.substr(0, part.find('[')));
      // One round per bracketed key, so an element may have several. In "b[k=v]" the positions are
      // k = 1, eq = 3 and close = 5, which cut out "k" and "v".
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
  // The line member holds the row's own __LINE__, which SCOPED_TRACE prints, so a failure in the
  // shared loop points to its row. The fault matters for refused paths alone, the wildcard flag
  // for resolved ones.
  struct Row {
    int line;
    std::string path;
    bool ok;
    PathFault fault;
    bool wildcard;
  };
  // A list key left out counts as a wildcard just as [name=*] does: table[protocol=BGP] names no
  // address-family, so its row expects true. Among the refusals, an unknown child of a served node
  // is unknown, a foreign module or top-level name is unserved, and a wrong key or a key on a
  // container is malformed.
  const Row rows[] = {
      {__LINE__, "/network-instances/network-instance[name=a]/config/name", true, {}, false},
      {__LINE__, "/openconfig-network-instance:network-instances/network-instance[name=a]", true, {}, false},
      {__LINE__, "/network-instances/network-instance", true, {}, true},
      {__LINE__, "/network-instances/network-instance[name=*]/config", true, {}, true},
      {__LINE__, "/network-instances/*/*/import-export-policy/config", true, {}, true},
      {__LINE__, "/network-instances/network-instance[name=a]/tables/table[protocol=BGP]", true, {}, true},
      {__LINE__, "/network-instances/network-instance[name=a]/nothing", false, PathFault::unknown, false},
      // Paths into models the server does not serve.
      {__LINE__, "/other-module:network-instances", false, PathFault::unserved, false},
      {__LINE__, "/interfaces/interface[name=a]", false, PathFault::unserved, false},
      {__LINE__, "/network-instances/openconfig-interfaces:interfaces", false, PathFault::unserved, false},
      {__LINE__, "/network-instances/network-instance[id=a]", false, PathFault::malformed, false},
      {__LINE__, "/network-instances[name=a]", false, PathFault::malformed, false},
      {__LINE__, "/network-instances/.../name", false, PathFault::unsupported, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    ServedPath p;
    PathProblem why;
    // ASSERT rather than EXPECT, since the checks below read p after success and why after
    // failure.
    ASSERT_EQ(resolve(gnmi::Path(), path(row.path), ctx_.get(), &p, &why), row.ok) << why.message;
    if (row.ok) {
      EXPECT_EQ(p.wildcard(), row.wildcard);
    } else {
      EXPECT_EQ(why.fault, row.fault);
      // The message has to quote the path as the client wrote it, keys included. That holds for
      // these rows because they are short; long paths are cut, as the next test checks.
      EXPECT_NE(why.message.find(row.path), std::string::npos) << why.message;
    }
  }
  gnmi::Path origin = path("/network-instances");
  origin.set_origin("cli");
  ServedPath p;
  PathProblem why;
  EXPECT_FALSE(resolve(gnmi::Path(), origin, ctx_.get(), &p, &why));
  EXPECT_EQ(why.fault, PathFault::unsupported);
  // The module's name is an origin of its own.
  for (const char *served : {kOrigin, kModule}) {
    origin.set_origin(served);
    EXPECT_TRUE(resolve(gnmi::Path(), origin, ctx_.get(), &p, &why)) << why.message;
    // The ServedPath keeps the origin in the spelling the client used, not one normal form for
    // both.
    EXPECT_EQ(p.origin, served);
  }
  // Prefix and path now name different origins. That conflict is reported as malformed, although
  // "cli" on its own was unsupported above.
  origin.set_origin("cli");
  gnmi::Path prefix = path("/network-instances");
  prefix.set_origin("openconfig");
  EXPECT_FALSE(resolve(prefix, origin, ctx_.get(), &p, &why));
  EXPECT_EQ(why.fault, PathFault::malformed);
}

// A message quotes a bounded part of a path, however long the client made it.
TEST_F(PathsTest, MessagesQuoteABoundedPartOfThePath) {
  const std::string key(8000, 'k');
  // The paths fail at different places: below the element with the long key, on a key of a later
  // container, and on the element that holds the long key itself.
  for (const char *text : {"/network-instances/network-instance[name=K]/nothing",
                           "/network-instances/network-instance[name=K]/config[x=y]", "/interfaces[name=K]",
                           "/network-instances/network-instance[nom=K]"}) {
    SCOPED_TRACE(text);
    gnmi::Path gp = path(text);
    // K is swapped for the 8000 characters after parsing, which keeps the traced text short.
    for (gnmi::PathElem &e : *gp.mutable_elem())
      for (auto &[k, v] : *e.mutable_key())
        if (v == "K") v = key;
    ServedPath p;
    PathProblem why;
    ASSERT_FALSE(resolve(gnmi::Path(), gp, ctx_.get(), &p, &why));
    EXPECT_LT(why.message.size(), 600u) << why.message.substr(0, 300);
    // The dots right after a run of k show that the cut falls inside the key's value and is marked
    // as a cut.
    EXPECT_NE(why.message.find("kkk..."), std::string::npos) << why.message.substr(0, 300);
  }
}

TEST_F(PathsTest, RouterReadsOneInstanceWherePossible) {
  struct Row {
    int line;
    std::string path, name, xpath;
  };
  // The XPath stops at the instance even when the path goes on to config. XPath 1.0 literals have
  // no escapes, so a name with an apostrophe is put in double quotes, and a name with both kinds
  // of quote can't be written at all. That name, a wildcard and a path without an instance all
  // expect empty text.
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
    // The row for the container alone has one element, so there is no element 1 to give a key.
    if (gp.elem_size() > 1) (*gp.mutable_elem(1)->mutable_key())["name"] = row.name;
    ServedPath p;
    PathProblem why;
    ASSERT_TRUE(resolve(gnmi::Path(), gp, ctx_.get(), &p, &why)) << why.message;
    EXPECT_EQ(router_path(p).text(), row.xpath);
  }
}

TEST_F(PathsTest, FlattensLeavesWithJsonValues) {
  lyd_node *tree = parse(R"({"openconfig-network-instance:network-instances": {"network-instance": [
      {"name": "a]b", "config": {"name": "a]b", "enabled": true,
                                 "enabled-address-families": ["openconfig-types:IPV4", "openconfig-types:IPV6"]},
       "interfaces": {"interface": [{"id": "if1", "config": {"id": "if1", "subinterface": 0}}]}}]}})");
  ASSERT_NE(tree, nullptr);
  std::map<std::string, Leaf> leaves = flatten(tree);
  const std::string a = "/network-instances/network-instance[name=a\\]b]";
  // Names in the paths carry no module prefix, while identity values keep theirs. The bracket in
  // the instance's name is escaped in the path text but not in the JSON value. The name shows up
  // twice, once as the list's key leaf and once under config.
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
  EXPECT_EQ(got, expected);
  const Leaf &sub = leaves.at(a + "/interfaces/interface[id=if1]/config/subinterface");
  // The six elements are network-instances, network-instance, interfaces, interface, config and
  // subinterface, so the keys sit on elements 1 and 3. They hold the plain value, without the
  // backslash of the text.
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
  ASSERT_EQ(updates.size(), 1);
  EXPECT_EQ(updates[0].val().json_ietf_val(), expected.at(a + "/config/enabled-address-families"));
  lyd_free_all(tree);
}

// A path's text read back: what a subscription keeps of a leaf between
// reads is its text, and the path it sends is read from it.
TEST_F(PathsTest, PathTextReadsBackAsThePath) {
  // Each value but "blue" strains the escaping: a closing bracket, a backslash, the separators of
  // a path, a backslash right before a bracket, and nothing at all. The path is built by hand
  // because the fixture's path() knows no escapes.
  for (const std::string value : {"blue", "a]b", "c\\d", "e/f[g=h]", "\\]", ""}) {
    SCOPED_TRACE(value);
    gnmi::Path p;
    p.add_elem()->set_name("network-instances");
    gnmi::PathElem *e = p.add_elem();
    e->set_name("network-instance");
    (*e->mutable_key())["name"] = value;
    gnmi::PathElem *t = p.add_elem();
    t->set_name("table");
    (*t->mutable_key())["protocol"] = value;
    (*t->mutable_key())["address-family"] = "IPV4";
    p.add_elem()->set_name("config");
    const std::string text = path_text(p);
    const gnmi::Path back = path_of_text(text);
    ASSERT_EQ(back.elem_size(), 4);
    EXPECT_EQ(back.elem(1).key().at("name"), value);
    EXPECT_EQ(back.elem(2).key().at("protocol"), value);
    EXPECT_EQ(back.elem(2).key().at("address-family"), "IPV4");
    EXPECT_EQ(back.elem(3).name(), "config");
    // Protobuf maps promise no iteration order, so equal text also needs the table's two keys to
    // be written in an order that doesn't depend on it.
    EXPECT_EQ(path_text(back), text);
  }
  EXPECT_EQ(path_of_text("/").elem_size(), 0);
}

// PROTO: each leaf's value as the scalar of its YANG type, read from the
// JSON text the leaves keep (strings unescaped; quoted 64-bit integers and
// decimal64 as numbers), on a module with a leaf of each kind.
TEST_F(PathsTest, LeafValuesAsTypedScalars) {
  // The module lives in this string and joins the fixture's context, which must happen before data
  // of its namespace can be parsed.
  const char *module = R"(module typed {
    yang-version 1.1; namespace "urn:typed"; prefix t;
    identity base; identity one { base base; }
    container c {
      leaf s { type string; }
      leaf i8 { type int8; }
      leaf i64 { type int64; }
      leaf u32 { type uint32; }
      leaf u64 { type uint64; }
      leaf d { type decimal64 { fraction-digits 2; } }
      leaf b { type boolean; }
      leaf e { type empty; }
      leaf en { type enumeration { enum up; } }
      leaf id { type identityref { base base; } }
      leaf un { type union { type int32; type string; } }
      leaf-list l64 { type int64; }
      leaf-list mixed { type union { type uint8; type string; } }
    }
  })";
  ASSERT_EQ(lys_parse_mem(ctx_.get(), module, LYS_IN_YANG, nullptr), LY_SUCCESS) << ly_errmsg(ctx_.get());
  // -9000000000 doesn't fit 32 bits and 18446744073709551615 doesn't fit a signed 64-bit integer,
  // so a value read through too narrow a type would show.
  lyd_node *tree = parse(R"({"typed:c": {"s": "q\"b\\s\t\n\u00e9\u2603😀/", "i8": -5, "i64": "-9000000000",
      "u32": 7, "u64": "18446744073709551615", "d": "2.50", "b": false, "e": [null], "en": "up",
      "id": "typed:one", "un": 12, "l64": ["1", "-2"], "mixed": [3, "x"]}})");
  ASSERT_NE(tree, nullptr);
  std::map<std::string, Leaf> leaves = flatten(tree);
  auto scalar = [](auto set) {
    gnmi::TypedValue v;
    set(&v);
    return v;
  };
  auto list = [](std::vector<gnmi::TypedValue> elements) {
    gnmi::TypedValue v;
    for (gnmi::TypedValue &e : elements) *v.mutable_leaflist_val()->add_element() = e;
    return v;
  };
  auto str = [&](const char *text) { return scalar([&](gnmi::TypedValue *v) { v->set_string_val(text); }); };
  auto i = [&](int64_t n) { return scalar([&](gnmi::TypedValue *v) { v->set_int_val(n); }); };
  auto u = [&](uint64_t n) { return scalar([&](gnmi::TypedValue *v) { v->set_uint_val(n); }); };
  auto b = [&](bool t) { return scalar([&](gnmi::TypedValue *v) { v->set_bool_val(t); }); };
  struct Row {
    int line;
    std::string leaf;
    gnmi::TypedValue want;
  };
  // The rows follow the order of the leaves in the module, because the last loop pairs update k
  // with row k. A union gives the scalar of the member type that matched: 12 is an int32 here, 3 a
  // uint8 and "x" a string. A leaf of type empty has no value of its own and becomes true.
  const Row rows[] = {
      {__LINE__, "s", str("q\"b\\s\t\n\u00e9\u2603\U0001F600/")},
      {__LINE__, "i8", i(-5)},
      {__LINE__, "i64", i(-9000000000)},
      {__LINE__, "u32", u(7)},
      {__LINE__, "u64", u(18446744073709551615u)},
      {__LINE__, "d", scalar([](gnmi::TypedValue *v) { v->set_double_val(2.5); })},
      {__LINE__, "b", b(false)},
      {__LINE__, "e", b(true)},
      {__LINE__, "en", str("up")},
      {__LINE__, "id", str("typed:one")},
      {__LINE__, "un", i(12)},
      {__LINE__, "l64", list({i(1), i(-2)})},
      {__LINE__, "mixed", list({u(3), str("x")})},
  };
  // A leaf-list counts as one leaf however many values it has, so 13 rows match 13 leaves.
  ASSERT_EQ(leaves.size(), std::size(rows));
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const Leaf &leaf = leaves.at("/c/" + row.leaf);
    gnmi::TypedValue got;
    set_value(leaf, gnmi::PROTO, &got);
    // Comparing the serialized bytes also tells apart values in different fields: 7 as an int is
    // not 7 as a uint.
    EXPECT_EQ(got.SerializeAsString(), row.want.SerializeAsString())
        << leaf.json << " gave " << got.ShortDebugString() << ", not " << row.want.ShortDebugString();
    // The JSON encodings keep the text.
    set_value(leaf, gnmi::JSON_IETF, &got);
    EXPECT_EQ(got.json_ietf_val(), leaf.json);
  }

  // Get in PROTO: a leaf per update at or below each node a path names.
  google::protobuf::RepeatedPtrField<gnmi::Update> updates;
  std::string err;
  // The container alone is passed in, so updates_of() has to go down to its leaves by itself.
  ASSERT_TRUE(updates_of({tree}, gnmi::PROTO, &updates, &err)) << err;
  ASSERT_EQ(updates.size(), static_cast<int>(std::size(rows)));
  for (int k = 0; k < updates.size(); ++k) {
    SCOPED_TRACE(rows[k].line);
    EXPECT_EQ(path_text(updates[k].path()), "/c/" + rows[k].leaf);
    EXPECT_EQ(updates[k].val().SerializeAsString(), rows[k].want.SerializeAsString());
  }
  lyd_free_all(tree);
}

}  // namespace
}  // namespace gnmid
