/*
 * slapd_settings.h - the server's record of the cache settings that the
 * relational store reports at start-up (slot -111,
 * f(_Backend*, SlapdLocalConfig*)): the store copies its values in.
 */
#ifndef WEV_HOST_SLAPD_SETTINGS_H
#define WEV_HOST_SLAPD_SETTINGS_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

typedef struct SlapdLocalConfig {
  int aclCacheOn;            /* 1 on */
  int aclCacheSize;
  int filterCacheSize;
  int filterCacheBypassLimit;
  int entryCacheSize;
} SlapdLocalConfig;

WEV_EXPORT extern SlapdLocalConfig g_slapdLocalConfig;

WEV_EXTERN_C_END

#endif
