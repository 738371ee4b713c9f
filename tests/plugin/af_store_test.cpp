// Address families of a VRF: their names and store keys, the store paths
// and the queries on them, and the test for families an edit deletes.
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "policy_fixture.hpp"
#include "ymap_ocni_nibase.h"

using harness::PluginTest;

namespace {

// Each test starts from the entries of kPolicyStore. Tests that need more entries pass
// kPolicyStore again in front of their own lines.
class AfStore : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    store(kPolicyStore);
  }
  // The names of a VRF's address-family list, or {"(none)"} without a handle.
  std::vector<std::string> af_list(const char *vrf) {
    // The return code is dropped on purpose: a handle that is still null is what tells "no list"
    // apart from an empty list, which comes back as {}.
    sysdb_namelist_t *list = nullptr;
    (void)qel_vrf_get_af_list(nullptr, vrf, &list);
    if (!list) return {"(none)"};
    // push_back copies each name into a string of its own, so the result outlives the
    // sysdb_list_free below.
    std::vector<std::string> names;
    const char *name = nullptr;
    uint32_t word = 0;
    while (sysdb_list_next(list, &name, &word, 0) == 0 && name) names.push_back(name);
    sysdb_list_free(list);
    return names;
  }
};

TEST_F(AfStore, NamesAndStoreKeysConvertOnlyExactly) {
  struct Row {
    const char *text, *as_key, *as_name;
  };
  // Only the complete spelling converts. "0x1/" becomes "ipv4-unicast", but "0x1" without its
  // slash, "ipv4-unicast " with a trailing blank and the unknown "0x3/" come back unchanged from
  // both conversions.
  const Row rows[] = {{"ipv4-unicast", "0x1/", "ipv4-unicast"},
                      {"ipv6-unicast", "0x2/", "ipv6-unicast"},
                      {"0x1/", "0x1/", "ipv4-unicast"},
                      {"0x2/", "0x2/", "ipv6-unicast"},
                      {"ipv4", "ipv4", "ipv4"},
                      {"IPV4", "IPV4", "IPV4"},
                      {"0x1", "0x1", "0x1"},
                      {"ipv4-unicast ", "ipv4-unicast ", "ipv4-unicast "},
                      {"0x3/", "0x3/", "0x3/"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    // Both conversions rewrite their argument in place, so each gets its own copy; with one buffer
    // the second would start from the first one's result.
    char to_key[25] = {}, to_name[25] = {};
    std::snprintf(to_key, sizeof to_key, "%s", r.text);
    std::snprintf(to_name, sizeof to_name, "%s", r.text);
    ymap_convert_af_from_QEL_2_sysdb(to_key);
    ymap_convert_af_from_sysdb_2_QEL(to_name);
    EXPECT_STREQ(to_key, r.as_key);
    EXPECT_STREQ(to_name, r.as_name);
  }
  struct Key {
    const char *key;
    int v4, v6;
  };
  // The slash is part of the key here too: "0x1" is neither family, and an empty or null key
  // answers 0 to both questions.
  const Key keys[] = {{"0x1/", 1, 0}, {"0x2/", 0, 1}, {"0x1", 0, 0}, {"0x3/", 0, 0}, {"", 0, 0}, {nullptr, 0, 0}};
  for (const Key &k : keys) {
    EXPECT_EQ(is_qel_vrf_afname_v4(k.key), k.v4) << (k.key ? k.key : "(none)");
    EXPECT_EQ(is_qel_vrf_afname_v6(k.key), k.v6) << (k.key ? k.key : "(none)");
  }
}

// A name that cannot make a path of its own VRF reads nothing: an empty path
// would list the store's root, a "/" would reach another directory.
TEST_F(AfStore, PathsOfAVrfStayInItsDirectory) {
  struct Row {
    const char *vrf;
    uint32_t size;
    bool made;
    const char *path;
  };
  // "vrf/blue/ord_z/afi_safi/" has 24 characters, so with its terminator it just fits size 25 and
  // fails at 24.
  const Row rows[] = {{"blue", 128, true, "vrf/blue/ord_z/afi_safi/"},
                      {"blue", 25, true, "vrf/blue/ord_z/afi_safi/"},
                      {"blue", 24, false, ""},
                      {"red/ord_z", 128, false, ""},
                      {"", 128, false, ""},
                      {nullptr, 128, false, ""}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.vrf ? r.vrf : "(none)");
    char path[128];
    // With the buffer full of 'x', the empty string expected on failure can only come from the
    // function writing a terminator itself.
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(qel_rsi_bgp_import_export_af_prepare_sysdb_path(ctx(), r.vrf, path, r.size) == 0, r.made);
    EXPECT_STREQ(path, r.path);
  }

  EXPECT_EQ(af_list("red"), (std::vector<std::string>{"0x1/", "0x2/"}));
  EXPECT_EQ(af_list("yellow"), std::vector<std::string>{"(none)"});
  EXPECT_EQ(af_list("blue"), std::vector<std::string>{"(none)"});
  // This makes the nested directory that the name "red/ord_z/afi_safi" would lead to, so the
  // "(none)" expected for it below means the name was refused, not that nothing was there to list.
  store(std::string(kPolicyStore) + "/cfg/gl/rsi/vrf/red/ord_z/afi_safi/ord_z/afi_safi/0x1/x 1\n");
  for (const char *bad : {"red/ord_z/afi_safi", "", static_cast<const char *>(nullptr)})
    EXPECT_EQ(af_list(bad), std::vector<std::string>{"(none)"}) << (bad ? bad : "(none)");
  // The path would need 4 + 120 + 16 = 140 characters; a name that long must give no handle rather
  // than the list of a shortened path.
  EXPECT_EQ(af_list(std::string(120, 'r').c_str()), std::vector<std::string>{"(none)"});
}

TEST_F(AfStore, UnicastEntryOfAnAddressFamily) {
  struct Row {
    const char *vrf, *key;
    int unicast;
  };
  // The answer is 1 where the family has a unicast entry, whatever the function's name suggests.
  // "green" has one for "0x1/" but not for "0x2/"; null arguments and a name with a slash answer
  // 0.
  const Row rows[] = {{"red", "0x1/", 1},   {"red", "0x2/", 1},   {"green", "0x1/", 1}, {"green", "0x2/", 0},
                      {"blue", "0x1/", 0},  {"red", "0x3/", 0},   {"red", "", 0},       {"red", nullptr, 0},
                      {nullptr, "0x1/", 0}, {"red/..", "0x1/", 0}};
  for (const Row &r : rows)
    EXPECT_EQ(oc_rsi_is_safi_multicast(r.vrf, r.key), r.unicast)
        << (r.vrf ? r.vrf : "(none)") << " " << (r.key ? r.key : "(none)");
}

TEST_F(AfStore, PolicyNamesAreReadWholeOrNotAtAll) {
  // One buffer serves the whole test, so a call that finds nothing can be seen to leave the
  // previous name in place. The fourth argument selects the import policy with 1 and the export
  // policy with 0.
  char name[RT_POLICY_NAME_SIZE] = {};
  EXPECT_EQ(qel_rsi_get_vrf_import_export_policy_name(nullptr, "red", "0x1/", 1, name), 1);
  EXPECT_STREQ(name, "PASS");
  EXPECT_EQ(qel_rsi_get_vrf_import_export_policy_name(nullptr, "red", "0x1/", 0, name), 1);
  EXPECT_STREQ(name, "E4");  // the shorter name, terminated
  EXPECT_EQ(qel_rsi_get_vrf_import_export_policy_name(nullptr, "green", "0x1/", 0, name), 0);
  EXPECT_EQ(qel_rsi_get_vrf_import_export_policy_name(nullptr, "blue", "0x1/", 1, name), 0);
  EXPECT_STREQ(name, "E4");

  // A cut name would be another policy: one that does not fit is not found.
  const std::string fits(RT_POLICY_NAME_SIZE - 1, 'p'), too_long(RT_POLICY_NAME_SIZE, 'p');
  const std::string path = "/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x2/0x1/default/ord_b/bgp/ord_d/export-policy ";
  // The size counts the terminator, so the longest usable name is one character shorter than
  // RT_POLICY_NAME_SIZE.
  store(std::string(kPolicyStore) + path + fits + "\n");
  EXPECT_EQ(qel_rsi_get_vrf_import_export_policy_name(ctx(), "red", "0x2/", 0, name), 1);
  EXPECT_EQ(name, fits);
  store(std::string(kPolicyStore) + path + too_long + "\n");
  EXPECT_EQ(qel_rsi_get_vrf_import_export_policy_name(ctx(), "red", "0x2/", 0, name), 0);
  EXPECT_EQ(name, fits);
  // The whole trace is compared: the successful lookup before it must have logged nothing, and the
  // refusal exactly one line.
  EXPECT_EQ(harness::trace_lines(s()),
            std::vector<std::string>{"TRC qel_rsi_get_vrf_import_export_policy_name Route policy of VRF [red] "
                                     "address family [0x2/] is longer than 127 characters: not used"});
  // The same refusal without a context, where the function has no session to trace to.
  EXPECT_EQ(qel_rsi_get_vrf_import_export_policy_name(nullptr, "red", "0x2/", 0, name), 0);
}

// A policy is shown for the VRF when its unicast address families agree.
TEST_F(AfStore, UniformPolicies) {
  // "white" has two unicast families but a policy on only one, "mono" has a single unicast family,
  // and "bare" has an entry under 0x1/0x2 and so no unicast family at all.
  store(std::string(kPolicyStore) + R"(
/cfg/gl/rsi/vrf/white/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/white/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy P1
/cfg/gl/rsi/vrf/white/ord_z/afi_safi/0x2/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/mono/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/mono/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy P1
/cfg/gl/rsi/vrf/bare/ord_z/afi_safi/0x1/0x2/default/ord_a/rsi/ord_a 1
)");
  struct Row {
    int line;
    const char *vrf;
    int import, uniform;
  };
  // A unicast family without a policy still counts: "green" has no export policy on its only one
  // and is not uniform. With no unicast family to compare, as for "bare", "yellow" and "blue", the
  // answer is 1.
  const Row rows[] = {
      {__LINE__, "red", 1, 1},    // PASS on both
      {__LINE__, "red", 0, 0},    // E4 and E6
      {__LINE__, "green", 1, 1},  // the IPv6 family has no unicast entry: its policy does not count
      {__LINE__, "green", 0, 0},  // no export policy on the IPv4 unicast family
      {__LINE__, "white", 1, 0},  // P1 on IPv4, none on the IPv6 unicast family
      {__LINE__, "mono", 1, 1},  {__LINE__, "bare", 1, 1}, {__LINE__, "yellow", 1, 1}, {__LINE__, "blue", 0, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(qel_rsi_vrf_show_import_export_cfg(nullptr, r.vrf, r.import), r.uniform);
  }
}

TEST_F(AfStore, AddressFamiliesTheRequestDeletes) {
  struct Row {
    int line;
    const char *config;
    int preset, v4, v6;
  };
  // An operation counts on the leaf itself or inherited from config, and remove counts like
  // delete. Values match exactly, so "ipv4" sets no flag, and a value without an operation sets
  // none either.
  const Row rows[] = {
      {__LINE__, "config { enabled-address-families @delete = IPV6 }", 0, 0, 1},
      {__LINE__, "config { enabled-address-families @remove = IPV4 enabled-address-families = IPV6 }", 0, 1, 0},
      {__LINE__, "config @delete { enabled-address-families = IPV4 enabled-address-families = IPV6 }", 0, 1, 1},
      {__LINE__, "config { enabled-address-families = IPV4 name = red }", 0, 0, 0},
      {__LINE__, "config { enabled-address-families @delete = ipv4 }", 0, 0, 0},
      {__LINE__, "config", 0, 0, 0},
      {__LINE__, "config { enabled-address-families = IPV4 }", 1, 1, 1},  // a flag is never cleared
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    request(std::string("network-instances { network-instance { name = red ") + r.config + " } }");
    // The function takes no node argument; it looks for the families below the session's current
    // node, which therefore has to be config.
    s().set_current_node(at("/network-instances/network-instance/config"));
    int v4 = r.preset, v6 = r.preset;
    qel_vrf_af_check_afi_deleted(ctx(), &v4, &v6);
    EXPECT_EQ(v4, r.v4);
    EXPECT_EQ(v6, r.v6);
  }
}

}  // namespace
