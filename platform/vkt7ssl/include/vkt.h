/*
 * vkt.h - the entry points of the SSL kit libvkt7ssl, its attribute
 * identifiers, enumeration values, certificate-information elements and
 * status codes.
 *
 * The kit is never linked: the client library loads it by name and
 * resolves every vkt_ function below into a function pointer. This header
 * gives those functions their C types, for the kit itself and for its
 * callers.
 *
 * Model. An environment (vkt_environment_open) holds the key database (a
 * PKCS#12 file whose friendly names are the labels; its password is given
 * or read from a stash file of mode 0600), the protocol, cipher and FIPS
 * settings and the socket callbacks; vkt_environment_init loads the key
 * database and freezes the settings. Secure sockets are opened in an
 * initialised environment, given a descriptor (VKT_FD) and optionally a
 * key label, cipher list and peer host name, and shaken hands with
 * vkt_secure_soc_init. Attributes set on a socket override the
 * environment's.
 *
 * Policy the kit keeps whatever the settings ask: TLS 1.2 is the lowest
 * protocol (the SSL 2, SSL 3, TLS 1.0 and TLS 1.1 switches are accepted
 * and recorded but never enable those protocols); only forward-secret
 * AEAD cipher suites are offered; the peer's certificate chain is always
 * verified against the key database's CA certificates (entries without a
 * private key), and a client also checks the server's name (RFC 6125):
 * against VKT_PEER_HOST_NAME when set, else against the connected peer's
 * IP address. A failed check fails the handshake.
 *
 * Every function returns a status, 0 (VKT_OK) meaning success, except
 * vkt_strerror. Handles are opaque. Texts returned through out pointers
 * belong to the kit and stay valid until the attribute is set again or
 * the handle is closed.
 */
#ifndef VKT7SSL_VKT_H
#define VKT7SSL_VKT_H

#ifndef VKT_API
#define VKT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *vkt_handle;

/* ---- Buffer (text) attributes: vkt_attribute_set_buffer / _get_buffer ----
 * A length of 0 means a zero-terminated text. */
#define VKT_KEYRING_FILE 201          /* key database file (env) */
#define VKT_KEYRING_PW 202            /* key database password (env; never readable) */
#define VKT_KEYRING_LABEL 203         /* label of the certificate to present (env, socket) */
#define VKT_KEYRING_STASH_FILE 204    /* stash file holding the password (env) */
#define VKT_V2_CIPHER_SPECS 205       /* accepted and ignored: SSL 2 is never used */
#define VKT_V3_CIPHER_SPECS 206       /* cipher list, two-character codes (env, socket) */
#define VKT_CONNECT_CIPHER_SPEC 207   /* read: code of the agreed cipher (socket); the list in force (env) */
#define VKT_CONNECT_PROTOCOL 208      /* read: agreed protocol, "TLSV12" or "TLSV13" (socket) */
#define VKT_PKCS11_DRIVER_PATH 209    /* PKCS#11 driver (env); not available in this kit */
#define VKT_PKCS11_TOKEN_LABEL 210    /* PKCS#11 token label (env) */
#define VKT_PKCS11_TOKEN_PWD 211      /* PKCS#11 token password (env; never readable) */
#define VKT_USER_DATA 212             /* text passed to the socket callbacks (socket, at most 3 characters) */
#define VKT_PEER_HOST_NAME 213        /* name the server's certificate must carry (client socket) */
#define VKT_FIPS_STATUS_TEXT 214      /* read: why FIPS processing was refused, or "" (env) */
#define VKT_HANDSHAKE_FAILURE_TEXT 215 /* read: why the socket's handshake failed, or "" (socket); for a
                                        * refused certificate OpenSSL's verification error, its number
                                        * and the certificate refused, e.g. "certificate verify failed:
                                        * unable to get local issuer certificate (verify error 20, at
                                        * depth 0, the certificate CN=b issued by CN=b CA)" */
#define VKT_TLSV10_CIPHER_SPECS 218   /* cipher list, same codes as 206 (env, socket) */

/* Cipher codes of 206/218. Each names a family of modern suites:
 *   "2F", "3C", "9C", "9E"  AES-128-GCM with ECDHE or DHE key exchange
 *   "35", "3D", "9D", "9F"  AES-256-GCM with ECDHE or DHE key exchange
 *   "CC"                    CHACHA20-POLY1305 with ECDHE or DHE
 * Other well-formed codes (the export, NULL, RC4, DES and 3DES codes
 * among them) have no modern equivalent and are dropped; a list left
 * empty, of odd length or with a non-hexadecimal character is refused
 * (VKT_ERROR_BAD_V3_CIPHER). TLS 1.3 suites follow the same families.
 * 207 reads back "2F", "35" or "CC". With no list set every family is
 * offered. */

/* ---- Numeric attributes: vkt_attribute_set_numeric_value / _get_ ---- */
#define VKT_FD 300                    /* socket descriptor (socket) */
#define VKT_V3_SESSION_TIMEOUT 301    /* session cache life in seconds, 0..86400 (env) */
#define VKT_HANDSHAKE_NONBLOCKING 302 /* 1: vkt_secure_soc_init never waits: it returns VKT_WOULD_BLOCK
                                       * where it would, and goes on when called again (socket, 0 or 1) */
#define VKT_HANDSHAKE_WAIT 303        /* read: what a handshake that returned VKT_WOULD_BLOCK waits for,
                                       * 1 readable, 2 writable, 0 nothing (socket) */

/* ---- Callback attribute: vkt_attribute_set_callback ---- */
#define VKT_IO_CALLBACK 350           /* a vkt_iocallback table (env, socket) */

/* ---- Enumerated attributes: vkt_attribute_set_enum / _get_enum ---- */
#define VKT_SESSION_TYPE 401          /* VKT_CLIENT_SESSION (default) or a server kind (env, socket) */
#define VKT_PROTOCOL_SSLV2 403        /* VKT_PROTOCOL_SSLV2_ON / _OFF (recorded only) */
#define VKT_PROTOCOL_SSLV3 404        /* VKT_PROTOCOL_SSLV3_ON / _OFF (recorded only) */
#define VKT_BASE_CRYPTO_LIBRARY 405   /* VKT_BASE_CRYPTO_DEFAULT or VKT_BASE_CRYPTO_KRX (env) */
#define VKT_FIPS_MODE_PROCESSING 406  /* VKT_FIPS_MODE_PROCESSING_ON / _OFF (env) */
#define VKT_PROTOCOL_TLSV1 407        /* VKT_PROTOCOL_TLSV1_ON / _OFF (recorded only) */
#define VKT_SSL_FIPS_MODE_PROCESSING 408 /* VKT_SSL_FIPS_MODE_PROCESSING_ON / _OFF (env) */
#define VKT_PROTOCOL_TLSV11 409       /* VKT_PROTOCOL_TLSV11_ON / _OFF (recorded only) */
#define VKT_PROTOCOL_TLSV12 410       /* VKT_PROTOCOL_TLSV12_ON (default) / _OFF */
#define VKT_PROTOCOL_TLSV13 411       /* VKT_PROTOCOL_TLSV13_ON (default) / _OFF */
#define VKT_STRICTCHECK_CBCPADBYTES 471     /* VKT_TRUE / VKT_FALSE (recorded; AEAD suites only) */
#define VKT_STRICTCHECK_CBCPADBYTES_SSL 472 /* VKT_TRUE / VKT_FALSE (recorded; AEAD suites only) */

#define VKT_FALSE 0
#define VKT_TRUE 1

#define VKT_CLIENT_SESSION 501
#define VKT_SERVER_SESSION 502          /* does not ask for a client certificate */
#define VKT_SERVER_SESSION_WITH_CL_AUTH 503 /* requires a client certificate */
#define VKT_PROTOCOL_SSLV2_ON 510
#define VKT_PROTOCOL_SSLV2_OFF 511
#define VKT_PROTOCOL_SSLV3_ON 512
#define VKT_PROTOCOL_SSLV3_OFF 513
#define VKT_BASE_CRYPTO_DEFAULT 514
#define VKT_BASE_CRYPTO_KRX 515
#define VKT_FIPS_MODE_PROCESSING_ON 516
#define VKT_FIPS_MODE_PROCESSING_OFF 517
#define VKT_PROTOCOL_TLSV1_ON 518
#define VKT_PROTOCOL_TLSV1_OFF 519
#define VKT_SSL_FIPS_MODE_PROCESSING_ON 520
#define VKT_SSL_FIPS_MODE_PROCESSING_OFF 521
#define VKT_PROTOCOL_TLSV11_ON 522
#define VKT_PROTOCOL_TLSV11_OFF 523
#define VKT_PROTOCOL_TLSV12_ON 524
#define VKT_PROTOCOL_TLSV12_OFF 525
#define VKT_PROTOCOL_TLSV13_ON 526
#define VKT_PROTOCOL_TLSV13_OFF 527

/* ---- Certificate information: vkt_attribute_get_cert_info ---- */
#define VKT_PARTNER_CERT_INFO 230     /* the peer's certificate (socket, after the handshake) */
#define VKT_LOCAL_CERT_INFO 231       /* the certificate this side presented (socket) */

/* Element identifiers. Each subject alternative name (DNS name or IP
 * address in text form) is an element of its own. */
#define VKT_CERT_BODY_DER 600         /* the whole certificate, DER bytes */
#define VKT_CERT_SERIAL_NUMBER 601    /* hexadecimal */
#define VKT_CERT_COMMON_NAME 610      /* subject common name */
#define VKT_CERT_ALT_NAME 611         /* one subject alternative name */
#define VKT_CERT_DN_PRINTABLE 612     /* subject DN, RFC 4514 */
#define VKT_CERT_ISSUER_DN_PRINTABLE 613 /* issuer DN, RFC 4514 */
#define VKT_CERT_VALIDITY_NOTBEFORE 614  /* "YYYYMMDDHHMMSSZ" */
#define VKT_CERT_VALIDITY_NOTAFTER 615   /* "YYYYMMDDHHMMSSZ" */
#define VKT_CERT_LABEL 616            /* key database label (vkt_get_cert_by_label only) */

typedef struct vkt_cert_data_elem {
  int cert_data_id;        /* element identifier, above */
  char *cert_data_p;       /* zero-terminated (DER bytes for VKT_CERT_BODY_DER) */
  int cert_data_l;         /* length without the terminator */
} vkt_cert_data_elem;

/* ---- Socket callbacks (VKT_IO_CALLBACK) ----
 * The kit reads and writes the descriptor only through these when they
 * are installed. Before the handshake it calls setsocketoptions with
 * VKT_SOCKET_HANDSHAKE, after it with VKT_SOCKET_DATA; every call gets
 * the socket's user-data text (VKT_USER_DATA, 4 bytes the callbacks may
 * rewrite). read returns bytes read, 0 at end of stream, -1 with errno
 * (EAGAIN/EWOULDBLOCK: try again later); write returns bytes written or
 * -1 with errno. */
#define VKT_SOCKET_HANDSHAKE 900
#define VKT_SOCKET_DATA 901

typedef int (*vkt_read_fn)(int fd, void *buffer, int length, char *user_data);
typedef int (*vkt_write_fn)(int fd, const void *buffer, int length, char *user_data);
typedef int (*vkt_setsocketopts_fn)(int fd, int command, char *user_data);

typedef struct vkt_iocallback {
  vkt_read_fn io_read;
  vkt_write_fn io_write;
  void *reserved1;
  vkt_setsocketopts_fn io_setsocketoptions;
  void *reserved2;
  void *reserved3;
} vkt_iocallback;

/* ---- Status codes ---- */
#define VKT_OK 0
#define VKT_INVALID_HANDLE 1
#define VKT_API_NOT_AVAILABLE 2
#define VKT_INTERNAL_ERROR 3
#define VKT_INSUFFICIENT_STORAGE 4
#define VKT_INVALID_STATE 5
#define VKT_KEY_LABEL_NOT_FOUND 6
#define VKT_CERTIFICATE_NOT_AVAILABLE 7
#define VKT_ERROR_CERT_VALIDATION 8
#define VKT_ERROR_CRYPTO 9
#define VKT_ERROR_ASN 10
#define VKT_ERROR_LDAP 11
#define VKT_ERROR_UNKNOWN_ERROR 12
#define VKT_OPEN_CIPHER_ERROR 101
#define VKT_KEYFILE_IO_ERROR 102
#define VKT_KEYFILE_INVALID_FORMAT 103
#define VKT_KEYFILE_DUPLICATE_KEY 104
#define VKT_KEYFILE_DUPLICATE_LABEL 105
#define VKT_BAD_FORMAT_OR_INVALID_PASSWORD 106
#define VKT_KEYFILE_CERT_EXPIRED 107
#define VKT_ERROR_LOAD_VKTLIB 108
#define VKT_NO_KEYFILE_PASSWORD 201
#define VKT_KEYRING_OPEN_ERROR 202
#define VKT_RSA_TEMP_KEY_PAIR 203
#define VKT_FIPS_MODE_NOT_AVAILABLE 207  /* FIPS processing refused; why: VKT_FIPS_STATUS_TEXT */
#define VKT_CLOSE_FAILED 301
#define VKT_ERROR_BAD_DATE 401
#define VKT_ERROR_NO_CIPHERS 402
#define VKT_ERROR_NO_CERTIFICATE 403
#define VKT_ERROR_BAD_CERTIFICATE 404
#define VKT_ERROR_UNSUPPORTED_CERTIFICATE_TYPE 405
#define VKT_ERROR_IO 406
#define VKT_ERROR_BAD_KEYFILE_LABEL 407
#define VKT_ERROR_BAD_KEYFILE_PASSWORD 408
#define VKT_ERROR_BAD_KEY_LEN_FOR_EXPORT 409
#define VKT_ERROR_BAD_MESSAGE 410
#define VKT_ERROR_BAD_MAC 411
#define VKT_ERROR_UNSUPPORTED 412
#define VKT_ERROR_BAD_CERT_SIG 413
#define VKT_ERROR_BAD_CERT 414
#define VKT_ERROR_BAD_PEER 415         /* the certificate does not name the peer */
#define VKT_ERROR_PERMISSION_DENIED 416 /* e.g. a stash file others may read */
#define VKT_ERROR_SELF_SIGNED 417
#define VKT_ERROR_NO_READ_FUNCTION 418
#define VKT_ERROR_NO_WRITE_FUNCTION 419
#define VKT_ERROR_SOCKET_CLOSED 420
#define VKT_ERROR_BAD_V2_CIPHER 421
#define VKT_ERROR_BAD_V3_CIPHER 422
#define VKT_ERROR_BAD_SEC_TYPE 423
#define VKT_ERROR_BAD_SEC_TYPE_COMBINATION 424
#define VKT_ERROR_HANDLE_CREATION_FAILED 425
#define VKT_ERROR_INITIALIZATION_FAILED 426
#define VKT_ERROR_LDAP_NOT_AVAILABLE 427
#define VKT_ERROR_NO_PRIVATE_KEY 428
#define VKT_INVALID_BUFFER_SIZE 501
#define VKT_WOULD_BLOCK 502
#define VKT_ERROR_NOT_SSLV3 601
#define VKT_MISC_INVALID_ID 602
#define VKT_ATTRIBUTE_INVALID_ID 701
#define VKT_ATTRIBUTE_INVALID_LENGTH 702
#define VKT_ATTRIBUTE_INVALID_ENUMERATION 703
#define VKT_ATTRIBUTE_INVALID_SID_CACHE 704
#define VKT_ATTRIBUTE_INVALID_NUMERIC_VALUE 705

/* ---- Entry points, in the order the client library resolves them ---- */
VKT_API int vkt_environment_open(vkt_handle *env);
VKT_API int vkt_environment_close(vkt_handle *env);     /* clears *env */
VKT_API int vkt_environment_init(vkt_handle env);
VKT_API int vkt_secure_soc_open(vkt_handle env, vkt_handle *soc);
VKT_API int vkt_secure_soc_init(vkt_handle soc);         /* the handshake */
VKT_API int vkt_secure_soc_close(vkt_handle *soc);      /* clears *soc */
/* Application data: 0 with *count bytes moved (a read of 0 bytes means
 * the peer closed), VKT_WOULD_BLOCK when the descriptor is not ready
 * (*count: what a write moved before), VKT_ERROR_IO, or another status. */
VKT_API int vkt_secure_soc_read(vkt_handle soc, char *buffer, int length, int *count);
VKT_API int vkt_secure_soc_write(vkt_handle soc, char *buffer, int length, int *count);
VKT_API int vkt_attribute_set_buffer(vkt_handle h, int id, const char *buffer, int length);
VKT_API int vkt_attribute_get_buffer(vkt_handle h, int id, char **buffer, int *length);
VKT_API int vkt_attribute_set_callback(vkt_handle h, int id, void *callbacks);
VKT_API int vkt_attribute_get_cert_info(vkt_handle soc, int id, vkt_cert_data_elem **elements,
                                        int *count);
VKT_API int vkt_attribute_set_numeric_value(vkt_handle h, int id, int value);
VKT_API int vkt_attribute_get_numeric_value(vkt_handle h, int id, int *value);
VKT_API int vkt_attribute_set_enum(vkt_handle h, int id, int value);
VKT_API int vkt_attribute_get_enum(vkt_handle h, int id, int *value);
/* "NAME: RC=<code>" for a known status, "Unknown VKTit Error: " else. */
VKT_API const char *vkt_strerror(int status);
/* The certificate information of the key database entry with this label
 * (an initialised environment); the elements include VKT_CERT_LABEL. */
VKT_API int vkt_get_cert_by_label(vkt_handle env, const char *label,
                                  vkt_cert_data_elem **elements, int *count);

#ifdef __cplusplus
}
#endif

#endif /* VKT7SSL_VKT_H */
