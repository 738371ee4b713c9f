// Interface names: the internal form writes every "/" of the external form as "_".
#include <cstring>

#include "ifname_svc.h"

namespace {
void convert(char *out, const char *in, char from, char to) {
  if (!out) return;
  out[0] = '\0';
  if (!in) return;
  size_t n = std::strlen(in);
  if (n >= IFNAME_SVC_SIZE) return;  // a cut name would be another interface
  for (size_t i = 0; i < n; ++i) out[i] = in[i] == from ? to : in[i];
  out[n] = '\0';
}
}  // namespace

extern "C" void convert_ifname_ifentry(char *out, const char *name) { convert(out, name, '/', '_'); }
extern "C" void convert_ifname_output(char *out, const char *internal_name) { convert(out, internal_name, '_', '/'); }
