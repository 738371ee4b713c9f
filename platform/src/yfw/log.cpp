// The debug log and the trace buffer: lines kept in memory, in order, and
// written to standard error when asked.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "dt_log.h"
#include "standin/yfw_standin.hpp"

struct yfw_log_sink {
  std::string name;
  bool echo = false;
  std::vector<std::string> lines;
};

struct yfw_trace_buffer {
  bool echo = false;
  std::vector<std::string> lines;
  // Runs parallel to lines: flags[i] belongs to lines[i], so whatever adds to or clears one must
  // do the same to the other.
  std::vector<uint64_t> flags;
};

namespace {
std::atomic<uint32_t> trace_index{0};
// Counts the terminator, so a longer message is cut to 4095 characters.
constexpr size_t kMaxLogLine = 4096;
}  // namespace

// A null filter or a level of 32 and up answers 0 before the shift, which needs a count below the
// width of the mask. With a mask of 0x5, level 2 gives 1 and level 1 gives 0.
extern "C" int yfw_debug_should_log(const yfw_log_filter *filter, uint32_t level) {
  if (!filter || level >= 32) return 0;
  return (filter->level_mask >> level) & 1u;
}

// The five integers are ignored, and no level is tested here: a caller that wants filtering asks
// yfw_debug_should_log first.
extern "C" void dt_log_filter_adv(yfw_log_sink *handle, int, int, int, int, int, uint32_t *slot, const char *format,
                                  ...) {
  if (!handle || !format) return;
  char line[kMaxLogLine] = {};
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (slot) *slot = 1;  // this place has written a line
  handle->lines.emplace_back(line);
  if (handle->echo) std::fprintf(stderr, "%s: %s\n", handle->name.c_str(), line);
}

// Returns the value after the increment, so the first caller gets 1, and threads calling at once
// get different numbers.
extern "C" uint32_t ret_nc_yfw_trace_index_incr(void) { return ++trace_index; }

extern "C" void _lstrace(yfw_trace_buffer *buffer, uint64_t flags, const char *line) {
  if (!buffer || !line) return;
  buffer->lines.emplace_back(line);
  buffer->flags.push_back(flags);
  if (buffer->echo) std::fprintf(stderr, "trace: %s\n", line);
}

namespace yfw_standin {

yfw_log_sink *new_log_sink(const std::string &name, bool echo) {
  auto *s = new yfw_log_sink;
  s->name = name;
  s->echo = echo;
  return s;
}
void free_log_sink(yfw_log_sink *sink) { delete sink; }
// The reference points into the sink: later messages change what it shows, and free_log_sink ends
// it.
const std::vector<std::string> &lines_of(const yfw_log_sink *sink) { return sink->lines; }
void clear_lines(yfw_log_sink *sink) { sink->lines.clear(); }

yfw_trace_buffer *new_trace_buffer(bool echo) {
  auto *b = new yfw_trace_buffer;
  b->echo = echo;
  return b;
}
void free_trace_buffer(yfw_trace_buffer *buffer) { delete buffer; }
const std::vector<std::string> &lines_of(const yfw_trace_buffer *buffer) { return buffer->lines; }
const std::vector<uint64_t> &flags_of(const yfw_trace_buffer *buffer) { return buffer->flags; }
void clear_lines(yfw_trace_buffer *buffer) {
  buffer->lines.clear();
  buffer->flags.clear();
}
uint32_t last_trace_index() { return trace_index.load(); }

}  // namespace yfw_standin
