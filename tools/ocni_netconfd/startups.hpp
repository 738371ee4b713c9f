// The bounds on connections not yet logged in (startups): each source may
// have a few, and past a start count new ones are dropped at random, with a
// chance that grows to certainty at a full count, so that slow or silent
// connections cannot keep others from logging in.
#pragma once

#include <string>

namespace netconfd {

struct StartupBounds {
  // Past `start` startups a new connection is dropped with a chance of `rate` percent, growing linearly to
  // 100 at `full`; at `full` every one is dropped.
  unsigned start = 32, rate = 30, full = 128;
  unsigned per_source = 16;  // startups of one address
};

// "N" (N:100:N, a plain cap) or "START:RATE:FULL" into *b; false with the reason.
bool parse_max_startups(const std::string &text, StartupBounds *b, std::string *why);

// Whether a new connection is dropped while `startups` others have not logged in; roll is a number drawn
// uniformly from 0 to 99.
bool early_drop(const StartupBounds &b, unsigned startups, unsigned roll);

}  // namespace netconfd
