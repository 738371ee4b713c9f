// A printed request read back by libyang, as a receiver would read it.
#include <libyang/libyang.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "schema.hpp"
#include "standin/formats.hpp"

namespace yfw_standin {

namespace {

struct LydFree {
  void operator()(lyd_node *n) const { lyd_free_all(n); }
};

// print_tree writes a deleted leaf without value as an opaque node: no
// children, an empty value and a delete or remove operation.
bool deleted_without_value(const lyd_node_opaq *o) {
  if (o->child || (o->value && *o->value)) return false;
  for (const lyd_attr *a = o->attr; a; a = a->next)
    if (a->name.name && std::strcmp(a->name.name, "operation") == 0 && a->value &&
        (std::strcmp(a->value, "delete") == 0 || std::strcmp(a->value, "remove") == 0))
      return true;
  return false;
}

// The first node of the tree that is of no schema and not such a leaf, or nullptr.
const lyd_node *stranger(const lyd_node *first) {
  for (const lyd_node *n = first; n; n = n->next) {
    if (!n->schema && !deleted_without_value(reinterpret_cast<const lyd_node_opaq *>(n))) return n;
    if (const lyd_node *below = stranger(lyd_child(n))) return below;
  }
  return nullptr;
}

// An XML reader hands on every line end, CR LF or a lone CR, as LF; libyang's does not.
std::string xml_line_ends(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

bool read_back(const std::string &printed, Format format, std::string *again, std::string *error) {
  ly_ctx *ctx = yfw_impl::schema_ctx();
  if (!ctx) {
    *error = "the schema does not load";
    return false;
  }
  ly_err_clean(ctx, nullptr);
  again->clear();
  const LYD_FORMAT f = format == Format::json ? LYD_JSON : LYD_XML;
  lyd_node *raw = nullptr;
  const std::string text = format == Format::xml ? xml_line_ends(printed) : printed;
  LY_ERR r = lyd_parse_data_mem(ctx, text.c_str(), f, LYD_PARSE_ONLY | LYD_PARSE_OPAQ, 0, &raw);
  std::unique_ptr<lyd_node, LydFree> tree(raw);
  if (r != LY_SUCCESS) {
    const ly_err_item *e = ly_err_last(ctx);
    *error = e && e->msg ? e->msg : "malformed data";
    return false;
  }
  if (const lyd_node *s = stranger(tree.get())) {
    *error = std::string("a node of no schema: ") + LYD_NAME(s);
    return false;
  }
  char *reprinted = nullptr;
  if (tree &&
      lyd_print_mem(&reprinted, tree.get(), f, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_KEEPEMPTYCONT) != LY_SUCCESS) {
    *error = "the tree read back does not print";
    return false;
  }
  *again = reprinted ? reprinted : "";
  std::free(reprinted);
  return true;
}

}  // namespace yfw_standin
