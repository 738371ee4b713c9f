// What the commit tests share: a datastore file of their own, edits
// committed into it through the plug-in, and its configuration read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "e2e.hpp"
#include "oc_model.hpp"
#include "standin/commit.hpp"
#include "standin/datastore.hpp"
#include "standin/sysdb_standin.hpp"

namespace e2e {

class CommitSuite : public PluginSuite {
 protected:
  // A file of its own: test programs run side by side.
  void SetUp() override { file_ = name("json"); }
  static std::string name(const char *extension) {
    return testing::TempDir() + "ocni-commit-" + std::to_string(getpid()) + "-" + std::to_string(++files_) + "." +
           extension;
  }
  void TearDown() override {
    std::remove(file_.c_str());
    EXPECT_TRUE(yfw_standin::live_allocations().empty());
    EXPECT_EQ(sysdb_standin::live_lists(), 0u);
  }

  void write(const std::string &text) { std::ofstream(file_, std::ios::binary) << text; }
  std::string contents() const { return slurp(file_); }

  // An OpenConfig edit (RFC 7951 JSON) committed into the file.
  yfw_standin::CommitResult commit(const std::string &request, bool replace = false, bool dry_run = false) {
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(request, yfw_standin::Format::json, &err);
    EXPECT_TRUE(t) << err;
    if (!t) return {};
    yfw_standin::MapOptions o;
    o.replace = replace;
    return yfw_standin::commit_edit(*plugin_, file_, t.get(), o, dry_run);
  }

  // The file's configuration as get-config gives it (JSON); the failure when it cannot be read.
  std::string get_config(const std::string &xpath = "") {
    std::string err, out;
    yfw_standin::Tree data = yfw_standin::parse_datastore(contents(), yfw_standin::format_of(file_), &err);
    if (!data || !yfw_standin::load_derived_store(data.get(), &err)) return "bad datastore: " + err;
    yfw_standin::MapOptions o;
    o.kind = yfw_standin::RequestKind::get_config;
    yfw_standin::MapResult r;
    if (!yfw_standin::read_config(*plugin_, data.get(), xpath, o, &r, &err)) return "bad read: " + err;
    if (r.status) return "read failed at " + r.failed_path;
    if (!yfw_standin::print_reply(r.reply.get(), yfw_standin::Format::json, &out, &err)) return "bad reply: " + err;
    return out;
  }

  // The file's configuration read back as a model; false, with why, when it cannot be read.
  bool read_back(OcModel *model, std::string *why) {
    std::string err;
    yfw_standin::Tree data = yfw_standin::parse_datastore(contents(), yfw_standin::format_of(file_), &err);
    if (!data || !yfw_standin::load_derived_store(data.get(), &err)) return *why = "bad datastore: " + err, false;
    yfw_standin::MapOptions o;
    o.kind = yfw_standin::RequestKind::get_config;
    yfw_standin::MapResult r;
    if (!yfw_standin::read_config(*plugin_, data.get(), "", o, &r, &err)) return *why = "bad read: " + err, false;
    if (r.status) return *why = "read failed at " + r.failed_path, false;
    std::string printed;
    if (!yfw_standin::print_reply(r.reply.get(), yfw_standin::Format::json, &printed, &err))
      return *why = "bad reply: " + err, false;
    *model = model_of(r.reply.get());
    return true;
  }

  std::string file_;
  inline static int files_ = 0;
};

}  // namespace e2e
