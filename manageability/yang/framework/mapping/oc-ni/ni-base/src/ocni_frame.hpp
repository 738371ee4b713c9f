// The frame every callback runs in: the context assertion, the Start and
// End lines, the argument check, trace points and user-visible refusals.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dt_log.h"
#include "yfw.h"

#define OCNI_EXPORT extern "C" __attribute__((visibility("default")))

namespace ocni {

// Fixed buffer sizes, in bytes.
inline constexpr size_t kTraceLineSize = 250;
inline constexpr size_t kNameSize = 32;        // an instance or VRF name: 31 characters
inline constexpr size_t kStorePathSize = 256;  // a system-database path of a presence query
inline constexpr size_t kAfPathSize = 128;     // an address-family store path
inline constexpr size_t kRtPathSize = 256;     // a stored route target below its family: 31-character VRF names fit
inline constexpr size_t kAfNameSize = 25;
inline constexpr size_t kIfTextSize = 300;
inline constexpr size_t kXpathSize = 1000;
inline constexpr size_t kRtTextSize = 48;
inline constexpr size_t kRtAddressTextSize = 32;  // an address of a stored route target

inline constexpr uint64_t kTraceFlags = 0x10101000000ull;

// Refusal tags.
inline constexpr const char *kTagMap = "YFW MAP";

class Frame {
 public:
  struct Options {
    bool assert_ctx = true;
    bool write_start = true;
    bool write_end = true;
  };
  Frame(yfw_map_ctx *ctx, const char *name, const char *file, int line, uint32_t *start_slot, uint32_t *end_slot,
        Options options);
  ~Frame();
  Frame(const Frame &) = delete;
  Frame &operator=(const Frame &) = delete;

  yfw_map_ctx *ctx() const { return ctx_; }
  const char *name() const { return name_; }
  yfw_request *request() const { return ctx_ ? ctx_->request : nullptr; }

  // The argument error: the node is marked failed, no End line follows.
  status_code invalid_args();
  // A refused edit: the user text replaces any earlier one in the request.
  // The status is YMAP_ERR_INVALID_REQUEST also when the copy cannot be made.
  status_code refuse(const char *user_text, const char *tag);

 private:
  yfw_map_ctx *ctx_;
  const char *name_;
  int line_;
  uint32_t *end_slot_;
  bool write_end_;
  // Neither the trace buffer nor the debug log takes the frame's lines: Start
  // and End cost this one test.
  bool quiet_;
};

// An argument error: the node is marked failed.  Every argument error of the
// plug-in takes this path, with or without a frame.
inline status_code argument_error(yfw_map_ctx *ctx) {
  yfw_oc_error_path(ctx);
  return YMAP_ERR_INVALID_ARGS;
}

// One trace point of a frame: the debug-log line (when its level is logged)
// and the trace-buffer line (when tracing is on), each on its own.
template <typename... Args>
void trace_point(const Frame &site, bool error, int line, uint32_t *slot, const char *log_format,
                 const char *trace_format, Args... args) {
  yfw_map_ctx *ctx = site.ctx();
  if (!ctx) return;
  if (yfw_debug_should_log(&ctx->log_filter, error ? 0u : 3u))
    dt_log_filter_adv(error ? ctx->error_log : ctx->trace_log, 0, 0, 0, 0, 0, slot, log_format,
                      static_cast<void *>(ctx), args...);
  if (ctx->trace_enabled) {
    char buffer[kTraceLineSize] = {};
    std::snprintf(buffer, sizeof buffer, trace_format, ret_nc_yfw_trace_index_incr(), site.name(), line,
                  static_cast<void *>(ctx), args...);
    _lstrace(ctx->trace_buffer, kTraceFlags, buffer);
  }
}

inline Frame::Frame(yfw_map_ctx *ctx, const char *name, const char *file, int line, uint32_t *start_slot,
                    uint32_t *end_slot, Options options)
    : ctx_(ctx),
      name_(name),
      line_(line),
      end_slot_(end_slot),
      write_end_(options.write_end),
      quiet_(!ctx || !(options.write_start || options.write_end) ||
             (!ctx->trace_enabled && !yfw_debug_should_log(&ctx->log_filter, 3u))) {
  if (options.assert_ctx && ctx == nullptr) {
    std::fprintf(stderr, "%s:%d: %s: Assertion `((void *)0) != ctx' failed.\n", file, line, name);
    std::abort();
  }
  if (options.write_start && !quiet_)
    trace_point(*this, false, line_, start_slot, "TRC: YFW: ctx=%p,Start", "#%u: TRC: %s:%d ctx=%p,Start");
}

inline Frame::~Frame() {
  if (write_end_ && !quiet_)
    trace_point(*this, false, line_, end_slot_, "TRC: YFW: ctx=%p,End", "#%u: TRC: %s:%d ctx=%p,End");
}

inline status_code Frame::invalid_args() {
  write_end_ = false;
  return argument_error(ctx_);
}

inline status_code Frame::refuse(const char *user_text, const char *tag) {
  yfw_request *req = request();
  if (req) {
    if (req->error_message) {
      named_free(req->error_message);
      req->error_message = nullptr;
    }
    req->error_message = yfw_strdup(user_text, tag);
  }
  return YMAP_ERR_INVALID_REQUEST;
}

// Why a request fails, for the user: the text (printf-formatted, under a
// trace line's size) becomes the request's user text.
__attribute__((format(printf, 2, 3))) inline void tell_user(Frame &frame, const char *format, ...) {
  char text[kTraceLineSize] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  (void)frame.refuse(text, kTagMap);
}

// An argument error that tells the user why; the node is marked failed as
// every argument error marks it.
#define OCNI_ARGUMENT_ERROR_SAYING(frame, format, ...) \
  (::ocni::tell_user((frame), format __VA_OPT__(, ) __VA_ARGS__), ::ocni::argument_error((frame).ctx()))

// A text for a %s argument: "" stands for none.
inline const char *text(const char *s) { return s ? s : ""; }

}  // namespace ocni

// The debug-log filter word of one call site.
#define OCNI_LOG_SLOT                        \
  ([]() -> uint32_t * {                      \
    static uint32_t ocni_slot = 0xFFFFFFFFu; \
    return &ocni_slot;                       \
  }())

#define OCNI_TRACE_POINT(frame, error, kind, format, ...)                                       \
  ((void)sizeof(std::printf(format __VA_OPT__(, ) __VA_ARGS__)),                                \
   ::ocni::trace_point((frame), (error), __LINE__, OCNI_LOG_SLOT, kind ": YFW: ctx=%p," format, \
                       "#%u: " kind ": %s:%d ctx=%p," format __VA_OPT__(, ) __VA_ARGS__))

#define OCNI_TRC(frame, format, ...) OCNI_TRACE_POINT(frame, false, "TRC", format __VA_OPT__(, ) __VA_ARGS__)
#define OCNI_ERR(frame, format, ...) OCNI_TRACE_POINT(frame, true, "ERR", format __VA_OPT__(, ) __VA_ARGS__)

// Asserts the context and writes Start; End is written when the frame goes.
#define OCNI_FRAME(var, ctx, name) \
  ::ocni::Frame var((ctx), (name), __FILE__, __LINE__, OCNI_LOG_SLOT, OCNI_LOG_SLOT, ::ocni::Frame::Options{})
// Neither assertion nor Start: only the End line.
#define OCNI_FRAME_END_ONLY(var, ctx, name)                                          \
  ::ocni::Frame var((ctx), (name), __FILE__, __LINE__, OCNI_LOG_SLOT, OCNI_LOG_SLOT, \
                    ::ocni::Frame::Options{false, false})

// The trace points of a function that runs inside its caller's frame: no
// assertion, no Start, no End; its lines carry its own name.
#define OCNI_TRACER(var, ctx, name)                                                  \
  ::ocni::Frame var((ctx), (name), __FILE__, __LINE__, OCNI_LOG_SLOT, OCNI_LOG_SLOT, \
                    ::ocni::Frame::Options{false, false, false})

#define OCNI_INVALID_ARGS(frame) (OCNI_ERR(frame, "Invalid arguments passed!"), (frame).invalid_args())
// An argument error with an error line of its own, which is also its user
// text after "Invalid request : "; the frame's End still follows.
#define OCNI_ARGUMENT_ERROR(frame, format, ...)        \
  (OCNI_ERR(frame, format __VA_OPT__(, ) __VA_ARGS__), \
   OCNI_ARGUMENT_ERROR_SAYING((frame), "Invalid request : " format __VA_OPT__(, ) __VA_ARGS__))
// A refused edit whose error line and user text are the same text.
#define OCNI_REFUSE(frame, tag, user_text) (OCNI_ERR(frame, "%s", (user_text)), (frame).refuse((user_text), (tag)))
// A refused edit whose error line (a literal) says it otherwise than its user text.
#define OCNI_REFUSE_AS(frame, tag, error_line, user_text) \
  (OCNI_ERR(frame, error_line), (frame).refuse((user_text), (tag)))
