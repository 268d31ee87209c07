// format_internal.h - what the parse and render halves of the formatting
// engine share: the renderer table and the common rendering parameters.
#ifndef WEV_SUPPORT_STRFMT_FORMAT_INTERNAL_H
#define WEV_SUPPORT_STRFMT_FORMAT_INTERNAL_H

#include "support/include/strfmt.h"

namespace strfmt {

// Renders one conversion: writes at most `room` bytes at `out` and returns
// the full length of the conversion, or -1 when it cannot be rendered.
using Renderer = int (*)(const wev_vsnprintf_element_t *e, const wev_vsnprintf_value_t *values,
                         char *out, int room);

extern const Renderer render[WEV_FMT_T_COUNT];

// Parses the conversion that starts at the "%" at `p` into `e`: 0, or -1
// when the conversion is malformed or unsupported.
int parse_format(const char *p, wev_vsnprintf_element_t *e);

} // namespace strfmt

#endif
