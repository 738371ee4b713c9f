/*
 * Parses the bounds on connections not yet logged in, and decides from them and the caller's
 * random roll whether a new connection is dropped.
 */
#include "startups.hpp"

#include <cstdlib>
#include <vector>

namespace netconfd {

namespace {

// A whole number of up to 6 decimal digits.
bool number(const std::string &text, unsigned *n) {
  // strtoul alone would also take a sign or leading blanks; an empty part, as in "10::20", fails
  // here too.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *n = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

}  // namespace

bool parse_max_startups(const std::string &text, StartupBounds *b, std::string *why) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  unsigned v[3] = {};
  bool ok = parts.size() == 1 || parts.size() == 3;
  for (size_t i = 0; ok && i < parts.size(); ++i) ok = number(parts[i], &v[i]);
  if (!ok) {
    *why = "takes N or START:RATE:FULL, whole numbers";
    return false;
  }
  // A plain 10 becomes 10:100:10, which leaves early_drop no range to grow over.
  if (parts.size() == 1) {
    v[1] = 100;
    v[2] = v[0];
  }
  if (v[0] == 0 || v[1] == 0 || v[1] > 100 || v[2] < v[0]) {
    *why = "takes START from 1, RATE from 1 to 100 and FULL from START";
    return false;
  }
  *b = {v[0], v[1], v[2], b->per_source};
  return true;
}

bool early_drop(const StartupBounds &b, unsigned startups, unsigned roll) {
  if (startups >= b.full) return true;
  if (startups < b.start) return false;
  // Here start <= startups < full, so the divisor is not zero; 32:30:128 at 80 gives 30 + 70 * 48
  // / 96 = 65.
  const unsigned chance = b.rate + (100 - b.rate) * (startups - b.start) / (b.full - b.start);
  return roll < chance;
}

}  // namespace netconfd
