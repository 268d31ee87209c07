// kit_internal.h - what the parts of the SSL kit share: the environment
// and secure-socket records behind the opaque handles, the key database,
// and the helpers that turn settings into OpenSSL objects.
#ifndef VKT7SSL_KIT_INTERNAL_H
#define VKT7SSL_KIT_INTERNAL_H

#define VKT_API __attribute__((visibility("default")))
#include "platform/vkt7ssl/include/vkt.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vkt {

// Certificate information elements with the texts they point into.
struct CertInfo {
  std::vector<std::string> texts;
  std::vector<vkt_cert_data_elem> elems;
};
// Fills info from a certificate (label: added as VKT_CERT_LABEL when set).
void certInfo(X509 *cert, const std::string *label, CertInfo *info);

// One entry of the key database: a certificate under a label, with its
// private key for personal entries (trusted CA entries have none).
struct KeyEntry {
  std::string label;
  X509 *cert = nullptr;
  EVP_PKEY *key = nullptr;
};

class KeyDb {
public:
  KeyDb() = default;
  ~KeyDb();
  KeyDb(const KeyDb &) = delete;
  KeyDb &operator=(const KeyDb &) = delete;

  std::vector<KeyEntry> entries;
  // The personal entry with this label, or the only personal entry when
  // label is empty and there is exactly one; NULL otherwise.
  const KeyEntry *personal(const std::string &label) const;
  const KeyEntry *byLabel(const std::string &label) const;
};

// Opens a PKCS#12 key database with password: a status, and *db.
int loadKeyDb(const std::string &file, const std::string &password, std::unique_ptr<KeyDb> *db);
// Reads the password from a stash file, refusing files that others may
// read or write or that are not the caller's own: a status.
int readStash(const std::string &file, std::string *password);

// A secret text that is wiped when replaced or destroyed.
class Secret {
public:
  Secret() = default;
  ~Secret() { clear(); }
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
  void set(const char *p, size_t n);
  void clear();
  const std::string &get() const { return text_; }
  bool empty() const { return text_.empty(); }

private:
  std::string text_;
};

// Cipher-code lists: parses a list of two-character codes into the
// families it names, as a normalised list of family codes ("35", "2F",
// "CC", each once, in the order first named): a status
// (VKT_ERROR_BAD_V3_CIPHER for a malformed list or one that names no
// modern family).
extern const char kAllFamilies[]; // every family, the default list
int parseCipherCodes(const char *text, size_t length, std::string *families);
// OpenSSL cipher strings for a normalised family list (TLS 1.2 list and
// TLS 1.3 suites); fips keeps only approved algorithms.
std::string tls12Ciphers(const std::string &families, bool fips);
std::string tls13Suites(const std::string &families, bool fips);
// Two-character code of an agreed cipher ("2F", "35", "CC", or "00").
std::string cipherCode(const SSL_CIPHER *cipher);

// Settings that a socket may override; unset optionals fall back to the
// environment's.
struct Settings {
  std::optional<std::string> label;
  std::optional<std::string> families; // normalised family list
  std::optional<int> sessionType;
  std::optional<vkt_iocallback> callbacks;
  std::map<int, int> enums; // recorded switches (protocols, strictness)
};

struct Handle {
  static constexpr uint32_t kEnv = 0x564b5445;    // "VKTE"
  static constexpr uint32_t kSocket = 0x564b5453; // "VKTS"
  explicit Handle(uint32_t m) : magic(m) {}
  uint32_t magic;
};

// The frozen part of an initialised environment, shared with its sockets
// (a socket outlives a closed environment safely).
struct EnvCore {
  ~EnvCore();
  SSL_CTX *ctx = nullptr;
  OSSL_LIB_CTX *libctx = nullptr; // FIPS processing only
  std::unique_ptr<KeyDb> db;
  Settings settings;
  std::string keyringFile;
  bool sslFips = false;
};

struct Env : Handle {
  Env() : Handle(kEnv) {}
  ~Env() { magic = 0; }
  std::mutex mu;
  std::shared_ptr<EnvCore> core; // set by a successful init
  std::string keyringFile, stashFile, pkcs11Driver, tokenLabel;
  Secret password, tokenPassword;
  int sessionTimeout = 43200;
  int fips = VKT_FIPS_MODE_PROCESSING_OFF;
  int sslFips = VKT_SSL_FIPS_MODE_PROCESSING_OFF;
  int baseCrypto = VKT_BASE_CRYPTO_DEFAULT;
  std::string fipsStatus;
  Settings settings;
  std::map<std::string, CertInfo> labelInfo; // vkt_get_cert_by_label results
};

struct Socket : Handle {
  Socket() : Handle(kSocket) {}
  ~Socket();
  std::shared_ptr<EnvCore> core;
  Settings settings;
  int fd = -1;
  char userData[4] = "";
  std::string peerHost;
  SSL *ssl = nullptr;
  bool handshakeDone = false;
  bool handshakeFailed = false;
  bool nonBlockingHandshake = false;
  bool handshaking = false; // a non-blocking handshake returned VKT_WOULD_BLOCK
  int handshakeWait = 0;    // 1 readable, 2 writable
  std::string cipher, protocol;
  CertInfo partnerInfo, localInfo;
  std::string labelText, familiesText; // what 203 and 206 read back
  std::string failureText;             // why the handshake failed (215)
  std::string refusedCert;             // the first certificate the client's check refused
  // What the transport saw last (set by the BIO).
  bool sawEof = false;
  int ioErrno = 0;
};

Env *asEnv(vkt_handle h);
Socket *asSocket(vkt_handle h);

// The effective settings of a socket.
std::string effectiveLabel(const Socket &s);
std::string effectiveFamilies(const Socket &s);
int effectiveSessionType(const Socket &s);
const vkt_iocallback *effectiveCallbacks(const Socket &s);

// The TLS version range that settings allow (never below TLS 1.2): a status.
int protocolRange(const Settings &s, int *min, int *max);
// Builds the SSL context of an environment being initialised: a status.
int buildContext(Env &env, EnvCore &core);
// The BIO that moves a socket's bytes through its callbacks (or plain
// read and write when none are installed).
BIO *newSocketBio(Socket *s);
// Status of a failed handshake, read, or write.
int handshakeStatus(Socket &s, int sslError);
int ioStatus(Socket &s, int sslError);

// Text of an enumerated setting's default, for vkt_attribute_get_enum.
int enumDefault(int id, int *value);
// Whether value is one of the values of enumerated attribute id:
// VKT_OK, VKT_ATTRIBUTE_INVALID_ID or VKT_ATTRIBUTE_INVALID_ENUMERATION.
int checkEnum(int id, int value);

} // namespace vkt

#endif
