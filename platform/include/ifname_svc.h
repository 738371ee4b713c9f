/*
 * Interface-name services.  C-compatible.
 *
 * The router's internal form of an interface name is its external form with
 * every "/" written as "_" (external names never hold "_"), so the two
 * conversions are each other's inverse.  Both write at most 64 bytes,
 * terminator included; a name whose conversion does not fit gives "".
 */
#ifndef IFNAME_SVC_H
#define IFNAME_SVC_H

#ifdef __cplusplus
extern "C" {
#endif

#define IFNAME_SVC_SIZE 64

/* External (native configuration) name -> the key form of the interface state model. */
void convert_ifname_ifentry(char *out, const char *name);
/* Internal name -> external name. */
void convert_ifname_output(char *out, const char *internal_name);

#ifdef __cplusplus
}
#endif

#endif
