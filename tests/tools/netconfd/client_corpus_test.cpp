// Every input kept in the NETCONF client fuzz corpus, seeds and fault inputs
// alike, replayed through the normal build with the fuzzer's own property.
#include <gtest/gtest.h>

#include "corpus_inputs.hpp"
#include "netconf_client_property.hpp"

namespace {

TEST(NetconfClientCorpus, EveryKeptInputHolds) {
  const std::vector<corpus::Input> inputs = corpus::inputs(OCNI_NETCONF_CLIENT_CORPUS);
  for (const corpus::Input &input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(netconf_client_property::violation(corpus::data(input), input.bytes.size()), "");
  }
  EXPECT_GT(inputs.size(), 0u) << "no corpus in " << OCNI_NETCONF_CLIENT_CORPUS;
}

}  // namespace
