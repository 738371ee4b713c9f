// The stand-in system database: listings, data lists, patterns, items and
// the release of everything it hands out.
#include "sysdb.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>

#include "harness.hpp"

using ::testing::ElementsAre;

namespace {

// Gives each test the same small store and two connections bound to different roots. The store is
// shared by the whole process, so SetUp empties it before loading, and a test may change items
// freely. Paths passed on a connection are relative to its root: "vrf/red/" on gl_ means
// /cfg/gl/rsi/vrf/red/. Lists obtained from queries belong to the test, which has to free them
// before TearDown counts those still alive.
class SysdbTest : public ::testing::Test {
 protected:
  sysdb_connid_t gl_ = 0, act_ = 0;
  void SetUp() override {
    sysdb_standin::clear();
    ASSERT_EQ(_sysdb_bind(&gl_, "/cfg/gl/rsi/", 4), 0u);
    ASSERT_EQ(_sysdb_bind(&act_, "/cfg/if/act/", 4), 0u);
    std::string err;
    // Blank lines and lines starting with # are skipped. A value runs to the end of its line and
    // may contain spaces, and a path alone is an item with an empty value. The 0x2 line stands
    // before the 0x1 lines so that sorted answers cannot come from the order of loading.
    ASSERT_TRUE(sysdb_standin::load_text(R"(
# two VRFs
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x2/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_a/rsi/ord_a 1
/cfg/gl/rsi/vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy   PASS ALL
/cfg/gl/rsi/vrf/red_x/ord_a/create
/cfg/if/act/Gi0_0_0_1/rsi/vrf red
/cfg/if/act/Gi0_0_0_2.100/rsi/vrf red
/cfg/if/act/Gi0_0_0_3/ord_a/description uplink
)",
                                         &err))
        << err;
  }
  void TearDown() override { EXPECT_EQ(sysdb_standin::live_lists(), 0u); }

  // Walks one listing to its end and frees it. A failed query gives an empty vector, so tests that
  // care about the status call sysdb_list themselves.
  std::vector<std::string> names(const char *path) {
    std::vector<std::string> out;
    sysdb_namelist_t *list = nullptr;
    uint32_t count = ~0u;
    if (sysdb_list(gl_, path, "", &count, &list, 0) != 0) return out;
    const char *name = nullptr;
    uint32_t word = 0;
    while (sysdb_list_next(list, &name, &word, 0) == 0 && name) out.push_back(name);
    // The count started at ~0u, so a call that never wrote it would fail here.
    EXPECT_EQ(count, out.size());
    sysdb_list_free(list);
    return out;
  }
};

TEST_F(SysdbTest, ListsNamesOneLevelDownInByteOrder) {
  // A name with more below it ends in a slash, and a leaf does not. "red/" comes before "red_x/"
  // because the slash has a lower byte value than the underscore.
  EXPECT_THAT(names("vrf/"), ElementsAre("red/", "red_x/"));
  EXPECT_THAT(names("vrf/red/ord_z/afi_safi/"), ElementsAre("0x1/", "0x2/"));
  EXPECT_THAT(names("vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b"), ElementsAre("import-policy"));
  // The pointer and the count start with values no answer would give, which shows that a failed
  // listing really resets both.
  sysdb_namelist_t *list = reinterpret_cast<sysdb_namelist_t *>(1);
  uint32_t count = ~0u;
  EXPECT_EQ(sysdb_list(gl_, "vrf/blue/", "", &count, &list, 0), SYSDB_ERR_NOT_FOUND);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
}

// The status is zero both for an entry and at the end, so a loop must also test the name; testing
// the status alone would never stop. Reaching the end does not release the list, which stays alive
// until it is freed.
TEST_F(SysdbTest, ListEndsWithStatusZeroAndNoName) {
  sysdb_namelist_t *list = nullptr;
  ASSERT_EQ(sysdb_list(gl_, "vrf/", "", nullptr, &list, 0), 0u);
  const char *name = nullptr;
  uint32_t word = 0;
  ASSERT_EQ(sysdb_list_next(list, &name, &word, 0), 0u);
  EXPECT_EQ(word, 1u);  // a directory
  ASSERT_EQ(sysdb_list_next(list, &name, &word, 0), 0u);
  EXPECT_EQ(sysdb_list_next(list, &name, &word, 0), 0u);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(sysdb_standin::live_lists(), 1u);
  sysdb_list_free(list);
}

TEST_F(SysdbTest, DataListsAndPatterns) {
  // A VRF directory is present when any item lies below it; "red" is not "red_x".
  uint32_t count = ~0u;
  sysdb_datalist_t *list = nullptr;
  ASSERT_EQ(sysdb_datalist(gl_, "vrf/red/", "", &count, &list, 0), 0u);
  // Two items under 0x1 and one under 0x2, at any depth; the item of red_x is not counted.
  EXPECT_EQ(count, 3u);
  sysdb_datalist_free(list);
  count = ~0u;
  EXPECT_EQ(sysdb_datalist(gl_, "vrf/blue/", "", &count, &list, 0), SYSDB_ERR_NOT_FOUND);
  // The pointer still held the address of the freed list, so null shows that the failed query
  // overwrote it.
  EXPECT_EQ(list, nullptr);

  // The pattern is matched against paths relative to the connection's root. The third interface
  // has only a description and stays out.
  ASSERT_EQ(sysdb_find_data(act_, ".*/rsi/vrf", "", &count, &list, 4, 0), 0u);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(sysdb_datalist_start(list), 0u);
  std::vector<std::string> seen;
  const char *path = nullptr, *data = nullptr;
  uint32_t w = 0, w2 = 0, w3 = 0;
  while (sysdb_datalist_next(list, &path, &w, &data, &w2, &w3) == 0 && path)
    seen.push_back(std::string(path) + "=" + data);
  EXPECT_THAT(seen, ElementsAre("Gi0_0_0_1/rsi/vrf=red", "Gi0_0_0_2.100/rsi/vrf=red"));
  sysdb_datalist_free(list);
  // An unclosed group is not a valid expression, which is reported as a bad argument and not as an
  // empty result.
  EXPECT_EQ(sysdb_find_data(act_, "(", "", &count, &list, 4, 0), SYSDB_ERR_BAD_ARG);
}

// What a pattern query returns, as "path=data" lines; empty when nothing matches.
std::vector<std::string> found(sysdb_connid_t conn, const char *pattern, sysdb_datalist_t **keep = nullptr) {
  std::vector<std::string> seen;
  uint32_t count = ~0u;
  sysdb_datalist_t *list = nullptr;
  // On failure keep is not written, so a caller that passes it should set it to null beforehand.
  if (sysdb_find_data(conn, pattern, "", &count, &list, 4, 0) != 0) return seen;
  const char *path = nullptr, *data = nullptr;
  uint32_t w = 0, w2 = 0, w3 = 0;
  while (sysdb_datalist_next(list, &path, &w, &data, &w2, &w3) == 0 && path)
    seen.push_back(std::string(path) + "=" + data);
  EXPECT_EQ(count, seen.size());
  // The walk above has used up the list, so it is rewound before it is handed over. The caller
  // then owns it and must free it; otherwise it is freed here.
  if (keep) {
    EXPECT_EQ(sysdb_datalist_start(list), 0u);
    *keep = list;
  } else {
    sysdb_datalist_free(list);
  }
  return seen;
}

// A pattern is answered from its index, which follows every change of the
// items; a list handed out keeps the items it was given.
TEST_F(SysdbTest, PatternAnswersFollowTheItems) {
  const char *vrf = ".*/rsi/vrf";
  ASSERT_THAT(found(act_, vrf), ElementsAre("Gi0_0_0_1/rsi/vrf=red", "Gi0_0_0_2.100/rsi/vrf=red"));
  sysdb_datalist_t *before = nullptr;
  // The same query again, this time keeping its list, so that the items can change underneath it.
  found(act_, vrf, &before);
  sysdb_standin::set("/cfg/if/act/Gi0_0_0_0/rsi/vrf", "green");  // a new match, first in byte order
  sysdb_standin::set("/cfg/if/act/Gi0_0_0_1/rsi/vrf", "blue");   // a new value
  sysdb_standin::erase("/cfg/if/act/Gi0_0_0_2.100/rsi/vrf");     // a match gone
  sysdb_standin::set("/cfg/if/act/Gi0_0_0_3/rsi/vrf_x", "red");  // the whole path must match
  sysdb_standin::set("/cfg/gl/rsi/Gi0_0_0_9/rsi/vrf", "red");    // another root
  EXPECT_THAT(found(act_, vrf), ElementsAre("Gi0_0_0_0/rsi/vrf=green", "Gi0_0_0_1/rsi/vrf=blue"));
  std::vector<std::string> kept;
  const char *path = nullptr, *data = nullptr;
  uint32_t w = 0, w2 = 0, w3 = 0;
  // The kept list still gives "red" for Gi0_0_0_1, now "blue", and still has the erased
  // Gi0_0_0_2.100.
  while (sysdb_datalist_next(before, &path, &w, &data, &w2, &w3) == 0 && path)
    kept.push_back(std::string(path) + "=" + data);
  EXPECT_THAT(kept, ElementsAre("Gi0_0_0_1/rsi/vrf=red", "Gi0_0_0_2.100/rsi/vrf=red"));
  sysdb_datalist_free(before);

  std::string err;
  // Loading adds to the store without emptying it, so the two matches from before remain beside
  // the new one.
  ASSERT_TRUE(sysdb_standin::load_text("/cfg/if/act/Gi0_0_0_5/rsi/vrf red\n", &err)) << err;
  EXPECT_THAT(found(act_, vrf),
              ElementsAre("Gi0_0_0_0/rsi/vrf=green", "Gi0_0_0_1/rsi/vrf=blue", "Gi0_0_0_5/rsi/vrf=red"));
  EXPECT_THAT(found(gl_, vrf), ElementsAre("Gi0_0_0_9/rsi/vrf=red"));
  sysdb_standin::clear();
  uint32_t count = ~0u;
  sysdb_datalist_t *list = reinterpret_cast<sysdb_datalist_t *>(1);
  // Emptying the store leaves the connection bound: the answer is "not found", not a bad
  // connection.
  EXPECT_EQ(sysdb_find_data(act_, vrf, "", &count, &list, 4, 0), SYSDB_ERR_NOT_FOUND);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  // More patterns than the index keeps still answer.
  sysdb_standin::set("/cfg/if/act/Gi0_0_0_1/rsi/vrf", "red");
  // The alternative x0, x1 and so on matches no item. It only makes each pattern text different,
  // so each of the 100 queries must find the same single item.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(found(act_, (".*/rsi/vrf|x" + std::to_string(i)).c_str()).size(), 1u);
  // The first pattern is asked again after the 100 others and must be right whether or not its
  // index was kept.
  EXPECT_THAT(found(act_, vrf), ElementsAre("Gi0_0_0_1/rsi/vrf=red"));
}

TEST_F(SysdbTest, ItemsAreCopiesForTheCaller) {
  char *value = nullptr;
  uint32_t type = 3, len = 0;
  // The value is an allocated copy that the caller releases with free. Its length leaves out the
  // terminating NUL, 8 for "PASS ALL".
  ASSERT_EQ(sysdb_item_get(gl_, "vrf/red/ord_z/afi_safi/0x1/0x1/default/ord_b/bgp/ord_b/import-policy", &type, &value,
                           &len, 0),
            0u);
  EXPECT_STREQ(value, "PASS ALL");
  EXPECT_EQ(len, 8u);
  free(value);
  // A directory has items below it but is not an item itself.
  EXPECT_EQ(sysdb_item_get(gl_, "vrf/red/", &type, &value, &len, 0), SYSDB_ERR_NOT_FOUND);
  EXPECT_EQ(value, nullptr);
  // An item without a value is found and gives an empty string, which has to be freed like any
  // other.
  ASSERT_EQ(sysdb_item_get(gl_, "vrf/red_x/ord_a/create", &type, &value, &len, 0), 0u);
  EXPECT_STREQ(value, "");
  free(value);
  EXPECT_EQ(sysdb_item_get(0, "vrf/red_x/ord_a/create", &type, &value, &len, 0), SYSDB_ERR_BAD_CONN);
}

// Every query on a connection checks its argument first, clears its answer,
// and refuses a connection never bound (0, or past the last one) without
// handing anything out.
TEST_F(SysdbTest, QueriesRefuseMissingArgumentsAndUnknownConnections) {
  // A marker that is compared but never dereferenced; it tells an untouched pointer from one set
  // to null.
  void *const stale = reinterpret_cast<void *>(1);
  // conn, the query's argument (a path or a pattern); the answer that was
  // in the caller's pointer comes back cleared, or untouched when the
  // pointer itself is missing.
  using Query = std::function<status_code(sysdb_connid_t, const char *, void **)>;
  // The lambdas bring four different signatures to one shape so that the same checks run on each.
  // The three list queries get a null count, which they must accept.
  const struct {
    const char *name;
    Query query;
  } queries[] = {
      {"sysdb_list",
       [](sysdb_connid_t c, const char *a, void **out) {
         return sysdb_list(c, a, "", nullptr, reinterpret_cast<sysdb_namelist_t **>(out), 0);
       }},
      {"sysdb_datalist",
       [](sysdb_connid_t c, const char *a, void **out) {
         return sysdb_datalist(c, a, "", nullptr, reinterpret_cast<sysdb_datalist_t **>(out), 0);
       }},
      {"sysdb_find_data",
       [](sysdb_connid_t c, const char *a, void **out) {
         return sysdb_find_data(c, a, "", nullptr, reinterpret_cast<sysdb_datalist_t **>(out), 4, 0);
       }},
      {"sysdb_item_get",
       [](sysdb_connid_t c, const char *a, void **out) {
         uint32_t type = 0, len = 0;
         return sysdb_item_get(c, a, &type, reinterpret_cast<char **>(out), &len, 0);
       }},
  };
  // One past the connection bound last in SetUp; this relies on connection numbers being given out
  // in rising order.
  const sysdb_connid_t unbound = act_ + 1;
  for (const auto &q : queries) {
    SCOPED_TRACE(q.name);
    void *out = stale;
    EXPECT_EQ(q.query(gl_, nullptr, &out), SYSDB_ERR_BAD_ARG);
    EXPECT_EQ(out, stale);  // refused before the answer is touched
    EXPECT_EQ(q.query(gl_, "vrf/", nullptr), SYSDB_ERR_BAD_ARG);
    for (sysdb_connid_t conn : {sysdb_connid_t{0}, unbound}) {
      // The marker is put back for each connection, since the previous round left null and would
      // hide a query that does not clear its answer.
      out = stale;
      EXPECT_EQ(q.query(conn, "vrf/", &out), SYSDB_ERR_BAD_CONN);
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(sysdb_standin::live_lists(), 0u);
}

TEST_F(SysdbTest, MalformedLinesAreRefusedWithTheirNumber) {
  std::string err;
  EXPECT_FALSE(sysdb_standin::load_text("/ok 1\nrelative/path 2\n", &err));
  EXPECT_THAT(err, ::testing::HasSubstr("line 2"));
  // A path ending in a slash names a directory, which cannot hold a value.
  EXPECT_FALSE(sysdb_standin::load_text("/dir/ 1\n", &err));
}

}  // namespace
