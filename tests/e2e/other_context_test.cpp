// The framework and a libyang context of its own holding the same modules,
// as a server has: requests handed over as its data make the tree the
// stand-in makes of the same text, or are refused alike; replies built as
// its data hold what the stand-in's print of them does.
#include <gmock/gmock.h>
#include <libyang/libyang.h>

#include <memory>
#include <string>

#include "e2e.hpp"
#include "read_paths.hpp"
#include "router/datastore.hpp"
#include "router/oper_reply.hpp"
#include "standin/formats.hpp"
#include "standin/mapper.hpp"

using namespace yfw_standin;
using ::testing::HasSubstr;

namespace {

const char kNc[] = "urn:ietf:params:xml:ns:netconf:base:1.0";

struct CtxFree {
  void operator()(ly_ctx *c) const { ly_ctx_destroy(c); }
};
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
    ctx_.reset(c);
    ly_ctx_set_searchdir(c, OCNI_IETF_DIR);
    for (const char *m : {"ietf-netconf-monitoring", "ietf-netconf", "openconfig-network-instance",
                          "openconfig-network-instance-types", "openconfig-types"})
      ASSERT_NE(ly_ctx_load_module(c, m, nullptr, nullptr), nullptr) << m;
  }
  static void TearDownTestSuite() { ctx_.reset(); }

  static Lyd parse(const std::string &content) {
    lyd_node *t = nullptr;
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
    Tree parsed = parse_request(std::string("<config xmlns=\"") + kNc + "\">" + text + "</config>", Format::xml, &err);
    ASSERT_TRUE(parsed) << err;
    Lyd data = parse(text);
    Tree handed = request_from_lyd(data.get(), &err);
    ASSERT_TRUE(handed) << err;
    EXPECT_EQ(dump(handed.get()), dump(parsed.get()));
  }
}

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

// The sample router read whole and by instance, configuration alone and with
// state: the data built in the other context prints as the stand-in prints.
class ReplyToLyd : public e2e::PluginSuite {};

TEST_F(ReplyToLyd, HoldsWhatTheStandInPrints) {
  std::string err;
  Tree data = parse_datastore(e2e::slurp(OCNI_SAMPLES "/datastore.json"), Format::json, &err);
  ASSERT_TRUE(data) << err;
  ASSERT_TRUE(load_derived_store(data.get(), &err)) << err;
  ly_ctx *c = nullptr;
  ASSERT_EQ(ly_ctx_new(OCNI_YANG_DIR, 0, &c), LY_SUCCESS);
  std::unique_ptr<ly_ctx, CtxFree> other(c);
  // Implemented for their identities, as a server loads them.
  for (const char *m : {"openconfig-types", "openconfig-network-instance", "openconfig-network-instance-types",
                        "openconfig-policy-types"})
    ASSERT_NE(ly_ctx_load_module(c, m, nullptr, nullptr), nullptr) << m;
  for (bool state : {false, true}) {
    for (const char *xpath : {"", "/network-instances/network-instance[name='red']"}) {
      SCOPED_TRACE(std::string(state ? "get " : "get-config ") + xpath);
      MapOptions mo;
      mo.kind = state ? RequestKind::get : RequestKind::get_config;
      auto reply = [&] {
        MapResult r;
        EXPECT_TRUE((state ? read_state : read_config)(*plugin_, data.get(), e2e::read_path(xpath), mo, &r, &err))
            << err;
        EXPECT_EQ(r.status, 0u);
        return std::move(r.reply);
      };
      std::string printed;
      ASSERT_TRUE(print_read_reply(reply(), Format::xml, state, &printed, &err)) << err;
      lyd_node *built = nullptr;
      ASSERT_TRUE(reply_to_lyd(reply(), state, other.get(), &built, &err)) << err;
      Lyd held(built);
      ASSERT_TRUE(held);
      EXPECT_EQ(LYD_CTX(held.get()), other.get());
      char *text = nullptr;
      ASSERT_EQ(lyd_print_mem(&text, held.get(), LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_KEEPEMPTYCONT),
                LY_SUCCESS);
      std::unique_ptr<char, decltype(&std::free)> own(text, &std::free);
      EXPECT_EQ(std::string(text), printed);
    }
  }
}

}  // namespace
