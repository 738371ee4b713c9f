/*
 * The system database client: a hierarchical store of items (path -> text)
 * read through connections bound to a root.  Paths are relative to the root.
 * Directory names end in "/".  C-compatible.
 */
#ifndef SYSDB_H
#define SYSDB_H

#include <stdint.h>

#include "yfw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t sysdb_connid_t;
typedef struct sysdb_namelist sysdb_namelist_t;
typedef struct sysdb_datalist_s sysdb_datalist_t;

#define SYSDB_ERR_NOT_FOUND 0x40818600u /* no item matches */
#define SYSDB_ERR_BAD_CONN 0x40818700u  /* the connection is not bound */
#define SYSDB_ERR_BAD_ARG 0x40818800u   /* a missing argument or a pattern that does not compile */
#define SYSDB_ERR_NO_MEMORY 0x40818900u /* the database could not allocate what the call needs */

/* Binds *handle to root (an absolute directory, ending in "/"). */
status_code _sysdb_bind(sysdb_connid_t *handle, const char *root, int mode);

/* Every item at or below path: count and list (NULL with SYSDB_ERR_NOT_FOUND). */
status_code sysdb_datalist(sysdb_connid_t conn, const char *path, const char *filter, uint32_t *count,
                           sysdb_datalist_t **list, int flags);
/* Every item whose path matches the POSIX extended regular expression (whole path). */
status_code sysdb_find_data(sysdb_connid_t conn, const char *pattern, const char *filter, uint32_t *count,
                            sysdb_datalist_t **list, int mode, int flags);
status_code sysdb_datalist_start(sysdb_datalist_t *list);
/* 0 with the item's path (relative to the root) and data text; at the end 0
 * with *path = NULL.  word receives the data length. */
status_code sysdb_datalist_next(sysdb_datalist_t *list, const char **path, uint32_t *word, const char **data,
                                uint32_t *word2, uint32_t *word3);
void sysdb_datalist_free(sysdb_datalist_t *list);

/* The names one level below path, in byte order; directories end in "/". */
status_code sysdb_list(sysdb_connid_t conn, const char *path, const char *filter, uint32_t *count,
                       sysdb_namelist_t **list, int flags);
/* 0 and the next name (word: 1 for a directory); at the end 0 with *name = NULL. */
status_code sysdb_list_next(sysdb_namelist_t *list, const char **name, uint32_t *word, int flags);
void sysdb_list_free(sysdb_namelist_t *list);

/* 0 and a copy of the item's text (released with free) and its length. */
status_code sysdb_item_get(sysdb_connid_t conn, const char *path, uint32_t *type, char **value, uint32_t *length,
                           int flags);

#ifdef __cplusplus
}
#endif

#endif
