/*
 * Services of the sibling network-instance plug-in.  C-compatible.
 *
 * Name store: the name recorded for a context is given back for that context
 * until another is recorded or the request ends (ymap_oc_ni_clear_vrf_name,
 * called by the framework); NULL when none was recorded.
 *
 * Interface validation: id, interface and subinterface describe one interface
 * when id is not empty and either interface is empty (the id alone names it),
 * or subinterface is empty or "0" and id equals interface, or subinterface is
 * a decimal number and id equals interface "." subinterface.
 */
#ifndef OCNI_SIBLING_H
#define OCNI_SIBLING_H

#include "yfw.h"

#ifdef __cplusplus
extern "C" {
#endif

void ymap_oc_ni_set_vrf_name(yfw_map_ctx *ctx, const char *name);
const char *ymap_oc_ni_get_vrf_name(yfw_map_ctx *ctx);
void ymap_oc_ni_clear_vrf_name(yfw_map_ctx *ctx);

int ymap_oc_ni_validate_interface_subinterface(const char *id, const char *interface, const char *subinterface);

#ifdef __cplusplus
}
#endif

#endif
