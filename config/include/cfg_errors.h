/*
 * cfg_errors.h - the message tables of the configuration library and their
 * lookup.
 *
 * Every configuration call returns an LDAP result code; the finer reason
 * is a configuration code from 1000 to 1035. cfg_err2string gives the text
 * of either kind: configuration codes from cfg_errlist, smaller codes from
 * the library's private copy of the LDAP result texts (the exported table
 * of that name belongs to the client library). Neither lookup fails: an
 * unknown code gives "Unknown error". The header compiles as C.
 */
#ifndef CONFIG_CFG_ERRORS_H
#define CONFIG_CFG_ERRORS_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* One row of a message table. */
typedef struct cfgerror {
  int code;
  const char *text;
} cfgerror;

/* Codes 1000-1035 in ascending order, ended by the row {0, "Unknown error"}. */
WEV_EXPORT extern const cfgerror cfg_errlist[];

/* The text of a configuration code (1000 and above) or of an LDAP result
 * code; never null. */
WEV_EXPORT const char *cfg_err2string(int code);

WEV_EXTERN_C_END

#endif
