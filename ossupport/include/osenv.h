/*
 * osenv.h - reading and setting environment variables.
 *
 * Both calls go through the serialised environment access of the debug
 * library, so that no thread of the process reads the environment while
 * another changes it. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSENV_H
#define WEV_OSSUPPORT_OSENV_H

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* Heap copy of the variable's value (the caller frees it); null when the
 * name is null or the variable is unset. */
WEV_EXPORT char *getEnvVar(const char *name);

/* Sets name=value. 0 set, 1 the environment refused, 89 a null argument,
 * 90 the text could not be built. The environment keeps the text. */
WEV_EXPORT int putEnvVar(const char *name, const char *value);

WEV_EXTERN_C_END

#endif
