// Request texts checked and unwrapped before libyang reads them.  libyang's
// opaque XML parser, the only one that takes an element it has no schema for
// such as <config>, dereferences a null namespace and is quadratic in
// attributes; the scan below finds <config> itself, in time linear in the text.
#include "request_text.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace yfw_impl {

namespace {

constexpr std::string_view kNetconfNs = "urn:ietf:params:xml:ns:netconf:base:1.0";

// Texts joined by appending: GCC 12 misreads `"literal" + std::string(view)` as an overlapping copy.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A name ends at whitespace or at a character that only markup uses.
bool name_char(char c) {
  return !xml_space(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'';
}

struct Attribute {
  std::string_view name;
  size_t begin, end;  // the whole attribute, name="value", in the text
  std::string_view value;
};

struct StartTag {
  std::string_view name;
  size_t name_end = 0;  // where declarations can be added
  bool empty = false;   // <name/>
  std::vector<Attribute> attributes;
};

class Scan {
 public:
  explicit Scan(std::string_view t) : t_(t) {}

  bool run(std::string *body, std::string *error) {
    std::vector<std::string_view> open;
    size_t roots = 0;
    while (p_ < t_.size()) {
      if (t_[p_] != '<') {
        size_t next = std::min(t_.find('<', p_), t_.size());
        if (open.empty() && !std::all_of(t_.begin() + p_, t_.begin() + next, xml_space))
          return fail(p_, "text outside an element", error);
        p_ = next;
      } else if (starts("<!--")) {
        if (!skip_past(4, "-->")) return fail(p_, "a comment that does not end", error);
      } else if (starts("<?")) {
        if (!skip_past(2, "?>")) return fail(p_, "a processing instruction that does not end", error);
      } else if (starts("<![CDATA[")) {
        if (open.empty()) return fail(p_, "character data outside an element", error);
        if (!skip_past(9, "]]>")) return fail(p_, "character data that does not end", error);
      } else if (starts("<!")) {
        return fail(p_, "a document type or markup declaration, which a request does not take", error);
      } else if (starts("</")) {
        size_t at = p_;
        p_ += 2;
        std::string_view name = read_name();
        skip_space();
        if (name.empty() || p_ >= t_.size() || t_[p_] != '>') return fail(at, "a malformed end tag", error);
        ++p_;
        if (open.empty() || open.back() != name)
          return fail(at, cat({"</", name, "> closes no open element of that name"}), error);
        open.pop_back();
        if (config_ && open.empty()) content_end_ = at;
      } else {
        size_t at = p_;
        if (!read_start_tag(error)) return false;
        if (open.empty()) {
          if (++roots > 1 && config_) return fail(at, "an element after the <config> element", error);
          if (roots == 1 && is_netconf_config()) {
            config_ = true;
            config_tag_ = tag_;
            content_begin_ = content_end_ = p_;
          }
        } else if (config_ && open.size() == 1 && !add_declarations(at, error)) {
          return false;
        }
        if (!tag_.empty) open.push_back(tag_.name);
      }
    }
    if (!open.empty()) return fail(t_.size(), cat({"<", open.back(), "> is not closed"}), error);
    if (!config_) {
      body->assign(t_);
      return true;
    }
    // The lines before the content stay, empty, so libyang's line numbers are the request's.
    body->assign(static_cast<size_t>(std::count(t_.begin(), t_.begin() + content_begin_, '\n')), '\n');
    size_t from = content_begin_;
    for (const auto &[at, declarations] : insertions_) {
      body->append(t_.substr(from, at - from));
      body->append(declarations);
      from = at;
    }
    body->append(t_.substr(from, content_end_ - from));
    return true;
  }

 private:
  bool starts(std::string_view s) const { return t_.compare(p_, s.size(), s) == 0; }

  bool skip_past(size_t open_length, std::string_view end) {
    size_t e = t_.find(end, p_ + open_length);
    if (e == std::string_view::npos) return false;
    p_ = e + end.size();
    return true;
  }

  void skip_space() {
    while (p_ < t_.size() && xml_space(t_[p_])) ++p_;
  }

  std::string_view read_name() {
    size_t b = p_;
    while (p_ < t_.size() && name_char(t_[p_])) ++p_;
    return t_.substr(b, p_ - b);
  }

  // The start tag at p_ into tag_; p_ after its ">".
  bool read_start_tag(std::string *error) {
    size_t at = p_++;
    tag_.attributes.clear();
    names_.clear();
    tag_.name = read_name();
    tag_.name_end = p_;
    if (tag_.name.empty()) return fail(at, "a \"<\" that starts no tag", error);
    for (;;) {
      bool spaced = p_ < t_.size() && xml_space(t_[p_]);
      skip_space();
      if (p_ >= t_.size()) return fail(at, "a start tag that does not end", error);
      if (t_[p_] == '>' || starts("/>")) {
        tag_.empty = t_[p_] == '/';
        p_ += tag_.empty ? 2 : 1;
        // Two values for one attribute leave it to the reader which one counts: not well-formed XML.
        std::sort(names_.begin(), names_.end());
        auto twice = std::adjacent_find(names_.begin(), names_.end());
        if (twice != names_.end()) return fail(at, cat({"attribute ", *twice, " twice in <", tag_.name, ">"}), error);
        return true;
      }
      Attribute a;
      a.begin = p_;
      a.name = read_name();
      if (a.name.empty() || !spaced) return fail(p_, cat({"a malformed attribute in <", tag_.name, ">"}), error);
      skip_space();
      if (p_ >= t_.size() || t_[p_] != '=') return fail(p_, cat({"attribute ", a.name, " without a value"}), error);
      ++p_;
      skip_space();
      char quote = p_ < t_.size() ? t_[p_] : '\0';
      size_t close = quote == '"' || quote == '\'' ? t_.find(quote, p_ + 1) : std::string_view::npos;
      if (close == std::string_view::npos)
        return fail(p_, cat({"attribute ", a.name, " without a quoted value"}), error);
      a.value = t_.substr(p_ + 1, close - p_ - 1);
      p_ = close + 1;
      a.end = p_;
      tag_.attributes.push_back(a);
      names_.push_back(a.name);
    }
  }

  static bool is_declaration(std::string_view name) { return name == "xmlns" || name.substr(0, 6) == "xmlns:"; }

  // The element of tag_ is "config" in the NETCONF base namespace, declared on itself.
  bool is_netconf_config() const {
    std::string_view name = tag_.name, prefix;
    if (size_t colon = name.find(':'); colon != std::string_view::npos) {
      prefix = name.substr(0, colon);
      name.remove_prefix(colon + 1);
    }
    if (name != "config") return false;
    const std::string declaration = prefix.empty() ? "xmlns" : cat({"xmlns:", prefix});
    for (const Attribute &a : tag_.attributes)
      if (a.name == declaration) return a.value == kNetconfNs;
    return false;
  }

  // The declarations of <config> that the top element of tag_ does not make
  // itself (names_ holds its attribute names, sorted).  Repeated on every top
  // element they could make the body grow as the square of the request; past
  // the size of the request itself they are refused.
  bool add_declarations(size_t at, std::string *error) {
    std::string add;
    for (const Attribute &d : config_tag_.attributes) {
      if (!is_declaration(d.name) || std::binary_search(names_.begin(), names_.end(), d.name)) continue;
      add += ' ';
      add += t_.substr(d.begin, d.end - d.begin);
    }
    added_ += add.size();
    if (added_ > t_.size())
      return fail(at, "more namespace declarations on <config> than its top elements can carry", error);
    if (!add.empty()) insertions_.emplace_back(tag_.name_end, std::move(add));
    return true;
  }

  bool fail(size_t at, const std::string &what, std::string *error) const {
    *error = "malformed XML: " + what + " (" + line_of(t_, at) + ")";
    return false;
  }

  std::string_view t_;
  size_t p_ = 0;
  StartTag tag_;
  std::vector<std::string_view> names_;  // of tag_'s attributes
  bool config_ = false;
  StartTag config_tag_;
  size_t content_begin_ = 0, content_end_ = 0;
  size_t added_ = 0;                                        // bytes of declarations added to top elements
  std::vector<std::pair<size_t, std::string>> insertions_;  // offset in the text, declarations to add there
};

}  // namespace

std::string line_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return "line " + std::to_string(1 + std::count(text.begin(), text.begin() + offset, '\n'));
}

bool xml_request_body(std::string_view text, std::string *body, std::string *error) {
  return Scan(text).run(body, error);
}

bool json_single_value(std::string_view text, std::string *error) {
  auto json_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t p = 0;
  while (p < text.size() && json_space(text[p])) ++p;
  // A value that is not an object or array, or that does not close, is libyang's to refuse.
  if (p == text.size() || (text[p] != '{' && text[p] != '[')) return true;
  size_t depth = 0;
  bool in_string = false;
  for (; p < text.size(); ++p) {
    char c = text[p];
    if (in_string) {
      if (c == '\\')
        ++p;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      break;
    }
  }
  if (p >= text.size()) return true;
  for (size_t q = p + 1; q < text.size(); ++q) {
    if (json_space(text[q])) continue;
    *error = "text after the JSON request (" + line_of(text, q) + ")";
    return false;
  }
  return true;
}

}  // namespace yfw_impl
