/*
 * slapd_mask.h - the reversible masking of short secrets (configuration
 * passwords, "{iMASK}" values) into printable text: ">" flag tag base64 "<".
 *
 * The masking keys are built into the library, so a masked text is
 * obfuscated, not encrypted: anyone with the library can read it back. The
 * protection of a masked value is the protection of the file holding it.
 *
 * Results are 0 (success), 89 (bad parameter or damaged text) or 90 (no
 * memory). Every result buffer is new and released with the matching free
 * function, which also sets the pointer to null. The decoders never change
 * the text they are given.
 */
#ifndef SECURITY_SLAPD_MASK_H
#define SECURITY_SLAPD_MASK_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* Masks n bytes (0 to 16,777,215) into a new masked text. */
WEV_EXPORT int _slapd_utils_encode(const unsigned char *data, int n, char **out);
WEV_EXPORT int _slapd_utils_encode_binary(const unsigned char *data, int n, char **out);
/* Masks a string together with its terminating zero byte. */
WEV_EXPORT int _slapd_utils_encode_buffer(const char *text, char **out);

/* Reads a masked text back into bytes and their count; a text that is not
 * framed by ">" and "<" comes back as a copy (count includes its zero). */
WEV_EXPORT int _slapd_utils_decode_binary(const char *text, unsigned char **out, int *len);
/* The same, as a string: the result is always followed by a zero byte. */
WEV_EXPORT int _slapd_utils_decode_buffer(const char *text, char **out);
/* Reads the plain-base64 framed form (any flag but "0" and "1"). */
WEV_EXPORT int _noencode_decode_binary(const char *text, unsigned char **out, int *len);

/* Buffer size of the masked text of n bytes, terminating zero included. */
WEV_EXPORT int _slapd_utils_getEncodedSize(int n);

WEV_EXPORT void _slapd_utils_encode_buffer_free(char **p);
WEV_EXPORT void _slapd_utils_encode_binary_free(char **p);
WEV_EXPORT void _slapd_utils_decode_buffer_free(char **p);
WEV_EXPORT void _slapd_utils_decode_binary_free(unsigned char **p);

WEV_EXTERN_C_END

#endif
