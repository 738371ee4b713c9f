// What a read of the router names, parsed once: the steps of an OpenConfig
// path with their keys, from XPATH text ("/network-instances/network-
// instance[name='red']/config") or built by a front end from its own parsed
// path.  The read, the choice of the entries it loads and the pruning of its
// reply all take it as it is.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace router {

class ReadPath {
 public:
  struct Step {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // [key='value'], in the order given
  };

  // An XPATH parsed: "" or "/" is the whole tree; a key's value is in single
  // or double quotes.  The default instance named "default" is read as
  // "DEFAULT", the name its reply carries, and answers under the name asked.
  // Nothing, with a message, for a malformed path.  Whether the path is of
  // the served model is the read's to say.
  static std::optional<ReadPath> parse(const std::string &xpath, std::string *error);
  // The whole tree.
  static ReadPath whole() { return ReadPath(); }
  // The instance of that name, as parse() makes it of its XPATH; the whole
  // tree for a name no XPATH can write (one holding both quotes).
  static ReadPath instance(const std::string &name);

  const std::vector<Step> &steps() const { return steps_; }
  bool whole_tree() const { return steps_.empty(); }
  // The OpenConfig instance the path stays within ("DEFAULT" for the default
  // instance), or "" when it reads across instances.
  const std::string &instance_name() const { return instance_; }
  // Whether it named the default instance "default".
  bool default_lower() const { return lower_; }
  // The path as messages name it: its XPATH ("" for the whole tree).
  const std::string &text() const { return text_; }

 private:
  ReadPath() = default;
  std::vector<Step> steps_;
  std::string instance_, text_;
  bool lower_ = false;
};

}  // namespace router
