// Read paths: what a parse of XPATH text makes of it, and an instance named
// directly by a front end as its XPATH would name it.
#include "router/read_path.hpp"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

using router::ReadPath;
using ::testing::HasSubstr;

// The steps as text again, for comparisons: "name[k=v]/...".
std::string steps_of(const ReadPath &p) {
  std::string out;
  for (const ReadPath::Step &s : p.steps()) {
    if (!out.empty()) out += '/';
    out += s.name;
    for (const auto &[k, v] : s.keys) out += "[" + k + "=" + v + "]";
  }
  return out;
}

TEST(ReadPath, ParsesStepsKeysAndTheInstance) {
  struct Row {
    int line;
    std::string xpath;
    std::string steps, instance, text;
    bool lower;
  };
  const std::string ni = "network-instances/network-instance";
  const Row rows[] = {
      {__LINE__, "", "", "", "", false},
      {__LINE__, "/", "", "", "", false},
      {__LINE__, "/network-instances", "network-instances", "", "/network-instances", false},
      {__LINE__, "/network-instances/network-instance[name='red']/config", ni + "[name=red]/config", "red",
       "/network-instances/network-instance[name='red']/config", false},
      {__LINE__, "/network-instances/network-instance[name=\"it's\"]", ni + "[name=it's]", "it's",
       "/network-instances/network-instance[name=\"it's\"]", false},
      // The instance is the entry's first name key; a path of another shape names none.
      {__LINE__, "/network-instances/network-instance[name='a'][name='b']", ni + "[name=a][name=b]", "a",
       "/network-instances/network-instance[name='a'][name='b']", false},
      {__LINE__, "network-instances//network-instance[name='red']/", ni + "[name=red]", "red",
       "network-instances//network-instance[name='red']/", false},
      {__LINE__, "/vrfs/vrf[name='red']", "vrfs/vrf[name=red]", "", "/vrfs/vrf[name='red']", false},
      {__LINE__, "/network-instances/network-instance", ni, "", "/network-instances/network-instance", false},
      // The default instance by its lower-case name reads as DEFAULT, and says it was asked so.
      {__LINE__, "/network-instances/network-instance[name='default']/config", ni + "[name=DEFAULT]/config", "DEFAULT",
       "/network-instances/network-instance[name='DEFAULT']/config", true},
      {__LINE__, "/network-instances/network-instance[name=\"default\"]", ni + "[name=DEFAULT]", "DEFAULT",
       "/network-instances/network-instance[name='DEFAULT']", true},
      {__LINE__, "/network-instances/network-instance[name='DEFAULT']", ni + "[name=DEFAULT]", "DEFAULT",
       "/network-instances/network-instance[name='DEFAULT']", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    std::string err;
    std::optional<ReadPath> p = ReadPath::parse(r.xpath, &err);
    ASSERT_TRUE(p) << err;
    EXPECT_EQ(steps_of(*p), r.steps);
    EXPECT_EQ(p->whole_tree(), r.steps.empty());
    EXPECT_EQ(p->instance_name(), r.instance);
    EXPECT_EQ(p->text(), r.text);
    EXPECT_EQ(p->default_lower(), r.lower);
  }
}

TEST(ReadPath, RefusesMalformedXpaths) {
  for (const char *xpath :
       {"//", "/network-instances/network-instance[name=red]", "/a[name='x", "/a[='x']", "/a[name='x']b", "/a[]"}) {
    SCOPED_TRACE(xpath);
    std::string err;
    EXPECT_FALSE(ReadPath::parse(xpath, &err));
    EXPECT_THAT(err, HasSubstr(std::string("malformed XPATH ") + xpath + " (keys are quoted: [name='blue'])"));
  }
}

// An instance named directly is the path its XPATH parses to; a name no XPATH
// can write is read with the whole tree.
TEST(ReadPath, AnInstanceByNameIsItsParsedXpath) {
  for (const std::string name : {"red", "it's", "say \"hi\"", "default", "DEFAULT", "a/b]c", ""}) {
    SCOPED_TRACE(name);
    const char q = name.find('\'') == std::string::npos ? '\'' : '"';
    std::string err;
    std::optional<ReadPath> parsed =
        ReadPath::parse("/network-instances/network-instance[name=" + std::string(1, q) + name + q + "]", &err);
    ASSERT_TRUE(parsed) << err;
    const ReadPath direct = ReadPath::instance(name);
    EXPECT_EQ(steps_of(direct), steps_of(*parsed));
    EXPECT_EQ(direct.instance_name(), parsed->instance_name());
    EXPECT_EQ(direct.default_lower(), parsed->default_lower());
    EXPECT_EQ(direct.text(), parsed->text());
  }
  EXPECT_TRUE(ReadPath::instance("it's \"both\"").whole_tree());
  EXPECT_TRUE(ReadPath::whole().whole_tree());
}

}  // namespace
