/*
 * The exported functions and callbacks of the network-instance mapping
 * plug-in.  C-compatible.
 */
#ifndef YMAP_OCNI_NIBASE_H
#define YMAP_OCNI_NIBASE_H

#include <stdbool.h>
#include <stdint.h>

#include "sysdb.h"
#include "yfw.h"

#ifdef __cplusplus
extern "C" {
#endif

extern sysdb_connid_t infra_rsi_sysdb_connid;    /* bound to "/cfg/if/act/" */
extern sysdb_connid_t infra_rsi_gl_sysdb_connid; /* bound to "/cfg/gl/rsi/" */
int yfw_infrarsi_init(void);

/* Network instances, forward. */
status_code ymap_oc_ni_network_instances_fwd(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                             yfw_datatree *dst);
status_code ymap_oc_ni_network_instances_network_instance_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_name_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_config_name_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_config_type_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_config_enabled_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
bool ymap_oc_ni_check_vrf_in_rsi(const char *vrf);
int yfw_map_oc_is_default_vrf(yfw_map_ctx *ctx);

/* Interfaces, forward. */
status_code ymap_oc_ni_interfaces_fwd(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees, yfw_datatree *dst);
status_code ymap_oc_ni_interfaces_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_interface_config_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_subinterface_config_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_delete_vrf(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *ifname);
status_code ymap_oc_ni_sysdb_vrf_lookup(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *vrf);
bool ymap_oc_ni_sysdb_vrf_exists(void);
void ymap_oc_ni_get_external_ifname(char *name);

/* Pass-through callbacks. */
status_code ymap_oc_ni_interface_config_id_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_interface_config_interface_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code qel_af(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_interfaces_rev(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees, yfw_datatree *dst);
status_code ocninibase_network_instance_list_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ocniniintfbase_network_instance_list_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ocniniintfbase_interfaces_interface_list_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_interfaces_interface_id_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_interface_config_id_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ox_ocni_openconfignetworkinstance_man_leaf_lvlb_networkinstances_state_importpolicy(
    yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocni_lr_ipv4_staticroutes_static_state_description_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                        yfw_datatree *dst);

/* "when" conditions of the native route-target entries. */
status_code ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvla_bgp_routetarget_asorfourbyteas_handle_when(
    yfw_map_ctx *ctx, yfw_datatree *node);
status_code ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvla_bgp_routetarget_ipv4address_handle_when(
    yfw_map_ctx *ctx, yfw_datatree *node);
status_code ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvlb_bgp_routetarget_asorfourbyteas_handle_when(
    yfw_map_ctx *ctx, yfw_datatree *node);
status_code ymap_xo_ocni_tarnwellkeloqelipv4bgpcfg_list_lvlb_bgp_routetarget_ipv4address_handle_when(
    yfw_map_ctx *ctx, yfw_datatree *node);

#ifdef __cplusplus
}
#endif

#endif
