/*
 * The YANG mapping framework as a plug-in sees it: the mapping context, the
 * request record, the data tree, the xpath record and the operations a
 * plug-in may call.  C-compatible.
 */
#ifndef YFW_H
#define YFW_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t status_code;

/* Statuses produced or tested by mapping plug-ins. */
#define YMAP_ERR_INVALID_ARGS 0xaaf2a000u
#define YMAP_ERR_INVALID_REQUEST 0xaaf2f400u
#define YMAP_ERR_LIMIT_EXCEEDED 0xaaf2ee00u
#define YMAP_ERR_NO_VRF 0xaaf2f600u
#define YFW_ERR_ALREADY_EXISTS 0xaaf2fc00u

/* Further statuses of the framework's own operations. */
#define YFW_ERR_NOT_FOUND 0xaaf2f200u    /* no such node or entry */
#define YFW_ERR_INVALID_PATH 0xaaf2f800u /* path outside the schema, or malformed */
#define YFW_ERR_NO_MEMORY 0xaaf2fa00u
#define YFW_ERR_INVALID_ARG 0xaaf2fe00u /* an argument the framework cannot use */
#define YFW_ERR_NOT_SERVED 0xaaf2f000u  /* an edit of a node that no mapping serves */

/* Request operation codes (details.op_code); every other value is an edit. */
#define YFW_REQ_GET_CONFIG 0u
#define YFW_REQ_EDIT_CONFIG 1u
#define YFW_REQ_GET 10u

/* Edit operations of a data-tree node. */
#define YFW_OP_MERGE 0u
#define YFW_OP_REPLACE 1u
#define YFW_OP_CREATE 2u
#define YFW_OP_DELETE 3u
#define YFW_OP_REMOVE 4u

/* Data-tree node flags. */
#define YFW_DT_VALUE_SET 0x0002u
#define YFW_DT_OP_SET 0x0010u /* set with every change of operation */
#define YFW_DT_VALUE_NS_SET 0x1000u
#define YFW_DT_FAILED 0x80000000u /* marked by yfw_oc_error_path */

/* Flags of yfw_map_datatree_add_path_flagged. */
#define YFW_ADD_AUGMENT 0x01u      /* the last node is of an augmenting module: its namespace is the one passed */
#define YFW_ADD_CURRENT_LIST 0x08u /* the last node, a list entry, becomes the context's current list entry */
#define YFW_ADD_TRIM_PATH 0x20u    /* the path is trimmed by the list path of the trim-path context */

/* xpath operations (YFW_XPATH_REC.xp_operation). */
#define YFW_XP_CREATE 1u
#define YFW_XP_GET_TEXT 4u

#define YFW_XP_RESULT_TEXT_SIZE 300
#define YFW_XP_NAMESPACE_SIZE 250
#define YFW_XP_PATH_SIZE 1000

typedef struct yfw_datatree {
  const char *name;   /* schema node name; owned by the framework */
  char *value;        /* text value, or NULL */
  const char *ns;     /* namespace of the node's module; owned by the framework */
  uint32_t operation; /* YFW_OP_* */
  struct yfw_datatree **children;
  uint32_t child_count;
  char *value_ns; /* namespace of an identity value; a yfw_strdup copy, released with the node */
  uint32_t flags; /* YFW_DT_* */
  /* Framework-private from here on, ordered so that no field is padded: a
   * router's request holds hundreds of thousands of nodes. */
  uint32_t child_capacity;
  struct yfw_datatree *parent;
  const void *schema;
  struct yfw_dt_index *index;
  size_t key_hash;
  uint32_t sibling_pos; /* its place among its parent's children (they are only appended) */
  bool key_indexed;     /* in its parent's key index, under key_hash */
} yfw_datatree;

typedef struct yfw_req_details {
  uint32_t op_code;      /* YFW_REQ_GET_CONFIG, YFW_REQ_GET, or an edit */
  uint32_t read_options; /* bits; with data_type 2 any bit asks for state only */
  uint32_t data_type;
} yfw_req_details;

typedef struct yfw_request {
  yfw_req_details details;
  yfw_datatree *current_list_node;
  uint32_t add_guard;
  char *error_message; /* a yfw_strdup copy, released with named_free */
  bool is_op_replace;
} yfw_request;

typedef struct yfw_log_filter {
  uint32_t level_mask; /* bit n set: lines of level n are written */
} yfw_log_filter;

struct yfw_log_sink;
struct yfw_trace_buffer;
struct yfw_map_ctx_priv;

typedef struct yfw_map_ctx {
  yfw_request *request;
  yfw_log_filter log_filter;
  struct yfw_log_sink *error_log;
  struct yfw_log_sink *trace_log;
  struct yfw_trace_buffer *trace_buffer;
  uint32_t trace_enabled;
  /* Framework-private. */
  struct yfw_map_ctx_priv *priv;
} yfw_map_ctx;

typedef struct YFW_XPATH_REC {
  yfw_datatree *xp_node;
  yfw_datatree *xp_result_node;
  uint32_t xp_operation;
  uint32_t xp_mode;
  char xp_result_text[YFW_XP_RESULT_TEXT_SIZE];
  char xp_namespace[YFW_XP_NAMESPACE_SIZE];
  char xp_path[YFW_XP_PATH_SIZE];
  char xp_path2[YFW_XP_PATH_SIZE];
} YFW_XPATH_REC;

/* Non-zero when the node is deleted (delete or remove), or replaced: its own
 * operation where set, else the one it inherits from its ancestors. */
int yfw_map_is_request_delete(const yfw_datatree *node);
int yfw_map_is_request_replace(const yfw_datatree *node);

/* From the node being mapped now, find the enclosing instance of path (for
 * example "/network-instances/network-instance") and give the value of its
 * child leaf.  0 with *slot = value or NULL when the instance has no such
 * leaf; YFW_ERR_NOT_FOUND with *slot = NULL when there is no such instance. */
status_code yfw_map_get_node_info(yfw_map_ctx *ctx, const char *path, const char *leaf, const char **slot);
/* The child named child of that instance, or NULL. */
yfw_datatree *yfw_map_get_node(yfw_map_ctx *ctx, const char *path, const char *child);

/* Non-zero when both texts are present and equal. */
int yfw_map_do_these_match(const char *a, const char *b);

/* Build an absolute schema path below parent, reusing nodes that exist.
 * Lists met on the way land in their current entry; with new_entry the last
 * node, a list, is a new entry (and becomes current), a leaf-list a new
 * member.  The last node takes value (when given) and the edit operation of
 * op_node (when given), and is handed back in out_node. */
status_code yfw_map_datatree_add_path_flagged(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns,
                                              const char *value, yfw_datatree *op_node, yfw_datatree **out_node,
                                              uint32_t new_entry, uint32_t flags);
status_code yfw_map_datatree_add_path(yfw_map_ctx *ctx, yfw_datatree *parent, const char *path, const char *ns,
                                      const char *value, yfw_datatree *op_node, yfw_datatree **out_node,
                                      uint32_t new_entry);

/* Add below dst the leaf that the components spell (components[0] is top),
 * carrying into every list component the keys of the matching list entry
 * above src. */
status_code yfw_map_add_leaf_from_xpath(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *top,
                                        const char *ns, const char *const *components, uint32_t count);

/* xp_operation 1: create the keyed path xp_path below xp_node; xp_result_node
 * is the entry, YFW_ERR_ALREADY_EXISTS when it existed.  xp_operation 4: the
 * text at the relative path xp_path below xp_node into xp_result_text.
 * Keys are written in quotes: [name='blue'], or [name="it's"]. */
status_code yfw_map_tree_xpath_operations(yfw_map_ctx *ctx, YFW_XPATH_REC *rec);
/* Continue the mapping in the existing entry xp_path (of the list xp_path2)
 * below xp_node instead of a new one. */
status_code yfw_map_stitch_list_to_list(yfw_map_ctx *ctx, YFW_XPATH_REC *rec);

/* 0 and *slot = the entry of list (below root) whose key leaf equals value. */
status_code yfw_map_search_list(yfw_map_ctx *ctx, yfw_datatree *root, yfw_datatree **slot, const char *list,
                                const char *key_value, const char *key_name, const char *ns);
/* Several keys; when path ends at a container, the keys name its children
 * (a leaf-list member is found by its name and value). */
status_code yfw_map_search_list_multi_keys(yfw_map_ctx *ctx, yfw_datatree *root, yfw_datatree **slot, const char *path,
                                           uint32_t key_count, const char *const *key_values,
                                           const char *const *key_names, const char *ns);

/* The entry becomes the current entry of its list. */
status_code yfw_map_update_ctx_current_list_ptr(yfw_map_ctx *ctx, yfw_datatree *entry);

/* The trim-path context: one recorded list path, by which flag 0x20 adds are trimmed. */
void yfw_map_datatree_reset_trim_path_ctx(yfw_map_ctx *ctx);
status_code yfw_map_copy_trim_path_list_ctx(yfw_map_ctx *ctx, const char *list_path);
void yfw_map_free_trim_path_list_ctx(yfw_map_ctx *ctx);

/* Marks the node being mapped now as failed. */
void yfw_oc_error_path(yfw_map_ctx *ctx);

/* Tagged copies; the framework counts live copies per tag. */
char *yfw_strdup(const char *text, const char *tag);
void named_free(void *text);

/* Copies at most count characters of src, cut to size - 1, always
 * terminated.  0 when the whole text fitted, non-zero when it was cut or an
 * argument is missing. */
int yfw_strncpy_s(const char *caller, char *dst, size_t size, const char *src, size_t count);

/* Non-zero when a debug-log line of that level is to be written. */
int yfw_debug_should_log(const yfw_log_filter *filter, uint32_t level);

#ifdef __cplusplus
}
#endif

#endif
