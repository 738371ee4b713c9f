// Reads of XPATH text in the tests, parsed as the router's front ends parse it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "router/datastore.hpp"
#include "router/read_path.hpp"

namespace e2e {

// A well-formed XPATH parsed (a malformed one fails the test).
inline router::ReadPath read_path(const std::string &xpath) {
  std::string err;
  std::optional<router::ReadPath> p = router::ReadPath::parse(xpath, &err);
  EXPECT_TRUE(p) << err;
  return p ? *p : router::ReadPath::whole();
}

// The OpenConfig read request of an XPATH; nothing, with the message, for a
// malformed one or one outside the served model.
inline yfw_standin::Tree read_request_of(const std::string &xpath, std::string *error,
                                         yfw_standin::RequestKind kind = yfw_standin::RequestKind::get_config) {
  std::optional<router::ReadPath> p = router::ReadPath::parse(xpath, error);
  return p ? yfw_standin::read_request(*p, error, kind) : nullptr;
}

}  // namespace e2e
