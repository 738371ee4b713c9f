// Whole requests through the framework: parsed, walked through the loaded
// plug-in, merged and printed; compared with golden files.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e.hpp"
#include "standin/formats.hpp"
#include "standin/mapper.hpp"
#include "standin/sysdb_standin.hpp"

using namespace yfw_standin;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using e2e::slurp;

// Each test starts with the sample store, which holds what the router has configured already.
// map() takes a request file through parsing, mapping and, on demand, printing. Tests that build
// their request inline call the same functions themselves.
class Translate : public e2e::PluginSuite {
 protected:
  void SetUp() override {
    // The store outlives a single test, and some tests add keys to it or replace it. Without the
    // clear those keys would be mixed with the sample.
    sysdb_standin::clear();
    std::string err;
    ASSERT_TRUE(sysdb_standin::load_file(OCNI_SAMPLES "/store.txt", &err)) << err;
  }
  // The trees and results of a test are locals of its body and are gone by now, so an allocation
  // still alive here was not released by the code under test.
  void TearDown() override { EXPECT_TRUE(live_allocations().empty()); }

  // The request file mapped; the native request printed in the given format.
  MapResult map(const std::string &request, Format in, bool replace = false, std::string *printed = nullptr,
                Format out = Format::json) {
    std::string err;
    Tree t = parse_request(slurp(OCNI_SAMPLES "/requests/" + request), in, &err);
    EXPECT_TRUE(t) << err;
    // The EXPECT has recorded the failure already. The early return only keeps a null tree away
    // from map_request, as an ASSERT can not be used in a function that returns a value.
    if (!t) return {};
    MapOptions o;
    o.replace = replace;
    MapResult r = map_request(*plugin_, t.get(), o);
    if (printed) {
      // The result is printed even after a refusal. Callers that expect one leave printed null.
      EXPECT_TRUE(print_tree(r.native.get(), out, true, printed, &err)) << err;
    }
    return r;
  }
};

TEST_F(Translate, GoldenNativeRequests) {
  struct Row {
    const char *request;
    bool replace;
    const char *golden;
  };
  // create-blue.json is listed twice: the same request has another golden file when it is mapped
  // as a replace, so both modes stay covered.
  const Row rows[] = {
      {"create-blue.json", false, "create-blue.json"},
      {"delete-red.json", false, "delete-red.json"},
      {"remove-purple.json", false, "remove-purple.json"},
      {"move-interface.json", false, "move-interface.json"},
      {"create-blue.json", true, "replace-blue.json"},
      // An import policy and route targets on an existing VRF reach each of its address families.
      {"set-red-policies.json", false, "set-red-policies.json"},
      // A family the edit enables gets the other family's stored policies and route targets.
      {"enable-green-ipv6.json", false, "enable-green-ipv6.json"},
  };
  // The rows share the store that SetUp loaded, which is not loaded again between them.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.request);
    std::string printed;
    MapResult res = map(r.request, Format::json, r.replace, &printed);
    EXPECT_EQ(res.status, 0u) << res.message;
    EXPECT_EQ(printed, slurp(std::string(OCNI_GOLDEN "/") + r.golden));
  }
}

TEST_F(Translate, JsonAndXmlGiveTheSameNativeRequest) {
  // Three maps of one edit: JSON to JSON, XML to JSON and XML to XML. Comparing the first two
  // texts shows that the input format leaves no trace in the native request.
  std::string from_json, from_xml, xml_out;
  EXPECT_EQ(map("create-blue.json", Format::json, false, &from_json).status, 0u);
  MapResult r = map("create-blue.xml", Format::xml, false, &from_xml);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(from_json, from_xml);
  // The native request goes out as XML too, with the namespaces of its modules.
  map("create-blue.xml", Format::xml, false, &xml_out, Format::xml);
  // The vrf leaf belongs to another module than the interface entry around it, so it has to
  // declare its own namespace. JSON shows the same boundary as a module prefix on the name.
  EXPECT_THAT(xml_out,
              HasSubstr("<vrf xmlns=\"http://tarnwell.example/ns/yang/Tarnwell-KELO-QEL-infra-rsi-cfg\">blue</vrf>"));
}

TEST_F(Translate, RefusalNamesStatusTextAndNode) {
  // The file names the instance DEFAULT, while the create below writes default. Both spellings
  // must be recognised as the instance that can neither be deleted nor created.
  MapResult r = map("delete-default.json", Format::json);
  EXPECT_EQ(r.status, YMAP_ERR_INVALID_REQUEST);
  EXPECT_STREQ(status_name(r.status), "YMAP_ERR_INVALID_REQUEST");
  EXPECT_EQ(r.message, "Invalid request : default network-instance can not be deleted");
  EXPECT_EQ(r.failed_path, "/network-instances/network-instance[name='DEFAULT']");

  std::string err;
  // The operation stands in the "@" member, which is how JSON carries the metadata of the object
  // around it.
  Tree create = parse_request(R"({"openconfig-network-instance:network-instances":{"network-instance":[
      {"name":"default","@":{"ietf-netconf:operation":"create"},"config":{"name":"default"}}]}})",
                              Format::json, &err);
  ASSERT_TRUE(create) << err;
  r = map_request(*plugin_, create.get(), MapOptions{});
  EXPECT_EQ(r.status, YMAP_ERR_INVALID_REQUEST);
  EXPECT_EQ(r.message, "Invalid request : default network-instance can not be created");
  EXPECT_EQ(r.nodes_out, 0u);  // nothing of a refused edit is handed on
}

// Thousands of route targets of one instance deleted by one edit: each
// costs what one does, where each of them asked for every item of its VRF
// (minutes at this size).
TEST_F(Translate, ThousandsOfRouteTargetsDeletedAtOnce) {
  constexpr int kTargets = 10000;
  // The sample would only add noise. The keys set below are all that this test needs: red itself,
  // one address family, and the import targets under it.
  sysdb_standin::clear();
  sysdb_standin::set("/cfg/gl/rsi/vrf/red/ord_a/create", "1");
  const std::string family = "/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/";
  sysdb_standin::set(family + "ord_a/rsi/ord_a", "1");
  std::string targets, operations;
  char hex[16];
  for (int i = 0; i < kTargets; ++i) {
    std::snprintf(hex, sizeof hex, "%#x", i);
    // Target number i is stored under its two halves in hex: "100:10" lies under 0x64/0xa. The
    // zero needs its own text, because printf's # flag adds no 0x to a zero and would give the key
    // 0 instead of 0x0.
    sysdb_standin::set(family + "ord_b/bgp/ord_c/import-rt/0x0/0x0/0x64/" + (i ? hex : "0x0") + "/ord_a", "1");
    targets += (i ? ",\"100:" : "\"100:") + std::to_string(i) + "\"";
    // The metadata of a leaf-list is an array parallel to its values, matched by position. There
    // must be exactly one operation for each target, in the same order, with commas in the same
    // places.
    operations += i ? R"(,{"ietf-netconf:operation":"delete"})" : R"({"ietf-netconf:operation":"delete"})";
  }
  const std::string json = R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"red",)"
                           R"("inter-instance-policies":{"import-export-policy":{"config":{"import-route-target":[)" +
                           targets + R"(],"@import-route-target":[)" + operations + "]}}}}]}}";
  std::string err, out;
  Tree t = parse_request(json, Format::json, &err);
  ASSERT_TRUE(t) << err;
  MapResult r = map_request(*plugin_, t.get(), MapOptions{});
  ASSERT_EQ(r.status, 0u) << r.message;
  ASSERT_TRUE(print_tree(r.native.get(), Format::json, true, &out, &err)) << err;
  size_t deletes = 0;
  // Each deleted target prints one as-index, so the number of matches is the number of deletes.
  // Searching on from at + 1 steps past the match just counted.
  for (size_t at = out.find("\"as-index\""); at != std::string::npos; at = out.find("\"as-index\"", at + 1)) ++deletes;
  // A target lost, merged with another or written twice would change this count.
  EXPECT_EQ(deletes, static_cast<size_t>(kTargets));
}

// Edits of interfaces as whole requests on the sample router, where
// Gi0/0/0/1 and Gi0/0/0/2.100 are in red and Gi0/0/0/3 in green.
TEST_F(Translate, InterfaceMembershipsOfOneRequest) {
  // Each of these strings is one network-instance entry. The rows combine them into requests, so a
  // move is the entry that adds the interface together with the one that takes it out.
  const std::string in_green = R"({"name":"green","interfaces":{"interface":[{"id":"Gi0/0/0/1",
      "config":{"id":"Gi0/0/0/1","interface":"Gi0/0/0/1"}}]}})";
  const std::string in_blue = R"({"name":"blue","config":{"name":"blue"},"interfaces":{"interface":[{"id":"Gi0/0/0/1",
      "config":{"id":"Gi0/0/0/1","interface":"Gi0/0/0/1"}}]}})";
  const std::string out_of_red =
      R"({"name":"red","interfaces":{"interface":[{"id":"Gi0/0/0/1","@":{"ietf-netconf:operation":"delete"}}]}})";
  // Deletes the whole interfaces container without naming an interface, so its members have to
  // come from the store. That is why Gi0/0/0/2.100 shows up in the rows that use it.
  const std::string none_in_red = R"({"name":"red","interfaces":{"@":{"ietf-netconf:operation":"delete"}}})";
  const std::string out_of_default =
      R"({"name":"DEFAULT","interfaces":{"interface":[{"id":"Gi0/0/0/1","@":{"ietf-netconf:operation":"delete"}}]}})";
  const std::string config_of_red = R"({"name":"red","interfaces":{"interface":[{"id":"Gi0/0/0/1",
      "config":{"@":{"ietf-netconf:operation":"delete"},"id":"Gi0/0/0/1","interface":"Gi0/0/0/1"}}]}})";
  // The line member holds __LINE__ of the row, so that a failure in the shared loop points back to
  // the row it belongs to.
  struct Row {
    int line;
    std::vector<std::string> instances;
    const char *message;     // of the refusal, or nullptr
    std::string interfaces;  // what the native request does with each interface
  };
  // Red gives up both of its interfaces in rows three and four, yet Gi0/0/0/1 ends in green: the
  // new place wins over the removal whichever comes first. Two new places for one interface have
  // no winner and are refused.
  const Row rows[] = {
      // A move, written either way round, ends in the new instance.
      {__LINE__, {in_green, out_of_red}, nullptr, "Gi0/0/0/1 to green;"},
      {__LINE__, {out_of_red, in_green}, nullptr, "Gi0/0/0/1 to green;"},
      {__LINE__, {in_green, none_in_red}, nullptr, "Gi0/0/0/1 to green;Gi0/0/0/2.100 out;"},
      {__LINE__, {none_in_red, in_green}, nullptr, "Gi0/0/0/1 to green;Gi0/0/0/2.100 out;"},
      {__LINE__,
       {in_green, in_blue},
       "Invalid request : interface Gi0/0/0/1 can not be placed in two network-instances (VRFs green and blue)",
       ""},
      {__LINE__, {out_of_default}, "Invalid request : interface Gi0/0/0/1 is not in this network-instance", ""},
      {__LINE__, {config_of_red}, nullptr, "Gi0/0/0/1 out;"},
  };
  // "<interface> to <vrf>;" or "<interface> out;" for each native entry.
  const auto memberships = [](const yfw_datatree *native) {
    std::string out;
    // find() takes a tree that is not const, but nothing is changed here. It gives null when the
    // native request has no interface part, and the loop then does not run and the text stays
    // empty.
    const yfw_datatree *configs = find(const_cast<yfw_datatree *>(native), "/interface-configurations");
    for (uint32_t i = 0; configs && i < configs->child_count; ++i) {
      const yfw_datatree *entry = configs->children[i];
      // " out" is the starting value, and only a vrf leaf that is not being deleted replaces it. A
      // deleted vrf leaf and an entry without one both read as out.
      std::string name, vrf = " out";
      for (uint32_t j = 0; j < entry->child_count; ++j) {
        const yfw_datatree *leaf = entry->children[j];
        if (std::string(leaf->name) == "interface-name") name = leaf->value;
        if (std::string(leaf->name) == "vrf" && leaf->operation != YFW_OP_DELETE)
          vrf = std::string(" to ") + leaf->value;
      }
      out += name + vrf + ";";
    }
    return out;
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    std::string json = R"({"openconfig-network-instance:network-instances":{"network-instance":[)";
    // The first entry is recognised by its address, not by its text, so two equal entries in one
    // row would still get a comma between them.
    for (const std::string &i : r.instances) json += (&i == &r.instances.front() ? "" : ",") + i;
    json += "]}}";
    std::string err;
    Tree t = parse_request(json, Format::json, &err);
    ASSERT_TRUE(t) << err;
    MapResult res = map_request(*plugin_, t.get(), MapOptions{});
    EXPECT_EQ(res.status, r.message ? YMAP_ERR_INVALID_REQUEST : 0u) << res.message;
    EXPECT_EQ(res.message, r.message ? r.message : "");
    if (r.message) {
      // After a refusal there is no native request to describe, so the row ends here.
      EXPECT_EQ(res.nodes_out, 0u);
      continue;
    }
    std::string out;
    // The text is not compared. The print is made because it fails when the native request does
    // not fit its model, which the check on memberships would not notice.
    EXPECT_TRUE(print_tree(res.native.get(), Format::json, true, &out, &err)) << err;
    EXPECT_EQ(memberships(res.native.get()), r.interfaces) << dump(res.native.get());
  }
}

// Edits the default instance can not take, and names no encoding keeps.
TEST_F(Translate, RefusedNamesAndDefaultDeletes) {
  // The member at is the path the refusal must name. It keeps the name as the request spelled it,
  // DEFAULT or default.
  struct Row {
    int line;
    std::string request;
    Format format;
    const char *message;
    const char *at;
  };
  const char *no_default = "Invalid request : default network-instance can not be deleted";
  const char *control = "Invalid request : network-instance name can not hold control characters";
  // The first row deletes the config container and the second removes only the name in it. Both
  // are refused at the name leaf, and remove is treated no milder than delete.
  const Row rows[] = {
      {__LINE__, R"({"openconfig-network-instance:network-instances":{"network-instance":[
          {"name":"DEFAULT","config":{"@":{"ietf-netconf:operation":"delete"},"name":"DEFAULT"}}]}})",
       Format::json, no_default, "/network-instances/network-instance[name='DEFAULT']/config/name"},
      {__LINE__, R"({"openconfig-network-instance:network-instances":{"network-instance":[
          {"name":"default","config":{"name":"default","@name":{"ietf-netconf:operation":"remove"}}}]}})",
       Format::json, no_default, "/network-instances/network-instance[name='default']/config/name"},
      {__LINE__, R"({"openconfig-network-instance:network-instances":{"network-instance":[
          {"name":"red\rx","config":{"name":"red\rx"}}]}})",
       Format::json, control, "/network-instances/network-instance[name='red\rx']/name"},
      // XML reads a raw CR as LF, and keeps only the escaped one.
      {__LINE__,
       "<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><network-instances "
       "xmlns=\"http://openconfig.net/yang/network-instance\"><network-instance><name>red&#13;x</name>"
       "</network-instance></network-instances></config>",
       Format::xml, control, "/network-instances/network-instance[name='red\rx']/name"},
  };
  // All rows parse. The refusal comes from the mapping, so the ASSERT on the tree keeps a parse
  // error from passing as the expected result.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    std::string err;
    Tree t = parse_request(r.request, r.format, &err);
    ASSERT_TRUE(t) << err;
    MapResult res = map_request(*plugin_, t.get(), MapOptions{});
    EXPECT_EQ(res.status, YMAP_ERR_INVALID_REQUEST);
    EXPECT_EQ(res.message, r.message);
    // In the JSON row \r is an escape that the JSON parser turns into a carriage return. In the
    // expected path the C++ compiler does so, and the two strings then hold the same character.
    EXPECT_EQ(res.failed_path, r.at);
    EXPECT_EQ(res.nodes_out, 0u);
  }
}

// A family the store holds under a key the plug-in cannot name is left out;
// the request for the others is the one without it.
TEST_F(Translate, StoreFamilyWithoutANativeNameIsLeftOut) {
  // This adds one family to the sample store and does not replace it. The output must equal the
  // golden file that GoldenNativeRequests uses for the same request.
  sysdb_standin::set("/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x3/x", "1");
  std::string printed;
  MapResult res = map("set-red-policies.json", Format::json, false, &printed);
  EXPECT_EQ(res.status, 0u) << res.message;
  EXPECT_EQ(printed, slurp(OCNI_GOLDEN "/set-red-policies.json"));
}

// A read becomes the native paths to fetch; keys and values select.  Modules
// come out in the order of the schema context.
TEST_F(Translate, ReadsBecomeNativeSelections) {
  // No operation is given. What makes this text a read is the kind set below, and its names and
  // keys then say what to fetch instead of what to write.
  const char *read = R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"red",
      "config":{"name":"red"},"interfaces":{"interface":[{"id":"Gi0/0/0/1"}]}}]}})";
  std::string err, out;
  Tree t = parse_request(read, Format::json, &err);
  ASSERT_TRUE(t) << err;
  MapOptions o;
  o.kind = RequestKind::get;
  MapResult r = map_request(*plugin_, t.get(), o);
  ASSERT_EQ(r.status, 0u) << r.message;
  // A read is printed with false here, where the edits in the other tests pass true.
  ASSERT_TRUE(print_tree(r.native.get(), Format::json, false, &out, &err)) << err;
  // The interface is asked for twice in two spellings: the operational module gets Gi0_0_0_1 and
  // the configuration module Gi0/0/0/1. The instance name turns into a key of three modules and
  // into the vrf leaf of the interface entry.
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
  // Some of these texts come from libyang and some from the framework, so only a telling part is
  // compared. An instance listed twice is refused even when one entry sets it and the other
  // deletes it, since their order would decide the result. In the leaf-list row the path shows the
  // value without its module prefix.
  const Row rows[] = {
      {"{ \"openconfig-network-instance:network-instances\": { ", Format::json, "Line number 1"},
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","bogus":1}]}})",
       Format::json, "bogus"},
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","config":{"enabled":"yes"}}]}})",
       Format::json,
       "boolean value \"yes\". (Data location "
       "\"/openconfig-network-instance:network-instances/network-instance[name='a']/config/enabled\""},
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","config":{"type":"openconfig-network-instance-types:NOPE"}}]}})",
       Format::json, "NOPE"},
      {"<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><network-instances", Format::xml, "line 1"},
      {"", Format::json, "the request holds no data"},
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","config":{"name":"a"}},
          {"name":"a","@":{"ietf-netconf:operation":"delete"}}]}})",
       Format::json, "the request holds /network-instances/network-instance[name='a'] more than once"},
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","config":{"name":"a",
          "enabled-address-families":["openconfig-types:IPV4","openconfig-types:IPV4"]}}]}})",
       Format::json, "config/enabled-address-families[.='IPV4'] more than once"},
      // State is read, never set.
      {R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"a","state":{"name":"a"}}]}})",
       Format::json, "state"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    std::string err;
    // A refused request yields an empty tree, with the reason in err.
    EXPECT_FALSE(parse_request(r.text, r.format, &err));
    EXPECT_THAT(err, HasSubstr(r.message));
  }
}

// Whatever prefix the NETCONF <config> has, and also when its content is one empty element.
TEST_F(Translate, NetconfConfigInAnyForm) {
  // The first form declares nc on the content and leaves <config> without a prefix. In the second
  // <config> has the prefix and the content uses a declaration it does not carry itself.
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
    // A delete of everything goes out as remove, which in NETCONF is no error when the data does
    // not exist. The closing /> shows that the removed element has no content.
    EXPECT_THAT(out, HasSubstr("nc:operation=\"remove\"/>"));
  }
}

// Malformed XML is refused by the scan that finds <config>, with its line.
TEST_F(Translate, MalformedXmlIsRefusedWithItsLine) {
  const std::string nc = "<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">";
  // The start tag is left open on purpose: each row ends it with >, with />, with further
  // attributes, or not at all.
  const std::string ni = "<network-instances xmlns=\"http://openconfig.net/yang/network-instance\"";
  struct Row {
    int line;
    std::string text;
    std::string message;
  };
  const Row rows[] = {
      {__LINE__, nc + ni + ">\n</network-instance>",
       "</network-instance> closes no open element of that name (line 2)"},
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
  // Both the default namespace and the nc prefix are declared on <config> alone, and the content
  // needs both: one to find its module, the other to have its operation read.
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
  // Had the nc declaration been lost on the way, the operation could not have reached this node.
  EXPECT_EQ(find(t.get(), "/network-instances/network-instance[name='red']")->operation, YFW_OP_DELETE);
  std::string bad = xml;
  // The length 16 is that of <name>red</name>: 6 for the opening tag, 3 for the text and 7 for the
  // closing tag. The unknown element is put in the same line, so no line number moves.
  bad.replace(bad.find("<name>red</name>"), 16, "<name>red</name><bogus/>");
  EXPECT_FALSE(parse_request(bad, Format::xml, &err));
  EXPECT_THAT(err, HasSubstr("line number 5"));
}

// Two operations for one node, and text after a JSON request, are refused.
TEST_F(Translate, AmbiguousOrTrailingJsonIsRefused) {
  // Stops inside the instance object, after the comma, so that each row supplies the remaining
  // members and all the closing brackets.
  const std::string red = R"({"openconfig-network-instance:network-instances":{"network-instance":[{"name":"red",)";
  struct Row {
    int line;
    std::string text;
    std::string message;
  };
  // The rows after the first hold a complete request with something behind it. The reported line
  // is that of the extra text: 1 when it follows directly, 2 when a newline comes before it.
  const Row rows[] = {
      {__LINE__, red + R"("@":{"ietf-netconf:operation":"delete","ietf-netconf:operation":"merge"}}]}})",
       "network-instance[name='red']: more than one operation"},
      {__LINE__, red + R"("@":{"ietf-netconf:operation":"delete"}}]}}  junk {{{)",
       "text after the JSON request (line 1)"},
      {__LINE__, red + R"("@":{"ietf-netconf:operation":"delete"}}]}})" + "\n{}",
       "text after the JSON request (line 2)"},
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
  // The newline and the blanks after the last brace belong to the request here, and white space at
  // the end is allowed.
  EXPECT_TRUE(parse_request(red + R"("config":{"name":"red"}}]}}
  )",
                            Format::json, &err))
      << err;
  // The brackets close in the wrong order: after config ends, a ] comes while the instance object
  // is still open. This must fail, but not as text after the request.
  EXPECT_FALSE(parse_request(red + R"("config":{"name":"r"}]}}"}}]}})", Format::json, &err));
  EXPECT_THAT(err, Not(HasSubstr("text after")));
}

// The <config> element is found without libyang's opaque parser, which is
// quadratic in the attributes of an element it has no schema for (16 s for
// 100,000) and dropped those of a known one; the scan is linear, also in
// what follows a large element and in the declarations <config> hands on.
TEST_F(Translate, LargeXmlIsScannedInLinearTime) {
  // The counter makes each name different: " a" gives a0, a1 and so on. With equal names the scan
  // would stop at the second attribute as a duplicate, and the length would not be tested.
  auto repeat = [](const std::string &head, int n, const std::string &tail = "") {
    std::string out;
    for (int i = 0; i < n; ++i) out += head + std::to_string(i) + tail;
    return out;
  };
  // Unlike in the tests above, the start tag stays open, so that a row can add declarations to
  // <config> itself.
  const std::string nc = "<config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";
  const std::string ni = "<network-instances xmlns=\"http://openconfig.net/yang/network-instance\"";
  struct Row {
    int line;
    std::string xml;
    std::string message;
  };
  // The rows put the bulk in different places: on an element without a schema, on a known one, on
  // a known one with as many children after it, and on <config>. In the last row, handing 20,000
  // declarations to each of 20,000 elements would mean 400 million of them, so the request is
  // refused instead.
  const Row rows[] = {
      {__LINE__, nc + "><x xmlns=\"urn:x\"" + repeat(" a", 100000, "=\"1\"") + "/></config>",
       "No module with namespace \"urn:x\""},
      {__LINE__, nc + ">" + ni + repeat(" a", 100000, "=\"1\"") + "/></config>",
       "Missing mandatory prefix for XML metadata \"a0\""},
      {__LINE__,
       nc + ">" + ni + repeat(" a", 100000, "=\"1\"") + ">" + repeat("<x", 100000, "/>") +
           "</network-instances></config>",
       "Missing mandatory prefix for XML metadata \"a0\""},
      {__LINE__, nc + repeat(" xmlns:p", 20000, "=\"urn:p\"") + ">" + repeat("<p:x", 20000, "/>") + "</config>",
       "more namespace declarations on <config> than its top elements can carry"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    // The rows are built before this point, so only the parse and the check of its message are
    // timed. A steady clock does not jump when the system time is set.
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
  // The backslashes reach the JSON parser, so the name it yields is it's "x", with both kinds of
  // quotes in it.
  Tree t = parse_request(R"({"openconfig-network-instance:network-instances":{"network-instance":[
      {"name":"it's \"x\"","@":{"ietf-netconf:operation":"delete"}}]}})",
                         Format::json, &err);
  ASSERT_TRUE(t) << err;
  MapResult r = map_request(*plugin_, t.get(), MapOptions{});
  EXPECT_EQ(r.status, YMAP_ERR_INVALID_REQUEST);
  // An XPath 1.0 string has no escapes and can not hold the quote that delimits it. A name with
  // both kinds is therefore cut at the single quote and joined again by concat: it, then the quote
  // in double quotes, then the rest.
  EXPECT_EQ(r.failed_path, "/network-instances/network-instance[name=concat('it', \"'\", 's \"x\"')]");
}

TEST_F(Translate, NativeRequestOutsideTheModelIsAnInternalError) {
  std::string err;
  Tree t = parse_compact("vrfs { vrf { vrf-name = \"\" } }", &err);  // an empty VRF name is no VRF
  ASSERT_TRUE(t) << err;
  // Starts with text so that the check below proves that a failed print empties the output. A
  // caller can not mistake an older text for the result.
  std::string out = "stale";
  EXPECT_FALSE(print_tree(t.get(), Format::json, true, &out, &err));
  EXPECT_THAT(err, HasSubstr("/vrfs/vrf"));
  EXPECT_EQ(out, "");
  // The entry has active but no interface-name, so it can not be identified in its list.
  t = parse_compact("interface-configurations { interface-configuration { active = act vrf = red } }", &err);
  EXPECT_FALSE(print_tree(t.get(), Format::json, true, &out, &err));
  EXPECT_THAT(err, HasSubstr("an entry without all its keys"));
}

// The print that releases the request as it builds it prints what the plain
// print does, and still names the node it fails at after releasing siblings.
TEST_F(Translate, ReleasingPrintMatchesThePlainPrint) {
  std::string err, plain, released;
  // Two entries of different depth, so that the releasing print passes from one finished sibling
  // to the next.
  const char *good =
      "vrfs { vrf { vrf-name = red create } vrf { vrf-name = blue afs { af { af-name = ipv4 saf-name = unicast "
      "topology-name = default } } } }";
  Tree t = parse_compact(good, &err);
  ASSERT_TRUE(t) << err;
  // The plain print has to come first, because print_request takes the tree over and t is empty
  // afterwards.
  ASSERT_TRUE(print_tree(t.get(), Format::json, true, &plain, &err)) << err;
  ASSERT_TRUE(print_request(std::move(t), Format::json, &released, &err)) << err;
  EXPECT_EQ(released, plain);
  // The first entry is complete and the second lacks two keys of its af. The failure thus comes
  // after red has been handled, and the path in the message must still be able to name blue.
  t = parse_compact(
      "vrfs { vrf { vrf-name = red create afs { af { af-name = ipv4 saf-name = unicast topology-name = "
      "default } } } vrf { vrf-name = blue create afs { af { af-name = ipv4 } } } }",
      &err);
  ASSERT_TRUE(t) << err;
  EXPECT_FALSE(print_request(std::move(t), Format::json, &released, &err));
  EXPECT_THAT(err, HasSubstr("/vrfs/vrf[vrf-name='blue']/afs/af"));
  EXPECT_THAT(err, HasSubstr("an entry without all its keys"));
}

// A node without a callback of its own is either walked through or not
// served: an edit that reaches it is refused, a read of it reads nothing.
TEST_F(Translate, EditsOfNodesNotServedAreRefused) {
  // node is the path in the schema, without keys, and appears in the message. failed is the path
  // of the instance in this request, with its key.
  struct Row {
    const char *instance;  // the JSON of one network-instance entry
    const char *node, *failed, *reason;
  };
  // The first row also sets the name, which is served. One node that is not served is enough to
  // refuse the whole edit, as the count of nodes handed on shows.
  const Row rows[] = {
      {R"("name":"red","config":{"name":"red","description":"the red one"})",
       "/network-instances/network-instance/config/description",
       "/network-instances/network-instance[name='red']/config/description",
       "no mapping writes the native VRF description"},
      {R"("name":"red","inter-instance-policies":{"apply-policy":{"config":{"default-import-policy":"ACCEPT_ROUTE"}}})",
       "/network-instances/network-instance/inter-instance-policies/apply-policy/config/default-import-policy",
       "/network-instances/network-instance[name='red']/inter-instance-policies/apply-policy/config/"
       "default-import-policy",
       "the native BGP configuration has no default route policy"},
      {R"("name":"red","protocols":{"protocol":[{"identifier":"openconfig-policy-types:STATIC","name":"s",
          "config":{"identifier":"openconfig-policy-types:STATIC","name":"s"}}]})",
       "/network-instances/network-instance/protocols", "/network-instances/network-instance[name='red']/protocols",
       "protocols and static routes are configured"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.node);
    const std::string text =
        std::string(R"({"openconfig-network-instance:network-instances":{"network-instance":[{)") + r.instance + "}]}}";
    std::string err;
    Tree t = parse_request(text, Format::json, &err);
    ASSERT_TRUE(t) << err;
    MapResult res = map_request(*plugin_, t.get(), MapOptions{});
    EXPECT_EQ(res.status, YFW_ERR_NOT_SERVED);
    EXPECT_STREQ(status_name(res.status), "YFW_ERR_NOT_SERVED");
    // The reason is the text of the node's none row in the bindings table, so a changed wording
    // there has to be followed here.
    EXPECT_THAT(res.message, HasSubstr(std::string(r.node) + " is not served: " + r.reason));
    EXPECT_EQ(res.failed_path, r.failed);
    EXPECT_EQ(res.nodes_out, 0u);

    // The same text is parsed and mapped again as a read. The node that stopped the edit then
    // selects nothing, and the status stays 0.
    Tree read = parse_request(text, Format::json, &err, RequestKind::get_config);
    ASSERT_TRUE(read) << err;
    MapOptions o;
    o.kind = RequestKind::get_config;
    EXPECT_EQ(map_request(*plugin_, read.get(), o).status, 0u);
  }
}

TEST(Bindings, ACallbackMissingFromTheLibraryStopsTheStart) {
  const std::string file = testing::TempDir() + "bindings-missing.txt";
  // The stream is a temporary that is destroyed at the end of this statement. The file is
  // therefore complete and closed before it is loaded.
  std::ofstream(file) << "# one good row, one bad\n"
                         "fwd container /network-instances ymap_oc_ni_network_instances_fwd\n"
                         "fwd leaf /network-instances/network-instance/name ymap_oc_ni_no_such_fwd\n";
  std::string err;
  // The good row does not help: one name that the library does not have fails the load as a whole.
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
      {"fwd through /network-instances/network-instance/name f", ":1: only a container is served through its children"},
      {"fwd none /network-instances", ":1: a none row is: direction none schema-node reason"},
      {"when none /network-instances no", ":1: \"when\" goes with \"when\" and nothing else"},
      {"fwd none /network-instances a\nfwd container /network-instances f", ":2: /network-instances is bound already"},
  };
  for (const Row &r : rows) {
    const std::string file = testing::TempDir() + "bindings-bad.txt";
    // Opening the stream empties the file, so nothing of the previous row remains.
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
  // A file with only comments and blank lines, a directory and a device. The last would read like
  // an empty file, so its kind is checked and named instead of reporting that it holds no
  // bindings.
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
  // Removed only after the loop, since the first row reads it.
  std::remove(file.c_str());
}

TEST(Bindings, ThePluginsTableLoads) {
  std::vector<Binding> b;
  std::string err;
  ASSERT_TRUE(read_bindings(OCNI_BINDINGS, &b, &err)) << err;
  // A lower bound and not the exact number, so new rows do not break the test. That no node is
  // left out is checked by the next line.
  EXPECT_GT(b.size(), 20u);
  EXPECT_THAT(nodes_without_row(b, Direction::forward, "openconfig-network-instance"), testing::IsEmpty());
}

// A configuration node that the table leaves without a callback and without a
// reason would be dropped by the walk: the framework does not start.
TEST(Bindings, EveryConfigurationNodeHasARow) {
  const std::string file = testing::TempDir() + "bindings-rowless.txt";
  {
    // Copies the real table without two rows. The blank at the end of each pattern stands for the
    // end of the path, so "/tables " drops the row of tables itself and would leave rows of nodes
    // below it. The block closes both streams before the file is loaded.
    std::ifstream in(OCNI_BINDINGS);
    std::ofstream out(file);
    for (std::string line; std::getline(in, line);)
      if (line.find("/config/description ") == std::string::npos && line.find("/tables ") == std::string::npos)
        out << line << "\n";
  }
  std::string err;
  EXPECT_EQ(Plugin::load(OCNI_PLUGIN, file, &err), nullptr);
  EXPECT_THAT(err, HasSubstr("gives neither a callback nor a reason"));
  // The line break and the indentation are part of the pattern: each node is listed on a line of
  // its own, with its path from the root.
  EXPECT_THAT(err, HasSubstr("\n  /network-instances/network-instance/config/description"));
  // Every node below tables is listed: no none row covers them now.
  EXPECT_THAT(err, HasSubstr("\n  /network-instances/network-instance/tables/table/config/address-family"));
  std::remove(file.c_str());

  // A none row covers the nodes below it; a through row does not.
  auto rows = [](const std::string &text) {
    // Returns the nodes that a table with the given rows leaves open. The file can be removed
    // before the answer is made, because the bindings are in memory by then.
    const std::string f = testing::TempDir() + "bindings-cover.txt";
    std::ofstream(f) << text;
    std::vector<Binding> b;
    std::string e;
    EXPECT_TRUE(read_bindings(f, &b, &e)) << e;
    std::remove(f.c_str());
    return nodes_without_row(b, Direction::forward, "openconfig-network-instance");
  };
  EXPECT_THAT(rows("fwd none /network-instances not served at all\n"), testing::IsEmpty());
  // through answers for its own node only, so network-instance needs a row. Its none row then
  // covers everything beneath, and nothing is left.
  std::vector<std::string> left = rows(
      "fwd through /network-instances its children carry the mapping\n"
      "fwd none /network-instances/network-instance  not served\n");
  EXPECT_THAT(left, testing::IsEmpty());
  // The same table without the none row: now the list begins with network-instance, the first node
  // below the one that is bound.
  left = rows("fwd through /network-instances its children carry the mapping\n");
  // An ASSERT, because front() on an empty vector is undefined.
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.front(), "/network-instances/network-instance");
}

}  // namespace
