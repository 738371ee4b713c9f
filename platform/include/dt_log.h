/* The debug log and the trace buffer.  C-compatible. */
#ifndef DT_LOG_H
#define DT_LOG_H

#include <stdint.h>

#include "yfw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one formatted line to the log handle.  The five zero arguments are
 * reserved; slot is the call site's filter word, initialised to 0xFFFFFFFF by
 * the caller and kept by the log from then on. */
void dt_log_filter_adv(struct yfw_log_sink *handle, int r1, int r2, int r3, int r4, int r5, uint32_t *slot,
                       const char *format, ...) __attribute__((format(printf, 8, 9)));

/* The next trace number. */
uint32_t ret_nc_yfw_trace_index_incr(void);

/* Appends one line to a trace buffer. */
void _lstrace(struct yfw_trace_buffer *buffer, uint64_t flags, const char *line);

#ifdef __cplusplus
}
#endif

#endif
