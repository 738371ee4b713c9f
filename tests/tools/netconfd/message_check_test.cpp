// The relay's reading of a client's message before the NETCONF library sees
// it: which messages it answers itself, and what its answer names.
#include "message_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace netconfd {
namespace {

const std::string kNc = "urn:ietf:params:xml:ns:netconf:base:1.0";
const std::string kMon = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring";

bool known(std::string_view ns, std::string_view name) {
  static const std::set<std::string> operations = {kNc + " get",          kNc + " get-config",    kNc + " edit-config",
                                                   kNc + " validate",     kNc + " copy-config",   kNc + " lock",
                                                   kNc + " kill-session", kNc + " delete-config", kMon + " get-schema"};
  return operations.count(std::string(ns) + " " + std::string(name)) > 0;
}

std::string rpc(const std::string &body, const std::string &attributes = " message-id=\"1\"") {
  return "<rpc" + attributes + " xmlns=\"" + kNc + "\">" + body + "</rpc>";
}

std::string edit(const std::string &config) {
  return rpc("<edit-config><target><running/></target><config>" + config + "</config></edit-config>");
}

std::string kill(const std::string &id) {
  return rpc("<kill-session><session-id>" + id + "</session-id></kill-session>");
}

const std::string kNi =
    "<network-instances xmlns=\"http://openconfig.net/yang/network-instance\" xmlns:nc=\"" + kNc + "\"";

struct Case {
  int line;
  std::string message;
  Fault fault;
  std::string detail;  // contained in the verdict's detail
  std::string attribute, element;
};

TEST(MessageCheckTest, MessagesTheRelayAnswersItself) {
  const std::string get = "<get-config><source><running/></source></get-config>";
  const Case cases[] = {
      {__LINE__, rpc(get), Fault::none, "", "", ""},
      {__LINE__, "<?xml version=\"1.0\"?><!-- c -->\n" + rpc(get) + "\n", Fault::none, "", "", ""},
      {__LINE__, "<nc:rpc message-id=\"1\" xmlns:nc=\"" + kNc + "\" xmlns=\"urn:other\"><nc:get/></nc:rpc>",
       Fault::none, "", "", ""},
      {__LINE__, rpc("<get-schema xmlns=\"" + kMon + "\"><identifier>m</identifier></get-schema>"), Fault::none, "", "",
       ""},
      {__LINE__, rpc("<get/><frobnicate/>"), Fault::none, "", "", ""},  // a second operation: the library's refusal
      {__LINE__, rpc(""), Fault::none, "", "", ""},                     // no operation: the library's refusal
      // message-id: unqualified, required, checked before the operation.
      {__LINE__, rpc(get, ""), Fault::no_message_id, "", "message-id", "rpc"},
      {__LINE__, rpc(get, " xmlns:x=\"urn:x\" x:message-id=\"1\""), Fault::no_message_id, "", "message-id", "rpc"},
      {__LINE__, rpc("<frobnicate/>", ""), Fault::no_message_id, "", "message-id", "rpc"},
      {__LINE__, rpc(get, " message-id=\"\""), Fault::none, "", "", ""},
      // The operation, by namespace and name.
      {__LINE__, rpc("<frobnicate/>"), Fault::unknown_operation, "frobnicate", "", ""},
      {__LINE__, rpc("<get-config xmlns=\"urn:x\"/>"), Fault::unknown_operation, "get-config", "", ""},
      {__LINE__, rpc("<get-schema/>"), Fault::unknown_operation, "get-schema", "", ""},
      {__LINE__, rpc("<action xmlns=\"urn:ietf:params:xml:ns:yang:1\"/>"), Fault::unknown_operation, "action", "", ""},
      // nc:operation below a <config>, whatever its prefix.
      {__LINE__, edit(kNi + " nc:operation=\"frob\"/>"), Fault::bad_operation, "frob", "operation",
       "network-instances"},
      {__LINE__, edit(kNi + "><network-instance xmlns:b=\"" + kNc + "\" b:operation=\"Merge\"/></network-instances>"),
       Fault::bad_operation, "Merge", "operation", "network-instance"},
      {__LINE__,
       edit(kNi + " nc:operation=\"merge\"><a nc:operation=\"replace\"/><b nc:operation=\"create\"/>"
                  "<c nc:operation=\"delete\"/><d nc:operation=\"remove\"/></network-instances>"),
       Fault::none, "", "", ""},
      {__LINE__, edit(kNi + " operation=\"frob\"/>"), Fault::none, "", "", ""},  // not the NETCONF attribute
      {__LINE__, rpc("<validate><source><config>" + kNi + " nc:operation=\"\"/></config></source></validate>"),
       Fault::bad_operation, "", "operation", "network-instances"},
      {__LINE__, rpc("<get><filter>" + kNi + " nc:operation=\"frob\"/></filter></get>"), Fault::none, "", "", ""},
      // Running and candidate are served, and running cannot be deleted.
      {__LINE__, rpc("<delete-config><target><running/></target></delete-config>"), Fault::delete_running, "running",
       "", ""},
      {__LINE__, rpc("<delete-config><target><startup/></target></delete-config>"), Fault::not_served, "startup", "",
       ""},
      {__LINE__, rpc("<delete-config><target><url>file:///x</url></target></delete-config>"), Fault::not_served, "url",
       "", ""},
      {__LINE__, rpc("<copy-config><target><running/></target><source><startup/></source></copy-config>"),
       Fault::not_served, "startup", "", ""},
      {__LINE__, rpc("<copy-config><target><url>file:///x</url></target><source><candidate/></source></copy-config>"),
       Fault::not_served, "url", "", ""},
      {__LINE__, rpc("<lock><target><startup/></target></lock>"), Fault::not_served, "startup", "", ""},
      // The candidate is served, as source and target, and goes to the server's handlers.
      {__LINE__, rpc("<copy-config><target><candidate/></target><source><running/></source></copy-config>"),
       Fault::none, "", "", ""},
      {__LINE__, rpc("<get-config><source><candidate/></source></get-config>"), Fault::none, "", "", ""},
      {__LINE__, rpc("<lock><target><candidate/></target></lock>"), Fault::none, "", "", ""},
      // running to running, and a <config>, are the server's; an element of the same name elsewhere is no datastore.
      {__LINE__, rpc("<copy-config><target><running/></target><source><running/></source></copy-config>"), Fault::none,
       "", "", ""},
      {__LINE__,
       rpc("<copy-config><target><running/></target><source><config><startup/></config></source></copy-config>"),
       Fault::none, "", "", ""},
      {__LINE__, rpc("<delete-config><target><running xmlns=\"urn:x\"/></target></delete-config>"), Fault::none, "", "",
       ""},
      {__LINE__,
       rpc("<get-schema xmlns=\"" + kMon + "\"><source xmlns=\"" + kNc + "\"><startup/></source></get-schema>"),
       Fault::none, "", "", ""},
      // kill-session: a session id is a uint32 other than 0.
      {__LINE__, kill("0"), Fault::bad_session_id, "0", "", ""},
      {__LINE__, kill(" 00 "), Fault::bad_session_id, "00", "", ""},
      {__LINE__, kill("4294967296"), Fault::bad_session_id, "4294967296", "", ""},
      {__LINE__, kill("-1"), Fault::bad_session_id, "-1", "", ""},
      {__LINE__, kill("abc"), Fault::bad_session_id, "abc", "", ""},
      {__LINE__, kill(""), Fault::bad_session_id, "", "", ""},
      {__LINE__, kill("1<x/>"), Fault::bad_session_id, "1", "", ""},
      {__LINE__, kill(" 12\n"), Fault::none, "", "", ""},
      {__LINE__, kill("<![CDATA[4294967295]]>"), Fault::none, "", "", ""},
      {__LINE__, rpc("<kill-session/>"), Fault::none, "", "", ""},  // no session id: the server's refusal
      // Malformed: no <rpc> of the base namespace, a DOCTYPE, text beside the operation, XML that is not.
      {__LINE__, "<rpc message-id=\"1\">" + get + "</rpc>", Fault::malformed, "no <rpc>", "", ""},
      {__LINE__, "<rpc message-id=\"1\" xmlns=\"urn:x\">" + get + "</rpc>", Fault::malformed, "no <rpc>", "", ""},
      {__LINE__, "<request message-id=\"1\" xmlns=\"" + kNc + "\">" + get + "</request>", Fault::malformed, "no <rpc>",
       "", ""},
      {__LINE__, "<!DOCTYPE rpc [<!ENTITY e \"x\">]>" + rpc("<get>&e;</get>"), Fault::malformed, "DOCTYPE", "", ""},
      {__LINE__, "<!DOCTYPE rpc SYSTEM \"http://127.0.0.1:1/x.dtd\">" + rpc(get), Fault::malformed, "DOCTYPE", "", ""},
      {__LINE__, rpc("text" + get), Fault::malformed, "text", "", ""},
      {__LINE__, rpc(get + "<![CDATA[x]]>"), Fault::malformed, "text", "", ""},
      {__LINE__, rpc("&#32;" + get), Fault::malformed, "text", "", ""},
      {__LINE__, rpc(get + "&#x20;"), Fault::malformed, "text", "", ""},
      {__LINE__, rpc("\n  <![CDATA[ ]]>" + get + "\n"), Fault::none, "", "", ""},
      {__LINE__, rpc("<get>"), Fault::malformed, "not well-formed", "", ""},
      {__LINE__, rpc("<x:get/>"), Fault::malformed, "not well-formed", "", ""},
      {__LINE__, rpc("<get>&e;</get>"), Fault::malformed, "not well-formed", "", ""},
      {__LINE__, rpc("<get a=\"1\" a=\"2\"/>"), Fault::malformed, "not well-formed", "", ""},
      {__LINE__, rpc("<get>\xff</get>"), Fault::malformed, "not well-formed", "", ""},
      {__LINE__, rpc(get) + "<rpc/>", Fault::malformed, "not well-formed", "", ""},
      {__LINE__, "", Fault::malformed, "not well-formed", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const Verdict v = check_message(c.message, known);
    EXPECT_EQ(static_cast<int>(v.fault), static_cast<int>(c.fault)) << v.detail;
    EXPECT_NE(v.detail.find(c.detail), std::string::npos) << v.detail;
    EXPECT_EQ(v.attribute, c.attribute);
    EXPECT_EQ(v.element, c.element);
  }
}

// RFC 6241: a reply carries every attribute of its <rpc>; the default
// namespace is the reply's own.
TEST(MessageCheckTest, TheRpcsAttributesAreEchoed) {
  const std::string attributes =
      " xmlns:ex=\"urn:ex\" message-id=\"7\" ex:user=\"a &amp; &lt;b&gt; &quot;c&quot;&#9;\" xml:lang=\"en\"";
  const struct {
    int line;
    std::string message, echo;
  } cases[] = {
      {__LINE__, rpc("<frobnicate/>", attributes),
       " xmlns:ex=\"urn:ex\" message-id=\"7\" ex:user=\"a &amp; &lt;b&gt; &quot;c&quot;&#9;\" xml:lang=\"en\""},
      {__LINE__, "<nc:rpc xmlns:nc=\"" + kNc + "\" xmlns=\"urn:other\" message-id=\"2\"><nc:get/></nc:rpc>",
       " xmlns:nc=\"" + kNc + "\" message-id=\"2\""},
      {__LINE__, rpc("text", " message-id=\"3\""), " message-id=\"3\""},  // malformed, but an <rpc>: echoed
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(check_message(c.message, known).attributes, c.echo);
  }
}

// A <get-schema> whose format names its identity without a prefix, where no
// default namespace resolves it, is given to the library written again with
// the monitoring namespace as the default one; any other message as it came.
TEST(MessageCheckTest, AGetSchemaWithABareFormatIsWrittenAgain) {
  const std::string m = " xmlns:m=\"" + kMon + "\"", ma = m + " message-id=\"1\"";
  const std::string again = "<rpc xmlns=\"" + kNc + "\"" + ma + "><get-schema xmlns=\"" + kMon + "\">";
  const struct {
    int line;
    std::string message, rewritten;
  } cases[] = {
      // As one client sends it: prefixed elements, the base namespace the default one.
      {__LINE__, rpc("<m:get-schema><m:identifier>a&amp;b</m:identifier><m:format>yang</m:format></m:get-schema>", ma),
       again + "<identifier>a&amp;b</identifier><format>yang</format></get-schema></rpc>"},
      {__LINE__,
       rpc("<m:get-schema>\n <m:format> yang </m:format><m:version>1</m:version><!-- c --></m:get-schema>", ma),
       again + "<format> yang </format><version>1</version></get-schema></rpc>"},
      // Prefixed formats, no format, and anything beyond the leaves: as they came.
      {__LINE__, rpc("<m:get-schema><m:identifier>a</m:identifier><m:format>m:yang</m:format></m:get-schema>", ma), ""},
      {__LINE__, rpc("<m:get-schema><m:identifier>a</m:identifier></m:get-schema>", ma), ""},
      {__LINE__, rpc("<m:get-schema><m:format>yang</m:format><m:x><m:y/></m:x></m:get-schema>", ma), ""},
      {__LINE__, rpc("<m:get-schema><m:format>yang</m:format><format>yang</format></m:get-schema>", ma), ""},
      {__LINE__, rpc("<m:get-schema><m:format m:a=\"1\">yang</m:format></m:get-schema>", ma), ""},
      {__LINE__, rpc("<m:get-schema>text<m:format>yang</m:format></m:get-schema>", ma), ""},
      {__LINE__, rpc("<get-config><source><running/></source><format>yang</format></get-config>"), ""},
      // A refused message is answered, not written again.
      {__LINE__, rpc("<m:get-schema><m:format>yang</m:format></m:get-schema>", m), ""},
      {__LINE__, rpc("<get-schema><format>yang</format></get-schema>"), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(check_message(c.message, known).rewritten, c.rewritten);
  }
  // Another bare name is no format served, answered here: the library would take it for no value at all.
  for (const std::string format : {"yin", "yangx", ""}) {
    SCOPED_TRACE(format);
    const Verdict v = check_message(rpc("<m:get-schema><m:format>" + format + "</m:format></m:get-schema>", ma), known);
    EXPECT_EQ(v.fault, Fault::schema_format);
    EXPECT_EQ(v.detail, format);
    EXPECT_EQ(v.element, "format");
    EXPECT_EQ(v.rewritten, "");
  }
}

// One streaming pass: a large edit is read in pieces, and what it holds past
// the first is still seen; a DOCTYPE is refused before its declarations are
// read, so that their entities never grow.
TEST(MessageCheckTest, LargeMessagesAndEntityBombs) {
  std::string entries;
  while (entries.size() < (3u << 20)) entries += "<network-instance><name>n</name></network-instance>";
  EXPECT_EQ(check_message(edit(kNi + ">" + entries + "</network-instances>"), known).fault, Fault::none);
  const Verdict late =
      check_message(edit(kNi + ">" + entries + "<x nc:operation=\"frob\"/></network-instances>"), known);
  EXPECT_EQ(late.fault, Fault::bad_operation);
  EXPECT_EQ(late.element, "x");

  std::string bomb = "<!DOCTYPE rpc [<!ENTITY % a0 \"xxxxxxxxxx\">";
  for (int i = 1; i < 12; ++i) {
    bomb += "<!ENTITY % a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "%a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "%a11;]>" + rpc("<get/>");
  const auto start = std::chrono::steady_clock::now();
  const Verdict v = check_message(bomb, known);
  EXPECT_EQ(v.fault, Fault::malformed);
  EXPECT_NE(v.detail.find("DOCTYPE"), std::string::npos) << v.detail;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// What the library's parser takes time for as the square of its count is
// bounded: namespace declarations in scope, wherever they are declared, and
// the bytes of a start tag, which the parser compares its attributes in.
// Past a bound the message is refused at once; within, in time linear in
// its size.
TEST(MessageCheckTest, NamespacesInScopeAndStartTagsAreBounded) {
  const auto declarations = [](size_t from, size_t n) {
    std::string out;
    for (size_t i = from; i < from + n; ++i)
      out += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
    return out;
  };
  const auto nested = [&](size_t levels, size_t each) {
    std::string open, close;
    for (size_t i = 0; i < levels; ++i) {
      open += "<a" + declarations(i * each, each) + ">";
      close += "</a>";
    }
    return rpc("<get><filter>" + open + close + "</filter></get>");
  };
  std::string siblings;  // many declarations in all, few in scope at once
  for (size_t i = 0; i < 100000; ++i) siblings += "<a" + declarations(i, 1) + "/>";
  const std::string many_attributes(kMaxStartTag, ' ');
  const struct {
    int line;
    std::string message;
    Fault fault;
  } cases[] = {
      {__LINE__, rpc("<get/>", " message-id=\"1\"" + declarations(0, kMaxNamespaces - 1)), Fault::none},
      {__LINE__, rpc("<get/>", " message-id=\"1\"" + declarations(0, kMaxNamespaces)), Fault::over_bound},
      {__LINE__, rpc("<get/>", " message-id=\"1\"" + declarations(0, 100000)), Fault::over_bound},
      {__LINE__, nested(8, kMaxNamespaces / 8 - 1), Fault::none},
      {__LINE__, nested(9, kMaxNamespaces / 8 - 1), Fault::over_bound},
      {__LINE__, rpc("<get><filter>" + siblings + "</filter></get>"), Fault::none},
      {__LINE__, rpc("<get><filter><a" + many_attributes.substr(100) + "b=\"1\"/></filter></get>"), Fault::none},
      {__LINE__, rpc("<get><filter><a" + many_attributes + "b=\"1\"/></filter></get>"), Fault::over_bound},
      {__LINE__, rpc("<get><filter><a b=\"" + many_attributes + "\"/></filter></get>"), Fault::over_bound},
      // Text and comments are no start tag.
      {__LINE__, rpc("<get><filter><a>" + many_attributes + many_attributes + "</a></filter></get>"), Fault::none},
      {__LINE__, rpc("<get><filter><!--" + many_attributes + many_attributes + "--></filter></get>"), Fault::none},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const auto start = std::chrono::steady_clock::now();
    const Verdict v = check_message(c.message, known);
    EXPECT_EQ(v.fault, c.fault) << v.detail;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // The reply names the bound, and echoes the <rpc>'s attributes once they were read; a <hello> has the same.
  const Verdict scope = check_message(nested(9, kMaxNamespaces / 8 - 1), known);
  EXPECT_EQ(scope.detail, "more than 1024 namespace declarations in scope");
  EXPECT_EQ(scope.attributes, " message-id=\"1\"");
  EXPECT_EQ(check_message(rpc("<get/>", declarations(0, 100000)), known).detail, "a start tag over 65536 bytes");
  EXPECT_EQ(read_hello("<hello xmlns=\"" + kNc + "\"" + declarations(0, 100000) + "/>").malformed,
            "a start tag over 65536 bytes");
}

TEST(MessageCheckTest, TheReplyIsOneRpcErrorWithItsErrorInfo) {
  EXPECT_EQ(
      rpc_error_reply(" message-id=\"4\"", {"rpc", "missing-attribute", "a <b> & c", "message-id", "rpc"}),
      "<rpc-reply xmlns=\"" + kNc +
          "\" message-id=\"4\"><rpc-error><error-type>rpc</error-type><error-tag>missing-attribute</error-tag>"
          "<error-severity>error</error-severity><error-message xml:lang=\"en\">a &lt;b&gt; &amp; c</error-message>"
          "<error-info><bad-attribute>message-id</bad-attribute><bad-element>rpc</bad-element></error-info>"
          "</rpc-error></rpc-reply>");
  const std::string plain = rpc_error_reply("", {"protocol", "invalid-value", "no session 0", "", ""});
  EXPECT_EQ(plain.find("error-info"), std::string::npos);
  EXPECT_NE(check_message(plain, known).detail.find("no <rpc>"), std::string::npos);  // well-formed, but no <rpc>
}

}  // namespace
}  // namespace netconfd
