// The request as the callbacks see it: its kind, the nodes' values and
// operations, and additions to a tree.
#include "ocni_request.hpp"

namespace ocni {

bool is_read(const yfw_map_ctx *ctx) {
  uint32_t op = ctx->request->details.op_code;
  return op == YFW_REQ_GET_CONFIG || op == YFW_REQ_GET;
}

bool wants_state(const yfw_map_ctx *ctx) { return ctx->request->details.op_code == YFW_REQ_GET; }

bool config_wanted(const yfw_map_ctx *ctx) {
  const yfw_req_details &d = ctx->request->details;
  return !(d.data_type == 2 && d.read_options != 0);
}

bool has_value(const yfw_datatree *node) { return node && (node->flags & YFW_DT_VALUE_SET) && node->value; }

bool deletes_itself(const yfw_datatree *node) {
  return node && (node->flags & YFW_DT_OP_SET) &&
         (node->operation == YFW_OP_DELETE || node->operation == YFW_OP_REMOVE);
}

void set_operation(yfw_datatree *node, uint32_t op) {
  node->operation = op;
  node->flags |= YFW_DT_OP_SET;
}

status_code add(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns, const char *value,
                yfw_datatree *op_node, Entry entry, uint32_t flags, yfw_datatree **out) {
  return yfw_map_datatree_add_path_flagged(ctx, parent, path, ns, value, op_node, out, static_cast<uint32_t>(entry),
                                           flags);
}

void attach_identity_ns(yfw_datatree *node, const char *ns) {
  if (!node) return;
  char *copy = yfw_strdup(ns, kTagNs);
  if (!copy) return;
  // A node reached again keeps one copy, not two.
  if (node->value_ns) named_free(node->value_ns);
  node->value_ns = copy;
  node->flags |= YFW_DT_VALUE_NS_SET;
}

}  // namespace ocni
