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
status_code ymap_oc_ni_config_fwd(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees, yfw_datatree *dst);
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
status_code ymap_ox_ocni_openconfignetworkinstance_man_leaf_lvlb_networkinstances_state_importpolicy(yfw_map_ctx *ctx,
                                                                                                     yfw_datatree *src,
                                                                                                     yfw_datatree *dst);
status_code ymap_ocni_lr_ipv4_staticroutes_static_state_description_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                        yfw_datatree *dst);

/* Route targets: the OpenConfig text (100:200, 70000:5, 10.1.1.1:300, with an
 * optional "route-target:" prefix) and the native entry's leaves. */
typedef uint32_t rt_type;
#define RT_TYPE_AS 0u           /* "as": two-byte AS, 32-bit assigned number */
#define RT_TYPE_IPV4_ADDRESS 1u /* "ipv4-address": 16-bit assigned number */
#define RT_TYPE_FOUR_BYTE_AS 2u /* "four-byte-as": 16-bit assigned number */
#define RT_ADDRESS_SIZE 16
#define RT_TEXT_SIZE 48         /* a route-target text of a request */
#define RT_POLICY_NAME_SIZE 128 /* a route-policy name read from the store */

typedef struct rt_fields {
  rt_type type;
  uint32_t as_xx; /* always 0: the AS is carried whole in as */
  uint32_t as;
  uint32_t as_index;
  char address[RT_ADDRESS_SIZE]; /* as written in the text */
  uint32_t address_index;
} rt_fields;

typedef struct rt_texts {
  char type_name[16];
  char as_xx[6];
  char as[12];
  char as_index[12];
  char address_index[12];
  char address[RT_ADDRESS_SIZE];
} rt_texts;

/* Parses a route-target text, split in place (pass a copy to keep it).
 * Writes only the fields of the type it finds; 0, or YMAP_ERR_INVALID_ARGS. */
status_code oc_bgp_vrf_extract_rt(yfw_map_ctx *ctx, char *text, uint32_t *type, uint32_t *as_xx, uint32_t *as,
                                  uint32_t *as_index, char address[RT_ADDRESS_SIZE], uint32_t *address_index);
/* The native type name of a type code; nothing for an unknown code or a
 * destination too small for the whole name. */
void oc_to_qel_rt_type_convert(uint32_t code, char *dst, uint32_t size);
/* The decimal code text ("0", "1", "2") of a native type name. */
void qel_to_oc_rt_type_convert(yfw_map_ctx *ctx, const char *name, char *dst, uint32_t size);
/* The native leaf texts of parsed fields; 0 when a field does not fit its text. */
int oc_to_qel_rt_texts(const rt_fields *fields, rt_texts *texts);
/* The OpenConfig text of a native route target ("as:as-index" or
 * "address:address-index"; an unknown type name reads as an AS type); 0, with
 * dst empty, for a missing leaf or a text that does not fit. */
int qel_to_oc_rt_text(yfw_map_ctx *ctx, const char *type_name, const char *as, const char *as_index,
                      const char *address, const char *address_index, char *dst, uint32_t size);

/* Address families of a VRF: names, store keys ("0x1/", "0x2/") and queries. */
uint32_t ymap_convert_af_from_QEL_2_sysdb(char *text);
uint32_t ymap_convert_af_from_sysdb_2_QEL(char *text);
int is_qel_vrf_afname_v4(const char *key);
int is_qel_vrf_afname_v6(const char *key);
status_code qel_rsi_bgp_import_export_af_prepare_sysdb_path(yfw_map_ctx *ctx, const char *vrf, char *dst,
                                                            uint32_t size);
status_code qel_vrf_get_af_list(yfw_map_ctx *ctx, const char *vrf, sysdb_namelist_t **list);
int oc_rsi_is_safi_multicast(const char *vrf, const char *key);
/* name: RT_POLICY_NAME_SIZE bytes. */
int qel_rsi_get_vrf_import_export_policy_name(yfw_map_ctx *ctx, const char *vrf, const char *key, int import,
                                              char name[RT_POLICY_NAME_SIZE]);
int qel_rsi_vrf_show_import_export_cfg(yfw_map_ctx *ctx, const char *vrf, int import);
void qel_vrf_af_check_afi_deleted(yfw_map_ctx *ctx, int *v4_deleted, int *v6_deleted);

/* Inter-instance policies and route targets, forward. */
status_code oc_rsi_vrf_qel_prepare_xpath_route_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                      const char *key, const char *vrf, const char *policy, int import);
status_code oc_rsi_vrf_qel_prepare_xpath_route_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                      const char *key, int import, rt_type type, const char *type_name,
                                                      const char *as_xx, const char *as, const char *address,
                                                      const char *address_index, const char *as_index,
                                                      int list_entry_only, int af_entry_present);
status_code oc_rsi_vrf_qel_extract_rt_prepare_xpath_route_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                                 char (*texts)[RT_TEXT_SIZE], int32_t count,
                                                                 const char *af, int import, int list_entry_only,
                                                                 int af_entry_present);
status_code oc_bgp_inter_inst_policies(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees, yfw_datatree *dst);
status_code oc_bgp_inter_inst_apply_policy(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                           yfw_datatree *dst);
status_code oc_bgp_inter_inst_apply_policy_config(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                  yfw_datatree *dst);
status_code oc_bgp_inter_inst_import_export_policy(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                   yfw_datatree *dst);
status_code oc_bgp_inter_inst_import_export_policy_config(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                                          yfw_datatree *dst);
status_code oc_bgp_inter_inst_import_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code oc_bgp_inter_inst_export_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code oc_bgp_inter_inst_import_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code oc_bgp_inter_inst_export_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);

/* Enabled address families, forward, and the reconciliation that gives a
 * newly enabled address family the instance's policies and route targets.
 * selector: non-zero when IPv4 is enabled, 0 for IPv6. */
#define RT_LIST_LIMIT 128 /* route-target additions, and deletions, per list of one edit */
status_code ymap_oc_ni_enabledaddressfamilies_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code qel_vrf_af_check_inter_inst_policies(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst,
                                                 int32_t selector);
void qel_vrf_af_check_route_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, int32_t selector);
status_code qel_vrf_af_check_route_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, int32_t selector);
/* Copies the route targets the store holds for one address family ("0x1/" or
 * "ipv4-unicast") and direction into the current native address-family entry. */
void qel_rsi_af_replicate_import_export_cfg(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst, const char *vrf,
                                            char *af, int import);
/* Native configuration to OpenConfig: network instances, interfaces,
 * inter-instance policies and route targets. */
status_code ymap_oc_ni_network_instances_rev(yfw_map_ctx *ctx, yfw_datatree *src, uint32_t has_subtrees,
                                             yfw_datatree *dst);
status_code ymap_oc_ni_network_instances_network_instance_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_config_name_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_oc_ni_enabledaddressfamilies_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
/* The instance's entry in the OpenConfig tree, made the current list entry; NULL when there is none. */
yfw_datatree *ymap_oc_ni_find_instance_entry(yfw_map_ctx *ctx, const char *name, yfw_datatree *dst);
status_code ymap_oc_ni_interfaces_interface_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code qel_bgp_inter_inst_import_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code qel_bgp_inter_inst_export_policy(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code qel_bgp_inter_inst_import_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code qel_bgp_inter_inst_export_target(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);

/* OpenConfig state to the operational models: forward. */
status_code ymap_ocninibase_state_name_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocninibase_state_type_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_xo_ocninibase_state_enabled_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocninibase_state_description_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocninibase_state_enabledaddressfamily_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_state_id_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_state_interface_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_state_subinterface_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_state_associatedaddressfamily_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst);
status_code ymap_ocni_tables_table_protocol_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocni_tables_table_address_family_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocni_tables_table_state_protocol_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocni_tables_table_state_address_family_fwd(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocni_lr_ipv4_staticroutes_static_state_enable_bfd_fwd(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                       yfw_datatree *dst);

/* Operational replies to OpenConfig state: reverse.  The lookups find or
 * make the instance's entry below parent (the interface's below the
 * instance's entry), hand it back in *entry and answer YFW_ERR_ALREADY_EXISTS
 * for an entry that was there; the trim-path context then holds its list path. */
status_code ymap_ocni_get_vrf_list(yfw_map_ctx *ctx, const char *name, yfw_datatree **entry, yfw_datatree *parent);
status_code ymap_ocni_get_id_list(yfw_map_ctx *ctx, const char *internal_name, yfw_datatree **entry,
                                  yfw_datatree *parent);
status_code ymap_ocninibase_networkinstance_name_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocninibase_state_name_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocninibase_state_type_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_xo_ocninibase_state_enabled_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocninibase_state_description_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocninibase_state_enabledaddressfamily_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_interface_name_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_interface_id_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_state_id_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_state_interface_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_state_subinterface_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocniniintfbase_state_associatedaddressfamily_rev(yfw_map_ctx *ctx, yfw_datatree *src,
                                                                  yfw_datatree *dst);
status_code ymap_ocni_tables_table_protocol_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocni_tables_table_address_family_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocni_tables_table_state_protocol_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);
status_code ymap_ocni_tables_table_state_address_family_rev(yfw_map_ctx *ctx, yfw_datatree *src, yfw_datatree *dst);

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
