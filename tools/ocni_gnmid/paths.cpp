/*
 * Translates between gNMI paths and libyang trees, and between data nodes and gNMI values. A
 * request path goes through resolve, which checks it against the schema and yields a ServedPath;
 * router_path then tells how much to read, and select_nodes finds the matching nodes in the data.
 * Those nodes become updates through updates_of, or a whole tree becomes a map of leaves through
 * flatten. Both rest on data_path for the path and node_json for the text, which set_value puts in
 * the encoding asked for. Selected nodes point into the tree, so it must outlive them.
 */
#include "paths.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "backend.hpp"
#include "log.hpp"

namespace gnmid {

namespace {

// A data node without a schema passes null here and counts as no key.
bool is_key(const lysc_node *s) { return s && lysc_is_key(s); }

// ServedPath::wildcard compares this with the keys a step gives, to notice one left out.
size_t key_count(const lysc_node *list) {
  size_t n = 0;
  for (const lysc_node *c = lysc_node_child(list); c; c = c->next) n += is_key(c) ? 1 : 0;
  return n;
}

bool has_key(const lysc_node *list, const std::string &name) {
  for (const lysc_node *c = lysc_node_child(list); c; c = c->next)
    if (is_key(c) && name == c->name) return true;
  return false;
}

// A path element's name without the served module's name; "" for another module's.
std::string local_name(const std::string &name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return name;
  // The comparison covers only what stands before the colon, and resolve answers the empty result
  // as a model that is not served.
  return name.compare(0, colon, kModule) == 0 ? name.substr(colon + 1) : "";
}

// A key's value in a path string: "]" and "\" escaped.
std::string escaped_key(const std::string &v) {
  std::string out;
  for (char c : v) {
    if (c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Keys are sorted because a protobuf map has no fixed order: the same path must give the same text
// each time, as flatten uses it as a map key. Keys b=2 and a=1 on x give "/x[a=1][b=2]" in either
// order.
template <class Keys>
std::string elem_text(const std::string &name, const Keys &keys) {
  std::vector<std::pair<std::string, std::string>> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  std::string out = "/" + name;
  for (const auto &[k, v] : sorted) out += "[" + k + "=" + escaped_key(v) + "]";
  return out;
}

// Whether a data node's keys are those of a step ("*" or a key left out matches any).
bool keys_match(const lyd_node *n, const std::map<std::string, std::string> &keys) {
  for (const auto &[name, want] : keys) {
    if (want == "*") continue;
    const lyd_node *key = lyd_child(n);
    while (key && !(is_key(key->schema) && name == key->schema->name)) key = key->next;
    // A step that names a key rules out a node without that key, so a container never matches a
    // step with a definite key value.
    if (!key) return false;
    const char *value = lyd_get_value(key);
    if (!value) return false;
    if (want == value) continue;
    // An identity named without its module, as clients often write keys.
    const char *colon = std::strchr(value, ':');
    const lyd_value &v = reinterpret_cast<const lyd_node_term *>(key)->value;
    const bool identity = v.realtype && v.realtype->basetype == LY_TYPE_IDENT;
    // Only an identity may match without its prefix: "m:FAST" is found by "FAST", while a string
    // value "m:FAST" has to be given whole.
    if (!identity || !colon || want != colon + 1) return false;
  }
  return true;
}

// Follows one step for each level of the tree, starting at first and going forward, so first must
// be the first sibling. Nodes come out in tree order. The step at i must exist, which is why
// select_nodes handles an empty path itself.
void match(const lyd_node *first, const ServedPath &p, size_t i, std::vector<const lyd_node *> *out) {
  const Step &step = p.steps[i];
  for (const lyd_node *n = first; n; n = n->next) {
    if (!n->schema || (step.name != "*" && step.name != n->schema->name)) continue;
    if (!keys_match(n, step.keys)) continue;
    if (i + 1 == p.steps.size())
      out->push_back(n);
    else
      match(lyd_child(n), p, i + 1, out);
  }
}

// libyang allocates the printed text with malloc, so it has to go back through free, not delete.
struct Freed {
  void operator()(char *p) const { std::free(p); }
};

// The text of one data node printed alone: {"module:name":VALUE}, VALUE returned.
bool printed_value(const lyd_node *n, std::string *out, std::string *error) {
  char *raw = nullptr;
  if (lyd_print_mem(&raw, n, LYD_JSON, LYD_PRINT_SHRINK) != LY_SUCCESS || !raw) {
    // ly_errmsg may return null, which must not reach std::string.
    const char *m = ly_errmsg(LYD_CTX(n));
    *error = std::string("the data does not print: ") + (m ? m : "?");
    return false;
  }
  std::unique_ptr<char, Freed> text(raw);
  // Printed alone, a node carries its module's name. For a leaf mtu of module m the text is
  // {"m:mtu":1500}: the head is {"m:mtu": and what is left without the last brace is 1500.
  const std::string head = std::string("{\"") + n->schema->module->name + ":" + n->schema->name + "\":";
  const size_t size = std::strlen(raw);
  // The length is checked first, so that neither the comparison nor the last character reads
  // outside a short text.
  if (size < head.size() + 1 || head.compare(0, head.size(), raw, head.size()) != 0 || raw[size - 1] != '}') {
    *error = "the data prints in an unexpected form";
    return false;
  }
  out->assign(raw + head.size(), size - head.size() - 1);
  // A list entry and a leaf-list member print as an array of one.
  if (n->schema->nodetype & (LYS_LIST | LYS_LEAFLIST)) {
    if (out->size() < 2 || out->front() != '[' || out->back() != ']') {
      *error = "the data prints in an unexpected form";
      return false;
    }
    *out = out->substr(1, out->size() - 2);
  }
  return true;
}

// True for two members of one leaf-list under the same parent; a null on either side is simply
// false.
bool same_leaflist(const lyd_node *a, const lyd_node *b) {
  return a && b && a->schema == b->schema && a->parent == b->parent && (a->schema->nodetype & LYS_LEAFLIST);
}

// Each leaf at or below n, in tree order: a leaf-list once, at its first value.
void each_leaf(const lyd_node *n, const std::function<void(const lyd_node *)> &f) {
  if (!n->schema) return;
  if (n->schema->nodetype & (LYS_CONTAINER | LYS_LIST)) {
    // Keys are leaves too, so each list entry reports its keys along with its other leaves.
    for (const lyd_node *c = lyd_child(n); c; c = c->next) each_leaf(c, f);
    return;
  }
  // In libyang the first sibling's prev is the last sibling, whose next is null. Without that test
  // a leaf-list that fills its whole level would find its own last member before its first and
  // never be reported.
  if (same_leaflist(n->prev->next ? n->prev : nullptr, n)) return;
  f(n);
}

// A leaf (or a leaf-list, at its first value) as a Leaf; false when its value does not print.
bool leaf_of(const lyd_node *n, Leaf *out, std::string *error) {
  // data_path gives a leaf-list no value in its path, so all its members share this one path, and
  // node_json below gathers them into one array.
  out->path = data_path(n);
  // A union's value is of one of its types (a leafref's is its target's type already).
  const lyd_value *v = &reinterpret_cast<const lyd_node_term *>(n)->value;
  while (v->realtype->basetype == LY_TYPE_UNION && v->subvalue) v = &v->subvalue->value;
  out->type = v->realtype->basetype;
  return node_json(n, &out->json, error);
}

void flatten_into(const lyd_node *first, std::map<std::string, Leaf> *out) {
  for (const lyd_node *top = first; top; top = top->next)
    each_leaf(top, [out](const lyd_node *n) {
      Leaf leaf;
      std::string err;
      // A leaf that does not print is left out and its message dropped. The key's text is built
      // before emplace moves the leaf into the map, so leaf.path is still whole when it is read.
      if (leaf_of(n, &leaf, &err)) out->emplace(path_text(leaf.path), std::move(leaf));
    });
}

// The RFC 7951 JSON text of a leaf's value read as the TypedValue scalars of
// its type: strings unescaped, 64-bit integers and decimal64 (which the text
// quotes) as numbers.
class JsonScalars {
 public:
  // Only a view of the text is kept: the caller's string must live until read returns.
  JsonScalars(std::string_view text, LY_DATA_TYPE type) : text_(text), type_(type) {}

  // The whole text: one scalar, or an array of them as a leaf-list.
  bool read(gnmi::TypedValue *out) {
    if (type_ == LY_TYPE_EMPTY) {  // [null]: the leaf is there
      out->set_bool_val(true);
      return true;
    }
    space();
    if (at('[')) {
      ++i_;
      // Asking for the array already selects it in *out, so "[]" gives an empty leaf-list rather
      // than a value that is not set.
      gnmi::ScalarArray *array = out->mutable_leaflist_val();
      for (space(); !at(']');) {
        if (!scalar(array->add_element())) return false;
        space();
        if (at(',')) ++i_;
        space();
        // A text that ends before its "]" fails here.
        if (i_ >= text_.size()) return false;
      }
      ++i_;
    } else if (!scalar(out)) {
      return false;
    }
    space();
    // Anything left after the value makes the read fail. *out may be partly filled by then, so
    // set_value clears it before falling back to the text.
    return i_ == text_.size();
  }

 private:
  bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }
  // strchr also finds the terminating zero of its list, so a zero byte in the text has to be ruled
  // out first; the number scan in scalar does the same.
  void space() {
    while (i_ < text_.size() && text_[i_] && std::strchr(" \t\r\n", text_[i_])) ++i_;
  }

  bool scalar(gnmi::TypedValue *out) {
    if (at('"')) {
      std::string value;
      return string(&value) && typed(value, true, out);
    }
    for (const char *word : {"true", "false"})
      if (text_.substr(i_, std::strlen(word)) == word) {
        i_ += std::strlen(word);
        out->set_bool_val(word[0] == 't');
        return true;
      }
    const size_t start = i_;
    while (i_ < text_.size() && text_[i_] && std::strchr("+-.0123456789eE", text_[i_])) ++i_;
    // An empty run means that no scalar starts here, as with null or an object, and the read
    // fails.
    return i_ > start && typed(std::string(text_.substr(start, i_ - start)), false, out);
  }

  // A value's text as a scalar.  The text's form says which kind (a quoted
  // string, a bare number), the type the rest: its sign, and which quoted
  // values are numbers (64-bit integers, decimal64).  A union's leaf-list
  // may mix kinds: the type is its first value's.
  bool typed(const std::string &v, bool quoted, gnmi::TypedValue *out) const {
    const char *begin = v.data(), *end = v.data() + v.size();
    // A number counts only if all its characters were used and it fits: "12x" is refused, and so
    // is a value too large for the target.
    auto whole = [end](std::from_chars_result r) { return r.ec == std::errc() && r.ptr == end; };
    const bool is_signed =
        type_ == LY_TYPE_INT8 || type_ == LY_TYPE_INT16 || type_ == LY_TYPE_INT32 || type_ == LY_TYPE_INT64;
    const bool is_unsigned =
        type_ == LY_TYPE_UINT8 || type_ == LY_TYPE_UINT16 || type_ == LY_TYPE_UINT32 || type_ == LY_TYPE_UINT64;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    if (quoted) {
      // A quoted value that is not a number of the type falls through to a string, so a union's
      // leaf-list can hold both "42" and "auto".
      if (type_ == LY_TYPE_INT64 && whole(std::from_chars(begin, end, i))) {
        out->set_int_val(i);
      } else if (type_ == LY_TYPE_UINT64 && whole(std::from_chars(begin, end, u))) {
        out->set_uint_val(u);
      } else if (type_ == LY_TYPE_DEC64 && whole(std::from_chars(begin, end, d))) {
        out->set_double_val(d);
      } else {
        out->set_string_val(v);
      }
      return true;
    }
    const bool fraction = v.find_first_of(".eE") != std::string::npos;
    // The type decides the sign where it can: 5 in an int32 leaf becomes an int. Where the type is
    // neither signed nor unsigned, as a union's may be, the text decides: -5 is an int and 5 a
    // uint. v is never empty here, since scalar refuses an empty run.
    if (!fraction && (is_signed || (!is_unsigned && v[0] == '-')) && whole(std::from_chars(begin, end, i))) {
      out->set_int_val(i);
    } else if (!fraction && v[0] != '-' && whole(std::from_chars(begin, end, u))) {
      out->set_uint_val(u);
    } else if (whole(std::from_chars(begin, end, d))) {
      out->set_double_val(d);
    } else {
      return false;
    }
    return true;
  }

  // A JSON string at i_, unescaped into *out.
  bool string(std::string *out) {
    // i_ stands on the opening quote when this starts and just past the closing one when it
    // succeeds.
    for (++i_; i_ < text_.size();) {
      const char c = text_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (i_ >= text_.size()) return false;
      const char e = text_[i_++];
      // The two strings run in parallel: the character after the backslash is looked up in the
      // first, and its meaning is at the same index in the second. The test of e keeps a zero byte
      // from matching the terminator.
      const char *const from = "\"\\/bfnrt", *const to = "\"\\/\b\f\n\r\t";
      if (const char *k = std::strchr(from, e); k && e) {
        out->push_back(to[k - from]);
        continue;
      }
      // libyang writes other characters as they are, control characters as \u00XX.
      uint32_t cp = 0;
      // Surrogate halves are refused, because one alone is no character and pairs are not joined
      // here.
      if (e != 'u' || !hex4(&cp) || (cp >= 0xD800 && cp < 0xE000)) return false;
      utf8(cp, out);
    }
    return false;
  }

  bool hex4(uint32_t *cp) {
    if (i_ + 4 > text_.size()) return false;
    const char *begin = text_.data() + i_;
    // from_chars stops quietly at the first character that is not a hex digit, so the end pointer
    // shows whether all four were digits.
    if (std::from_chars(begin, begin + 4, *cp, 16).ptr != begin + 4) return false;
    i_ += 4;
    return true;
  }

  // Four hex digits reach at most 0xFFFF, so three bytes are enough. 0xE9 takes the middle branch:
  // 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
  static void utf8(uint32_t cp, std::string *out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string_view text_;
  LY_DATA_TYPE type_;
  // The next character to read; the readers above move it forward only.
  size_t i_ = 0;
};

// Whether a state leaf reports a config leaf of the same name (the config
// container beside its own state container has it).
bool mirrors_config(const lysc_node *s) {
  const lysc_node *state = s->parent;
  if (!state || std::strcmp(state->name, "state") != 0) return false;
  // For x/state/mtu this looks for x/config/mtu. The container is sought in the module of state
  // but the leaf in its own module, which may differ when another module augments both.
  const lysc_node *config = lys_find_child(state->parent, state->module, "config", 0, 0, 0);
  return config && lys_find_child(config, s->module, s->name, 0, 0, 0);
}

bool keeps(const lysc_node *s, DataKind kind) {
  const bool config = s->flags & LYS_CONFIG_W;
  switch (kind) {
    case DataKind::all:
      return true;
    case DataKind::config:
      return config;
    case DataKind::state:
      return !config;
    case DataKind::operational:
      // State that merely repeats a configured value is dropped, so what stays is what only the
      // running router can tell.
      return !config && !mirrors_config(s);
  }
  return true;
}

// Whether n keeps anything of the kind; what it does not keep is freed.
// Keys stay with what else an entry keeps.
bool prune(lyd_node *n, DataKind kind) {
  if (!n->schema) return false;
  // A node never frees itself: the answer goes to the caller, either the loop below or keep_kind,
  // which frees what is not kept.
  if (n->schema->nodetype & (LYS_LEAF | LYS_LEAFLIST)) return keeps(n->schema, kind);
  bool any = false;
  for (lyd_node *c = lyd_child(n); c;) {
    // The next sibling is taken before the node may be freed.
    lyd_node *next = c->next;
    // Keys are neither freed nor counted, so an entry with nothing but keys left reports false and
    // goes as a whole.
    if (is_key(c->schema)) {
      c = next;
      continue;
    }
    if (prune(c, kind))
      any = true;
    else
      lyd_free_tree(c);
    c = next;
  }
  return any;
}

}  // namespace

// True when the path may select more than one node by a wildcard, including a list key that is
// left out: one key given for a list of two is enough.
bool ServedPath::wildcard() const {
  for (const Step &s : steps) {
    if (s.name == "*") return true;
    for (const auto &[k, v] : s.keys)
      if (v == "*") return true;
    for (const lysc_node *n : s.schema)
      if (n->nodetype == LYS_LIST && s.keys.size() < key_count(n)) return true;
  }
  return false;
}

// One step whose schema nodes are all read-only settles it, because in YANG nothing below a state
// node can be configuration. The test for an empty schema is needed since all_of is true of an
// empty range.
bool ServedPath::state_only() const {
  for (const Step &s : steps)
    if (!s.schema.empty() &&
        std::all_of(s.schema.begin(), s.schema.end(), [](const lysc_node *n) { return n->flags & LYS_CONFIG_R; }))
      return true;
  return false;
}

// The prefix's elements come first, and its origin wins unless it is empty. The target is no part
// of the joined path.
gnmi::Path joined(const gnmi::Path &prefix, const gnmi::Path &path) {
  gnmi::Path out = prefix;
  out.clear_target();
  if (out.origin().empty()) out.set_origin(path.origin());
  for (const gnmi::PathElem &e : path.elem()) *out.add_elem() = e;
  return out;
}

std::string path_text(const gnmi::Path &path) {
  std::string out;
  for (const gnmi::PathElem &e : path.elem()) out += elem_text(e.name(), e.key());
  return out.empty() ? "/" : out;
}

// Reads back what path_text writes. "/a[k=x\]y]/b" gives element a with key k = "x]y", then
// element b.
gnmi::Path path_of_text(std::string_view text) {
  gnmi::Path out;
  // Without this the root would be read as one element with an empty name.
  if (text == "/") return out;
  size_t i = 0;
  while (i < text.size() && text[i] == '/') {
    gnmi::PathElem *e = out.add_elem();
    const size_t end = std::min(text.find_first_of("/[", i + 1), text.size());
    e->set_name(std::string(text.substr(i + 1, end - i - 1)));
    i = end;
    while (i < text.size() && text[i] == '[') {
      const size_t eq = text.find('=', i);
      // A bracket without "=" ends the reading, and the elements read so far are returned.
      if (eq == std::string_view::npos) return out;
      const std::string key(text.substr(i + 1, eq - i - 1));
      std::string value;
      // Only an unescaped "]" ends the value, so a slash inside it, as in an interface name like
      // 1/0/1, does not start a new element.
      for (i = eq + 1; i < text.size() && text[i] != ']'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;  // "]" and a backslash come escaped
        value += text[i];
      }
      (*e->mutable_key())[key] = std::move(value);
      ++i;
    }
  }
  return out;
}

std::string path_text(const ServedPath &path) {
  std::string out;
  for (const Step &s : path.steps) out += elem_text(s.name, s.keys);
  return out.empty() ? "/" : out;
}

// Callers need this answer before set_value, which writes any encoding but JSON and PROTO as
// JSON_IETF.
bool served_encoding(gnmi::Encoding encoding) {
  return encoding == gnmi::JSON_IETF || encoding == gnmi::JSON || encoding == gnmi::PROTO;
}

// Walks the schema along prefix and path, keeping for each step all schema nodes it may stand for,
// since a wildcard can widen the set. *out is written only on success and *why only on failure.
bool resolve(const gnmi::Path &prefix, const gnmi::Path &path, const ly_ctx *ctx, ServedPath *out, PathProblem *why) {
  // Messages quote a bounded part of what the client gave.
  const std::string text = ocni_server::clipped(path_text(joined(prefix, path)));
  auto fail = [&](PathFault fault, const std::string &message) {
    why->fault = fault;
    why->message = message;
    return false;
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool strings = prefix.element_size() || path.element_size();
#pragma GCC diagnostic pop
  if (strings) return fail(PathFault::unsupported, "the path gives the deprecated string elements: give elem instead");
  if (!prefix.origin().empty() && !path.origin().empty())
    return fail(PathFault::malformed, "the origin is given in both the prefix and the path " + text);
  ServedPath p;
  p.origin = prefix.origin().empty() ? path.origin() : prefix.origin();
  if (!p.origin.empty() && p.origin != kOrigin && p.origin != kModule)
    return fail(PathFault::unsupported, "the origin \"" + ocni_server::clipped(p.origin) + "\" is not served (only \"" +
                                            kOrigin + "\" or \"" + kModule + "\") at " + text);
  const lys_module *module = ly_ctx_get_module_implemented(ctx, kModule);
  if (!module) return fail(PathFault::unsupported, "the served module is not loaded");
  std::vector<const lysc_node *> parents = {nullptr};  // nullptr: the module's top
  std::string so_far;
  auto add = [&](const gnmi::PathElem &e) {
    if (e.name() == "...")
      return fail(PathFault::unsupported, "multi-level wildcards (\"...\") are not served: " + text);
    const std::string name = local_name(e.name());
    // local_name returns "" both for an empty element and for another module's, so the empty one
    // is answered here, before the check of name below.
    if (e.name().empty()) return fail(PathFault::malformed, "an element of " + text + " has no name");
    so_far += elem_text(e.name(), e.key());
    const std::string named = ocni_server::clipped(so_far);
    // Another module's node, or a top-level node that is not the served module's: a model not served.
    auto unserved = [&] {
      return fail(PathFault::unserved, "the model of " + named + " is not served (only " + kModule + "): " + text);
    };
    if (name.empty()) return unserved();
    Step step{name == "*" ? "*" : name, {e.key().begin(), e.key().end()}, {}};
    for (const lysc_node *parent : parents) {
      const lysc_node *c = nullptr;
      // lys_getnext steps through choice and case nodes, which have no place in a data path, and
      // returns the data nodes inside them. At the top it needs the compiled module in place of a
      // parent.
      while ((c = lys_getnext(c, parent, parent ? nullptr : module->compiled, 0))) {
        if (name != "*" && name != c->name) continue;
        if (!step.keys.empty() && c->nodetype != LYS_LIST && name != "*")
          return fail(PathFault::malformed, named + " is not a list: it takes no keys (" + text + ")");
        bool keys_ok = true;
        // With a wildcard name, keys act as a filter: "*[name=x]" keeps only the lists that have a
        // key called name. With a plain name the same mismatch is an error.
        for (const auto &[k, v] : step.keys) keys_ok = keys_ok && c->nodetype == LYS_LIST && has_key(c, k);
        if (!keys_ok) {
          if (name == "*") continue;
          return fail(PathFault::malformed, named + " names a key the list does not have (" + text + ")");
        }
        step.schema.push_back(c);
      }
    }
    // parents holds the null only before the first step, so this tells an unknown top-level node
    // from an unknown node further down.
    if (step.schema.empty() && parents.front() == nullptr) return unserved();
    if (step.schema.empty())
      return fail(PathFault::unknown, "no node " + named + " in the served model (" + kModule + "): " + text);
    // Copied before the next line moves step away; the nodes found here are where the next element
    // is looked for.
    parents = step.schema;
    p.steps.push_back(std::move(step));
    return true;
  };
  for (const gnmi::PathElem &e : prefix.elem())
    if (!add(e)) return false;
  for (const gnmi::PathElem &e : path.elem())
    if (!add(e)) return false;
  *out = std::move(p);
  return true;
}

// Narrows the read to one instance when the second step gives a definite name key: /a/b[name=x]/c
// reads only x. A missing key, a "*" or a shorter path reads everything. Steps further down do not
// narrow the read; select_nodes applies them to the data.
router::ReadPath router_path(const ServedPath &path) {
  if (path.steps.size() < 2 || path.steps[0].name == "*" || path.steps[1].name == "*") return router::ReadPath::whole();
  auto name = path.steps[1].keys.find("name");
  if (name == path.steps[1].keys.end() || name->second == "*") return router::ReadPath::whole();
  return router::ReadPath::instance(name->second);
}

std::vector<const lyd_node *> select_nodes(const lyd_node *tree, const ServedPath &path) {
  std::vector<const lyd_node *> out;
  // An empty path means every top-level node, and match would have no step to look at.
  if (path.steps.empty()) {
    for (const lyd_node *n = tree; n; n = n->next) out.push_back(n);
    return out;
  }
  match(tree, path, 0, &out);
  return out;
}

gnmi::Path data_path(const lyd_node *node) {
  std::vector<const lyd_node *> chain;
  for (const lyd_node *n = node; n; n = lyd_parent(n)) chain.push_back(n);
  gnmi::Path out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const lyd_node *n = *it;
    gnmi::PathElem *e = out.add_elem();
    e->set_name(n->schema ? n->schema->name : "");
    if (!n->schema || n->schema->nodetype != LYS_LIST) continue;
    // libyang keeps a list entry's keys first among its children, so the loop can stop at the
    // first child that is not a key.
    for (const lyd_node *k = lyd_child(n); k && is_key(k->schema); k = k->next)
      (*e->mutable_key())[k->schema->name] = lyd_get_value(k);
  }
  return out;
}

bool node_json(const lyd_node *node, std::string *out, std::string *error) {
  if (!(node->schema->nodetype & LYS_LEAFLIST)) return printed_value(node, out, error);
  std::string all = "[";
  // Starts from the first sibling, so any member of the leaf-list gives the same full array.
  for (const lyd_node *n = lyd_first_sibling(node); n; n = n->next) {
    if (n->schema != node->schema) continue;
    std::string one;
    if (!printed_value(n, &one, error)) return false;
    // all holds just "[" until the first value is in, so only later values get a comma.
    all += (all.size() > 1 ? "," : "") + one;
  }
  *out = all + "]";
  return true;
}

// Prints the tree with its siblings; no data at all is the empty object rather than an error.
bool tree_json(const lyd_node *tree, std::string *out, std::string *error) {
  if (!tree) {
    *out = "{}";
    return true;
  }
  char *raw = nullptr;
  if (lyd_print_mem(&raw, tree, LYD_JSON, LYD_PRINT_SHRINK | LYD_PRINT_WITHSIBLINGS) != LY_SUCCESS || !raw) {
    const char *m = ly_errmsg(LYD_CTX(tree));
    *error = std::string("the data does not print: ") + (m ? m : "?");
    return false;
  }
  std::unique_ptr<char, Freed> text(raw);
  *out = raw;
  return true;
}

// JSON and JSON_IETF carry the same RFC 7951 text in different fields; only PROTO needs the type,
// to choose a scalar.
void set_value(std::string_view json, LY_DATA_TYPE type, gnmi::Encoding encoding, gnmi::TypedValue *out) {
  if (encoding == gnmi::JSON) {
    out->set_json_val(std::string(json));
  } else if (encoding != gnmi::PROTO) {
    out->set_json_ietf_val(std::string(json));
  } else if (!JsonScalars(json, type).read(out)) {
    // Not the text of a value of its type (which libyang does not print): the text itself.
    out->Clear();
    out->set_string_val(std::string(json));
  }
}

void set_value(const Leaf &leaf, gnmi::Encoding encoding, gnmi::TypedValue *out) {
  set_value(leaf.json, leaf.type, encoding, out);
}

// In JSON each selected node is one update holding its whole subtree; in PROTO each leaf below it
// is one, so a container of three leaves gives three. On failure *out may already hold some
// updates.
bool updates_of(const std::vector<const lyd_node *> &nodes, gnmi::Encoding encoding,
                google::protobuf::RepeatedPtrField<gnmi::Update> *out, std::string *error) {
  const lyd_node *last = nullptr;
  for (const lyd_node *n : nodes) {
    // select_nodes lists every member of a leaf-list, but the first one's value already carries
    // them all.
    if (same_leaflist(last, n)) continue;
    last = n;
    if (encoding == gnmi::PROTO) {
      bool ok = true;
      auto add = [&](const lyd_node *leaf_node) {
        Leaf leaf;
        // each_leaf cannot be stopped midway, so after a failure the remaining leaves pass through
        // here without effect and the first message stays in *error.
        ok = ok && leaf_of(leaf_node, &leaf, error);
        if (!ok) return;
        gnmi::Update *u = out->Add();
        *u->mutable_path() = std::move(leaf.path);
        set_value(leaf, encoding, u->mutable_val());
      };
      if (n->schema && (n->schema->nodetype & (LYS_LEAF | LYS_LEAFLIST)))
        add(n);
      else
        each_leaf(n, add);
      if (!ok) return false;
      continue;
    }
    std::string json;
    if (!node_json(n, &json, error)) return false;
    gnmi::Update *u = out->Add();
    *u->mutable_path() = data_path(n);
    if (encoding == gnmi::JSON)
      u->mutable_val()->set_json_val(std::move(json));
    else
      u->mutable_val()->set_json_ietf_val(std::move(json));
  }
  return true;
}

std::map<std::string, Leaf> flatten(const lyd_node *tree) {
  std::map<std::string, Leaf> out;
  flatten_into(tree, &out);
  return out;
}

// Takes over the tree's head: *tree may itself be freed, so it is set to the first node that
// survives, or to null when none does. For all and config the tree is left as it is.
void keep_kind(lyd_node **tree, DataKind kind) {
  if (kind == DataKind::all || kind == DataKind::config) return;
  lyd_node *first = nullptr;
  for (lyd_node *n = *tree; n;) {
    lyd_node *next = n->next;
    if (prune(n, kind)) {
      if (!first) first = n;
    } else {
      lyd_free_tree(n);
    }
    n = next;
  }
  *tree = first;
}

}  // namespace gnmid
