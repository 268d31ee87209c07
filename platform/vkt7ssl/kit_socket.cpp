// kit_socket.cpp - the secure socket: the handshake (with the peer's
// certificate chain always verified against the key database, and on the
// client side the server's name checked), application reads and writes,
// and the kit statuses of their failures.
#include "platform/vkt7ssl/kit_internal.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <optional>

namespace vkt {

namespace {

// How long the kit itself waits for the descriptor in a handshake when
// the transport asks it to try again (the client's callbacks wait on
// their own and never ask).
constexpr int kHandshakeWaitMs = 30000;

int verifyStatus(long result) {
  switch (result) {
  case X509_V_ERR_HOSTNAME_MISMATCH:
  case X509_V_ERR_IP_ADDRESS_MISMATCH:
  case X509_V_ERR_EMAIL_MISMATCH:
    return VKT_ERROR_BAD_PEER;
  case X509_V_ERR_CERT_NOT_YET_VALID:
  case X509_V_ERR_CERT_HAS_EXPIRED:
    return VKT_ERROR_BAD_DATE;
  case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
  case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    return VKT_ERROR_SELF_SIGNED;
  case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    return VKT_ERROR_BAD_CERT_SIG;
  default:
    return VKT_ERROR_CERT_VALIDATION;
  }
}

int reasonStatus(unsigned long e) {
  if (!e)
    return VKT_ERROR_BAD_MESSAGE;
  switch (ERR_GET_REASON(e)) {
  case SSL_R_NO_SHARED_CIPHER:
  case SSL_R_NO_CIPHERS_AVAILABLE:
  case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    return VKT_ERROR_NO_CIPHERS;
  case SSL_R_UNSUPPORTED_PROTOCOL:
  case SSL_R_WRONG_VERSION_NUMBER:
  case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
  case SSL_R_VERSION_TOO_LOW:
    return VKT_ERROR_UNSUPPORTED;
  case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
  case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    return VKT_ERROR_NO_CERTIFICATE;
  case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
  case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
  case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
  case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    return VKT_ERROR_BAD_CERTIFICATE;
  case SSL_R_CERTIFICATE_VERIFY_FAILED:
    return VKT_ERROR_CERT_VALIDATION;
  case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
    return VKT_ERROR_BAD_MAC;
  default:
    return VKT_ERROR_BAD_MESSAGE;
  }
}

// The address of the connected peer in text form, for the name check
// when the caller named no host.
std::string peerAddress(int fd) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  char buf[INET6_ADDRSTRLEN] = "";
  if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0)
    return "";
  if (ss.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&ss)->sin_addr, buf, sizeof buf);
  else if (ss.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6 *>(&ss)->sin6_addr, buf, sizeof buf);
  return buf;
}

bool isAddress(const std::string &host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The server's certificate must name the host (RFC 6125: DNS names from
// the subjectAltName, no partial wildcards) or carry the IP address.
int expectPeer(Socket &s) {
  std::string host = s.peerHost;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.')
    host.pop_back();
  if (host.empty())
    host = peerAddress(s.fd);
  if (host.empty())
    return VKT_ERROR_BAD_PEER; // nothing to check the certificate against
  if (isAddress(host))
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), host.c_str()) == 1
               ? VKT_OK
               : VKT_ERROR_BAD_PEER;
  SSL_set_hostflags(s.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(s.ssl, host.c_str()) != 1)
    return VKT_ERROR_BAD_PEER;
  SSL_set_tlsext_host_name(s.ssl, host.c_str());
  return VKT_OK;
}

// A certificate name in one line (RFC 2253 order), for a log.
std::string nameText(X509_NAME *name) {
  std::string out;
  BIO *b = BIO_new(BIO_s_mem());
  if (!b)
    return out;
  if (name && X509_NAME_print_ex(b, name, 0, XN_FLAG_RFC2253) >= 0) {
    char *data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    if (n > 0)
      out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(b);
  return out;
}

// The client's check of the server's chain: the first certificate it
// refuses is kept in words (its depth, subject and issuer), for the
// failure text; OpenSSL's own verdict stands.
int noteRefusal(int ok, X509_STORE_CTX *ctx) {
  if (ok)
    return ok;
  SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto *s = ssl ? static_cast<Socket *>(SSL_get_app_data(ssl)) : nullptr;
  X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
  if (s && cert && s->refusedCert.empty())
    s->refusedCert = "at depth " + std::to_string(X509_STORE_CTX_get_error_depth(ctx)) + ", the certificate " +
                     nameText(X509_get_subject_name(cert)) + " issued by " + nameText(X509_get_issuer_name(cert));
  return ok;
}

// Everything a socket's own settings change before the handshake.
int prepare(Socket &s) {
  int type = effectiveSessionType(s);
  bool server = type != VKT_CLIENT_SESSION;
  if (s.settings.families) {
    std::string v12 = tls12Ciphers(*s.settings.families, s.core->sslFips);
    std::string v13 = tls13Suites(*s.settings.families, s.core->sslFips);
    if ((v12.empty() && v13.empty()) ||
        (!v12.empty() && !SSL_set_cipher_list(s.ssl, v12.c_str())) ||
        !SSL_set_ciphersuites(s.ssl, v13.c_str()))
      return VKT_ERROR_NO_CIPHERS;
    if (v12.empty())
      SSL_set_min_proto_version(s.ssl, TLS1_3_VERSION);
  }
  if (!s.settings.enums.empty()) {
    Settings merged = s.core->settings;
    for (const auto &kv : s.settings.enums)
      merged.enums[kv.first] = kv.second;
    int min = 0, max = 0;
    int rc = protocolRange(merged, &min, &max);
    if (rc != VKT_OK)
      return rc;
    SSL_set_min_proto_version(s.ssl, min);
    SSL_set_max_proto_version(s.ssl, max);
  }
  std::string label = effectiveLabel(s);
  const KeyEntry *entry = s.core->db->personal(label);
  if (!label.empty() && !entry)
    return VKT_ERROR_BAD_KEYFILE_LABEL;
  if (server && !entry)
    return VKT_ERROR_NO_PRIVATE_KEY;
  if (entry && (SSL_use_certificate(s.ssl, entry->cert) != 1 ||
                SSL_use_PrivateKey(s.ssl, entry->key) != 1 || SSL_check_private_key(s.ssl) != 1))
    return VKT_ERROR_UNSUPPORTED_CERTIFICATE_TYPE;
  if (server) {
    SSL_set_verify(s.ssl,
                   type == VKT_SERVER_SESSION_WITH_CL_AUTH
                       ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT
                       : SSL_VERIFY_NONE,
                   nullptr);
    SSL_set_accept_state(s.ssl);
    return VKT_OK;
  }
  SSL_set_app_data(s.ssl, &s);
  SSL_set_verify(s.ssl, SSL_VERIFY_PEER, noteRefusal);
  SSL_set_connect_state(s.ssl);
  return expectPeer(s);
}

bool waitFor(int fd, bool reading) {
  struct pollfd p = {fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
  int rc;
  do
    rc = poll(&p, 1, kHandshakeWaitMs);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}

void phase(Socket &s, int command) {
  const vkt_iocallback *cb = effectiveCallbacks(s);
  if (cb && cb->io_setsocketoptions)
    cb->io_setsocketoptions(s.fd, command, s.userData);
}

// The checks a secure read and write share: a status to return at once, or
// nothing when the transfer is to go ahead.
std::optional<int> transferRefusal(Socket *s, const char *buffer, int length, int *count) {
  if (!s || !count)
    return VKT_INVALID_HANDLE;
  *count = 0;
  if (!s->handshakeDone)
    return VKT_INVALID_STATE;
  if (!buffer || length < 0)
    return VKT_INVALID_BUFFER_SIZE;
  if (length == 0)
    return VKT_OK;
  ERR_clear_error();
  return std::nullopt;
}

} // namespace

int handshakeStatus(Socket &s, int sslError) {
  long verify = SSL_get_verify_result(s.ssl);
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  // The cause in words, for the caller's log: the status alone does not
  // tell an untrusted issuer from an expired or a revoked certificate.
  if (verify != X509_V_OK) {
    s.failureText = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify) +
                    " (verify error " + std::to_string(verify) +
                    (s.refusedCert.empty() ? "" : ", " + s.refusedCert) + ")";
    return verifyStatus(verify);
  }
  if (e) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    s.failureText = buf;
  } else if (s.sawEof) {
    s.failureText = "the peer closed the connection during the handshake";
  } else if (s.ioErrno != 0) {
    s.failureText = std::string("transport error: ") + std::strerror(s.ioErrno);
  }
  if (s.ioErrno != 0 || (sslError == SSL_ERROR_SYSCALL && !s.sawEof))
    return VKT_ERROR_IO;
  if (s.sawEof)
    return VKT_ERROR_SOCKET_CLOSED;
  return reasonStatus(e);
}

int ioStatus(Socket &s, int sslError) {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  switch (sslError) {
  case SSL_ERROR_WANT_READ:
  case SSL_ERROR_WANT_WRITE:
    return VKT_WOULD_BLOCK;
  case SSL_ERROR_SYSCALL:
    return s.sawEof ? VKT_ERROR_SOCKET_CLOSED : VKT_ERROR_IO;
  default:
    return s.ioErrno != 0 ? VKT_ERROR_IO : reasonStatus(e);
  }
}

} // namespace vkt

using namespace vkt;

extern "C" {

int vkt_secure_soc_init(vkt_handle soc) {
  Socket *s = asSocket(soc);
  if (!s)
    return VKT_INVALID_HANDLE;
  if (s->handshaking) {
    // A non-blocking handshake goes on where it stopped.
    s->handshaking = false;
    ERR_clear_error();
  } else {
    if (s->ssl || s->fd < 0)
      return VKT_INVALID_STATE;
    ERR_clear_error();
    s->ssl = SSL_new(s->core->ctx);
    BIO *bio = s->ssl ? newSocketBio(s) : nullptr;
    if (!bio) {
      ERR_clear_error();
      return VKT_ERROR_HANDLE_CREATION_FAILED;
    }
    SSL_set_bio(s->ssl, bio, bio);
    // A socket whose set-up or handshake failed is done for: further calls
    // see VKT_INVALID_STATE.
    s->handshakeFailed = true;
    int rc = prepare(*s);
    if (rc != VKT_OK) {
      ERR_clear_error();
      return rc;
    }
    phase(*s, VKT_SOCKET_HANDSHAKE);
  }
  for (;;) {
    int r = SSL_do_handshake(s->ssl);
    if (r == 1)
      break;
    int err = SSL_get_error(s->ssl, r);
    if ((err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) && !s->sawEof &&
        s->ioErrno == 0) {
      if (s->nonBlockingHandshake) {
        // The caller waits (holding no thread) and calls again.
        s->handshaking = true;
        s->handshakeWait = err == SSL_ERROR_WANT_READ ? 1 : 2;
        ERR_clear_error();
        return VKT_WOULD_BLOCK;
      }
      if (waitFor(s->fd, err == SSL_ERROR_WANT_READ))
        continue;
      ERR_clear_error();
      return VKT_ERROR_IO;
    }
    return handshakeStatus(*s, err);
  }
  s->handshakeFailed = false;
  s->handshakeDone = true;
  s->cipher = cipherCode(SSL_get_current_cipher(s->ssl));
  s->protocol = SSL_version(s->ssl) == TLS1_3_VERSION ? "TLSV13" : "TLSV12";
  if (X509 *peer = SSL_get0_peer_certificate(s->ssl))
    certInfo(peer, nullptr, &s->partnerInfo);
  if (X509 *local = SSL_get_certificate(s->ssl))
    certInfo(local, nullptr, &s->localInfo);
  phase(*s, VKT_SOCKET_DATA);
  return VKT_OK;
}

int vkt_secure_soc_read(vkt_handle soc, char *buffer, int length, int *count) {
  Socket *s = asSocket(soc);
  if (std::optional<int> refused = transferRefusal(s, buffer, length, count))
    return *refused;
  size_t n = 0;
  int r = SSL_read_ex(s->ssl, buffer, static_cast<size_t>(length), &n);
  if (r == 1) {
    *count = static_cast<int>(n);
    return VKT_OK;
  }
  int err = SSL_get_error(s->ssl, r);
  if (err == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    return VKT_OK; // the peer closed: a read of 0 bytes
  }
  return ioStatus(*s, err);
}

int vkt_secure_soc_write(vkt_handle soc, char *buffer, int length, int *count) {
  Socket *s = asSocket(soc);
  if (std::optional<int> refused = transferRefusal(s, buffer, length, count))
    return *refused;
  size_t n = 0;
  int r = SSL_write_ex(s->ssl, buffer, static_cast<size_t>(length), &n);
  if (r == 1) {
    *count = static_cast<int>(n);
    return VKT_OK;
  }
  return ioStatus(*s, SSL_get_error(s->ssl, r));
}

} // extern "C"
