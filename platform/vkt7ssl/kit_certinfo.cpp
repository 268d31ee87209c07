// kit_certinfo.cpp - the elements of a certificate that callers read
// (names, issuer, serial number, validity, the DER body), for the peer's
// and the local certificate of a socket and for key database entries.
#include "platform/vkt7ssl/kit_internal.h"

#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <ctime>

namespace vkt {

namespace {

// Prints the name in RFC 2253 form, with the last component first and special characters escaped.
// A failure gives an empty string.
std::string nameText(const X509_NAME *name) {
  BIO *b = BIO_new(BIO_s_mem());
  std::string out;
  if (b && X509_NAME_print_ex(b, name, 0, XN_FLAG_RFC2253) >= 0) {
    char *p = nullptr;
    // The bytes belong to the BIO, so they are copied out before it is freed.
    long n = BIO_get_mem_data(b, &p);
    out.assign(p, static_cast<size_t>(n));
  }
  BIO_free(b);
  return out;
}

// Converts whatever ASN.1 string type the certificate used. OpenSSL allocates the buffer and
// returns a negative length on failure, which becomes an empty string.
std::string utf8(const ASN1_STRING *s) {
  unsigned char *p = nullptr;
  int n = ASN1_STRING_to_UTF8(&p, s);
  std::string out = n >= 0 ? std::string(reinterpret_cast<char *>(p), static_cast<size_t>(n)) : "";
  OPENSSL_free(p);
  return out;
}

std::string timeText(const ASN1_TIME *t) {
  struct tm tm = {};
  char buf[32] = "";
  // The null test matters because ASN1_TIME_to_tm takes a null time to mean the current time.
  // Two-digit years are widened too: 491231235959Z becomes 20491231235959Z.
  if (t && ASN1_TIME_to_tm(t, &tm))
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
  return buf;
}

std::string ipText(const ASN1_OCTET_STRING *ip) {
  char buf[INET6_ADDRSTRLEN] = "";
  int n = ASN1_STRING_length(ip);
  const unsigned char *d = ASN1_STRING_get0_data(ip);
  // The length alone tells IPv4 from IPv6. Any other length leaves the buffer empty.
  if (n == 4)
    inet_ntop(AF_INET, d, buf, sizeof buf);
  else if (n == 16)
    inet_ntop(AF_INET6, d, buf, sizeof buf);
  return buf;
}

} // namespace

// Gathers identifier and text pairs first, then moves the texts into info and points the elements
// at them. A null label leaves out VKT_CERT_LABEL.
void certInfo(X509 *cert, const std::string *label, CertInfo *info) {
  std::vector<std::pair<int, std::string>> items;
  unsigned char *der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, hence the free below.
  int derLen = i2d_X509(cert, &der);
  if (derLen > 0)
    items.emplace_back(VKT_CERT_BODY_DER,
                       std::string(reinterpret_cast<char *>(der), static_cast<size_t>(derLen)));
  OPENSSL_free(der);
  if (BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
    // BN_bn2hex writes whole bytes, so serial number 10 reads "0A".
    char *hex = BN_bn2hex(bn);
    items.emplace_back(VKT_CERT_SERIAL_NUMBER, hex ? hex : "");
    OPENSSL_free(hex);
    BN_free(bn);
  }
  const X509_NAME *subject = X509_get_subject_name(cert);
  // Each search resumes after the index passed in, so -1 starts at the beginning and a negative
  // result ends the loop. A subject with two common names yields two elements.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;)
    items.emplace_back(VKT_CERT_COMMON_NAME,
                       utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i))));
  auto *sans = static_cast<GENERAL_NAMES *>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  // Without the extension sans is null and the count is -1, so the loop is skipped; freeing null
  // is harmless.
  for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME *g = sk_GENERAL_NAME_value(sans, i);
    // The type decides which union member may be read; these three kinds share the IA5 string.
    // Kinds not tested here, such as directory names, yield no element.
    if (g->type == GEN_DNS || g->type == GEN_EMAIL || g->type == GEN_URI)
      items.emplace_back(VKT_CERT_ALT_NAME, utf8(g->d.ia5));
    else if (g->type == GEN_IPADD)
      items.emplace_back(VKT_CERT_ALT_NAME, ipText(g->d.iPAddress));
  }
  GENERAL_NAMES_free(sans);
  items.emplace_back(VKT_CERT_DN_PRINTABLE, nameText(subject));
  items.emplace_back(VKT_CERT_ISSUER_DN_PRINTABLE, nameText(X509_get_issuer_name(cert)));
  items.emplace_back(VKT_CERT_VALIDITY_NOTBEFORE, timeText(X509_get0_notBefore(cert)));
  items.emplace_back(VKT_CERT_VALIDITY_NOTAFTER, timeText(X509_get0_notAfter(cert)));
  if (label)
    items.emplace_back(VKT_CERT_LABEL, *label);
  info->texts.clear();
  info->elems.clear();
  info->texts.reserve(items.size());
  for (auto &it : items)
    info->texts.push_back(std::move(it.second));
  // Pointers are taken only after every text is in place, since a short string keeps its
  // characters inside the string object and moving it would leave them dangling. The texts must
  // stay unchanged while the elements are in use.
  for (size_t i = 0; i < items.size(); ++i)
    info->elems.push_back({items[i].first, info->texts[i].data(),
                           static_cast<int>(info->texts[i].size())});
}

} // namespace vkt

using namespace vkt;

extern "C" {

int vkt_attribute_get_cert_info(vkt_handle soc, int id, vkt_cert_data_elem **elements,
                                int *count) {
  Socket *s = asSocket(soc);
  if (!s)
    return VKT_INVALID_HANDLE;
  if (!elements || !count)
    return VKT_ATTRIBUTE_INVALID_LENGTH;
  const CertInfo *info = nullptr;
  if (id == VKT_PARTNER_CERT_INFO)
    info = &s->partnerInfo;
  else if (id == VKT_LOCAL_CERT_INFO)
    info = &s->localInfo;
  else
    return VKT_ATTRIBUTE_INVALID_ID;
  if (!s->handshakeDone)
    return VKT_INVALID_STATE;
  // No elements means there is no certificate to report, as when a client presented none.
  if (info->elems.empty())
    return VKT_CERTIFICATE_NOT_AVAILABLE;
  *elements = const_cast<vkt_cert_data_elem *>(info->elems.data());
  *count = static_cast<int>(info->elems.size());
  return VKT_OK;
}

int vkt_get_cert_by_label(vkt_handle env, const char *label, vkt_cert_data_elem **elements,
                          int *count) {
  Env *e = asEnv(env);
  if (!e)
    return VKT_INVALID_HANDLE;
  if (!label || !elements || !count)
    return VKT_ATTRIBUTE_INVALID_LENGTH;
  std::lock_guard<std::mutex> lock(e->mu);
  if (!e->core)
    return VKT_INVALID_STATE;
  // The lookup comes before the cache, so unknown labels never add an entry to it.
  const KeyEntry *entry = e->core->db->byLabel(label);
  if (!entry)
    return VKT_KEY_LABEL_NOT_FOUND;
  // Each label's elements are built once and then reused, so a repeated call does not disturb
  // pointers handed out earlier. The mutex keeps two threads from filling the same entry.
  auto it = e->labelInfo.find(label);
  if (it == e->labelInfo.end()) {
    // The empty entry goes into the map first and is filled in place, because its elements point
    // into its own texts.
    it = e->labelInfo.emplace(label, CertInfo{}).first;
    certInfo(entry->cert, &entry->label, &it->second);
  }
  *elements = it->second.elems.data();
  *count = static_cast<int>(it->second.elems.size());
  return VKT_OK;
}

} // extern "C"
