// The callback frame: Start and End lines, the argument check, trace points
// on their two outputs, refusals; and the callbacks whose whole behaviour is
// the frame.
#include <gmock/gmock.h>

#include <string>

#include "harness.hpp"
#include "ocni_frame.hpp"
#include "ymap_ocni_nibase.h"

using harness::edit;
using harness::PluginTest;
using harness::read;
using harness::trace_lines;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using LeafCallback = status_code (*)(yfw_map_ctx *, yfw_datatree *, yfw_datatree *);
using ContainerCallback = status_code (*)(yfw_map_ctx *, yfw_datatree *, uint32_t, yfw_datatree *);
using WhenCallback = status_code (*)(yfw_map_ctx *, yfw_datatree *);

// Runs callbacks through their common frame and checks what a caller and a log reader get from it:
// status, trace lines, error text and the call of the error path. Two tables pair a callback's
// name with its pointer, and the tests loop over them with edits, reads and null arguments. Later
// tests build a frame by hand inside a block, because the end of the block writes the End line
// that the checks count on.
struct LeafRow {
  const char *name;
  LeafCallback cb;
};

// One token gives both the text and the pointer, so a row can't pair a name with another callback.
// The expected trace lines are built from that text.
#define ROW(cb) \
  LeafRow { #cb, cb }
// The ten rows mix forward and reverse callbacks of one signature. A callback that starts to map
// something must leave this table, as the tests demand an empty native tree and no line between
// Start and End.
const LeafRow kPassThroughs[] = {
    ROW(ymap_oc_ni_interface_config_id_rev),
    ROW(ymap_oc_ni_interface_config_interface_rev),
    ROW(qel_af),
    ROW(ocninibase_network_instance_list_rev),
    ROW(ocniniintfbase_network_instance_list_rev),
    ROW(ocniniintfbase_interfaces_interface_list_rev),
    ROW(ymap_oc_ni_interfaces_interface_id_fwd),
    ROW(ymap_oc_ni_interface_config_id_fwd),
    ROW(ymap_ox_ocni_openconfignetworkinstance_man_leaf_lvlb_networkinstances_state_importpolicy),
    ROW(ymap_ocni_lr_ipv4_staticroutes_static_state_description_fwd),
};
#undef ROW

struct WhenRow {
  const char *name;
  WhenCallback cb;
};
#define ROW(cb) \
  WhenRow { #cb, cb }
const WhenRow kWhens[] = {
    ROW(ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvla_bgp_routetarget_asorfourbyteas_handle_when),
    ROW(ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvla_bgp_routetarget_ipv4address_handle_when),
    ROW(ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvlb_bgp_routetarget_asorfourbyteas_handle_when),
    ROW(ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvlb_bgp_routetarget_ipv4address_handle_when),
};
#undef ROW

class FrameTest : public PluginTest {
 protected:
  // The entry carries a delete, which a pass-through has to ignore as well. As a member the tree
  // outlives the start() calls inside a test, so entry() stays valid across them.
  harness::Tree src_ = harness::tree("network-instances { network-instance @delete { name = blue } }");
  yfw_datatree *entry() { return harness::node(src_.get(), "/network-instances/network-instance"); }
};

TEST_F(FrameTest, PassThroughsAnswerZeroAndAddNothingForEveryRequest) {
  const harness::SessionOptions requests[] = {edit(), edit(true), read(YFW_REQ_GET_CONFIG), read(YFW_REQ_GET)};
  for (const LeafRow &row : kPassThroughs) {
    for (const auto &options : requests) {
      SCOPED_TRACE(row.name);
      start(options);
      s().set_current_node(entry());
      EXPECT_EQ(row.cb(ctx(), entry(), dst()), 0u);
      EXPECT_EQ(dst()->child_count, 0u);
      EXPECT_THAT(trace_lines(s()),
                  ElementsAre(std::string("TRC ") + row.name + " Start", std::string("TRC ") + row.name + " End"));
      EXPECT_EQ(s().error_path_calls(), 0u);
    }
  }
}

TEST_F(FrameTest, MissingNodeIsAnArgumentErrorWithoutEndLine) {
  for (const LeafRow &row : kPassThroughs) {
    // Pass 0 withholds the request node and pass 1 the native node, so each half of the argument
    // check is met alone.
    for (int missing = 0; missing < 2; ++missing) {
      SCOPED_TRACE(row.name);
      start();
      s().set_current_node(entry());
      EXPECT_EQ(row.cb(ctx(), missing ? entry() : nullptr, missing ? nullptr : dst()), YMAP_ERR_INVALID_ARGS);
      EXPECT_THAT(trace_lines(s()), ElementsAre(std::string("TRC ") + row.name + " Start",
                                                std::string("ERR ") + row.name + " Invalid arguments passed!"));
      EXPECT_EQ(s().error_path_calls(), 1u);
      // The reported node is the session's current one, which is why it is still the entry in the
      // pass whose node argument is null.
      EXPECT_EQ(s().failed_node(), entry());
      EXPECT_EQ(dst()->child_count, 0u);
    }
  }
}

TEST_F(FrameTest, ContainerPassThroughIgnoresHasSubtrees) {
  for (uint32_t has_subtrees : {0u, 1u}) {
    start();
    EXPECT_EQ(ymap_oc_ni_interfaces_rev(ctx(), entry(), has_subtrees, dst()), 0u);
    EXPECT_THAT(trace_lines(s()), ElementsAre("TRC ymap_oc_ni_interfaces_rev Start",
                                              "TRC ymap_oc_ni_interfaces_rev No mapping done for this node",
                                              "TRC ymap_oc_ni_interfaces_rev End"));
  }
  start();
  EXPECT_EQ(ymap_oc_ni_interfaces_rev(ctx(), nullptr, 1, dst()), YMAP_ERR_INVALID_ARGS);
  EXPECT_EQ(s().error_path_calls(), 1u);
}

// The answer is 1 for a null node, with a line saying why, and 0 for a node without a value, with
// no line beyond Start and End.
TEST_F(FrameTest, WhenCallbacksAnswerOneOnlyWithoutNode) {
  for (const WhenRow &row : kWhens) {
    SCOPED_TRACE(row.name);
    start();
    EXPECT_EQ(row.cb(ctx(), nullptr), 1u);
    EXPECT_THAT(trace_lines(s()),
                ElementsAre(std::string("TRC ") + row.name + " Start",
                            std::string("TRC ") + row.name + " No valid input to validate when statement ",
                            std::string("TRC ") + row.name + " End"));
    start();
    harness::Tree valueless = harness::tree("vrfs { vrf }");
    EXPECT_EQ(row.cb(ctx(), harness::node(valueless.get(), "/vrfs/vrf")), 0u);
    EXPECT_EQ(trace_lines(s()).size(), 2u);
    EXPECT_EQ(s().error_path_calls(), 0u);
  }
}

TEST_F(FrameTest, DebugLogAndTraceBufferAreIndependent) {
  struct Case {
    bool trace;
    uint32_t levels;
    size_t buffer_lines;
    size_t log_lines;
  };
  // The trace flag alone fills the buffer and the level mask alone the log. With {true, 0x0} the
  // Start and End lines give 2 buffer lines and 0 log lines, and the trace number moves on by 2.
  const Case cases[] = {{false, 0x9, 0, 2}, {true, 0x0, 2, 0}, {false, 0x0, 0, 0}, {true, 0x9, 2, 2}};
  for (const Case &c : cases) {
    harness::SessionOptions o = edit();
    o.trace = c.trace;
    o.log_levels = c.levels;
    start(o);
    // Taken after start() and compared as a difference, so that numbers drawn by earlier sessions
    // do not count.
    uint32_t before = yfw_standin::last_trace_index();
    EXPECT_EQ(qel_af(ctx(), entry(), dst()), 0u);
    EXPECT_EQ(s().trace_buffer_lines().size(), c.buffer_lines);
    EXPECT_EQ(s().trace_log_lines().size(), c.log_lines);
    // A trace number is drawn for each trace-buffer line and for nothing else.
    EXPECT_EQ(yfw_standin::last_trace_index() - before, c.buffer_lines);
  }
  start();
  EXPECT_EQ(qel_af(ctx(), entry(), dst()), 0u);
  EXPECT_THAT(harness::log_lines(s().trace_log_lines()), ElementsAre("TRC Start", "TRC End"));
  for (uint64_t f : yfw_standin::flags_of(ctx()->trace_buffer)) EXPECT_EQ(f, 0x10101000000ull);
}

TEST_F(FrameTest, ErrorLinesGoToTheErrorLogAtLevelZero) {
  harness::SessionOptions o = edit();
  o.log_levels = 0x1;  // errors only
  start(o);
  EXPECT_EQ(qel_af(ctx(), nullptr, dst()), YMAP_ERR_INVALID_ARGS);
  EXPECT_THAT(s().trace_log_lines(), IsEmpty());
  EXPECT_THAT(harness::log_lines(s().error_log_lines()), ElementsAre("ERR Invalid arguments passed!"));
}

TEST_F(FrameTest, TraceLineIsCutAt249Characters) {
  std::string body(400, 'x');
  {
    // The block ends the frame before the checks, which adds the End line: the three lines are
    // Start, the cut text and End, hence index 1 below.
    OCNI_FRAME(frame, ctx(), "cut_test");
    OCNI_TRC(frame, "%s", body.c_str());
  }
  const auto &lines = s().trace_buffer_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), 249u);
  EXPECT_EQ(lines[1].back(), 'x');
  // The debug log is not cut by the trace buffer's size.
  EXPECT_EQ(harness::log_lines(s().trace_log_lines())[1], "TRC " + body);
}

TEST_F(FrameTest, RefusalReplacesAnEarlierTextAndStillRefusesWithoutMemory) {
  // The request owns its error text. A refusal frees the old one and stores the new one under the
  // tag it is given, so the count for "YFW MAP" falls to 0 and that of the other tag rises to 1.
  ctx()->request->error_message = yfw_strdup("earlier", "YFW MAP");
  {
    OCNI_FRAME(frame, ctx(), "refuse_test");
    EXPECT_EQ(frame.refuse("Invalid request", "YFW MAP OCNI/config/type"), YMAP_ERR_INVALID_REQUEST);
  }
  EXPECT_STREQ(ctx()->request->error_message, "Invalid request");
  EXPECT_EQ(yfw_standin::live_allocations("YFW MAP"), 0u);
  EXPECT_EQ(yfw_standin::live_allocations("YFW MAP OCNI/config/type"), 1u);

  // With the copy failing, the old text is freed all the same and the pointer is cleared, not left
  // dangling; the status is still that of a refusal.
  yfw_standin::fail_strdup_for_tag("YFW MAP");
  {
    OCNI_FRAME(frame, ctx(), "refuse_test");
    EXPECT_EQ(frame.refuse("Another", "YFW MAP"), YMAP_ERR_INVALID_REQUEST);
  }
  yfw_standin::stop_failing_strdup();
  EXPECT_EQ(ctx()->request->error_message, nullptr);
  EXPECT_EQ(yfw_standin::live_allocations("YFW MAP OCNI/config/type"), 0u);
  EXPECT_EQ(s().error_path_calls(), 0u);
}

using FrameDeathTest = FrameTest;

TEST_F(FrameDeathTest, MissingContextStopsTheProcess) {
  // The threadsafe style runs the test anew in a child process instead of just forking, so the
  // death check does not depend on other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern spells the null pointer as the macro expands, with parentheses and star escaped
  // for the regular expression. The text is that of assert(), so a build with NDEBUG fails here.
  EXPECT_DEATH(qel_af(nullptr, entry(), dst()), "Assertion `\\(\\(void \\*\\)0\\) != ctx' failed");
  EXPECT_DEATH(
      ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvla_bgp_routetarget_ipv4address_handle_when(nullptr, nullptr),
      "Assertion");
}

}  // namespace
