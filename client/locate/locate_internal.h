// locate_internal.h - the state of one server location and the pieces that
// work on it: server lists (filtering, ordering, spreading), the DNS
// message codec, the name-server connection, the record parsers, the cache
// file and the resolver configuration.
//
// A location keeps everything in one LocateState on the caller's stack;
// nothing is shared between calls, so calls on different threads are
// independent. Lists are the public doubly linked LDAPServerEntry lists,
// each kept as head and tail.
#ifndef WEV_CLIENT_LOCATE_LOCATE_INTERNAL_H
#define WEV_CLIENT_LOCATE_LOCATE_INTERNAL_H

#include "client/include/ldap_locate.h"
#include "client/userinfo/random_bytes.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dirclient::locate {

constexpr int kNoMemory = 90;
constexpr int kLocalError = 82;
constexpr int kParamError = 89;
constexpr int kConnectError = 91;
constexpr int kBadUrl = 96;
constexpr int kNoServers = LDAP_DNS_NO_SERVERS;
constexpr int kTruncated = LDAP_DNS_TRUNCATED;
constexpr int kInvalidData = LDAP_DNS_INVALID_DATA;
constexpr int kResolvError = LDAP_DNS_RESOLV_ERROR;
constexpr int kConfError = LDAP_DNS_CONF_FILE_ERROR;
constexpr int kDnsErrorAnswer = -1;

// Record types.
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeSrv = 33;

// A small private random generator (xoshiro256**); seeded from the
// kernel's random source.
struct Rng {
  uint64_t s[4];
  void seed(uint64_t v); // deterministic seeding, for tests
  uint64_t next();
  // Uniform in 1..n (n > 0), without modulo bias.
  uint32_t upTo(uint32_t n);
};

// A list of entries kept as head and tail.
struct ServerList {
  LDAPServerEntry *head = nullptr;
  LDAPServerEntry *tail = nullptr;
  bool empty() const { return head == nullptr; }
};

// ---- entries and lists (server_entry.cpp) ----
LDAPServerEntry *newEntry();
void freeEntry(LDAPServerEntry *e);
// A deep copy, or null when memory runs out.
LDAPServerEntry *copyEntry(const LDAPServerEntry *e);
void appendEntry(ServerList &list, LDAPServerEntry *e);
void unlinkEntry(ServerList &list, LDAPServerEntry *e);
void freeList(ServerList &list);
// Replaces *field with a copy of text (null clears); false when out of memory.
bool setText(char **field, const char *text);

// The DNS connection to one name server.
struct DnsConn {
  int fd = -1;
  bool tcp = false;
  int transport = 0; // of the search step that opened it
  sockaddr_storage server{};
  socklen_t serverLen = 0;
  // The question of the last query sent; answers must repeat it.
  uint16_t id = 0;
  uint16_t qtype = 0;
  std::string qname;
  std::vector<unsigned char> msg; // the last message received
  size_t answers = 0;             // offset of the first answer record
  unsigned answerCount = 0;
  int rcode = 0;
};

struct LocateState {
  const LDAPLocateRequest *req = nullptr;
  int source = 0;
  int transport = 0;
  int timeout = 0;
  const char *dnFilter = nullptr;
  std::string domain;      // the DNS domain being searched
  std::string serviceName; // service key, with ".enetwork_domain" when used
  std::string protocol;
  std::string queryName;   // serviceName.protocol.domain
  DnsConn dns;
  ServerList found;  // servers of the current query name
  ServerList result; // what the search returns
  ServerList cache;  // entries of the cache file
  int truncated = 0;
  // Private generator of the weighted ordering; seeded from the kernel's
  // random source (tests may reseed it).
  Rng rng;
  LocateState();
  // Frees what is still held (the result is handed out by emptying it).
  ~LocateState();
  LocateState(const LocateState &) = delete;
  LocateState &operator=(const LocateState &) = delete;
};

// ---- filtering, ordering, spreading (server_order.cpp) ----
int filterCmp(const char *filter, const char *suffix);
void insertElement(LocateState &st, LDAPServerEntry *e);
void redistributeLoad(LocateState &st);
void appendDomainList(LocateState &st);
int searchConf(LocateState &st);

// ---- message codec (dns_codec.cpp): every read is bounded by the message ----
struct Packer {
  std::vector<unsigned char> out;
  int packByte(unsigned v);
  int packShort(unsigned v);
  // The name as labels; 135 for an empty label, a label over 63 bytes or a
  // name over 255 bytes.
  int packDomain(const std::string &name);
};

struct Unpacker {
  const unsigned char *data;
  size_t size;
  size_t pos = 0;
  Unpacker(const unsigned char *d, size_t n, size_t at = 0) : data(d), size(n), pos(at) {}
  int unpackByte(unsigned *v);
  int unpackShort(unsigned *v);
  int unpackLong(uint32_t *v);
  // One character-string: a length byte and that many bytes.
  int unpackString(std::string *s);
  // A possibly compressed name, labels joined with '.'. Labels must hold
  // host-name characters (no blanks, quotes or control characters), so a
  // name read from the network cannot break the lines of the cache file.
  int unpackDomain(std::string *name);
  int skipBytes(size_t n);
};

// ---- the name-server connection and queries (dns_query.cpp) ----
int connect_to_nameserver(LocateState &st, const char *nameserver, int transport);
void close_dns_connection(LocateState &st);
int sendQuery(LocateState &st, uint16_t type, const std::string &name);
int recvResponse(LocateState &st);
// Checks one received message against the last query (identifier and the
// whole question) and reads its header: 0, -1 (an error answer), 134, 135,
// or 1 when the message is not the answer to the last query.
int acceptResponse(LocateState &st, const unsigned char *msg, size_t len);
int retrieve(LocateState &st, const char *nameserver, int transport);

// ---- record parsers (dns_records.cpp) ----
// For each answer record of the wanted type: without a server, a locator
// record (owned by the query name) becomes a found entry; with a server,
// a TXT record is read as its host description.
int parseResponse(LocateState &st, LDAPServerEntry *server, uint16_t type);
int parseSrvRR(LocateState &st, Unpacker &u);
int parseTxtRR(LocateState &st, Unpacker &u, size_t length);
int parseCnameRR(LocateState &st, Unpacker &u);
int parseLDAPEntry(LDAPServerEntry *server, Unpacker &u, size_t length);
int parseURL(LDAPServerEntry *server, const char *value);

// ---- cache file (conf_file.cpp) ----
int readConfFile(LocateState &st, const char *path);
int mkfilepath(const char *path);

// ---- resolver configuration (resolv_conf.cpp) ----
struct Discovered {
  std::vector<std::string> nameservers;
  std::vector<std::string> domains;
};
// Fills what `needServers`/`needDomains` ask for: 0 or 136.
int read_resolv_conf(bool needServers, bool needDomains, Discovered *out);
// The resolver configuration file (a constant; tests bind-mount over it).
extern const char kResolvConf[];

} // namespace dirclient::locate

#endif
