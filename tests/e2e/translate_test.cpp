// Whole requests through the framework: parsed, walked through the loaded
// plug-in, merged and printed; compared with golden files.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"

using namespace yfw_standin;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string slurp(const std::string &file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Translate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    plugin_ = Plugin::load(OCNI_PLUGIN, OCNI_BINDINGS, &err).release();
    ASSERT_NE(plugin_, nullptr) << err;
    ASSERT_EQ(plugin_->init(), 0);
  }
  static void TearDownTestSuite() {
    delete plugin_;
    plugin_ = nullptr;
  }
  void SetUp() override {
    sysdb_standin::clear();
    std::string err;
    ASSERT_TRUE(sysdb_standin::load_file(OCNI_SAMPLES "/store.txt", &err)) << err;
  }
  void TearDown() override { EXPECT_TRUE(live_allocations().empty()); }

  // The request file mapped; the native request printed in the given format.
  MapResult map(const std::string &request, Format in, bool replace = false, std::string *printed = nullptr,
                Format out = Format::json) {
    std::string err;
    Tree t = parse_request(slurp(OCNI_SAMPLES "/requests/" + request), in, &err);
    EXPECT_TRUE(t) << err;
    if (!t) return {};
    MapOptions o;
    o.replace = replace;
    MapResult r = map_request(*plugin_, t.get(), o);
    if (printed) {
      EXPECT_TRUE(print_tree(r.native.get(), out, true, printed, &err)) << err;
    }
    return r;
  }

  static Plugin *plugin_;
};

Plugin *Translate::plugin_ = nullptr;

TEST_F(Translate, GoldenNativeRequests) {
  struct Row {
    const char *request;
    bool replace;
    const char *golden;
  };
  const Row rows[] = {
      {"create-blue.json", false, "create-blue.json"},   {"delete-red.json", false, "delete-red.json"},
      {"remove-purple.json", false, "remove-purple.json"}, {"move-interface.json", false, "move-interface.json"},
      {"create-blue.json", true, "replace-blue.json"},
      // An import policy and route targets on an existing VRF reach each of its address families.
      {"set-red-policies.json", false, "set-red-policies.json"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.request);
    std::string printed;
    MapResult res = map(r.request, Format::json, r.replace, &printed);
    EXPECT_EQ(res.status, 0u) << res.message;
    EXPECT_EQ(printed, slurp(std::string(OCNI_GOLDEN "/") + r.golden));
  }
}

TEST_F(Translate, JsonAndXmlGiveTheSameNativeRequest) {
  std::string from_json, from_xml, xml_out;
  EXPECT_EQ(map("create-blue.json", Format::json, false, &from_json).status, 0u);
  MapResult r = map("create-blue.xml", Format::xml, false, &from_xml);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(from_json, from_xml);
  // The native request goes out as XML too, with the namespaces of its modules.
  map("create-blue.xml", Format::xml, false, &xml_out, Format::xml);
  EXPECT_THAT(xml_out, HasSubstr("<vrf xmlns=\"http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-infra-rsi-cfg\">blue</vrf>"));
}

TEST_F(Translate, RefusalNamesStatusTextAndNode) {
  MapResult r = map("delete-default.json", Format::json);
  EXPECT_EQ(r.status, YMAP_ERR_INVALID_REQUEST);
  EXPECT_STREQ(status_name(r.status), "YMAP_ERR_INVALID_REQUEST");
  EXPECT_EQ(r.message, "Invalid request : default network-instance can not be deleted");
  EXPECT_EQ(r.failed_path, "/network-instances/network-instance[name='DEFAULT']");

  std::string err;
  Tree create = parse_request(R"({"openconfig-network-instance:network-instances":{"network-instance":[
      {"name":"default","@":{"ietf-netconf:operation":"create"},"config":{"name":"default"}}]}})",
                              Format::json, &err);
  ASSERT_TRUE(create) << err;
  r = map_request(*plugin_, create.get(), MapOptions{});
  EXPECT_EQ(r.status, YMAP_ERR_INVALID_REQUEST);
  EXPECT_EQ(r.message, "Invalid request : default network-instance can not be created");
  EXPECT_EQ(r.nodes_out, 0u);  // nothing of a refused edit is handed on
}

// A read becomes the native paths to fetch; keys and values select.  Modules
// come out in the order of the schema context.
TEST_F(Translate, ReadsBecomeNativeSelections) {
  const char *read = R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"red",
      "config":{"name":"red"},"interfaces":{"interface":[{"id":"Gi0/0/0/1"}]}}]}})";
  std::string err, out;
  Tree t = parse_request(read, Format::json, &err);
  ASSERT_TRUE(t) << err;
  MapOptions o;
  o.kind = RequestKind::get;
  MapResult r = map_request(*plugin_, t.get(), o);
  ASSERT_EQ(r.status, 0u) << r.message;
  ASSERT_TRUE(print_tree(r.native.get(), Format::json, false, &out, &err)) << err;
  EXPECT_EQ(out, R"({
  "Tarnwell-KELO-QEL-PRIVATE-ocni-intfbase-oper:ocni-ni-intfbase": {
    "network-instances": {
      "network-instance": [
        {
          "name": "red",
          "interfaces": {
            "interface": [
              {
                "id": "Gi0_0_0_1"
              }
            ]
          }
        }
      ]
    }
  },
  "Tarnwell-KELO-QEL-PRIVATE-ocni-oper:ocni-ni-base": {
    "network-instances": {
      "network-instance": [
        {
          "name": "red"
        }
      ]
    }
  },
  "Tarnwell-KELO-QEL-ifmgr-cfg:interface-configurations": {
    "interface-configuration": [
      {
        "active": "act",
        "interface-name": "Gi0/0/0/1",
        "Tarnwell-KELO-QEL-infra-rsi-cfg:vrf": "red"
      }
    ]
  },
  "Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {
    "vrf": [
      {
        "vrf-name": "red",
        "create": [null]
      }
    ]
  }
}
)");
}

TEST_F(Translate, BadInputIsReportedWithItsPlace) {
  struct Row {
    const char *text;
    Format format;
    const char *message;
  };
  const Row rows[] = {
      {"{ \"openconfig-network-instance:network-instances\": { ", Format::json, "Line number 1"},
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","bogus":1}]}})",
       Format::json, "bogus"},
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","config":{"enabled":"yes"}}]}})",
       Format::json, "boolean value \"yes\". (Data location \"/openconfig-network-instance:network-instances/network-instance[name='a']/config/enabled\""},
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","config":{"type":"openconfig-network-instance-types:NOPE"}}]}})",
       Format::json, "NOPE"},
      {"<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><network-instances", Format::xml, "line 1"},
      {"", Format::json, "the request holds no data"},
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","config":{"name":"a"}},
          {"name":"a","@":{"ietf-netconf:operation":"delete"}}]}})",
       Format::json, "the request holds /network-instances/network-instance[name='a'] more than once"},
      // State is read, never set.
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","state":{"name":"a"}}]}})",
       Format::json, "state"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    std::string err;
    EXPECT_FALSE(parse_request(r.text, r.format, &err));
    EXPECT_THAT(err, HasSubstr(r.message));
  }
}

// Whatever prefix the NETCONF <config> has, and also when its content is one empty element.
TEST_F(Translate, NetconfConfigInAnyForm) {
  const char *const requests[] = {
      "<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
      "<network-instances xmlns=\"http://openconfig.net/yang/network-instance\" "
      "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\" nc:operation=\"delete\"/></config>",
      "<nc:config xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
      "<network-instances xmlns=\"http://openconfig.net/yang/network-instance\" nc:operation=\"delete\"/>"
      "</nc:config>",
  };
  for (const char *xml : requests) {
    SCOPED_TRACE(xml);
    std::string err, out;
    Tree t = parse_request(xml, Format::xml, &err);
    ASSERT_TRUE(t) << err;
    MapResult r = map_request(*plugin_, t.get(), MapOptions{});
    ASSERT_EQ(r.status, 0u);
    ASSERT_TRUE(print_tree(r.native.get(), Format::xml, true, &out, &err)) << err;
    EXPECT_THAT(out, HasSubstr("nc:operation=\"remove\"/>"));
  }
}

// Malformed XML is refused by the scan that finds <config>, with its line.
TEST_F(Translate, MalformedXmlIsRefusedWithItsLine) {
  const std::string nc = "<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">";
  const std::string ni = "<network-instances xmlns=\"http://openconfig.net/yang/network-instance\"";
  struct Row {
    int line;
    std::string text;
    std::string message;
  };
  const Row rows[] = {
      {__LINE__, nc + ni + ">\n</network-instance>", "</network-instance> closes no open element of that name (line 2)"},
      {__LINE__, nc + ni + ">\n</network-instances>", "<config> is not closed (line 2)"},
      {__LINE__, nc + ni + "/></config>\n<x/>", "an element after the <config> element (line 2)"},
      {__LINE__, nc + ni + "/></config> junk", "text outside an element (line 1)"},
      {__LINE__, "junk " + ni + "/>", "text outside an element (line 1)"},
      {__LINE__, "<!DOCTYPE x>" + nc + "</config>", "a document type or markup declaration"},
      {__LINE__, "<![CDATA[x]]>" + nc + "</config>", "character data outside an element"},
      {__LINE__, nc + "<!-- no end", "a comment that does not end"},
      {__LINE__, nc + "<?pi no end", "a processing instruction that does not end"},
      {__LINE__, nc + ni + " a=\"1\" a='2'/></config>", "attribute a twice in <network-instances>"},
      {__LINE__, nc + ni + " a=\"1\"b=\"2\"/></config>", "a malformed attribute in <network-instances>"},
      {__LINE__, nc + ni + " a/></config>", "attribute a without a value"},
      {__LINE__, nc + ni + " a=1/></config>", "attribute a without a quoted value"},
      {__LINE__, nc + "< x/></config>", "a \"<\" that starts no tag"},
      {__LINE__, nc + ni, "a start tag that does not end"},
      {__LINE__, nc + ni + "/></config>" + std::string(1, '\0') + "<x/>", "a NUL byte in the request (line 1)"},
      // libyang's strict parse refuses what the scan lets through; its opaque one crashed on this.
      {__LINE__, "<a xmlns=\"\"/><a xmlns=\"\"/>", "No module with namespace \"\""},
      {__LINE__, "<config xmlns=\"urn:other\"/>", "No module with namespace \"urn:other\""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    std::string err;
    EXPECT_FALSE(parse_request(r.text, Format::xml, &err));
    EXPECT_THAT(err, HasSubstr(r.message));
  }
}

// The content of <config> keeps the namespaces <config> declares, and its lines.
TEST_F(Translate, ConfigDeclarationsReachItsContent) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!-- a delete -->\n"
      "<nc:config xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"\n"
      "           xmlns=\"http://openconfig.net/yang/network-instance\">\n"
      "  <network-instances><network-instance nc:operation=\"delete\"><name>red</name></network-instance>"
      "</network-instances>\n"
      "</nc:config>\n<!-- done -->\n";
  std::string err;
  Tree t = parse_request(xml, Format::xml, &err);
  ASSERT_TRUE(t) << err;
  EXPECT_EQ(find(t.get(), "/network-instances/network-instance[name='red']")->operation, YFW_OP_DELETE);
  std::string bad = xml;
  bad.replace(bad.find("<name>red</name>"), 16, "<name>red</name><bogus/>");
  EXPECT_FALSE(parse_request(bad, Format::xml, &err));
  EXPECT_THAT(err, HasSubstr("line number 5"));
}

// Two operations for one node, and text after a JSON request, are refused.
TEST_F(Translate, AmbiguousOrTrailingJsonIsRefused) {
  const std::string red = R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"red",)";
  struct Row {
    int line;
    std::string text;
    std::string message;
  };
  const Row rows[] = {
      {__LINE__, red + R"("@":{"ietf-netconf:operation":"delete","ietf-netconf:operation":"merge"}}]}})",
       "network-instance[name='red']: more than one operation"},
      {__LINE__, red + R"("@":{"ietf-netconf:operation":"delete"}}]}}  junk {{{)", "text after the JSON request (line 1)"},
      {__LINE__, red + R"("@":{"ietf-netconf:operation":"delete"}}]}})" + "\n{}", "text after the JSON request (line 2)"},
      {__LINE__, red + R"("@":{"ietf-netconf:operation":"delete"}}]}})" + std::string(1, '\0') + "x", "a NUL byte"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    std::string err;
    EXPECT_FALSE(parse_request(r.text, Format::json, &err));
    EXPECT_THAT(err, HasSubstr(r.message));
  }
  // A brace or bracket inside a string, escaped quotes included, does not end the request.
  std::string err;
  EXPECT_TRUE(parse_request(red + R"("config":{"name":"red"}}]}}
  )", Format::json, &err)) << err;
  EXPECT_FALSE(parse_request(red + R"("config":{"name":"r"}]}}"}}]}})", Format::json, &err));
  EXPECT_THAT(err, Not(HasSubstr("text after")));
}

// The <config> element is found without libyang's opaque parser, which is
// quadratic in the attributes of an element it has no schema for (16 s for
// 100,000) and dropped those of a known one; the scan is linear, also in
// what follows a large element and in the declarations <config> hands on.
TEST_F(Translate, LargeXmlIsScannedInLinearTime) {
  auto repeat = [](const std::string &head, int n, const std::string &tail = "") {
    std::string out;
    for (int i = 0; i < n; ++i) out += head + std::to_string(i) + tail;
    return out;
  };
  const std::string nc = "<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";
  const std::string ni = "<network-instances xmlns=\"http://openconfig.net/yang/network-instance\"";
  struct Row {
    int line;
    std::string xml;
    std::string message;
  };
  const Row rows[] = {
      {__LINE__, nc + "><x xmlns=\"urn:x\"" + repeat(" a", 100000, "=\"1\"") + "/></config>",
       "No module with namespace \"urn:x\""},
      {__LINE__, nc + ">" + ni + repeat(" a", 100000, "=\"1\"") + "/></config>",
       "Missing mandatory prefix for XML metadata \"a0\""},
      {__LINE__, nc + ">" + ni + repeat(" a", 100000, "=\"1\"") + ">" + repeat("<x", 100000, "/>") + "</network-instances></config>",
       "Missing mandatory prefix for XML metadata \"a0\""},
      {__LINE__, nc + repeat(" xmlns:p", 20000, "=\"urn:p\"") + ">" + repeat("<p:x", 20000, "/>") + "</config>",
       "more namespace declarations on <config> than its top elements can carry"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    auto t0 = std::chrono::steady_clock::now();
    std::string err;
    EXPECT_FALSE(parse_request(r.xml, Format::xml, &err));
    EXPECT_THAT(err, HasSubstr(r.message));
    // About a second on the sanitizer build; the quadratic parse took half a minute.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
  }
}

TEST_F(Translate, FailedNodeOfAnyNameIsShownAsAPath) {
  std::string err;
  Tree t = parse_request(R"({"openconfig-network-instance:network-instances":{"network-instance":[
      {"name":"it's \"x\"","@":{"ietf-netconf:operation":"delete"}}]}})",
                         Format::json, &err);
  ASSERT_TRUE(t) << err;
  MapResult r = map_request(*plugin_, t.get(), MapOptions{});
  EXPECT_EQ(r.status, YMAP_ERR_INVALID_REQUEST);
  EXPECT_EQ(r.failed_path, "/network-instances/network-instance[name=concat('it', \"'\", 's \"x\"')]");
}

TEST_F(Translate, NativeRequestOutsideTheModelIsAnInternalError) {
  std::string err;
  Tree t = parse_compact("vrfs { vrf { vrf-name = \"\" } }", &err);  // an empty VRF name is no VRF
  ASSERT_TRUE(t) << err;
  std::string out = "stale";
  EXPECT_FALSE(print_tree(t.get(), Format::json, true, &out, &err));
  EXPECT_THAT(err, HasSubstr("/vrfs/vrf"));
  EXPECT_EQ(out, "");
  t = parse_compact("interface-configurations { interface-configuration { active = act vrf = red } }", &err);
  EXPECT_FALSE(print_tree(t.get(), Format::json, true, &out, &err));
  EXPECT_THAT(err, HasSubstr("an entry without all its keys"));
}

TEST(Bindings, ACallbackMissingFromTheLibraryStopsTheStart) {
  const std::string file = testing::TempDir() + "bindings-missing.txt";
  std::ofstream(file) << "# one good row, one bad\n"
                         "fwd container /network-instances ymap_oc_ni_network_instances_fwd\n"
                         "fwd leaf /network-instances/network-instance/name ymap_oc_ni_no_such_fwd\n";
  std::string err;
  EXPECT_EQ(Plugin::load(OCNI_PLUGIN, file, &err), nullptr);
  EXPECT_THAT(err, HasSubstr(":3: ymap_oc_ni_no_such_fwd (/network-instances/network-instance/name)"));
  std::remove(file.c_str());
}

TEST(Bindings, MalformedRowsNameTheirLine) {
  struct Row {
    const char *row;
    const char *message;
  };
  const Row rows[] = {
      {"fwd leaf /network-instances/nothing f", ":1: no schema node /network-instances/nothing"},
      {"fwd entry /network-instances f", ":1: a entry callback cannot serve /network-instances"},
      {"sideways leaf /network-instances f", ":1: unknown direction 'sideways'"},
      {"fwd leaf /network-instances", ":1: a row is"},
      {"fwd when /network-instances f", ":1: \"when\" goes with \"when\" and nothing else"},
  };
  for (const Row &r : rows) {
    const std::string file = testing::TempDir() + "bindings-bad.txt";
    std::ofstream(file) << r.row << "\n";
    std::vector<Binding> b;
    std::string err;
    EXPECT_FALSE(read_bindings(file, &b, &err));
    EXPECT_THAT(err, HasSubstr(r.message)) << r.row;
    std::remove(file.c_str());
  }
}

// A table that binds nothing would map every request to nothing.
TEST(Bindings, ATableWithoutRowsOrNoTableIsRefused) {
  const std::string file = testing::TempDir() + "bindings-none.txt";
  std::ofstream(file) << "# direction kind schema-node callback\n\n";
  struct Row {
    std::string file, message;
  };
  const Row rows[] = {
      {file, file + ": no bindings"},
      {testing::TempDir(), ": a directory"},
      {"/dev/null", "cannot read /dev/null: a character device"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.file);
    std::vector<Binding> b;
    std::string err;
    EXPECT_FALSE(read_bindings(r.file, &b, &err));
    EXPECT_THAT(err, HasSubstr(r.message));
  }
  std::remove(file.c_str());
}

TEST(Bindings, ThePluginsTableLoads) {
  std::vector<Binding> b;
  std::string err;
  ASSERT_TRUE(read_bindings(OCNI_BINDINGS, &b, &err)) << err;
  EXPECT_GT(b.size(), 20u);
}

}  // namespace
