// One string call per build, chosen by OCNI_CALL: the bounded one must
// build, each unbounded one must be refused by the project's ban.
#include <cstdio>
#include <cstring>

void write_name(char *out, size_t size, const char *name) {
#if OCNI_CALL == 1
  std::strcpy(out, name);
#elif OCNI_CALL == 2
  std::strcat(out, name);
#elif OCNI_CALL == 3
  std::sprintf(out, "%s", name);
#else
  std::snprintf(out, size, "%s", name);
#endif
  (void)size;
}
