// Number and address texts.
#include <cstdio>
#include <cstring>

#include "num_svc.h"

extern "C" {

char *utoa(unsigned int value, char *str, int base) {
  if (!str) return str;
  if (base < 2 || base > 36) {
    str[0] = '\0';
    return str;
  }
  // A 32-bit value in base 2 has at most 32 digits, so str may need room for 33 characters with
  // the NUL.
  char tmp[33];
  int n = 0;
  // Digits come out lowest first: 26 in base 16 gives 'a', then '1', which the copy below reverses
  // to "1a". Testing after the body lets 0 yield "0".
  do {
    unsigned d = value % static_cast<unsigned>(base);
    tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    value /= static_cast<unsigned>(base);
  } while (value);
  for (int i = 0; i < n; ++i) str[i] = tmp[n - 1 - i];
  str[n] = '\0';
  return str;
}

// Writes addr only once all eight digits have parsed, so a -1 leaves it untouched. "0x0A000001"
// becomes 10.0.0.1.
int hex_string2ip_addr(const char *hex, ip_addr_t *addr) {
  if (!hex || !addr) return -1;
  if (hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex += 2;
  if (std::strlen(hex) != 8) return -1;
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) {
    unsigned v = 0;
    for (int j = 0; j < 2; ++j) {
      char c = hex[2 * i + j];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return -1;
      v = v * 16 + d;
    }
    b[i] = static_cast<uint8_t>(v);
  }
  std::memset(addr, 0, sizeof *addr);
  addr->family = 4;
  std::memcpy(addr->bytes, b, 4);
  return 0;
}

// The next call on the same thread overwrites the text; null or another family gives "".
const char *ip_addr_string(const ip_addr_t *addr) {
  static thread_local char text[48];
  text[0] = '\0';
  if (addr && addr->family == 4)
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", addr->bytes[0], addr->bytes[1], addr->bytes[2], addr->bytes[3]);
  return text;
}

// Cuts to fit and returns the length stored: "abcde" with size 4 leaves "abc" and returns 3.
size_t __strncpy_to_buf(char *dst, const char *src, size_t size) {
  if (!dst || size == 0) return 0;
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

// Empties dst instead of cutting: "abcd" into 4 bytes returns 1, but with count 3 it stores "abc"
// and returns 0.
int strncpy_s(char *dst, size_t dst_size, const char *src, size_t count) {
  if (!dst || dst_size == 0) return 1;
  if (!src) {
    dst[0] = '\0';
    return 1;
  }
  size_t n = strnlen(src, count);
  if (n >= dst_size) {
    dst[0] = '\0';
    return 1;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return 0;
}

}  // extern "C"
