// protect.h - the protected form of the password kept in the
// user-information file: a random salt, the enciphered length and password,
// random filler and a check digest, all on SHA-1 with a caller's pass
// phrase. Recovering with a wrong pass phrase, or from a damaged blob,
// gives a decoy password (the same one every time) rather than a failure.
//
// This is obfuscation against casual reading, not encryption to rely on:
// the file holding it is kept private to its owner.
#ifndef WEV_CLIENT_USERINFO_PROTECT_H
#define WEV_CLIENT_USERINFO_PROTECT_H

namespace dirclient {

// 0, 89 for a password too long to protect, or 90; *blob is new storage
// (free()).
int protect(const void *password, unsigned length, const char *pass_phrase, unsigned char **blob,
            unsigned *blob_length);
// 0 or 90; *password is new storage of *length + 1 bytes, the last zero.
int recover(const unsigned char *blob, unsigned blob_length, const char *pass_phrase,
            char **password, unsigned *length);
unsigned hashCode(const void *data, unsigned length);
int generatePassword(unsigned code, char **password, unsigned *length);

} // namespace dirclient

#endif
