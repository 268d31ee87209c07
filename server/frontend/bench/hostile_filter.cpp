// hostile_filter: what a hostile search costs the server. One anonymous
// client sends searches whose filter is an OR of 100,000 equality terms
// (900 KB, under the largest request the front end takes), each refused
// with 53 before anything but the decoder sees it; the program reports the
// server's CPU time per refused search (all its threads, from
// /proc/PID/task/*/schedstat) and its resident size before and after the
// run, and its resident size after as many searches the server takes with
// filters just under the bound (300 KB). The front end runs on the test
// back end, as a child process.
//
//   hostile_filter [--requests N]
//
// Exit status 1 when a search is not refused with 53, when the median CPU
// time of a refusal is 10 ms or more, or when the resident size stays
// 8 MB or more above where it started (without the allocator trimmed after
// large requests it kept 16 MB more after the served searches).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace {

std::string berLen(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string b;
  for (size_t v = n; v; v >>= 8) b.insert(b.begin(), static_cast<char>(v & 0xff));
  return std::string(1, static_cast<char>(0x80 | b.size())) + b;
}

std::string tlv(unsigned char tag, const std::string& body) {
  return std::string(1, static_cast<char>(tag)) + berLen(body.size()) + body;
}

std::string message(int msgid, const std::string& op) {
  return tlv(0x30, tlv(0x02, std::string(1, static_cast<char>(msgid))) + op);
}

std::string bigSearch(int msgid, int terms, bool distinct = false) {
  const std::string term = tlv(0xa3, tlv(0x04, "cn") + tlv(0x04, "x"));
  std::string ors;
  ors.reserve(term.size() * terms);
  for (int i = 0; i < terms; ++i)
    ors += distinct ? tlv(0xa3, tlv(0x04, "description") + tlv(0x04, "value " + std::to_string(i))) : term;
  std::string body = tlv(0x04, "dc=example,dc=com") + tlv(0x0a, "\x02") + tlv(0x0a, std::string(1, '\0')) +
                     tlv(0x02, std::string(1, '\0')) + tlv(0x02, std::string(1, '\0')) +
                     tlv(0x01, std::string(1, '\0')) + tlv(0xa1, ors) + tlv(0x30, "");
  return message(msgid, tlv(0x63, body));
}

// The server's CPU time so far, all threads, in nanoseconds.
long long cpuNs(pid_t pid) {
  long long sum = 0;
  std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(base.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(base + "/" + e->d_name + "/schedstat");
    long long run = 0;
    if (in >> run) sum += run;
  }
  if (d) closedir(d);
  return sum;
}

long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

// Reads one whole LDAP message; its result code when it is a search
// result done, -1 on a closed connection or another message.
int readResult(int fd) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    if (buf.size() >= 2) {
      size_t hdr = 2, len = static_cast<unsigned char>(buf[1]);
      if (len & 0x80) {
        size_t k = len & 0x7f;
        if (buf.size() < 2 + k) goto more;
        len = 0;
        for (size_t i = 0; i < k; ++i) len = (len << 8) | static_cast<unsigned char>(buf[2 + i]);
        hdr = 2 + k;
      }
      if (buf.size() >= hdr + len) {
        // SEQUENCE { INTEGER msgid, [APPLICATION 5] { ENUMERATED rc ... } }
        size_t p = hdr;
        p += 2 + static_cast<unsigned char>(buf[p + 1]);  // the message id
        if (static_cast<unsigned char>(buf[p]) != 0x65) return -1;
        size_t q = p + 1;
        unsigned char l = static_cast<unsigned char>(buf[q]);
        q += 1 + ((l & 0x80) ? (l & 0x7f) : 0);
        return static_cast<unsigned char>(buf[q + 2]);
      }
    }
  more:
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return -1;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

bool sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 20;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--requests") == 0 && i + 1 < argc) requests = atoi(argv[++i]);
  const std::string dir = wevtest::makeTempDir("hostile_filter");
  std::ofstream(dir + "/pw") << "secret\n";
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    std::string pwf = dir + "/pw";
    execl(WEV_FE_SERVER, WEV_FE_SERVER, "--testbe", WEV_TESTBE_PATH, "--suffix", "dc=example,dc=com", "--admin-dn",
          "cn=admin,dc=example,dc=com", "--admin-pw-file", pwf.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[64];
  int port = 0;
  if (!f || !fgets(line, sizeof line, f) || sscanf(line, "PORT %d", &port) != 1) {
    fprintf(stderr, "hostile_filter: the front end did not start\n");
    return 2;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 2;

  const long rssBefore = rssKb(pid);
  std::vector<double> ms;
  bool refused = true;
  for (int i = 0; i < requests; ++i) {
    const std::string req = bigSearch(1 + i % 100, 100000);
    const long long before = cpuNs(pid);
    if (!sendAll(fd, req)) return 2;
    int rc = readResult(fd);
    // The worker answers before it is done with the request: its share
    // counts once it is back waiting.
    usleep(20000);
    ms.push_back(static_cast<double>(cpuNs(pid) - before) / 1e6);
    if (rc != 53) {
      fprintf(stderr, "hostile_filter: search %d answered %d, not 53\n", i, rc);
      refused = false;
      break;
    }
  }
  const long rssAfter = rssKb(pid);
  // Searches the server takes, each with a filter just under the bound:
  // what they took goes back once they are done.
  for (int i = 0; i < requests && refused; ++i) {
    if (!sendAll(fd, bigSearch(1 + i % 100, 9999, true))) return 2;
    if (readResult(fd) < 0) return 2;
  }
  usleep(100000);
  const long rssLarge = rssKb(pid);
  close(fd);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  wevtest::removeTree(dir);
  if (ms.empty()) return 1;
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  printf("hostile_filter: %zu searches of 100,000 terms (%zu bytes each) refused; server CPU per search: "
         "median %.2f ms, max %.2f ms; resident %ld kB before, %ld kB after\n",
         ms.size(), bigSearch(1, 100000).size(), median, sorted.back(), rssBefore, rssAfter);
  printf("hostile_filter: %d searches of 9,999 terms (%zu bytes each) served; resident %ld kB after them\n", requests,
         bigSearch(1, 9999, true).size(), rssLarge);
  const bool ok = refused && median < 10.0 && rssAfter - rssBefore < 8 * 1024 && rssLarge - rssBefore < 8 * 1024;
  if (!ok) printf("hostile_filter: FAILED (want every search refused with 53, under 10 ms, no lasting growth)\n");
  return ok ? 0 : 1;
}
