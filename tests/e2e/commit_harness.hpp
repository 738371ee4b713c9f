// What the commit tests share: a router database of their own, edits
// committed into it through the router service, and its configuration
// read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "e2e.hpp"
#include "oc_model.hpp"
#include "router/commit.hpp"
#include "router/router.hpp"
#include "standin/formats.hpp"
#include "standin/sysdb_standin.hpp"

namespace e2e {

class CommitSuite : public PluginSuite {
 protected:
  // A database of its own: test programs run side by side.
  void SetUp() override { file_ = name("db"); }
  static std::string name(const char *extension) {
    return testing::TempDir() + "ocni-commit-" + std::to_string(getpid()) + "-" + std::to_string(++files_) + "." +
           extension;
  }
  void TearDown() override {
    remove_database();
    EXPECT_TRUE(yfw_standin::live_allocations().empty());
    EXPECT_EQ(sysdb_standin::live_lists(), 0u);
  }
  void remove_database() {
    for (const char *end : {"", "-wal", "-shm"}) std::remove((file_ + end).c_str());
  }

  // A new database holding the native configuration of a datastore text
  // (RFC 7951 JSON, or XML when it starts with "<").
  void write(const std::string &text) {
    remove_database();
    const std::string from = name(!text.empty() && text[0] == '<' ? "xml" : "json");
    std::ofstream(from, std::ios::binary) << text;
    std::string err;
    EXPECT_TRUE(router::init_database(file_, from, &err)) << err;
    std::remove(from.c_str());
  }
  // What the database holds, as its export prints it.
  std::string contents() const {
    std::string text, err;
    return router::export_datastore(file_, yfw_standin::Format::json, &text, &err) ? text : "cannot export: " + err;
  }

  std::unique_ptr<router::Router> open_router() {
    std::string err;
    std::unique_ptr<router::Router> r = router::Router::open(*plugin_, file_, &err);
    EXPECT_TRUE(r) << err;
    return r;
  }

  // An OpenConfig edit (RFC 7951 JSON) committed into the database.
  router::Outcome commit(const std::string &request, bool replace = false, bool dry_run = false) {
    std::string err;
    yfw_standin::Tree t = yfw_standin::parse_request(request, yfw_standin::Format::json, &err);
    EXPECT_TRUE(t) << err;
    std::unique_ptr<router::Router> r = open_router();
    if (!t || !r) return {};
    yfw_standin::MapOptions o;
    o.replace = replace;
    return r->commit(std::move(t), o, dry_run);
  }

  // The configuration as get-config gives it (JSON); the failure when it cannot be read.
  std::string get_config(const std::string &xpath = "") {
    std::string err, out;
    yfw_standin::MapResult r;
    if (!read(xpath, &r, &err)) return "bad read: " + err;
    if (r.status) return "read failed at " + r.failed_path;
    if (!yfw_standin::print_reply(r.reply.get(), yfw_standin::Format::json, &out, &err)) return "bad reply: " + err;
    return out;
  }

  // The configuration read back as a model; false, with why, when it cannot be read.
  bool read_back(OcModel *model, std::string *why) {
    std::string err;
    yfw_standin::MapResult r;
    if (!read("", &r, &err)) return *why = "bad read: " + err, false;
    if (r.status) return *why = "read failed at " + r.failed_path, false;
    std::string printed;
    if (!yfw_standin::print_reply(r.reply.get(), yfw_standin::Format::json, &printed, &err))
      return *why = "bad reply: " + err, false;
    *model = model_of(r.reply.get());
    return true;
  }

  std::string file_;
  inline static int files_ = 0;

 private:
  bool read(const std::string &xpath, yfw_standin::MapResult *r, std::string *err) {
    std::unique_ptr<router::Router> router = open_router();
    yfw_standin::MapOptions o;
    o.kind = yfw_standin::RequestKind::get_config;
    return router && router->read(xpath, o, r, err);
  }
};

// What a commit says went wrong, for a failure message.
inline std::string why(const router::Outcome &o) {
  return "fault " + std::to_string(static_cast<int>(o.fault)) + " " + o.message + " " + o.oc_path + " " + o.native_path;
}

}  // namespace e2e
