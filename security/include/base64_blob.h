/*
 * base64_blob.h - conversions between byte buffers (binary blobs) and
 * base64 text, with the standard alphabet or one the caller chooses, and
 * compaction of a text to the characters of a set.
 *
 * Every blob or text returned is newly allocated; the caller frees it with
 * free(). Reading refuses any character that is neither in the alphabet
 * nor the padding "=" (the result is then null).
 */
#ifndef SECURITY_BASE64_BLOB_H
#define SECURITY_BASE64_BLOB_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* The standard alphabet (64 characters), and the same followed by "=". */
WEV_EXPORT extern const char *pBase64;
WEV_EXPORT extern const char *pBase64Find;
/* Debugging aid of outputBinary: off unless a developer switches it on. */
WEV_EXPORT extern int outputBinaryDER;
WEV_EXPORT extern int outputSDUAFile;

WEV_EXPORT char *binaryBlobToString(const unsigned char *blob, int count, const char *alphabet);
WEV_EXPORT char *binaryBlobToBase64(const unsigned char *blob, int count);
WEV_EXPORT unsigned char *stringToBinaryBlob(const char *text, int *count, const char *alphabet);
WEV_EXPORT unsigned char *base64ToBinaryBlob(const char *text, int *count);

/* One group: 1-3 bytes to four characters. */
WEV_EXPORT void getStringFourBytesFromBinary3(const unsigned char *in, char *out, int valid,
                                              const char *alphabet);
/* Four characters to up to three bytes, adding their count to *count;
 * alphabetWithPad is the alphabet followed by "=". 0, or -1 (nothing
 * written) when a character is neither alphabet nor padding. */
WEV_EXPORT int getBinary3BytesFromString4(const char *in, unsigned char *out, int *count,
                                          const char *alphabetWithPad);

WEV_EXPORT char *compactToOnlyString(const char *text, const char *set);
WEV_EXPORT char *compactToOnlyBase64(const char *text);

/* Writes the bytes to "SelfSigned.crt" in the current directory, only when
 * outputBinaryDER is non-zero. */
WEV_EXPORT void outputBinary(const unsigned char *bytes, int count);

WEV_EXTERN_C_END

#endif
