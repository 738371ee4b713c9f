// Requests handed over as libyang data of another context holding the same
// modules, as a server parses them: the tree the stand-in makes of the same
// text, or a refusal.
#include <gmock/gmock.h>
#include <libyang/libyang.h>

#include <memory>
#include <string>

#include "standin/mapper.hpp"

using namespace yfw_standin;
using ::testing::HasSubstr;

namespace {

// Used in two places that must agree: the config element wrapped around the text for
// parse_request, and the nc prefix that ni() declares for the operation attributes.
const char kNc[] = "urn:ietf:params:xml:ns:netconf:base:1.0";

struct CtxFree {
  void operator()(ly_ctx *c) const { ly_ctx_destroy(c); }
};
// Frees the whole tree, siblings included, whichever of its nodes is held.
struct LydFree {
  void operator()(lyd_node *n) const { lyd_free_all(n); }
};
using Lyd = std::unique_ptr<lyd_node, LydFree>;

// A context of its own, loaded in another order than the stand-in's and
// with a module the stand-in lacks.
class RequestFromLyd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ly_ctx *c = nullptr;
    ASSERT_EQ(ly_ctx_new(OCNI_YANG_DIR, 0, &c), LY_SUCCESS);
    // Owned from here on, so an ASSERT that leaves this function early does not leak the context.
    ctx_.reset(c);
    // Adds a second search directory; the one given to ly_ctx_new stays in use.
    ly_ctx_set_searchdir(c, OCNI_IETF_DIR);
    // ietf-netconf has to be here for nc:operation to resolve, and ietf-netconf-monitoring for the
    // netconf-state case to parse at all.
    for (const char *m : {"ietf-netconf-monitoring", "ietf-netconf", "openconfig-network-instance",
                          "openconfig-network-instance-types", "openconfig-types"})
      ASSERT_NE(ly_ctx_load_module(c, m, nullptr, nullptr), nullptr) << m;
  }
  // Data trees point into the schema of their context, so they must go first: each test keeps its
  // Lyd in a local of the loop body, freed long before this.
  static void TearDownTestSuite() { ctx_.reset(); }

  static Lyd parse(const std::string &content) {
    lyd_node *t = nullptr;
    // LYD_PARSE_ONLY skips validation, so a list with the key red twice still gives a tree to hand
    // over; LYD_PARSE_STRICT makes an unknown element an error instead of dropping it. EXPECT is
    // used because ASSERT can't return from a function that yields a value.
    EXPECT_EQ(lyd_parse_data_mem(ctx_.get(), content.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &t),
              LY_SUCCESS)
        << ly_errmsg(ctx_.get());
    return Lyd(t);
  }

  inline static std::unique_ptr<ly_ctx, CtxFree> ctx_;
};

std::string ni(const std::string &inner) {
  return std::string("<network-instances xmlns=\"http://openconfig.net/yang/network-instance\" xmlns:nc=\"") + kNc +
         "\">" + inner + "</network-instances>";
}

TEST_F(RequestFromLyd, IsTheTreeOfTheSameTextParsed) {
  const std::string cases[] = {
      // Identities (a leaf and a leaf-list), operations on an entry and a leaf-list member, keys.
      ni("<network-instance nc:operation=\"create\"><name>blue</name><config><name>blue</name>"
         "<type xmlns:t=\"http://openconfig.net/yang/network-instance-types\">t:L3VRF</type>"
         "<enabled-address-families xmlns:o=\"http://openconfig.net/yang/openconfig-types\">o:IPV6"
         "</enabled-address-families></config><interfaces><interface><id>if1</id><config><id>if1</id>"
         "<interface>if1</interface></config></interface></interfaces></network-instance>"),
      ni("<network-instance><name>red</name><inter-instance-policies nc:operation=\"replace\">"
         "<import-export-policy><config><import-route-target nc:operation=\"delete\">1:1</import-route-target>"
         "<export-route-target>2:2</export-route-target></config></import-export-policy>"
         "</inter-instance-policies></network-instance>"
         "<network-instance nc:operation=\"remove\"><name>green</name></network-instance>"),
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text);
    std::string err;
    // Only this side gets the config wrapper; parse() below takes the bare network-instances
    // element.
    Tree parsed = parse_request(std::string("<config xmlns=\"") + kNc + "\">" + text + "</config>", Format::xml, &err);
    ASSERT_TRUE(parsed) << err;
    Lyd data = parse(text);
    Tree handed = request_from_lyd(data.get(), &err);
    ASSERT_TRUE(handed) << err;
    // Dumps are compared, so what counts is the content of the two trees and not their node
    // pointers.
    EXPECT_EQ(dump(handed.get()), dump(parsed.get()));
  }
}

// Both texts must pass parse(), so that the refusal comes from request_from_lyd and its message
// names the offending path.
TEST_F(RequestFromLyd, RefusesWhatTheStandInWouldNot) {
  const struct {
    std::string text, error;
  } cases[] = {
      {ni("<network-instance><name>red</name></network-instance><network-instance><name>red</name>"
          "</network-instance>"),
       "/network-instances/network-instance[name='red'] more than once"},
      {"<netconf-state xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\"/>",
       "/ietf-netconf-monitoring:netconf-state: not a node of the served modules"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Lyd data = parse(c.text);
    std::string err;
    EXPECT_FALSE(request_from_lyd(data.get(), &err));
    EXPECT_THAT(err, HasSubstr(c.error));
  }
}

}  // namespace
