// Access control of the router's users: the rules of an ietf-netconf-acm
// document (groups of user names, rule lists of groups, rules by module,
// data path, operation name or notification name), compiled once, and
// answered per user for each node a read returns or a commit changes and
// for each operation a front end carries out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct yfw_datatree;

namespace router {

// The access a request asks for, as bits (a rule's access-operations).
enum Operation : uint8_t {
  op_create = 1,
  op_read = 2,
  op_update = 4,
  op_delete = 8,
  op_exec = 16,
  op_all = 31,
};
// "create", "read", "update", "delete", "exec".
const char *operation_name(Operation op);

// One step of a data path: a node's name (no prefix) and the keys it gives.
struct PathStep {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
};
// "/a/b[k='v']/c", with or without module prefixes on names and keys;
// false for a path that is none.
bool parse_steps(const std::string &path, std::vector<PathStep> *out);
// A data node's step (its list keys as its key leaves give them), and the
// module that defines it.
PathStep node_step(const yfw_datatree *n);
std::string node_module(const yfw_datatree *n);

class Access : public std::enable_shared_from_this<Access> {
 public:
  // The rules of an RFC 7951 JSON document of ietf-netconf-acm:nacm,
  // validated against the module (from the system's module directory);
  // nothing, with libyang's words, when it does not fit.  An empty
  // document, or one without /nacm, has no rules: access control is off.
  static std::shared_ptr<const Access> parse(const std::string &json, std::string *error);
  // The document as parsed (canonical RFC 7951 JSON).
  const std::string &document() const { return document_; }
  // Whether rules are enforced: /nacm is set and enable-nacm is true.
  bool enforced() const { return present_ && enable_; }
  // Whether the document holds /nacm at all.
  bool present() const { return present_; }

  struct Rule {
    enum class Type { any, rpc, notification, data };
    std::string name, module;  // module "*": every module
    Type type = Type::any;
    std::string target;           // an rpc-name or notification-name ("*": every one)
    std::vector<PathStep> steps;  // a data rule's path
    uint8_t ops = 0;
    bool permit = false;
  };

  // What one user may do: the groups the user is in and the rules of the
  // rule lists that name one of them (or "*"), in order; it keeps the rules alive.  An empty user
  // name is nobody: denied everything while rules are enforced.
  class Subject {
   public:
    const std::vector<std::string> &groups() const { return groups_; }
    // Whether the user may carry out op on the data node at path of module
    // (a node of ietf-netconf-acm, which is default-deny-all, only by a rule).
    bool permits(Operation op, const std::string &module, const std::string &path) const;
    bool permits(Operation op, const std::string &module, const std::vector<PathStep> &steps) const;
    // Whether the user may carry out the operation rpc_name of module;
    // default_deny_all for an operation whose module marks it so.
    bool permits_exec(const std::string &module, const std::string &rpc_name, bool default_deny_all = false) const;
    // Whether the user may receive the notification name of module.
    bool permits_notification(const std::string &module, const std::string &name) const;
    // Every node of an OpenConfig reply the user may not read taken out: a
    // denied list entry (or one whose key is denied) whole, a container
    // left with nothing the user may read.  The reply's root holds the tops.
    void prune(yfw_datatree *root) const;
    // Whether everything is permitted (rules not enforced).
    bool unrestricted() const { return !access_ || !access_->enforced(); }

   private:
    friend class Access;
    bool decide(Operation op, const std::string &module, const std::vector<PathStep> &steps) const;
    bool keep(yfw_datatree *n, size_t depth, const char *module, const std::vector<const Rule *> &alive) const;
    std::shared_ptr<const Access> access_;  // kept alive by its answers
    bool nobody_ = false;
    std::vector<std::string> groups_;
    std::vector<const Rule *> rules_;
    std::vector<const Rule *> read_rules_;  // those of data nodes that may permit or deny a read
  };
  Subject subject(const std::string &user) const;

 private:
  Access() = default;
  std::string document_;
  bool present_ = false, enable_ = true;
  bool read_permit_ = true, write_permit_ = false, exec_permit_ = true;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups_;  // name, users
  struct RuleList {
    std::string name;
    std::vector<std::string> groups;
    std::vector<Rule> rules;
  };
  std::vector<RuleList> lists_;
};

}  // namespace router
