// pw_internal.h - what the four password-format operations share: prefix
// tests, the constant-time comparisons, the decoding of masked values and
// the forming of a value with one code.
#ifndef SECURITY_SRC_PW_INTERNAL_H
#define SECURITY_SRC_PW_INTERNAL_H

#include "security/include/aes_keydata.h"

#include <cstddef>
#include <string>

namespace secutil::pw {

constexpr unsigned kIdFormat = 0x04090100, kIdCheck = 0x04090200, kIdVerify = 0x04090300,
                   kIdUnformat = 0x04090400;
constexpr size_t kMaskCap = 46;      // the masking holds at most this many bytes
constexpr size_t kMaskTextLen = 164; // a masked text of up to 47 characters
constexpr int kMismatch = 1, kFailure = 99;

// Whether the first bytes of a value of len bytes are the prefix, ignoring case.
bool hasPrefix(const char *v, size_t len, const char *prefix);
// Equal lengths and bytes; the time depends on the lengths only.
bool ctEqual(const char *a, size_t alen, const char *b, size_t blen);
// The length of a prefix for codes 0 and 2-7.
size_t prefixLen(int code);
// The cipher name and key index of an AES code (5, 6, 7).
int aesSlot(int code);
const char *cipherName(int slot);

enum class Decoded { Value, Nothing, Failed };
// Decodes a masked value: the text after "{iMASK}" (at most 164 characters),
// or a bare masked text as a whole.
Decoded decodeMasked(const char *v, size_t len, std::string *out);

// format_password with one more choice: whether a value that begins with
// "{SHA}" may be taken for a raw digest (never for a client's clear value).
int formatValue(int code, const char *salt, const aes_key_data *keyData, const char *value,
                int length, char **out, bool digestForm);

} // namespace secutil::pw

#endif
