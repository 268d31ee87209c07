// raw_client.h - an LDAP client written byte by byte, for tests that
// must send what ordinary clients never do (pipelined requests, a
// half-close, a reset, a bind with a guessed password, a paged search
// never continued) and read the answers as they come.
#ifndef WEV_HOST_FRONTEND_TESTS_RAW_CLIENT_H
#define WEV_HOST_FRONTEND_TESTS_RAW_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace rawldap {

// ---- BER by hand ----

inline std::string ber_len(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string b;
  for (size_t v = n; v; v >>= 8) b.insert(b.begin(), static_cast<char>(v & 0xff));
  return std::string(1, static_cast<char>(0x80 | b.size())) + b;
}

inline std::string tlv(int tag, const std::string& body) {
  return std::string(1, static_cast<char>(tag)) + ber_len(body.size()) + body;
}

inline std::string integer(int v) {
  std::string b;
  do {
    b.insert(b.begin(), static_cast<char>(v & 0xff));
    v >>= 8;
  } while (v > 0);
  if (static_cast<unsigned char>(b[0]) & 0x80) b.insert(b.begin(), '\0');
  return tlv(0x02, b);
}

inline std::string message(int msgid, const std::string& op, const std::string& controls = "") {
  return tlv(0x30, integer(msgid) + op + (controls.empty() ? "" : tlv(0xa0, controls)));
}

inline std::string bind_request(int msgid, const std::string& dn, const std::string& pw) {
  return message(msgid, tlv(0x60, integer(3) + tlv(0x04, dn) + tlv(0x80, pw)));
}

// A SASL bind; creds null: a request without credentials.
inline std::string sasl_bind_request(int msgid, const std::string& dn, const std::string& mech,
                                     const std::string* creds = nullptr) {
  std::string auth = tlv(0x04, mech) + (creds ? tlv(0x04, *creds) : std::string());
  return message(msgid, tlv(0x60, integer(3) + tlv(0x04, dn) + tlv(0xa3, auth)));
}

inline std::string unbind_request(int msgid) { return message(msgid, tlv(0x42, "")); }

// A search with the filter (objectClass=*) and the given attributes.
inline std::string search_request(int msgid, const std::string& base, int scope,
                           const std::vector<std::string>& attrs = {}, const std::string& controls = "") {
  std::string al;
  for (const auto& a : attrs) al += tlv(0x04, a);
  std::string body = tlv(0x04, base) + tlv(0x0a, std::string(1, static_cast<char>(scope))) +
                     tlv(0x0a, std::string(1, '\0')) + integer(0) + integer(0) + tlv(0x01, std::string(1, '\0')) +
                     tlv(0x87, "objectClass") + tlv(0x30, al);
  return message(msgid, tlv(0x63, body), controls);
}

inline std::string root_dse_search(int msgid) { return search_request(msgid, "", 0); }

// The paged-results control (critical or not) with a page size and cookie.
inline std::string paged_control(int size, const std::string& cookie, bool critical = false) {
  std::string value = tlv(0x30, integer(size) + tlv(0x04, cookie));
  return tlv(0x30, tlv(0x04, "1.2.840.113556.1.4.319") +
                       (critical ? tlv(0x01, std::string(1, '\xff')) : std::string()) + tlv(0x04, value));
}

inline std::string start_tls_request(int msgid) { return message(msgid, tlv(0x77, tlv(0x80, "1.3.6.1.4.1.1466.20037"))); }

// ---- Reading answers ----

struct Element {
  int tag = 0;
  std::string body;
};

// One element at s[*off]; false when incomplete.
inline bool read_element(const std::string& s, size_t* off, Element* out) {
  size_t p = *off;
  if (p + 2 > s.size()) return false;
  out->tag = static_cast<unsigned char>(s[p++]);
  size_t len = static_cast<unsigned char>(s[p++]);
  if (len & 0x80) {
    int n = static_cast<int>(len & 0x7f);
    if (p + n > s.size()) return false;
    len = 0;
    for (int i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(s[p++]);
  }
  if (p + len > s.size()) return false;
  out->body = s.substr(p, len);
  *off = p + len;
  return true;
}

struct Answer {
  int msgid = 0;
  int op = 0;    // the protocol-op tag (0x61 bind response, 0x65 search done ...)
  int rc = -1;   // the result code of a result
  std::string cookie;  // of a paged-results response control
  std::string saslCreds;  // of a bind response
};

inline std::vector<Answer> parse_answers(const std::string& bytes) {
  std::vector<Answer> out;
  size_t off = 0;
  Element msg;
  while (read_element(bytes, &off, &msg)) {
    Answer a;
    size_t p = 0;
    Element id, op;
    if (!read_element(msg.body, &p, &id) || !read_element(msg.body, &p, &op)) break;
    for (char c : id.body) a.msgid = (a.msgid << 8) | static_cast<unsigned char>(c);
    a.op = op.tag;
    size_t q = 0;
    Element code;
    if (op.tag != 0x64 && op.tag != 0x73 && read_element(op.body, &q, &code) && code.tag == 0x0a)
      a.rc = static_cast<unsigned char>(code.body.empty() ? 0 : code.body[0]);
    if (op.tag == 0x61)
      for (Element part; read_element(op.body, &q, &part);)
        if (part.tag == 0x87) a.saslCreds = part.body;
    Element ctrls;
    if (read_element(msg.body, &p, &ctrls) && ctrls.tag == 0xa0) {
      // The first control's value: SEQUENCE { size, cookie }.
      size_t c = 0;
      Element ctrl, oid, val;
      if (read_element(ctrls.body, &c, &ctrl)) {
        size_t d = 0;
        if (read_element(ctrl.body, &d, &oid) && oid.body == "1.2.840.113556.1.4.319") {
          Element v;
          while (read_element(ctrl.body, &d, &v))
            if (v.tag == 0x04) {
              size_t e = 0;
              Element seq, size, ck;
              if (read_element(v.body, &e, &seq)) {
                size_t f = 0;
                if (read_element(seq.body, &f, &size) && read_element(seq.body, &f, &ck)) a.cookie = ck.body;
              }
            }
        }
      }
    }
    out.push_back(a);
  }
  return out;
}

// ---- A raw client ----

inline int connect_from(int port, const char* source = nullptr, int rcvbuf = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  if (source) {
    struct sockaddr_in src = {};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, source, &src.sin_addr);
    bind(fd, reinterpret_cast<struct sockaddr*>(&src), sizeof src);
  }
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

inline double seconds_now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Reads until want answers came, the server closed, or ms passed; *eof
// tells whether the server closed. With carry, the bytes read go on from
// (and stay in) *carry: one connection's answers read in several calls.
inline std::vector<Answer> read_answers(int fd, size_t want, int ms, bool* eof = nullptr,
                                        std::string* carry = nullptr) {
  std::string own;
  std::string& bytes = carry ? *carry : own;
  double end = seconds_now() + ms / 1000.0;
  if (eof) *eof = false;
  char buf[65536];
  while (seconds_now() < end) {
    if (want > 0 && parse_answers(bytes).size() >= want) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (eof) *eof = true;
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  return parse_answers(bytes);
}

// Reads until a search or bind is done (or ms passed).
inline std::vector<Answer> read_until_done(int fd, int ms) {
  std::string bytes;
  double end = seconds_now() + ms / 1000.0;
  char buf[65536];
  while (seconds_now() < end) {
    auto a = parse_answers(bytes);
    if (!a.empty() && a.back().op == 0x65) return a;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return parse_answers(bytes);
}

// True when the server ends the connection within ms (what it sent
// before is read past).
inline bool ended_within(int fd, int ms) {
  bool eof = false;
  read_answers(fd, 0, ms, &eof);
  return eof;
}

// One request on a new connection: its answers (the last is the result).
inline std::vector<Answer> ask(int port, const std::string& request, size_t want, int ms = 10000) {
  int fd = connect_from(port);
  if (fd < 0) return {};
  send_all(fd, request);
  auto a = read_answers(fd, want, ms);
  close(fd);
  return a;
}

}  // namespace rawldap

#endif  // WEV_HOST_FRONTEND_TESTS_RAW_CLIENT_H
