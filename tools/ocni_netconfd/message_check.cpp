#include "message_check.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace netconfd {

namespace {

// The edit operations an nc:operation may name (RFC 6241, 7.2).
constexpr std::string_view kEditOperations[] = {"merge", "replace", "create", "delete", "remove"};
// The datastores a <source> or <target> may name that the server does not
// serve: it announces neither :startup nor :url.
constexpr std::string_view kUnservedDatastores[] = {"startup", "url"};
// What the parser is given at once: it keeps no more of the message than
// this beyond a start tag it waits the end of.
constexpr size_t kPiece = 64 * 1024;

std::string_view view(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : std::string_view(); }
std::string_view view(const xmlChar *begin, const xmlChar *end) {
  return {reinterpret_cast<const char *>(begin), static_cast<size_t>(end - begin)};
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool blank(std::string_view s) { return std::all_of(s.begin(), s.end(), space); }

std::string cut(std::string_view s) { return std::string(s.substr(0, kDetail)); }

// What XML text or an attribute's value holds as a reference: the markup,
// and the whitespace a parser would normalise to spaces in an attribute.
constexpr std::pair<char, std::string_view> kReferences[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"}};

void append_escaped(std::string *out, std::string_view text) {
  for (char c : text) {
    auto r = std::find_if(std::begin(kReferences), std::end(kReferences), [c](const auto &p) { return p.first == c; });
    if (r == std::end(kReferences))
      *out += c;
    else
      *out += r->second;
  }
}

// What a streaming pass shares with the parser's callbacks: the parser, and
// why the message is malformed, once it is.
struct Reading {
  xmlParserCtxtPtr parser = nullptr;
  std::string malformed;
  bool over_bound = false;    // malformed says which bound the message is past
  int depth = 0;              // of the element being read; the root is 1
  std::vector<int> declared;  // the namespaces each open element declares
  size_t in_scope = 0;        // their sum

  void refuse(std::string_view why) {
    if (malformed.empty()) malformed = cut(why);
    xmlStopParser(parser);
  }
  void past_bound(std::string_view why) {
    if (malformed.empty()) over_bound = true;
    refuse(why);
  }
  // An element starts, declaring nb namespaces: whether the reading goes on.
  bool enter(int nb) {
    declared.push_back(nb);
    in_scope += static_cast<size_t>(nb);
    if (in_scope <= kMaxNamespaces) return true;
    past_bound("more than " + std::to_string(kMaxNamespaces) + " namespace declarations in scope");
    return false;
  }
  void leave() {
    if (declared.empty()) return;
    in_scope -= static_cast<size_t>(declared.back());
    declared.pop_back();
  }
};

Reading *reading(void *ctx) { return static_cast<Reading *>(ctx); }

// What the pass over an <rpc> has found so far.
struct Pass : Reading {
  const KnownOperation *known;
  Verdict verdict;  // the first fault of the rpc; malformed overrides it
  bool operation_seen = false;
  bool kill_session = false;  // the operation is <kill-session>
  int config_depth = 0;       // inside a <config> of the operation: its depth
  int session_id_depth = 0;   // inside <kill-session>'s <session-id>: its depth
  std::string session_id;     // its text, bounded
  bool session_id_bad = false;
  // A <get-schema>: its parameters, leaves of the monitoring namespace, as
  // (name, text); written_again false once it holds anything else.
  bool get_schema = false, written_again = true;
  std::vector<std::pair<std::string, std::string>> schema_leaves;

  bool base_operation = false;  // the operation is of the base namespace
  bool delete_config = false;   // the operation is <delete-config>
  int datastore_depth = 0;      // inside the operation's <source> or <target>: its depth

  void fault(Fault f, std::string_view detail) {
    if (verdict.fault != Fault::none) return;
    verdict.fault = f;
    verdict.detail = cut(detail);
  }
};

Pass *of(void *ctx) { return static_cast<Pass *>(reading(ctx)); }

// The echo of the <rpc>'s attributes and namespace declarations, its default
// namespace aside: the reply declares its own.
void echo_rpc(Pass *p, int nb_namespaces, const xmlChar **namespaces, int nb_attributes, const xmlChar **attributes) {
  std::string &out = p->verdict.attributes;
  for (int i = 0; i < nb_namespaces; ++i) {
    const xmlChar *prefix = namespaces[2 * i], *uri = namespaces[2 * i + 1];
    if (!prefix) continue;
    out += " xmlns:";
    out += view(prefix);
    out += "=\"";
    append_escaped(&out, view(uri));
    out += '"';
  }
  bool has_id = false;
  for (int i = 0; i < nb_attributes; ++i) {
    const xmlChar **a = attributes + 5 * i;  // local name, prefix, namespace, value, its end
    std::string value(view(a[3], a[4]));
    // Without entity substitution the parser hands an '&' over as its reference.
    for (size_t at = value.find("&#38;"); at != std::string::npos; at = value.find("&#38;", at + 1))
      value.erase(at + 1, 4);  // "&#38;" becomes the "&" it starts with
    out += ' ';
    if (a[1]) {
      out += view(a[1]);
      out += ':';
    }
    out += view(a[0]);
    out += "=\"";
    append_escaped(&out, value);
    out += '"';
    if (!a[2] && view(a[0]) == "message-id") has_id = true;
  }
  if (!has_id) {
    p->fault(Fault::no_message_id, "message-id");
    p->verdict.attribute = "message-id";
    p->verdict.element = "rpc";
  }
}

// The datastore a base operation's <source> or <target> names: one the
// server does not serve, or running to be deleted, is answered here, since
// the library would answer it with libyang's words ("Node "running" not found").
void check_datastore(Pass *p, std::string_view name) {
  if (std::find(std::begin(kUnservedDatastores), std::end(kUnservedDatastores), name) != std::end(kUnservedDatastores))
    p->fault(Fault::not_served, name);
  else if (p->delete_config && name == "running")
    p->fault(Fault::delete_running, name);
}

// A parameter of a <get-schema>: one leaf of the monitoring namespace
// without attributes, or the request is not written again.
void note_schema_leaf(Pass *p, int depth, std::string_view name, std::string_view ns, int nb_attributes) {
  if (depth == 3 && ns == kMonitoringNs && !nb_attributes)
    p->schema_leaves.emplace_back(name, "");
  else
    p->written_again = false;
}

void on_start(void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *uri, int nb_namespaces,
              const xmlChar **namespaces, int nb_attributes, int, const xmlChar **attributes) {
  Pass *p = of(ctx);
  if (!p->enter(nb_namespaces)) return;
  const int depth = ++p->depth;
  const std::string_view name = view(localname), ns = view(uri);
  const bool base = ns == kBaseNs;
  if (depth == 1) {
    if (name != "rpc" || !base) return p->refuse("the message is no <rpc> of " + std::string(kBaseNs));
    return echo_rpc(p, nb_namespaces, namespaces, nb_attributes, attributes);
  }
  if (depth == 2) {
    // The operation; a second one the library refuses itself.
    if (p->operation_seen) return;
    p->operation_seen = true;
    if (!(*p->known)(ns, name)) p->fault(Fault::unknown_operation, name);
    p->kill_session = base && name == "kill-session";
    p->base_operation = base;
    p->delete_config = base && name == "delete-config";
    p->get_schema = ns == kMonitoringNs && name == "get-schema";
    if (p->get_schema && nb_attributes) p->written_again = false;
    return;
  }
  if (depth == 3 && p->base_operation && base && (name == "source" || name == "target")) p->datastore_depth = depth;
  if (p->datastore_depth && depth == p->datastore_depth + 1 && base) check_datastore(p, name);
  if (p->get_schema) note_schema_leaf(p, depth, name, ns, nb_attributes);
  if (p->session_id_depth) p->session_id_bad = true;  // an element in the session id
  if (depth == 3 && p->kill_session && base && name == "session-id") {
    p->session_id_depth = depth;
    p->session_id.clear();
    p->session_id_bad = false;
  }
  if (p->config_depth) {
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar **a = attributes + 5 * i;
      if (view(a[0]) != "operation" || view(a[2]) != kBaseNs) continue;
      const std::string_view value = view(a[3], a[4]);
      if (std::find(std::begin(kEditOperations), std::end(kEditOperations), value) != std::end(kEditOperations))
        continue;
      if (p->verdict.fault == Fault::none) {
        p->fault(Fault::bad_operation, value);
        p->verdict.attribute = "operation";
        p->verdict.element = cut(name);
      }
    }
  } else if (base && name == "config") {
    p->config_depth = depth;
  }
}

void on_end(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
  Pass *p = of(ctx);
  p->leave();
  const int depth = p->depth--;
  if (depth == p->config_depth) p->config_depth = 0;
  if (depth == p->datastore_depth) p->datastore_depth = 0;
  if (depth != p->session_id_depth) return;
  p->session_id_depth = 0;
  // A session id is a uint32 other than 0; the library takes one with spaces around it.
  const std::string &text = p->session_id;
  const size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
  const std::string digits = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  const bool number =
      !digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string::npos;
  if (p->session_id_bad || !number || std::stoull(digits) == 0 || std::stoull(digits) > 4294967295u)
    p->fault(Fault::bad_session_id, text);
}

void on_text(void *ctx, const xmlChar *ch, int len) {
  Pass *p = of(ctx);
  const std::string_view text(reinterpret_cast<const char *>(ch), static_cast<size_t>(len));
  if (p->depth == 1) {
    // Beside the operation the library takes whitespace as it is written: a character reference, even of a
    // space, is text to it.  The parser has just read past the reference's ';'.
    const xmlParserInputPtr in = p->parser->input;
    const bool reference = in && in->cur && in->base && in->cur > in->base && in->cur[-1] == ';';
    if (!blank(text) || reference) return p->refuse("text in the <rpc> outside its operation");
    return;
  }
  if (p->get_schema && p->depth == 3 && !p->schema_leaves.empty()) p->schema_leaves.back().second.append(text);
  if (p->get_schema && p->depth == 2 && !blank(text)) p->written_again = false;
  if (p->session_id_depth && p->depth == p->session_id_depth && p->session_id.size() < kDetail)
    p->session_id.append(text.substr(0, kDetail - p->session_id.size()));
}

// Called at "<!DOCTYPE name", before any declaration of it is read.
void on_doctype(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
  reading(ctx)->refuse("a DOCTYPE is not accepted");
}

void on_error(void *ctx, xmlErrorPtr error) {
  if (!error || error->level < XML_ERR_ERROR) return;
  Reading *p = reading(ctx);
  std::string why = std::string("not well-formed XML: ") + (error->message ? error->message : "?");
  while (!why.empty() && space(why.back())) why.pop_back();
  p->refuse(why);
}

struct ParserFree {
  void operator()(xmlParserCtxtPtr p) const { xmlFreeParserCtxt(p); }
};

// One pass over the message with the elements' and texts' callbacks given:
// no tree of it is kept, no entity is expanded, nothing is loaded, a DOCTYPE
// refused.  Why it is malformed goes to r->malformed.
void parse(std::string_view message, Reading *r, startElementNsSAX2Func on_element, endElementNsSAX2Func on_element_end,
           charactersSAXFunc on_characters) {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = on_element;
  sax.endElementNs = on_element_end;
  sax.characters = on_characters;
  sax.cdataBlock = on_characters;
  sax.internalSubset = on_doctype;
  sax.serror = on_error;
  std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlCreatePushParserCtxt(&sax, r, nullptr, 0, nullptr));
  if (!parser) {
    r->malformed = "no memory for the XML parser";
    return;
  }
  r->parser = parser.get();
  // No entity substitution, no DTD loaded or applied, nothing fetched; no hard-coded size limit, since the
  // message limit bounds the message.
  xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_HUGE);
  size_t at = 0;
  do {
    // A start tag the parser waits the end of is parsed whole when it comes, its attributes compared with
    // each other: one over the bound is refused before, given no byte past the bound.
    const xmlParserInputPtr in = parser->input;
    const size_t waiting = parser->instate == XML_PARSER_START_TAG && in && in->cur && in->end
                               ? static_cast<size_t>(in->end - in->cur)
                               : 0;
    if (waiting > kMaxStartTag) {
      r->past_bound("a start tag over " + std::to_string(kMaxStartTag) + " bytes");
      break;
    }
    const size_t n = std::min({kPiece, message.size() - at, waiting ? kMaxStartTag + 1 - waiting : kPiece});
    const bool last = at + n == message.size();
    xmlParseChunk(parser.get(), message.data() + at, static_cast<int>(n), last);
    at += n;
  } while (at < message.size() && r->malformed.empty());
  if (r->malformed.empty() && (!parser->wellFormed || !parser->nsWellFormed)) r->malformed = "not well-formed XML";
  r->parser = nullptr;
}

// What the pass over a <hello> has found so far.
struct HelloPass : Reading {
  Hello hello;
  bool in_capabilities = false;  // inside the <capabilities> of the <hello>
  int capability_depth = 0;      // inside one of its <capability>: its depth
  std::string capability;        // its text
};

HelloPass *hello_of(void *ctx) { return static_cast<HelloPass *>(reading(ctx)); }

void on_hello_start(void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *uri, int nb_namespaces,
                    const xmlChar **, int, int, const xmlChar **) {
  HelloPass *p = hello_of(ctx);
  if (!p->enter(nb_namespaces)) return;
  const int depth = ++p->depth;
  const std::string_view name = view(localname);
  const bool base = view(uri) == kBaseNs;
  if (depth == 1 && (name != "hello" || !base))
    return p->refuse("the message is no <hello> of " + std::string(kBaseNs));
  if (depth == 2 && base && name == "capabilities") p->in_capabilities = true;
  if (depth == 3 && p->in_capabilities && base && name == "capability") {
    p->capability_depth = depth;
    p->capability.clear();
  }
}

void on_hello_end(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
  HelloPass *p = hello_of(ctx);
  p->leave();
  const int depth = p->depth--;
  if (depth == 2) p->in_capabilities = false;
  if (depth != p->capability_depth) return;
  p->capability_depth = 0;
  const std::string &text = p->capability;
  const size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
  if (first != std::string::npos) p->hello.capabilities.push_back(text.substr(first, last - first + 1));
}

void on_hello_text(void *ctx, const xmlChar *ch, int len) {
  HelloPass *p = hello_of(ctx);
  if (p->capability_depth && p->depth == p->capability_depth)
    p->capability.append(reinterpret_cast<const char *>(ch), static_cast<size_t>(len));
}

}  // namespace

bool refused_rpc(Fault fault) {
  constexpr Fault kOfTheOperation[] = {Fault::unknown_operation, Fault::bad_operation, Fault::bad_session_id,
                                       Fault::schema_format,     Fault::not_served,    Fault::delete_running};
  return std::find(std::begin(kOfTheOperation), std::end(kOfTheOperation), fault) != std::end(kOfTheOperation);
}

bool Hello::lists(std::string_view capability) const {
  return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

Hello read_hello(std::string_view message) {
  HelloPass pass;
  parse(message, &pass, on_hello_start, on_hello_end, on_hello_text);
  if (!pass.malformed.empty()) {
    Hello h;
    h.malformed = std::move(pass.malformed);
    return h;
  }
  return std::move(pass.hello);
}

namespace {

// The <format> of a <get-schema> whose parameters are leaves alone, when it
// is a bare name: the name, trimmed; null for any other message.
const std::string *bare_format(const Pass &p, std::string *name) {
  if (!p.get_schema || !p.written_again) return nullptr;
  for (const auto &[leaf, text] : p.schema_leaves) {
    if (leaf != "format" || text.find(':') != std::string::npos) continue;
    const size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
    *name = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    return &text;
  }
  return nullptr;
}

// The <get-schema> written again with the monitoring namespace as its
// default one: its parameters as they were, the <rpc>'s attributes and
// declarations kept.
std::string schema_request_again(const Pass &p) {
  std::string xml = "<rpc xmlns=\"" + std::string(kBaseNs) + "\"" + p.verdict.attributes + "><get-schema xmlns=\"" +
                    std::string(kMonitoringNs) + "\">";
  for (const auto &[name, text] : p.schema_leaves) {
    xml += '<' + name + '>';
    append_escaped(&xml, text);
    xml += "</" + name + '>';
  }
  return xml + "</get-schema></rpc>";
}

}  // namespace

Verdict check_message(std::string_view message, const KnownOperation &known) {
  Pass pass;
  pass.known = &known;
  parse(message, &pass, on_start, on_end, on_text);
  if (!pass.malformed.empty()) {
    Verdict v;
    v.fault = pass.over_bound ? Fault::over_bound : Fault::malformed;
    v.detail = pass.malformed;
    v.attributes = std::move(pass.verdict.attributes);
    return v;
  }
  // A bare format name resolves to the identity of that name of the monitoring module: yang is written
  // again so that the library takes it; another is no format the server serves.
  std::string format;
  if (pass.verdict.fault == Fault::none && bare_format(pass, &format)) {
    if (format == "yang") {
      pass.verdict.rewritten = schema_request_again(pass);
    } else {
      pass.fault(Fault::schema_format, format);
      pass.verdict.element = "format";
    }
  }
  return std::move(pass.verdict);
}

std::string rpc_error_reply(std::string_view attributes, const ErrorText &e) {
  std::string xml = "<rpc-reply xmlns=\"";
  xml += kBaseNs;
  xml += '"';
  xml += attributes;
  xml += "><rpc-error><error-type>";
  append_escaped(&xml, e.type);
  xml += "</error-type><error-tag>";
  append_escaped(&xml, e.tag);
  xml += "</error-tag><error-severity>error</error-severity><error-message xml:lang=\"en\">";
  append_escaped(&xml, e.message);
  xml += "</error-message>";
  if (!e.bad_attribute.empty() || !e.bad_element.empty()) {
    xml += "<error-info>";
    if (!e.bad_attribute.empty()) {
      xml += "<bad-attribute>";
      append_escaped(&xml, e.bad_attribute);
      xml += "</bad-attribute>";
    }
    if (!e.bad_element.empty()) {
      xml += "<bad-element>";
      append_escaped(&xml, e.bad_element);
      xml += "</bad-element>";
    }
    xml += "</error-info>";
  }
  xml += "</rpc-error></rpc-reply>";
  return xml;
}

}  // namespace netconfd
