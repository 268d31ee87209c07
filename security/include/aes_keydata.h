/*
 * aes_keydata.h - the AES key data of the password formats: the record
 * holding the three AES keys, the salt and the synchronisation value; the
 * process-wide configuration and directory key data with their loaders;
 * the cipher-name table; and the key stash check.
 *
 * Results are LDAP result codes: 0 success, 1 a null argument or a file
 * failure, 90 no memory. A filled record is only read, by any number of
 * threads; the globals are set once during start-up and never freed.
 */
#ifndef SECURITY_AES_KEYDATA_H
#define SECURITY_AES_KEYDATA_H

#include "include/wev_export.h"

#include <stdint.h>

WEV_EXTERN_C_BEGIN

typedef struct aes_key {
  unsigned char *key; /* raw key bytes, no terminator */
  int32_t keyLen;
} aes_key;

/* Key indexes: 0 AES-128 (16 bytes), 1 AES-192 (24), 2 AES-256 (32). */
typedef struct aes_key_data {
  char *cryptoSync;      /* base64 synchronisation value, or NULL */
  int32_t cryptoSyncLen; /* its length, terminator not counted */
  char *cryptoSalt;      /* 12 printable characters and a NUL */
  int32_t cryptoSaltLen; /* always 12 */
  aes_key aesKeys[3];
} aes_key_data;

WEV_EXPORT int initAesKeyData(aes_key_data **keyData);
WEV_EXPORT int copyAesKeyData(const aes_key_data *keyDataOrig, aes_key_data **keyDataCopy);
/* Wipes and releases the record and its buffers; NULL does nothing. */
WEV_EXPORT int freeAesKeyData(aes_key_data *keyData);

WEV_EXPORT extern aes_key_data *g_CfgKeyData;
WEV_EXPORT extern aes_key_data *g_DirKeyData;
WEV_EXPORT extern char *g_CfgCryptoSync;
WEV_EXPORT extern const char *g_CipherName[3];

/* A new record filled from a key stash file (caller frees). */
WEV_EXPORT int setAESKeyData(const char *keyStashFile, aes_key_data **keyData);
/* Fill the global from a stash file; once set, later calls keep it. */
WEV_EXPORT int setCfgKeyDataGlobal(const char *keyStashFile);
WEV_EXPORT aes_key_data *getCfgKeyDataGlobal(void);
WEV_EXPORT int setDirKeyDataGlobal(const char *keyStashFile);
WEV_EXPORT aes_key_data *getDirKeyDataGlobal(void);
WEV_EXPORT int setCfgCryptoSyncGlobal(const char *sync);
WEV_EXPORT int setCipherNameGlobal(void);

/* Kind 0 (configuration): *match is 1 when sync equals the record's;
 * kind 1 (directory): when sync and salt both do. 0 means the comparison
 * ran; 1 a null argument or an unknown kind. */
WEV_EXPORT int checkKeyStashFile(int kind, const aes_key_data *keyData, const char *sync,
                                 const char *salt, int *match);

WEV_EXTERN_C_END

#endif
