// What holds for any bytes a NETCONF client sends, through the relay's
// framing and its check of each message: the same outcome whether the bytes
// come whole or in pieces; what is forwarded is whole frames of the
// session's framing, each a message the check passes and would forward as
// it is (the hello, one that reads as a <hello>); every refusal has a
// fault, a bounded detail and a reply that is well-formed XML.  Shared by
// the fuzz target and the replay of its corpus.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framing.hpp"
#include "message_check.hpp"

namespace netconf_client_property {

// The first byte of an input: bit 0, the session is chunked after the
// hello; the other bits, less one, the size of the pieces the rest comes in
// the second time.  The rest is the client's stream, its hello first.
inline constexpr size_t kLimit = 512;

inline bool known(std::string_view ns, std::string_view name) {
  static constexpr std::string_view kOperations[] = {"get",    "get-config",   "edit-config", "validate",     "lock",
                                                     "unlock", "kill-session", "copy-config", "delete-config"};
  if (ns == netconfd::kMonitoringNs) return name == "get-schema";
  return ns == netconfd::kBaseNs &&
         std::find(std::begin(kOperations), std::end(kOperations), name) != std::end(kOperations);
}

inline netconfd::Verdict check(std::string_view message) { return netconfd::check_message(message, known); }

struct Outcome {
  netconfd::ClientFraming::Out out;
  bool hello = false;
};

// The stream fed in pieces of at most piece bytes; the framing set as soon as the hello is held.
inline Outcome run(bool chunked, std::string_view stream, size_t piece) {
  Outcome o;
  netconfd::ClientFraming f(kLimit, check);
  for (size_t at = 0; at < stream.size(); at += piece) {
    f.feed(stream.substr(at, piece), &o.out);
    if (f.held()) f.chunked(chunked, &o.out);
  }
  o.hello = f.have_hello();
  return o;
}

inline std::string describe(const netconfd::Verdict &v) {
  return std::to_string(static_cast<int>(v.fault)) + " [" + v.detail + "] [" + v.attribute + "] [" + v.element + "] [" +
         v.attributes + "]";
}

inline std::string same(const Outcome &a, const Outcome &b) {
  if (a.out.forward != b.out.forward) return "other bytes forwarded";
  if (a.out.messages.size() != b.out.messages.size()) return "another count of messages forwarded";
  if (a.out.refused.size() != b.out.refused.size()) return "another count of refusals";
  for (size_t i = 0; i < a.out.refused.size(); ++i) {
    const auto &x = a.out.refused[i], &y = b.out.refused[i];
    if (x.after != y.after || describe(x.verdict) != describe(y.verdict))
      return "refusal " + std::to_string(i) + " differs: " + describe(x.verdict) + " / " + describe(y.verdict);
  }
  if (a.out.end != b.out.end) return "another end: [" + a.out.end + "] / [" + b.out.end + "]";
  if (a.hello != b.hello) return "the hello taken once only";
  return "";
}

struct DocFree {
  void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};

// Whether a refusal's reply reads as one <rpc-reply> of the base namespace.
inline bool reply_reads(const std::string &xml) {
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return false;
  const xmlNode *root = xmlDocGetRootElement(doc.get());
  return root && root->ns && std::string_view(reinterpret_cast<const char *>(root->name)) == "rpc-reply" &&
         std::string_view(reinterpret_cast<const char *>(root->ns->href)) == netconfd::kBaseNs;
}

// What is wrong with the forwarded bytes and the refusals of one outcome.
inline std::string frames(bool chunked, const Outcome &o) {
  const auto &out = o.out;
  size_t at = 0;
  uint64_t after_hello = 0;
  for (size_t i = 0; i < out.messages.size(); ++i) {
    const auto &m = out.messages[i];
    const bool hello = i == 0 && o.hello;
    const bool chunks = chunked && !hello;
    const std::string header = chunks ? "\n#" + std::to_string(m.size) + "\n" : "";
    const std::string_view trailer = chunks ? std::string_view("\n##\n") : netconfd::kEndOfMessage;
    if (m.begin < at || m.end > out.forward.size() || m.begin + m.size + trailer.size() != m.end)
      return "message " + std::to_string(i) + " out of its frame";
    if (out.forward.substr(at, m.begin - at) != header) return "message " + std::to_string(i) + ": a wrong header";
    if (std::string_view(out.forward).substr(m.begin + m.size, trailer.size()) != trailer)
      return "message " + std::to_string(i) + ": a wrong trailer";
    const std::string_view text = std::string_view(out.forward).substr(m.begin, m.size);
    if (m.size == 0 || m.size > kLimit) return "message " + std::to_string(i) + " of " + std::to_string(m.size);
    if (!chunks && text.find(netconfd::kEndOfMessage) != std::string_view::npos)
      return "message " + std::to_string(i) + " holds an end of message";
    if (netconfd::is_nothing(text)) return "message " + std::to_string(i) + " of nothing forwarded";
    if (hello) {
      if (const netconfd::Hello h = netconfd::read_hello(text); !h.malformed.empty())
        return "a hello forwarded that is none: " + h.malformed;
    } else {
      ++after_hello;
      const netconfd::Verdict v = check(text);
      if (v.fault != netconfd::Fault::none) return "a message forwarded that the check refuses: " + describe(v);
      if (!v.rewritten.empty() && v.rewritten != text) return "a message forwarded that the check writes otherwise";
    }
    at = m.end;
  }
  if (at != out.forward.size()) return "forwarded bytes outside any message";
  uint64_t last = 0;
  for (const auto &r : out.refused) {
    if (r.verdict.fault == netconfd::Fault::none) return "a refusal without a fault";
    if (r.after < last || r.after > after_hello) return "a refusal out of its turn";
    last = r.after;
    if (r.verdict.detail.size() > netconfd::kDetail || r.verdict.element.size() > netconfd::kDetail)
      return "a refusal's detail over its bound";
    const std::string xml = netconfd::rpc_error_reply(
        r.verdict.attributes, {"rpc", "malformed-message", r.verdict.detail, r.verdict.attribute, r.verdict.element});
    if (!reply_reads(xml)) return "a refusal's reply is not one well-formed <rpc-reply>: " + xml;
  }
  return "";
}

// What is wrong with this input; "" when nothing is.
inline std::string violation(const uint8_t *data, size_t size) {
  if (size == 0) return "";
  const bool chunked = data[0] & 1;
  const size_t piece = (data[0] >> 1) + 1;
  const std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);
  const Outcome whole = run(chunked, stream, std::max<size_t>(stream.size(), 1));
  if (std::string problem = frames(chunked, whole); !problem.empty()) return problem;
  if (std::string problem = same(whole, run(chunked, stream, piece)); !problem.empty())
    return "in pieces of " + std::to_string(piece) + ": " + problem;
  return "";
}

}  // namespace netconf_client_property
