// The sibling plug-in's services and the name and number services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.hpp"
#include "ifname_svc.h"
#include "num_svc.h"
#include "ocni_sibling.h"

namespace {

// Session b is never given a name, so its null answer after a's is set shows that the two contexts
// share nothing. Ending a's request drops the name, and the lookup gives null again.
TEST(Sibling, NameStoreIsPerContextUntilTheRequestEnds) {
  harness::Session a, b;
  EXPECT_EQ(ymap_oc_ni_get_vrf_name(a.ctx()), nullptr);
  ymap_oc_ni_set_vrf_name(a.ctx(), "blue");
  EXPECT_STREQ(ymap_oc_ni_get_vrf_name(a.ctx()), "blue");
  EXPECT_EQ(ymap_oc_ni_get_vrf_name(b.ctx()), nullptr);
  a.end_request();
  EXPECT_EQ(ymap_oc_ni_get_vrf_name(a.ctx()), nullptr);
}

// An id is valid when it equals the interface, with subinterface "0" or "" standing for the bare
// interface, or the interface, a dot and the number. So "Gi0/0/0/1.100" fits "100" but neither
// "200" nor "0". A suffix that is not a number is refused even when the joined text agrees, and an
// id without an interface is accepted.
TEST(Sibling, InterfaceValidation) {
  struct Row {
    // Holds the row's own source line, so that the trace of a failure leads to the row.
    int line;
    const char *id, *interface, *subinterface;
    int valid;
  };
  const Row rows[] = {
      {__LINE__, "Gi0/0/0/1", "Gi0/0/0/1", "0", 1},       {__LINE__, "Gi0/0/0/1", "Gi0/0/0/1", "", 1},
      {__LINE__, "Gi0/0/0/1.100", "Gi0/0/0/1", "100", 1}, {__LINE__, "if1", "", "", 1},
      {__LINE__, "Gi0/0/0/1", "Gi0/0/0/2", "0", 0},       {__LINE__, "Gi0/0/0/1.100", "Gi0/0/0/1", "200", 0},
      {__LINE__, "Gi0/0/0/1.x", "Gi0/0/0/1", "x", 0},     {__LINE__, "", "Gi0/0/0/1", "0", 0},
      {__LINE__, "Gi0/0/0/1.100", "Gi0/0/0/1", "0", 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(ymap_oc_ni_validate_interface_subinterface(r.id, r.interface, r.subinterface), r.valid);
  }
}

TEST(InterfaceNames, ConversionsAreEachOthersInverseAndNeverCut) {
  char internal[IFNAME_SVC_SIZE], external[IFNAME_SVC_SIZE];
  // Slashes become underscores, which keeps the name a single component of a slash-separated path;
  // the dot stays.
  convert_ifname_ifentry(internal, "Gi0/0/0/1.100");
  EXPECT_STREQ(internal, "Gi0_0_0_1.100");
  convert_ifname_output(external, internal);
  EXPECT_STREQ(external, "Gi0/0/0/1.100");
  // With its terminating NUL this name needs one byte more than the buffer has. The result is an
  // empty string rather than a shortened name, which could denote another interface. One character
  // less fits exactly.
  std::string longer(IFNAME_SVC_SIZE, 'a');
  convert_ifname_output(external, longer.c_str());
  EXPECT_STREQ(external, "");
  convert_ifname_output(external, longer.substr(1).c_str());
  EXPECT_EQ(std::strlen(external), IFNAME_SVC_SIZE - 1u);
}

TEST(Numbers, DecimalAndAddressTexts) {
  char buf[12];
  EXPECT_STREQ(utoa(0, buf, 10), "0");
  // The largest 32-bit value takes 10 digits and a NUL, 11 of the 12 bytes.
  EXPECT_STREQ(utoa(4294967295u, buf, 10), "4294967295");
  EXPECT_STREQ(utoa(255, buf, 16), "ff");

  ip_addr_t a{};
  ASSERT_EQ(hex_string2ip_addr("0a000001", &a), 0);
  EXPECT_STREQ(ip_addr_string(&a), "10.0.0.1");
  ASSERT_EQ(hex_string2ip_addr("0xC0A80101", &a), 0);
  EXPECT_STREQ(ip_addr_string(&a), "192.168.1.1");
  // Six digits are too few for an address, and the next text has the right length but ends in a
  // character that is not hexadecimal.
  EXPECT_NE(hex_string2ip_addr("0a0001", &a), 0);
  EXPECT_NE(hex_string2ip_addr("0a00000g", &a), 0);

  char small[4];
  // This copy cuts to fit and returns the characters written, 3 plus a NUL in 4 bytes.
  EXPECT_EQ(__strncpy_to_buf(small, "abcdef", sizeof small), 3u);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(strncpy_s(small, sizeof small, "abc", 10), 0);
  // Four characters and a NUL do not fit in 4 bytes, so the call fails and empties the buffer
  // instead of cutting. With a count of 2 the same source fits, as two characters are wanted.
  EXPECT_NE(strncpy_s(small, sizeof small, "abcd", 10), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(strncpy_s(small, sizeof small, "abcd", 2), 0);
  EXPECT_STREQ(small, "ab");
}

}  // namespace
