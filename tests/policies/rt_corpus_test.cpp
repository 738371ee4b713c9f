// Every input kept in the route-target fuzz corpus, seeds and crash inputs
// alike, replayed through the normal build, under its sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "harness.hpp"
#include "rt_extract_property.hpp"

namespace {

class RtCorpus : public harness::PluginTest {};

TEST_F(RtCorpus, EveryKeptInputHolds) {
  size_t inputs = 0;
  for (const auto &entry : std::filesystem::directory_iterator(OCNI_RT_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(rt_property::holds(ctx(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    ++inputs;
  }
  EXPECT_GT(inputs, 0u) << "no corpus in " << OCNI_RT_CORPUS;
}

}  // namespace
