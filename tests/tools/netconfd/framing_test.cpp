// The framing check in front of the NETCONF library: what passes, what is
// refused with an rpc-error, what ends the session.
#include "framing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace netconfd {
namespace {

const std::string kHello =
    "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
    "<capability>urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>";

// The hello takes 149 bytes. The rows below test both sides of the limit: a text of exactly 256
// bytes passes, while chunks of 200 and 57 bytes, each small enough alone, are refused for their
// sum of 257.
const size_t kLimit = 256;  // room for the hello

// One stretch of client input after the hello and its expected outcome. A refusal and an end are
// different things: a refused message leaves the session open for the next one, while ends means
// that out.end holds a reason.
struct Case {
  const char *name;
  bool chunked;
  std::string bytes;
  std::string forward;  // what the library gets after the hello
  unsigned refused;
  bool ends;
};

// Fed whole, then byte by byte: the outcome is the same however the bytes come.
TEST(FramingTest, MessagesPassOrAreRefused) {
  // These 21 bytes explain the sizes in the chunked rows: 3 + 18 arrive as two chunks and leave as
  // one of 21, and a chunk of 24 is a 3-byte byte order mark plus this text, forwarded without the
  // mark as 21.
  const std::string rpc = "<rpc message-id=\"1\"/>";
  // A well-framed message with no element in it, or one over the limit, counts as refused. A
  // broken chunk header ends the session with no refusal, because the start of the next message
  // can no longer be found. 4294967296 is one more than the largest chunk size NETCONF allows.
  const Case cases[] = {
      {"1.0 message", false, rpc + "]]>]]>", rpc + "]]>]]>", 0, false},
      {"1.0 nothing", false, "]]>]]>", "", 1, false},
      {"1.0 whitespace", false, " \n\t ]]>]]>", "", 1, false},
      {"1.0 declaration", false, "<?xml version=\"1.0\"?>]]>]]>", "", 1, false},
      {"1.0 comment", false, "<!-- x -->\n]]>]]>", "", 1, false},
      {"1.0 byte order mark", false, "\xEF\xBB\xBF" + rpc + "]]>]]>", rpc + "]]>]]>", 0, false},
      {"1.0 byte order mark alone", false, "\xEF\xBB\xBF]]>]]>", "", 1, false},
      {"1.0 unterminated comment", false, "<!-- x ]]>]]>", "", 1, false},
      {"1.0 over the limit, then one", false, std::string(kLimit + 6, 'x') + "]]>]]>" + rpc + "]]>]]>", rpc + "]]>]]>",
       1, false},
      {"1.0 at the limit", false, std::string(kLimit, 'x') + "]]>]]>", std::string(kLimit, 'x') + "]]>]]>", 0, false},
      {"1.1 two chunks", true, "\n#3\n<rp\n#18\nc message-id=\"1\"/>\n##\n", "\n#21\n" + rpc + "\n##\n", 0, false},
      {"1.1 no chunk", true, "\n##\n", "", 1, false},
      {"1.1 declaration", true, "\n#21\n<?xml version=\"1.0\"?>\n##\n", "", 1, false},
      {"1.1 byte order mark", true, "\n#24\n\xEF\xBB\xBF" + rpc + "\n##\n", "\n#21\n" + rpc + "\n##\n", 0, false},
      {"1.1 over the limit, then one", true,
       "\n#200\n" + std::string(200, 'x') + "\n#57\n" + std::string(57, 'x') + "\n##\n\n#21\n" + rpc + "\n##\n",
       "\n#21\n" + rpc + "\n##\n", 1, false},
      {"1.1 size zero", true, "\n#0\n", "", 0, true},
      {"1.1 no size", true, "\n#\n", "", 0, true},
      {"1.1 negative", true, "\n#-5\n", "", 0, true},
      {"1.1 eleven digits", true, "\n#99999999999\n", "", 0, true},
      {"1.1 past 2^32", true, "\n#4294967296\n", "", 0, true},
      {"1.1 leading zero", true, "\n#07\n", "", 0, true},
      {"1.1 no newline", true, "#5\n", "", 0, true},
      {"1.1 1.0 framing", true, rpc + "]]>]]>", "", 0, true},
  };
  for (const Case &c : cases)
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", byte by byte" : ""));
      ClientFraming f(kLimit);
      ClientFraming::Out out;
      // The hello is framed with ]]>]]> in both versions; chunked() then picks the framing of what
      // follows, so it has to come before the first message is fed.
      f.feed(kHello + "]]>]]>", &out);
      ASSERT_TRUE(f.held());
      EXPECT_EQ(out.forward, kHello + "]]>]]>");
      f.chunked(c.chunked, &out);
      // feed appends to out, so the hello's bytes and its message entry must go before offsets
      // into forward can be counted from 0. The refusals and the end are kept, so one wrongly
      // caused by the hello would still show.
      out.forward.clear();
      out.messages.clear();
      if (bytewise)
        for (char b : c.bytes) f.feed(std::string(1, b), &out);
      else
        f.feed(c.bytes, &out);
      EXPECT_EQ(out.forward, c.forward);
      // The frames of the messages noted tile what is forwarded, each text between its header and trailer.
      size_t at = 0;
      // For the two-chunk row the header \n#21\n fills bytes 0 to 4, so begin is 5, size 21 and
      // end 5 + 21 + 4 = 30, which is where the next header would start. In 1.0 framing there is
      // no header and begin equals at.
      for (const ClientFraming::Out::Message &m : out.messages) {
        EXPECT_EQ(out.forward.substr(at, m.begin - at), c.chunked ? "\n#" + std::to_string(m.size) + "\n" : "");
        EXPECT_EQ(out.forward.substr(m.begin + m.size, m.end - m.begin - m.size), c.chunked ? "\n##\n" : "]]>]]>");
        at = m.end;
      }
      // Catches forwarded bytes that no noted message covers; with nothing forwarded both sides
      // are 0.
      EXPECT_EQ(at, out.forward.size());
      EXPECT_EQ(out.refused.size(), c.refused);
      EXPECT_EQ(!out.end.empty(), c.ends) << out.end;
    }
}

// What the check refuses is not forwarded; each refusal knows how many
// messages went to the library before it, so its reply follows theirs.
TEST(FramingTest, ACheckedMessageIsRefusedInItsTurn) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "1.1" : "1.0");
    // The check gets a message's text, and a default Verdict lets the message through.
    ClientFraming f(kLimit, [](std::string_view m) {
      Verdict v;
      if (m.find("bad") != std::string_view::npos) v.fault = Fault::malformed;
      return v;
    });
    ClientFraming::Out out;
    f.feed(kHello + "]]>]]>", &out);
    f.chunked(chunked, &out);
    out.forward.clear();
    auto frame = [&](const std::string &m) {
      return chunked ? "\n#" + std::to_string(m.size()) + "\n" + m + "\n##\n" : m + "]]>]]>";
    };
    // The message of one space has no "bad" in it, so its refusal as Fault::nothing comes from the
    // framing itself and not from the check above.
    f.feed(frame("<bad/>") + frame("<a/>") + frame("<b/>") + frame(" ") + frame("<bad/>"), &out);
    EXPECT_EQ(out.forward, frame("<a/>") + frame("<b/>"));
    ASSERT_EQ(out.refused.size(), 3u);
    // The second number counts the messages forwarded earlier, without the hello: 0 for the first
    // <bad/>, then 2 for both later refusals, since <a/> and <b/> have passed and a refusal does
    // not add to the count.
    const std::pair<Fault, uint64_t> want[] = {{Fault::malformed, 0}, {Fault::nothing, 2}, {Fault::malformed, 2}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(out.refused[i].verdict.fault, want[i].first) << i;
      EXPECT_EQ(out.refused[i].after, want[i].second) << i;
    }
  }
}

// The same empty texts after the hello are only refused; in its place they end the session.
TEST(FramingTest, AHelloOfNothingEndsTheSession) {
  for (const char *hello : {"]]>]]>", "<?xml version=\"1.0\"?>]]>]]>"}) {
    ClientFraming f(1 << 20);
    ClientFraming::Out out;
    f.feed(hello, &out);
    EXPECT_FALSE(out.end.empty()) << hello;
    EXPECT_EQ(out.forward, "");
  }
}

// The hello's capabilities as an XML parser reads them: a <capability> of the
// base namespace in its <capabilities>, its text trimmed; a hello that does
// not parse or is no <hello> ends the session, the hello not forwarded.
TEST(FramingTest, TheHellosCapabilitiesAreItsCapabilityElements) {
  const std::string nc = "urn:ietf:params:xml:ns:netconf:base:1.0";
  const std::string base11 = std::string(kBase11);
  auto hello = [&](const std::string &capabilities) {
    return "<hello xmlns=\"" + nc + "\"><capabilities>" + capabilities + "</capabilities></hello>";
  };
  struct Row {
    const char *name;
    std::string hello;
    bool base11, ends;
  };
  // A capability counts only when its whole text matches, once CDATA, references and comments are
  // resolved: &#58; is a colon, so the split text joins up again, while a trailing ?x makes it
  // another capability. The DOCTYPE row ends the session even though its entity would expand to
  // the right text.
  const Row rows[] = {
      {"listed", kHello, true, false},
      {"whitespace around it", hello("<capability>\n urn:ietf:params:netconf:base:1.1\t</capability>"), true, false},
      {"a prefix of the base namespace",
       "<nc:hello xmlns:nc=\"" + nc + "\"><nc:capabilities><nc:capability>" + base11 +
           "</nc:capability></nc:capabilities></nc:hello>",
       true, false},
      {"in CDATA and a reference", hello("<capability><![CDATA[urn:ietf:params]]>&#58;netconf:base:1.1</capability>"),
       true, false},
      {"split by a comment", hello("<capability>urn:ietf:params:netconf:<!-- c -->base:1.1</capability>"), true, false},
      {"in a comment", hello("<!-- <capability>" + base11 + "</capability> -->"), false, false},
      {"in an attribute", hello("<capability a=\"" + base11 + "\">urn:ietf:params:netconf:base:1.0</capability>"),
       false, false},
      {"in another namespace", hello("<capability xmlns=\"urn:other\">" + base11 + "</capability>"), false, false},
      {"outside <capabilities>",
       "<hello xmlns=\"" + nc + "\"><capability>" + base11 + "</capability><capabilities/></hello>", false, false},
      {"a longer text", hello("<capability>" + base11 + "?x</capability>"), false, false},
      {"base:1.0 only", hello("<capability>urn:ietf:params:netconf:base:1.0</capability>"), false, false},
      {"not well-formed", hello("<capability>" + base11 + "</capabilities>"), false, true},
      {"no <hello>", "<rpc xmlns=\"" + nc + "\"><capability>" + base11 + "</capability></rpc>", false, true},
      {"a <hello> of no namespace",
       "<hello><capabilities><capability>" + base11 + "</capability></capabilities></hello>", false, true},
      {"a DOCTYPE", "<!DOCTYPE hello [<!ENTITY b \"" + base11 + "\">]>" + hello("<capability>&b;</capability>"), false,
       true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ClientFraming f(1 << 20);
    ClientFraming::Out out;
    f.feed(r.hello + "]]>]]>", &out);
    EXPECT_EQ(!out.end.empty(), r.ends) << out.end;
    // An accepted hello goes on byte for byte, with its comments, prefixes and whitespace; parsing
    // it only reads the capabilities.
    EXPECT_EQ(out.forward, r.ends ? "" : r.hello + "]]>]]>");
    EXPECT_EQ(f.held(), !r.ends);
    // A hello that ended the session lists nothing, even where the base:1.1 text stood in it.
    EXPECT_EQ(f.hello().lists(kBase11), r.base11);
  }
}

// Where the server's messages end, so that an rpc-error goes between two of them.
TEST(FramingTest, ServerMessagesEndWhereTheirFramingSays) {
  ServerFraming s;
  std::string stream = "<hello/>]]>]]>";
  // next_end returns how many of the given bytes belong up to the end of the message, here 14. The
  // \n#2 after it is not consumed, so the next call starts again with a whole header.
  EXPECT_EQ(s.next_end(stream + "\n#2"), stream.size());
  EXPECT_TRUE(s.at_boundary());
  EXPECT_EQ(s.hello(), "<hello/>");
  s.chunked(true);
  // The ## here is data: the header announces 4 bytes, ab##, so all 8 bytes are taken and the
  // message is still open.
  EXPECT_EQ(s.next_end("\n#4\nab##"), 8u);
  EXPECT_FALSE(s.at_boundary());
  // Only the 4 bytes of \n##\n close the message; the header after them already belongs to the
  // next one.
  EXPECT_EQ(s.next_end("\n##\n\n#1\n"), 4u);
  EXPECT_TRUE(s.at_boundary());
  EXPECT_EQ(s.messages(), 1u);  // the hello is not a reply
}

}  // namespace
}  // namespace netconfd
