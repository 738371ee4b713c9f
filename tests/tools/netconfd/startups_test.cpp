// The bounds on connections not yet logged in: how --max-startups reads,
// and when a new connection is dropped.
#include "startups.hpp"

#include <gtest/gtest.h>

#include <string>

namespace netconfd {
namespace {

TEST(StartupsTest, MaxStartupsReadsAPlainCapOrThreeNumbers) {
  struct Case {
    int line;
    const char *text;
    bool ok;
    unsigned start = 0, rate = 0, full = 0;
  };
  const Case cases[] = {
      {__LINE__, "10:30:100", true, 10, 30, 100},
      {__LINE__, "7", true, 7, 100, 7},
      {__LINE__, "5:100:5", true, 5, 100, 5},
      {__LINE__, "010:30:100", true, 10, 30, 100},
      {__LINE__, "0", false, 0, 0, 0},
      {__LINE__, "10:0:100", false, 0, 0, 0},
      {__LINE__, "10:101:100", false, 0, 0, 0},
      {__LINE__, "10:30:9", false, 0, 0, 0},
      {__LINE__, "10:30", false, 0, 0, 0},
      {__LINE__, "10:30:100:5", false, 0, 0, 0},
      {__LINE__, "10::100", false, 0, 0, 0},
      {__LINE__, "-1:30:100", false, 0, 0, 0},
      {__LINE__, "1234567:30:99999999", false, 0, 0, 0},
      {__LINE__, "", false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    StartupBounds b;
    b.per_source = 3;
    std::string why;
    ASSERT_EQ(parse_max_startups(c.text, &b, &why), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(b.start, c.start);
    EXPECT_EQ(b.rate, c.rate);
    EXPECT_EQ(b.full, c.full);
    EXPECT_EQ(b.per_source, 3u);  // its own option
  }
}

// Below START none is dropped; from START the chance is RATE percent, growing linearly to all at FULL.
TEST(StartupsTest, NewConnectionsAreDroppedMoreTheMoreWaitToLogIn) {
  const StartupBounds b{10, 30, 100, 16};
  struct Case {
    int line;
    unsigned startups;
    unsigned dropped;  // of the 100 rolls 0..99
  };
  const Case cases[] = {
      {__LINE__, 0, 0},   {__LINE__, 9, 0},     {__LINE__, 10, 30},    {__LINE__, 55, 65},
      {__LINE__, 99, 99}, {__LINE__, 100, 100}, {__LINE__, 5000, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    unsigned dropped = 0;
    for (unsigned roll = 0; roll < 100; ++roll) dropped += early_drop(b, c.startups, roll);
    EXPECT_EQ(dropped, c.dropped);
  }
  const StartupBounds cap{4, 100, 4, 16};  // "4": a plain cap
  EXPECT_FALSE(early_drop(cap, 3, 99));
  EXPECT_TRUE(early_drop(cap, 4, 0));
}

}  // namespace
}  // namespace netconfd
