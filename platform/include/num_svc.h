/* Number and address texts.  C-compatible. */
#ifndef NUM_SVC_H
#define NUM_SVC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes value in the base (2..36) into str, terminated; returns str.  A
 * 32-bit number needs at most 11 bytes in base 10. */
char *utoa(unsigned int value, char *str, int base);

typedef struct ip_addr {
  uint32_t family; /* 4 */
  uint8_t bytes[16];
} ip_addr_t;

/* Reads an IPv4 address written as eight hexadecimal digits (network order,
 * "0a000001" for 10.0.0.1; an optional "0x" prefix).  0 on success. */
int hex_string2ip_addr(const char *hex, ip_addr_t *addr);
/* The dotted text of the address, in a buffer of the calling thread that the
 * next call overwrites; "" for an address that is not IPv4. */
const char *ip_addr_string(const ip_addr_t *addr);

/* Copies src into dst of size bytes, cut and always terminated; returns the
 * number of characters copied. */
size_t __strncpy_to_buf(char *dst, const char *src, size_t size);

/* The bounds-checked copy of the C library's Annex K: copies at most count
 * characters; 0 on success, non-zero (and dst[0] = 0) when they do not fit. */
int strncpy_s(char *dst, size_t dst_size, const char *src, size_t count);

#ifdef __cplusplus
}
#endif

#endif
