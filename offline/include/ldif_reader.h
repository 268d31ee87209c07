/*
 * ldif_reader.h - the offline loaders' reader of input LDIF files.
 *
 * openLdifFile checks a file (regular, version 1, key-stash header of the
 * directory's own stash when it has one) and hands back a stream at its
 * start; getline delivers one logical line at a time, continuation lines
 * joined, into buffers the caller owns; ldut_process_url reads a "file:"
 * value; ldut_utf8_conversion converts a value to UTF-8. None keeps state
 * of its own between calls.
 */
#ifndef WEV_OFFLINE_LDIF_READER_H
#define WEV_OFFLINE_LDIF_READER_H

#include <stdio.h>

#include "platform/host/include/slap_records.h"

// Size of the look-ahead buffer the caller passes to getline.
#define LDIF_LOOKAHEAD_SIZE 4096

FILE* openLdifFile(const char* path, int* keyStashMatch);
int getPseudoCryptoSyncData(FILE* fp, int* lineCount, char** cryptoSync, char** cryptoSalt);
// The logical line (the caller's buffer), or null at the end or on error
// (*error 90 when the buffer could not grow).
char* getline(FILE* fp, int* lineCounter, int* error, int* length, int* capacity,
              char** lookahead, char** buffer);
int ldut_process_url(char** value, int* length, int lineno, entry* e, char** fileBuffer);
int fromfile(const char* path, char** buffer, int lineno);
int ldut_utf8_conversion(int lineno, char** value, int* length, int* outLength, int* capacity,
                         char** convBuffer);
// The code page of a "charset" line's value among the 33 names the
// loaders know (compared with case), null for another; *dbcs 1 for a
// double-byte code page.
const char* ldut_charset_codepage(const char* name, int* dbcs);

#endif  // WEV_OFFLINE_LDIF_READER_H
