// A commit's outcome as the servers answer it: a refusal's text, and what
// the plug-in's kept words leave unsaid (the forms a value takes) after it.
#include <gmock/gmock.h>

#include "backend.hpp"

namespace {

using testing::HasSubstr;

TEST(EditOutcome, RefusalsSayWhyAndWhatIsAccepted) {
  struct Case {
    int line;
    std::string message;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {__LINE__,
       "Invalid interface detail was provided",
       {"Invalid interface detail was provided: ", "id alone", "config/subinterface N"}},
      {__LINE__,
       "Trying to configure DEFAULT_INSTANCE for non-DEFAULT network-instance",
       {"non-DEFAULT network-instance: only the names default and DEFAULT"}},
      {__LINE__, "Trying to configure L3VRF for DEFAULT network-instance", {"whose type is DEFAULT_INSTANCE"}},
      // A text that says it all goes as it is; a refusal without one is named by its status.
      {__LINE__,
       "Invalid request : interface x is not in this network-instance",
       {"Invalid request : interface x is not in this network-instance"}},
      {__LINE__, "", {"YMAP_ERR_INVALID_ARGS"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    router::Outcome o;
    o.kind = router::Outcome::Kind::refused;
    o.status = YMAP_ERR_INVALID_ARGS;
    o.message = c.message;
    o.oc_path = "/network-instances/network-instance[name='red']";
    ocni_server::EditOutcome e = ocni_server::edit_outcome(o);
    EXPECT_EQ(e.fault, router::Fault::invalid);
    for (const std::string &s : c.says) EXPECT_THAT(e.message, HasSubstr(s));
  }
}

}  // namespace
