// The route-target text codec: the parse of OpenConfig texts with its
// ranges and messages, the type names, and the texts built both ways.
#include <gmock/gmock.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "ymap_ocni_nibase.h"

using harness::PluginTest;

namespace {

constexpr uint32_t kUntouched = 0xEEEEEEEEu;
constexpr const char *kUntouchedAddress = "untouched";

rt_fields untouched() {
  rt_fields f = {kUntouched, kUntouched, kUntouched, kUntouched, {}, kUntouched};
  std::snprintf(f.address, sizeof f.address, "%s", kUntouchedAddress);
  return f;
}

class RtCodec : public PluginTest {
 protected:
  // Parses a copy of text into fields that start untouched.
  status_code parse(const std::string &text, rt_fields *f) {
    *f = untouched();
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return oc_bgp_vrf_extract_rt(ctx(), buffer.data(), &f->type, &f->as_xx, &f->as, &f->as_index, f->address,
                                 &f->address_index);
  }
};

constexpr const char *kRefusedSilently = "";

// Every text either parses to the fields of its type (the others stay as the
// caller left them) or is refused with one message line.
TEST_F(RtCodec, ParsesOrRefusesEachText) {
  struct Row {
    int line;
    const char *text;
    const char *message;  // the refusal's TRC line, kRefusedSilently, or nullptr for success
    uint32_t type = 0, as = 0, as_index = 0;
    const char *address = nullptr;
    uint32_t address_index = 0;
  };
  const uint32_t T0 = RT_TYPE_AS, T1 = RT_TYPE_IPV4_ADDRESS, T2 = RT_TYPE_FOUR_BYTE_AS;
  const char *const as_range = "ERR: AS number out of range";
  const char *const extra = "ERR: There are extra fields in RT!!";
  const char *const atoi = "ERR: Invalid atoi input";
  const char *const index = "ERR: ASN Index out of range";
  const char *const four_byte = "ERR: route-target:<4b AS> is not supported";
  const char *const v4_index = "ERR: v4 Address Index out of range";
  const char *const format = "ERR: Invalid IP address format !!";
  const char *const octet = "ERR: IP address out of range !!";
  const Row rows[] = {
      // The worked examples.
      {__LINE__, "100:200", nullptr, T0, 100, 200, nullptr, 0},
      {__LINE__, "route-target:100:4294967295", nullptr, T0, 100, 4294967295u, nullptr, 0},
      {__LINE__, "65535:1", nullptr, T0, 65535, 1, nullptr, 0},
      {__LINE__, "65536:1", nullptr, T2, 65536, 1, nullptr, 0},
      {__LINE__, "70000:5", nullptr, T2, 70000, 5, nullptr, 0},
      {__LINE__, "route-target:70000:5", four_byte},
      {__LINE__, "70000:65536", index},
      {__LINE__, "100:4294967296", index},
      {__LINE__, "10.1.1.1:300", nullptr, T1, 0, 0, "10.1.1.1", 300},
      {__LINE__, "route-target:10.1.1.1:300", nullptr, T1, 0, 0, "10.1.1.1", 300},
      {__LINE__, "10.1.1.1:65536", v4_index},
      {__LINE__, "10.1.1:1", format},
      {__LINE__, "10.1.1.1.1:1", format},
      {__LINE__, "10.1.1.256:1", octet},
      {__LINE__, "0:1", as_range},
      {__LINE__, "4294967296:1", as_range},
      {__LINE__, "100:2:3", extra},
      {__LINE__, "100", atoi},
      {__LINE__, "100:2x", atoi},
      {__LINE__, "100::200", nullptr, T0, 100, 200, nullptr, 0},
      {__LINE__, "", kRefusedSilently},
      // The boundaries between the types and their assigned numbers.
      {__LINE__, "65535:4294967295", nullptr, T0, 65535, 4294967295u, nullptr, 0},
      {__LINE__, "65536:65535", nullptr, T2, 65536, 65535, nullptr, 0},
      {__LINE__, "65536:65536", index},
      {__LINE__, "4294967295:1", nullptr, T2, 4294967295u, 1, nullptr, 0},
      {__LINE__, "route-target:65536:1", four_byte},
      {__LINE__, "route-target:65535:1", nullptr, T0, 65535, 1, nullptr, 0},
      {__LINE__, "100:0", nullptr, T0, 100, 0, nullptr, 0},
      {__LINE__, "1.2.3.4:0", nullptr, T1, 0, 0, "1.2.3.4", 0},
      {__LINE__, "0.0.0.0:65535", nullptr, T1, 0, 0, "0.0.0.0", 65535},
      {__LINE__, "1.2.3.4:-1", atoi},
      // Text after the fourth number is ignored by the scan and kept in the copy.
      {__LINE__, "1.2.3.4.:7", nullptr, T1, 0, 0, "1.2.3.4.", 7},
      {__LINE__, "route-target", kRefusedSilently},
      {__LINE__, ":", kRefusedSilently},
      {__LINE__, "::route-target::", kRefusedSilently},
      // The order of the checks: the AS before the fields are counted, the index before the address.
      {__LINE__, "0:100", as_range},
      {__LINE__, "100:200:300", extra},
      {__LINE__, "0:1:2", as_range},
      {__LINE__, "10.1.1:70000", v4_index},
      {__LINE__, "300.1.1.1:1", octet},
      {__LINE__, "1.1.1.300:1", octet},
      {__LINE__, "1.1.-1.1:1", octet},
      // Plain decimal everywhere: no octal, no hexadecimal.
      {__LINE__, "0100:010", nullptr, T0, 100, 10, nullptr, 0},
      {__LINE__, "070000:05", nullptr, T2, 70000, 5, nullptr, 0},
      {__LINE__, "0x10:5", as_range},
      {__LINE__, "100:0x5", atoi},
      // The AS field is read as a number from its start; blanks and a sign may lead.
      {__LINE__, " +100abc:5", nullptr, T0, 100, 5, nullptr, 0},
      {__LINE__, "-1:5", as_range},
      {__LINE__, "99999999999999999999999:1", as_range},
      {__LINE__, "100:99999999999999999999999", index},
      {__LINE__, "10.1.1.1:99999999999999999999999", v4_index},
      {__LINE__, "100: 5", atoi},
      // An address longer than the 16-byte field is refused, never cut.
      {__LINE__, "010.001.001.001:1", nullptr, T1, 0, 0, "010.001.001.001", 1},
      {__LINE__, "0010.001.001.001:1", format},
      {__LINE__, "1.2.3.4.abcdefghijk:1", format},
      {__LINE__, "1.2.3.99999999999999:1", octet},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "line " << r.line << ": \"" << r.text << "\"");
    start();
    rt_fields f;
    status_code st = parse(r.text, &f);
    std::vector<std::string> expected;
    if (r.message && *r.message) expected.push_back(std::string("TRC oc_bgp_vrf_extract_rt ") + r.message);
    expected.push_back("TRC oc_bgp_vrf_extract_rt End");
    EXPECT_EQ(harness::trace_lines(s()), expected);
    EXPECT_EQ(s().error_path_calls(), r.message ? 1u : 0u);
    if (r.message) {
      EXPECT_EQ(st, YMAP_ERR_INVALID_ARGS);
      continue;
    }
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(f.type, r.type);
    bool ipv4 = r.type == RT_TYPE_IPV4_ADDRESS;
    EXPECT_EQ(f.as_xx, ipv4 ? kUntouched : 0u);
    EXPECT_EQ(f.as, ipv4 ? kUntouched : r.as);
    EXPECT_EQ(f.as_index, ipv4 ? kUntouched : r.as_index);
    EXPECT_STREQ(f.address, ipv4 ? r.address : kUntouchedAddress);
    EXPECT_EQ(f.address_index, ipv4 ? r.address_index : kUntouched);
  }
}

TEST_F(RtCodec, TheTextIsSplitInPlace) {
  char text[] = "route-target:100:200";
  rt_fields f = {};
  ASSERT_EQ(oc_bgp_vrf_extract_rt(ctx(), text, &f.type, &f.as_xx, &f.as, &f.as_index, f.address, &f.address_index), 0u);
  EXPECT_STREQ(text, "route-target");
  EXPECT_EQ(oc_bgp_vrf_extract_rt(ctx(), nullptr, &f.type, &f.as_xx, &f.as, &f.as_index, f.address, &f.address_index),
            YMAP_ERR_INVALID_ARGS);
}

TEST_F(RtCodec, TypeNamesBothWays) {
  struct Row {
    uint32_t code;
    const char *name;  // written by oc_to_qel_rt_type_convert; nullptr: nothing
  };
  const Row rows[] = {{0, "as"}, {1, "ipv4-address"}, {2, "four-byte-as"}, {3, nullptr}, {0xFFFFFFFFu, nullptr}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.code);
    char name[16] = "keep";
    oc_to_qel_rt_type_convert(r.code, name, sizeof name);
    EXPECT_STREQ(name, r.name ? r.name : "keep");
    if (!r.name) continue;
    char code[4] = {};
    qel_to_oc_rt_type_convert(ctx(), name, code, sizeof code);
    EXPECT_EQ(std::stoul(code), r.code);
  }
  char small[4] = "xy";  // a cut name would be another type: nothing is written
  oc_to_qel_rt_type_convert(RT_TYPE_IPV4_ADDRESS, small, sizeof small);
  EXPECT_STREQ(small, "xy");
  EXPECT_TRUE(harness::trace_lines(s()).empty());

  char code[4] = {};
  for (const char *bad : {"ipv6-address", "AS", "", static_cast<const char *>(nullptr)})
    qel_to_oc_rt_type_convert(ctx(), bad, code, sizeof code);
  EXPECT_STREQ(code, "");
  EXPECT_EQ(harness::trace_lines(s()),
            std::vector<std::string>(4, "ERR qel_to_oc_rt_type_convert Route-target type invalid"));
  EXPECT_EQ(s().error_path_calls(), 0u);
}

TEST_F(RtCodec, NativeLeafTexts) {
  struct Row {
    int line;
    rt_fields fields;
    int built;
    rt_texts texts;
  };
  const Row rows[] = {
      {__LINE__, {RT_TYPE_AS, 0, 100, 200, {}, 0}, 1, {"as", "0", "100", "200", "0", ""}},
      {__LINE__,
       {RT_TYPE_IPV4_ADDRESS, 0, 0, 0, "10.1.1.1", 300},
       1,
       {"ipv4-address", "0", "0", "0", "300", "10.1.1.1"}},
      {__LINE__,
       {RT_TYPE_FOUR_BYTE_AS, 0, 4294967295u, 65535, {}, 0},
       1,
       {"four-byte-as", "0", "4294967295", "65535", "0", ""}},
      {__LINE__, {7, 0, 1, 2, {}, 0}, 1, {"", "0", "1", "2", "0", ""}},
      // as-xx has room for five digits; a larger value is refused, not cut.
      {__LINE__, {RT_TYPE_AS, 99999, 1, 1, {}, 0}, 1, {"as", "99999", "1", "1", "0", ""}},
      {__LINE__, {RT_TYPE_AS, 100000, 1, 1, {}, 0}, 0, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    rt_texts t;
    std::memset(&t, 'x', sizeof t);
    EXPECT_EQ(oc_to_qel_rt_texts(&r.fields, &t), r.built);
    EXPECT_STREQ(t.type_name, r.texts.type_name);
    EXPECT_STREQ(t.as_xx, r.texts.as_xx);
    EXPECT_STREQ(t.as, r.texts.as);
    EXPECT_STREQ(t.as_index, r.texts.as_index);
    EXPECT_STREQ(t.address_index, r.texts.address_index);
    EXPECT_STREQ(t.address, r.texts.address);
  }
  rt_fields unterminated = {RT_TYPE_IPV4_ADDRESS, 0, 0, 0, {}, 1};
  std::memset(unterminated.address, '1', sizeof unterminated.address);
  rt_texts t;
  EXPECT_EQ(oc_to_qel_rt_texts(&unterminated, &t), 0);
}

TEST_F(RtCodec, OpenConfigTextFromNativeLeaves) {
  struct Row {
    int line;
    const char *type, *as, *as_index, *address, *address_index;
    uint32_t size;
    const char *text;  // nullptr: none formed
  };
  const Row rows[] = {
      {__LINE__, "as", "100", "200", nullptr, nullptr, 32, "100:200"},
      {__LINE__, "four-byte-as", "70000", "5", nullptr, nullptr, 32, "70000:5"},
      {__LINE__, "ipv4-address", nullptr, nullptr, "10.1.1.1", "300", 32, "10.1.1.1:300"},
      // An unknown type reads as an AS type, after its error line.
      {__LINE__, "ipv6-address", "1", "2", "10.1.1.1", "3", 32, "1:2"},
      // The leaves of the type must be there; the others are not looked at.
      {__LINE__, "ipv4-address", "1", "2", nullptr, "3", 32, nullptr},
      {__LINE__, "as", nullptr, "2", "10.1.1.1", "3", 32, nullptr},
      // A text that does not fit is not cut.
      {__LINE__, "as", "4294967295", "4294967295", nullptr, nullptr, 21, "4294967295:4294967295"},
      {__LINE__, "as", "4294967295", "4294967295", nullptr, nullptr, 22, "4294967295:4294967295"},
      {__LINE__, "ipv4-address", nullptr, nullptr, "255.255.255.255", "65535", 21, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    char text[32];
    std::memset(text, 'x', sizeof text);
    int formed = qel_to_oc_rt_text(ctx(), r.type, r.as, r.as_index, r.address, r.address_index, text, r.size);
    EXPECT_EQ(formed, r.text && std::strlen(r.text) < r.size ? 1 : 0);
    EXPECT_STREQ(text, formed ? r.text : "");
  }
  EXPECT_TRUE(traced("ERR qel_to_oc_rt_type_convert Route-target type invalid"));
}

// Any valid route target read back from its native leaves parses to the
// same fields: a route target read and written again is unchanged.
TEST_F(RtCodec, NativeLeavesToTextAndBackKeepTheFields) {
  std::mt19937 gen(20240101);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    // One draw in four is a bound, where off-by-one faults live.
    switch (std::uniform_int_distribution<int>(0, 7)(gen)) {
      case 0:
        return lo;
      case 1:
        return hi;
      default:
        return std::uniform_int_distribution<uint32_t>(lo, hi)(gen);
    }
  };
  for (int i = 0; i < 3000; ++i) {
    rt_fields want = {};
    want.type = pick(0, 2);
    if (want.type == RT_TYPE_IPV4_ADDRESS) {
      std::snprintf(want.address, sizeof want.address, "%u.%u.%u.%u", pick(0, 255), pick(0, 255), pick(0, 255),
                    pick(0, 255));
      want.address_index = pick(0, 65535);
    } else if (want.type == RT_TYPE_AS) {
      want.as = pick(1, 65535);
      want.as_index = pick(0, 4294967295u);
    } else {
      want.as = pick(65536, 4294967295u);
      want.as_index = pick(0, 65535);
    }
    rt_texts t;
    ASSERT_EQ(oc_to_qel_rt_texts(&want, &t), 1);
    char text[32] = {};
    ASSERT_EQ(qel_to_oc_rt_text(ctx(), t.type_name, t.as, t.as_index, t.address, t.address_index, text, sizeof text),
              1);
    SCOPED_TRACE(text);
    rt_fields got = {};
    ASSERT_EQ(parse(text, &got), 0u);
    EXPECT_EQ(got.type, want.type);
    if (want.type == RT_TYPE_IPV4_ADDRESS) {
      EXPECT_STREQ(got.address, want.address);
      EXPECT_EQ(got.address_index, want.address_index);
    } else {
      EXPECT_EQ(got.as_xx, 0u);
      EXPECT_EQ(got.as, want.as);
      EXPECT_EQ(got.as_index, want.as_index);
    }
    if (HasFailure()) break;
  }
}

}  // namespace
