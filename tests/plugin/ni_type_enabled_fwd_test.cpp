// The type and enabled leaves: nothing is mapped, the edit is guarded.
#include <gmock/gmock.h>

#include "harness.hpp"
#include "ymap_ocni_nibase.h"

using harness::edit;
using harness::PluginTest;
using harness::read;

namespace {

// Neither path carries a key for the list entry: each request in these tests holds a single
// network-instance.
const char *const kType = "/network-instances/network-instance/config/type";
const char *const kEnabled = "/network-instances/network-instance/config/enabled";

// One request and its expected outcome. The tables fill the fields by position, so a new field
// belongs at the end, or every row must change.
struct Row {
  // The row's own __LINE__, which SCOPED_TRACE prints, so that a failure inside the shared run()
  // points back to the row.
  int line;
  harness::SessionOptions options;
  const char *request;  // the instance's nodes
  status_code status;
  // Some bodies end in a space, which is part of the text looked for. With "" the trace is not
  // searched, so such a row does not prove that no ERR line was written.
  const char *err;  // the ERR line body, or ""
  // Compared whole, unlike err and tag: "" asserts that the user was told nothing.
  const char *user;
  // The allocation tag that must have one live allocation after the call; "" skips the check.
  const char *tag;
};

// Runs one row from start to end: a session with the row's options, a store holding the VRF red,
// the request, the callback, then the checks on status, user text, trace, allocations and native
// output.
class TypeEnabledFwd : public PluginTest {
 protected:
  // The name must be that of cb, since it is part of the trace lines looked for.
  void run(const Row &r, harness::LeafCallback cb, const char *name, const char *path) {
    SCOPED_TRACE(r.line);
    start(r.options);
    // Only red is stored, so a row naming blue has an existing instance only if its request also
    // sets config/name.
    store("/cfg/gl/rsi/vrf/red/ord_a/create 1\n");
    request(std::string("network-instances { network-instance { ") + r.request + " } }");
    EXPECT_EQ(call(cb, path), r.status);
    EXPECT_EQ(user_text(), r.user);
    if (*r.err) {
      EXPECT_TRUE(traced(std::string("ERR ") + name + " " + r.err));
    }
    if (*r.tag) {
      // Exactly one: a message already released when the callback returns, or allocated twice
      // under the tag, fails here.
      EXPECT_EQ(yfw_standin::live_allocations(r.tag), 1u);
    }
    // Checked for accepted and refused rows alike, as neither leaf adds anything to the native
    // request.
    EXPECT_EQ(dst_dump(), "");
    // A refusal must reach the End line too, so a callback that returns early without tracing it
    // fails.
    EXPECT_TRUE(traced(std::string("TRC ") + name + " End"));
  }
};

// The texts shown to the user, worded differently from the ERR lines in the rows. They are
// compared whole, so a rewording in the plug-in has to be repeated here.
const char *const kMismatchDefault = "Trying to configure DEFAULT_INSTANCE for non-DEFAULT network-instance";
const char *const kMismatchL3 = "Trying to configure L3VRF for DEFAULT network-instance";
const char *const kUnsupported = "The leaf only supports DEFAULT_INSTANCE or L3VRF identity types";
const char *const kTypeAbsent = "Trying to configure OCNI/config/type when the network-instance is not configured";
const char *const kEnabledFalse = "The leaf OCNI/config/enabled can only accept True value";
const char *const kEnabledAbsent =
    "Trying to configure OCNI/config/enabled when the network-instance is not configured";

// The value is judged before the instance is looked for: dEfAuLt is neither stored nor configured
// by its request, yet its row expects the mismatch and not the absence error. Reads skip the
// second step, so blue with L3VRF passes as a read and fails as an edit.
TEST_F(TypeEnabledFwd, Type) {
  // The tag tells which check refused: the plain one goes with a bad value, the one "with merge"
  // with an absent instance.
  const char *tag = "YFW MAP OCNI/config/type", *merge = "YFW MAP OCNI/config/type with merge";
  const Row rows[] = {
      {__LINE__, edit(), "name = red config { type = L3VRF }", 0, "", "", ""},
      {__LINE__, edit(), "name = red config { type = l3vrf }", 0, "", "", ""},
      {__LINE__, edit(), "name = DEFAULT config { type = DEFAULT_INSTANCE }", 0, "", "", ""},
      {__LINE__, edit(), "name = red config { type = DEFAULT_INSTANCE }", YMAP_ERR_INVALID_REQUEST,
       "Error : vrf_name and DEFAULT_INSTANCE mismatch", kMismatchDefault, tag},
      {__LINE__, edit(), "name = default config { type = L3VRF }", YMAP_ERR_INVALID_REQUEST,
       "Error : vrf_name and L3VRF mismatch", kMismatchL3, tag},
      // Only "default" and "DEFAULT" are the default instance: "Default" is an L3VRF like any other name.
      {__LINE__, edit(), "name = Default config { name = Default type = L3VRF }", 0, "", "", ""},
      {__LINE__, edit(), "name = Default config { name = Default type = DEFAULT_INSTANCE }", YMAP_ERR_INVALID_REQUEST,
       "Error : vrf_name and DEFAULT_INSTANCE mismatch", kMismatchDefault, tag},
      {__LINE__, edit(), "name = dEfAuLt config { type = DEFAULT_INSTANCE }", YMAP_ERR_INVALID_REQUEST,
       "Error : vrf_name and DEFAULT_INSTANCE mismatch", kMismatchDefault, tag},
      {__LINE__, edit(), "name = red config { type = L2VSI }", YMAP_ERR_INVALID_REQUEST,
       "Error : unsupported type leaf configured", kUnsupported, tag},
      // The value is checked for every operation that sets it, a read's included; a delete is not checked.
      {__LINE__, edit(), "name = red config { type @replace = L2VSI }", YMAP_ERR_INVALID_REQUEST,
       "Error : unsupported type leaf configured", kUnsupported, tag},
      {__LINE__, edit(), "name = red config { type @create = DEFAULT_INSTANCE }", YMAP_ERR_INVALID_REQUEST,
       "Error : vrf_name and DEFAULT_INSTANCE mismatch", kMismatchDefault, tag},
      {__LINE__, edit(), "name = red config { type @delete = L2VSI }", 0, "", "", ""},
      {__LINE__, read(YFW_REQ_GET_CONFIG), "name = red config { type = L2VSI }", YMAP_ERR_INVALID_REQUEST,
       "Error : unsupported type leaf configured", kUnsupported, tag},
      {__LINE__, read(YFW_REQ_GET_CONFIG), "name = blue config { type = L3VRF }", 0, "", "", ""},
      // The instance must exist, or be configured by the same request; the default one always is.
      {__LINE__, edit(), "name = blue config { name = blue type = L3VRF }", 0, "", "", ""},
      {__LINE__, edit(), "name = blue config { type = L3VRF }", YMAP_ERR_INVALID_REQUEST,
       "Error : OCNI/config/type when network-instance is not configured ", kTypeAbsent, merge},
      {__LINE__, edit(), "name = default config { type = DEFAULT_INSTANCE }", 0, "", "", ""},
      {__LINE__, edit(), "name = Default config { type }", YMAP_ERR_INVALID_REQUEST,
       "Error : OCNI/config/type when network-instance is not configured ", kTypeAbsent, merge},
      {__LINE__, edit(), "config { type = L3VRF }", YMAP_ERR_INVALID_REQUEST,
       "Error : OCNI/config/type when network-instance is not configured ", kTypeAbsent, merge},
  };
  for (const Row &r : rows) run(r, ymap_oc_ni_config_type_fwd, "ymap_oc_ni_config_type_fwd", kType);
}

// The delete row puts the operation on config and not on the leaf, so enabled must take it over
// from its parent for false to pass.
TEST_F(TypeEnabledFwd, Enabled) {
  const char *tag = "YFW MAP OCNI/config/enabled", *merge = "YFW MAP OCNI/config/enabled with merge";
  const Row rows[] = {
      {__LINE__, edit(), "name = red config { enabled = true }", 0, "", "", ""},
      {__LINE__, edit(), "name = red config { enabled = FALSE }", YMAP_ERR_INVALID_REQUEST,
       "Error : Value False tried for OCNI/config/enabled ", kEnabledFalse, tag},
      {__LINE__, edit(), "name = red config { enabled @replace = false }", YMAP_ERR_INVALID_REQUEST,
       "Error : Value False tried for OCNI/config/enabled ", kEnabledFalse, tag},
      {__LINE__, edit(), "name = red config { enabled @create = false }", YMAP_ERR_INVALID_REQUEST,
       "Error : Value False tried for OCNI/config/enabled ", kEnabledFalse, tag},
      {__LINE__, edit(), "name = red config @delete { enabled = false }", 0, "", "", ""},
      {__LINE__, read(YFW_REQ_GET), "name = blue config { enabled = false }", YMAP_ERR_INVALID_REQUEST,
       "Error : Value False tried for OCNI/config/enabled ", kEnabledFalse, tag},
      {__LINE__, read(YFW_REQ_GET), "name = blue config { enabled = true }", 0, "", "", ""},
      {__LINE__, edit(), "name = blue config { name = blue enabled = true }", 0, "", "", ""},
      {__LINE__, edit(), "name = blue config { enabled = true }", YMAP_ERR_INVALID_REQUEST,
       "Error : OCNI/config/enabled when network-instance is not configured ", kEnabledAbsent, merge},
      // Unlike the type, enabled needs the default instance's VRF, which the store names "DEFAULT" here.
      {__LINE__, edit(), "name = default config { enabled = true }", YMAP_ERR_INVALID_REQUEST,
       "Error : OCNI/config/enabled when network-instance is not configured ", kEnabledAbsent, merge},
  };
  for (const Row &r : rows) run(r, ymap_oc_ni_config_enabled_fwd, "ymap_oc_ni_config_enabled_fwd", kEnabled);

  // The request refused in the last row passes once the store holds DEFAULT, although it spells
  // the name in lower case. run() stores only red, so this case sets up its own session.
  start();
  store("/cfg/gl/rsi/vrf/DEFAULT/ord_a/create 1\n");
  request("network-instances { network-instance { name = default config { enabled = true } } }");
  EXPECT_EQ(call(ymap_oc_ni_config_enabled_fwd, kEnabled), 0u);
}

TEST_F(TypeEnabledFwd, NameLookupFailureIsPassedOn) {
  using Case = std::pair<harness::LeafCallback, const char *>;
  for (auto [cb, name] : {Case{ymap_oc_ni_config_type_fwd, "ymap_oc_ni_config_type_fwd"},
                          Case{ymap_oc_ni_config_enabled_fwd, "ymap_oc_ni_config_enabled_fwd"}}) {
    start();
    // Both values are ones the tables above accept, so one request serves both callbacks and
    // neither can fail on its value.
    request("network-instances { network-instance { name = red config { type = L3VRF enabled = true } } }");
    s().set_current_node(nullptr);  // positioned outside any instance
    // Called directly with the outer container, so the node argument lies outside any instance as
    // well. The lookup's own status must come back, not YMAP_ERR_INVALID_REQUEST.
    EXPECT_EQ(cb(ctx(), at("/network-instances"), dst()), YFW_ERR_NOT_FOUND);
    // The two spaces after the name are part of the traced text.
    EXPECT_TRUE(traced(std::string("TRC ") + name + "  Could not fetch network-instance name"));
    // Unlike a refused value, a failed lookup is only traced and gives the user no message.
    EXPECT_EQ(user_text(), "");
  }
}

}  // namespace
