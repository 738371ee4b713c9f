// Subtree filters' attribute and identity matches on a small module of our
// own, which can carry metadata as the served data never does.
#include "filter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace netconfd {
namespace {

const char kModule[] = R"(module t {
  yang-version 1.1; namespace "urn:t"; prefix t;
  import ietf-yang-metadata { prefix md; }
  md:annotation tag { type string; }
  identity base;
  identity red { base base; }
  container c {
    list e {
      key n;
      leaf n { type string; }
      leaf colour { type identityref { base base; } }
    }
  }
})";

struct Contexts {
  ly_ctx *data = nullptr, *plain = nullptr;
  Contexts() {
    ly_ctx_new(nullptr, LY_CTX_NO_YANGLIBRARY, &data);
    ly_ctx_new(nullptr, LY_CTX_NO_YANGLIBRARY, &plain);
    lys_parse_mem(data, kModule, LYS_IN_YANG, nullptr);
  }
  ~Contexts() {
    ly_ctx_destroy(data);
    ly_ctx_destroy(plain);
  }
};

// What a filter's content selects of the data.
Lyd pick(const Contexts &ctx, const lyd_node *data, const std::string &content) {
  Lyd tree;
  const lyd_node *filter = nullptr;
  const std::string rpc =
      "<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><get><filter>" + content + "</filter></get></rpc>";
  EXPECT_TRUE(filter_as_sent(ctx.plain, rpc, &tree, &filter));
  return subtree_filter(data, filter);
}

// The keys of the entries a filter's content selects of the data.
std::vector<std::string> selected(const Contexts &ctx, const lyd_node *data, const std::string &content) {
  Lyd picked = pick(ctx, data, content);
  std::vector<std::string> keys;
  const lyd_node *c = picked.get();
  for (const lyd_node *e = c ? lyd_child(c) : nullptr; e; e = e->next) keys.push_back(lyd_get_value(lyd_child(e)));
  return keys;
}

// Two entries, the first with metadata and a colour.
Lyd sample(const Contexts &ctx) {
  lyd_node *parsed = nullptr;
  EXPECT_EQ(lyd_parse_data_mem(ctx.data,
                               "<c xmlns=\"urn:t\" xmlns:t=\"urn:t\"><e t:tag=\"x\"><n>1</n><colour>t:red</colour></e>"
                               "<e><n>2</n></e></c>",
                               LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &parsed),
            LY_SUCCESS);
  return Lyd(parsed);
}

TEST(FilterTest, AttributesMatchMetadataAndIdentitiesTheirNamespace) {
  Contexts ctx;
  ASSERT_NE(ctx.data, nullptr);
  Lyd data = sample(ctx);
  const struct {
    const char *what, *content;
    std::vector<std::string> keys;
  } cases[] = {
      {"no attribute", "<c xmlns=\"urn:t\"><e/></c>", {"1", "2"}},
      {"the metadata with its value", "<c xmlns=\"urn:t\" xmlns:p=\"urn:t\"><e p:tag=\"x\"/></c>", {"1"}},
      {"another value", "<c xmlns=\"urn:t\" xmlns:p=\"urn:t\"><e p:tag=\"y\"/></c>", {}},
      {"no namespace", "<c xmlns=\"urn:t\"><e tag=\"x\"/></c>", {}},
      {"on a content match", "<c xmlns=\"urn:t\" xmlns:p=\"urn:t\"><e><n p:tag=\"x\">1</n></e></c>", {}},
      {"an identity, another prefix", "<c xmlns=\"urn:t\"><e><colour xmlns:q=\"urn:t\">q:red</colour></e></c>", {"1"}},
      {"an identity, unprefixed in its namespace", "<c xmlns=\"urn:t\"><e><colour>red</colour></e></c>", {"1"}},
      {"an identity of another namespace",
       "<c xmlns=\"urn:t\"><e><colour xmlns:q=\"urn:u\">q:red</colour></e></c>",
       {}},
  };
  for (const auto &c : cases) EXPECT_EQ(selected(ctx, data.get(), c.content), c.keys) << c.what;
}

// A selection node of a list's key selects every entry with its keys alone:
// a client lists the entries so.
TEST(FilterTest, ASelectionNodeOfTheKeySelectsEachEntryByItsKey) {
  Contexts ctx;
  ASSERT_NE(ctx.data, nullptr);
  Lyd data = sample(ctx);
  const struct {
    int line;
    const char *content, *selection;
  } cases[] = {
      {__LINE__, "<c xmlns=\"urn:t\"><e><n/></e></c>",
       "<c xmlns=\"urn:t\"><e xmlns:t=\"urn:t\" t:tag=\"x\"><n>1</n></e><e><n>2</n></e></c>"},
      {__LINE__, "<c xmlns=\"urn:t\"><e><n/><colour/></e></c>",
       "<c xmlns=\"urn:t\"><e xmlns:t=\"urn:t\" t:tag=\"x\"><n>1</n><colour xmlns:t=\"urn:t\">t:red</colour></e>"
       "<e><n>2</n></e></c>"},
      {__LINE__, "<c xmlns=\"urn:t\"><e><n>2</n></e></c>", "<c xmlns=\"urn:t\"><e><n>2</n></e></c>"},
      // The key's selection node names it as any other: its namespace, and attributes the data does not carry.
      {__LINE__, "<c xmlns=\"urn:t\"><e><n xmlns=\"urn:u\"/></e></c>", ""},
      {__LINE__, "<c xmlns=\"urn:t\" xmlns:p=\"urn:t\"><e><n p:tag=\"x\"/></e></c>", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Lyd picked = pick(ctx, data.get(), c.content);
    char *text = nullptr;
    if (picked) lyd_print_mem(&text, picked.get(), LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK);
    EXPECT_EQ(text ? std::string(text) : "", c.selection);
    std::free(text);
  }
}

}  // namespace
}  // namespace netconfd
