// format_api.cpp - the formatting entry points over the engine's phases.
//
// Each call parses (capturing every argument once), renders, and always
// runs the done phase, so working storage is released on every path. A
// format refused by the parse phase leaves the caller's buffer or *out
// untouched.
#include <limits.h>
#include <stdlib.h>

#include "support/include/strfmt.h"

int wev_vsnprintf(char *buf, size_t size, const char *format, va_list args) {
  wev_vsnprintf_context_t ctx;
  int rc = wev_vsnprintf_parse(&ctx, format, args);
  if (rc == 0)
    rc = wev_vsnprintf_render(&ctx, buf, size > INT_MAX ? INT_MAX : static_cast<int>(size));
  wev_vsnprintf_done(&ctx);
  return rc;
}

int wev_snprintf(char *buf, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = wev_vsnprintf(buf, size, format, args);
  va_end(args);
  return rc;
}

int wev_vasprintf(char **out, const char *format, va_list args) {
  if (!out)
    return -1;
  wev_vsnprintf_context_t ctx;
  int rc = wev_vsnprintf_parse(&ctx, format, args);
  if (rc == 0)
    rc = wev_vsnprintf_render(&ctx, nullptr, 0); // measure
  if (rc >= 0) {
    char *text = rc < INT_MAX ? static_cast<char *>(malloc(static_cast<size_t>(rc) + 1)) : nullptr;
    if (text && wev_vsnprintf_render(&ctx, text, rc + 1) == rc) {
      *out = text;
    } else {
      free(text);
      *out = nullptr;
      rc = -1;
    }
  }
  wev_vsnprintf_done(&ctx);
  return rc;
}

int wev_asprintf(char **out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = wev_vasprintf(out, format, args);
  va_end(args);
  return rc;
}
