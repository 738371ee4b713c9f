// Seen first by every source of the project's own targets: the string calls
// that write without a bound cannot be used, and a use fails the build. The
// headers that declare them come first, so that their declarations (and the
// inline forms a fortified C library gives them) are read before the ban.
// Code copies with a bound and refuses what does not fit (snprintf, memcpy
// after a length check).
#pragma once

#include <cstdio>
#include <cstring>

#pragma GCC poison strcpy strcat sprintf
