/*
 * filter_parse.h - the filter string parser.
 *
 * str2filter turns a filter text into the host's filter tree; every failure
 * gives null. The text is changed while it is parsed and restored before
 * each function returns. With the normalise flag, types and values are
 * normalised with the schema functions of the host library; with 2, an
 * assertion on a type the schema does not know is kept with its value as
 * given instead of failing, and an extensible match that names only a type
 * ("cn:=x") is read as that type's equality match.
 */
#ifndef WEV_OFFLINE_FILTER_PARSE_H
#define WEV_OFFLINE_FILTER_PARSE_H

#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

/* Deepest nesting of and, or and not that is parsed. */
#define FILTER_MAX_NESTING 400

filter *str2filter(char *text, int normalise);
filter *str2list(char *text, int kind, int normalise);
filter *str2simple(char *text, int normalise);
int str2subvals(char *value, filter *f, int syntax, int normalise);
char *find_matching_paren(char *text);
/* New string with the escapes resolved; *len (when given) its length. */
char *unescape_value(const char *value, int *len);

WEV_EXTERN_C_END

#endif /* WEV_OFFLINE_FILTER_PARSE_H */
