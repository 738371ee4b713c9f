// What the whole-request tests share: files, and the plug-in loaded as the
// framework loads it, with its bindings.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "standin/mapper.hpp"

namespace e2e {

inline std::string slurp(const std::string &file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The plug-in is loaded once for a suite, its connections bound.
class PluginSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    plugin_ = yfw_standin::Plugin::load(OCNI_PLUGIN, OCNI_BINDINGS, &err).release();
    ASSERT_NE(plugin_, nullptr) << err;
    ASSERT_EQ(plugin_->init(), 0);
  }
  static void TearDownTestSuite() {
    delete plugin_;
    plugin_ = nullptr;
  }

  inline static yfw_standin::Plugin *plugin_ = nullptr;
};

}  // namespace e2e
