/*
 * osmetachars.h - the shell metacharacter checks.
 *
 * The set holds the 22 characters & ; ` ' " | * ? ~ < > ^ ( ) [ ] { } $,
 * newline, carriage return and backslash. Blank and tab are not in it.
 * Callers use the checks to refuse input that must stay plain text (names,
 * paths, options); nothing in this library hands such text to a shell.
 * Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSMETACHARS_H
#define WEV_OSSUPPORT_OSMETACHARS_H

#include <stdbool.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* True when the text holds a character of the set; false for null. */
WEV_EXPORT bool checkForMetaChars(const char *text);

/* True when one of argv[1] .. argv[count - 1] holds a character of the set;
 * a null entry ends the scan. */
WEV_EXPORT bool checkOptionsForMetaChars(int count, char **argv);

WEV_EXTERN_C_END

#endif
