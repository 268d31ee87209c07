/*
 * ostime.h - time stamps of the current local time.
 *
 * Long form, for log lines: 2024-01-15-09:30:05.042+01:00 (the offset is
 * that of local standard time; "DST" follows while summer time applies).
 * Compact form, for file names: 2024y01y15y09y30y05. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSTIME_H
#define WEV_OSSUPPORT_OSTIME_H

#include <stdbool.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* A zero-filled heap block of 1024 bytes holding the text; null on failure. */
WEV_EXPORT char *getCurrentTimeStamp(bool longForm);

WEV_EXTERN_C_END

#endif
