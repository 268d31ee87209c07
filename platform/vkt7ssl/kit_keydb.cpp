// kit_keydb.cpp - the key database: a PKCS#12 file whose friendly names
// are the labels. Entries with a private key are personal certificates
// (presented to the peer); certificates without one are the trusted CA
// certificates against which peers are verified. The password comes from
// the caller or from a stash file that only its owner may read.
#include "platform/vkt7ssl/kit_internal.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vkt {

namespace {

// Reads the key database in two stages: walk gathers loose keys and certificates as Items, then
// loadKeyDb pairs each key with a certificate through partner and builds the entries. An Item has
// no destructor, so ownership moves by hand: an entry takes the pointer, the Item's copy is set to
// null, and freeItems releases whatever is left. readStash supplies the password when the
// environment has none, and Secret holds it.
struct Item {
  std::string name, id;
  X509 *cert = nullptr;
  EVP_PKEY *key = nullptr;
};

std::string attrText(const PKCS12_SAFEBAG *bag, int nid) {
  if (nid == NID_friendlyName) {
    char *name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG *>(bag));
    std::string s = name ? name : "";
    OPENSSL_free(name);
    return s;
  }
  const ASN1_TYPE *t = PKCS12_SAFEBAG_get0_attr(bag, nid);
  if (!t || t->type != V_ASN1_OCTET_STRING)
    return "";
  const ASN1_OCTET_STRING *o = t->value.octet_string;
  // The value is raw bytes that may contain zeros, so the length is passed along.
  return std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(o)),
                     static_cast<size_t>(ASN1_STRING_length(o)));
}

// Collects the keys and certificates of a bag list; false when a
// shrouded key cannot be decrypted.
bool walk(const STACK_OF(PKCS12_SAFEBAG) * bags, const std::string &pw, std::vector<Item> *keys,
          std::vector<Item> *certs) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, i);
    Item item;
    item.name = attrText(bag, NID_friendlyName);
    item.id = attrText(bag, NID_localKeyID);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
      // The key info still belongs to the bag here, unlike the decrypted one below, which has to
      // be freed.
      item.key = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
      if (!item.key)
        return false;
      keys->push_back(item);
      break;
    case NID_pkcs8ShroudedKeyBag: {
      PKCS8_PRIV_KEY_INFO *p8 =
          PKCS12_decrypt_skey(bag, pw.c_str(), static_cast<int>(pw.size()));
      item.key = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
      PKCS8_PRIV_KEY_INFO_free(p8);
      if (!item.key)
        return false;
      keys->push_back(item);
      break;
    }
    case NID_certBag:
      if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
        // This takes a reference of its own, so the certificate outlives the bags that loadKeyDb
        // frees.
        item.cert = PKCS12_SAFEBAG_get1_cert(bag);
        if (item.cert)
          certs->push_back(item);
      }
      break;
    case NID_safeContentsBag:
      // Nested bags fill the same two vectors, so a key can find its certificate at another level.
      if (!walk(PKCS12_SAFEBAG_get0_safes(bag), pw, keys, certs))
        return false;
      break;
    default:
      break;
    }
  }
  return true;
}

void freeItems(std::vector<Item> &items) {
  for (Item &i : items) {
    X509_free(i.cert);
    EVP_PKEY_free(i.key);
  }
  items.clear();
}

// The certificate of a key: same local key id, else same name, else the
// one whose public key matches.
int partner(const Item &key, const std::vector<Item> &certs, const std::vector<bool> &used) {
  // Each rule gets a full pass, so a matching id on a later certificate beats a matching name on
  // an earlier one. Empty ids and names are ruled out, or two items lacking them would pair up.
  for (size_t i = 0; i < certs.size(); ++i)
    if (!used[i] && !key.id.empty() && certs[i].id == key.id)
      return static_cast<int>(i);
  for (size_t i = 0; i < certs.size(); ++i)
    if (!used[i] && !key.name.empty() && certs[i].name == key.name)
      return static_cast<int>(i);
  for (size_t i = 0; i < certs.size(); ++i)
    if (!used[i] && X509_check_private_key(certs[i].cert, key.key) == 1)
      return static_cast<int>(i);
  ERR_clear_error();
  return -1;
}

} // namespace

KeyDb::~KeyDb() {
  for (KeyEntry &e : entries) {
    X509_free(e.cert);
    EVP_PKEY_free(e.key);
  }
}

const KeyEntry *KeyDb::personal(const std::string &label) const {
  const KeyEntry *found = nullptr;
  int count = 0;
  for (const KeyEntry &e : entries) {
    if (!e.key)
      continue;
    if (!label.empty() && e.label == label)
      return &e;
    ++count;
    found = &e;
  }
  // A non-empty label has already returned on its match, so only an empty one can still succeed
  // here, and only with a single personal entry.
  return label.empty() && count == 1 ? found : nullptr;
}

const KeyEntry *KeyDb::byLabel(const std::string &label) const {
  // loadKeyDb stores personal entries first, so one of those wins over a CA entry with the same
  // label.
  for (const KeyEntry &e : entries)
    if (e.label == label)
      return &e;
  return nullptr;
}

int loadKeyDb(const std::string &file, const std::string &password, std::unique_ptr<KeyDb> *db) {
  FILE *f = std::fopen(file.c_str(), "rbe");
  if (!f)
    return errno == ENOENT || errno == ENOTDIR ? VKT_KEYRING_OPEN_ERROR : VKT_KEYFILE_IO_ERROR;
  PKCS12 *p12 = d2i_PKCS12_fp(f, nullptr);
  std::fclose(f);
  if (!p12) {
    ERR_clear_error();
    return VKT_KEYFILE_INVALID_FORMAT;
  }
  const char *pw = password.c_str();
  int pwLen = static_cast<int>(password.size());
  // The MAC depends on the password, so a wrong one is reported here, before anything is unpacked.
  if (PKCS12_mac_present(p12) && !PKCS12_verify_mac(p12, pw, pwLen)) {
    PKCS12_free(p12);
    ERR_clear_error();
    return VKT_ERROR_BAD_KEYFILE_PASSWORD;
  }
  int status = VKT_OK;
  std::vector<Item> keys, certs;
  STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
  if (!safes)
    status = VKT_KEYFILE_INVALID_FORMAT;
  for (int i = 0; status == VKT_OK && i < sk_PKCS7_num(safes); ++i) {
    PKCS7 *p7 = sk_PKCS7_value(safes, i);
    int nid = OBJ_obj2nid(p7->type);
    STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
    if (nid == NID_pkcs7_data)
      bags = PKCS12_unpack_p7data(p7);
    else if (nid == NID_pkcs7_encrypted)
      bags = PKCS12_unpack_p7encdata(p7, pw, pwLen);
    else
      continue;
    // Plain data that does not unpack is a format error. Once its bags are open, a failure in walk
    // concerns a key and counts as a bad password, as does any failure in encrypted data.
    if (!bags || !walk(bags, password, &keys, &certs))
      status = nid == NID_pkcs7_encrypted || bags ? VKT_ERROR_BAD_KEYFILE_PASSWORD
                                                  : VKT_KEYFILE_INVALID_FORMAT;
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  PKCS12_free(p12);
  ERR_clear_error();
  auto out = std::make_unique<KeyDb>();
  std::vector<bool> used(certs.size(), false);
  // Keys come first: the certificates they leave unused become the CA entries below.
  for (Item &k : keys) {
    if (status != VKT_OK)
      break;
    int c = partner(k, certs, used);
    if (c < 0) {
      status = VKT_ERROR_NO_CERTIFICATE; // a key without its certificate
      break;
    }
    used[static_cast<size_t>(c)] = true;
    std::string label = !certs[static_cast<size_t>(c)].name.empty() ? certs[static_cast<size_t>(c)].name : k.name;
    // The test for an empty label matters, because personal("") returns a sole personal entry and
    // a second unnamed key would then look like a duplicate.
    if (!label.empty() && out->personal(label)) {
      status = VKT_KEYFILE_DUPLICATE_LABEL;
      break;
    }
    out->entries.push_back({label, certs[static_cast<size_t>(c)].cert, k.key});
    certs[static_cast<size_t>(c)].cert = nullptr;
    k.key = nullptr;
  }
  for (size_t i = 0; status == VKT_OK && i < certs.size(); ++i)
    if (!used[i]) {
      // A null key marks the entry as a CA certificate, which buildContext adds to the trust
      // store.
      out->entries.push_back({certs[i].name, certs[i].cert, nullptr});
      certs[i].cert = nullptr;
    }
  // After a failure this frees what was not handed over, and the entries already built go with
  // out. The caller's *db is left untouched.
  freeItems(keys);
  freeItems(certs);
  if (status == VKT_OK)
    *db = std::move(out);
  return status;
}

int readStash(const std::string &file, std::string *password) {
  // O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP, reported as a
  // permission error.
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return errno == ELOOP ? VKT_ERROR_PERMISSION_DENIED
           : errno == ENOENT || errno == ENOTDIR ? VKT_KEYRING_OPEN_ERROR
                                                 : VKT_KEYFILE_IO_ERROR;
  struct stat st;
  // The checks use the open descriptor, so they concern the very file that is read. Mode 0600
  // passes, while 0640 leaves 040 under the mask and is refused. Root may own the file too.
  int status = VKT_OK;
  // A password that others can read, or that someone else could have
  // written, is no secret of ours.
  if (fstat(fd, &st) != 0)
    status = VKT_KEYFILE_IO_ERROR;
  else if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
           (st.st_uid != geteuid() && st.st_uid != 0))
    status = VKT_ERROR_PERMISSION_DENIED;
  std::string text;
  char buf[512];
  while (status == VKT_OK) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      status = VKT_KEYFILE_IO_ERROR;
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
    // The test follows the append, so text can reach 4096 + 512 bytes before the loop stops.
    if (text.size() > 4096)
      status = VKT_KEYFILE_INVALID_FORMAT;
  }
  OPENSSL_cleanse(buf, sizeof buf);
  close(fd);
  if (status == VKT_OK) {
    // Only line ends are stripped, so "abc\r\n" gives "abc" but trailing spaces stay part of the
    // password.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    if (text.empty())
      status = VKT_NO_KEYFILE_PASSWORD;
    else
      password->swap(text);
  }
  // After a success the swap has left the caller's former string in text. After a failure it is
  // whatever was read. Either way it is wiped.
  OPENSSL_cleanse(text.data(), text.size());
  return status;
}

void Secret::set(const char *p, size_t n) {
  // The old text is wiped before the new one is copied, so p must not point into it.
  clear();
  text_.assign(p, n);
}

void Secret::clear() {
  // This has to come before clear(), which sets the size to zero without erasing the bytes.
  OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

} // namespace vkt
