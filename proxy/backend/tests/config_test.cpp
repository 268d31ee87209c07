// The configuration reader on configuration files whose servers nobody
// serves: what it refuses, with which message, and when the back end goes
// on without a server.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_globals.h"
#include "proxy/pipeline/include/pxy_backend_server.h"
#include "proxy/routing/include/proxy_manager.h"
#include "support/include/catmsg.h"
#include "tests/support/test_util.h"

extern "C" int proxy_back_config(slapi_pblock* pb);

namespace {

const std::string kBase = "cn=ProxyDB, cn=Proxy Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";

std::string container() {
  std::string out;
  for (const char* dn : {"cn=Configuration", "cn=Schemas, cn=Configuration", "cn=ORV Directory, cn=Schemas, cn=Configuration",
                         "cn=Proxy Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"})
    out += std::string("dn: ") + dn + "\nobjectclass: top\n\n";
  return out + "dn: " + kBase + "\nobjectclass: top\n\n";
}

std::string server(const std::string& cn, const std::string& attrs) {
  return "dn: cn=" + cn + ", " + kBase + "\ncn: " + cn + "\nobjectclass: orv-slapdProxyBackendServer\n" + attrs + "\n";
}

std::string split(const std::string& server) {
  return "dn: cn=Split, " + kBase + "\ncn: Split\nobjectclass: orv-slapdProxyBackendSplitContainer\n"
         "orv-slapdProxyPartitionBase: o=sample\norv-slapdProxyNumPartitions: 1\n\n"
         "dn: cn=Split1, cn=Split, " + kBase + "\ncn: Split1\nobjectclass: orv-slapdProxyBackendSplit\n"
         "orv-slapdProxyBackendServerDn: cn=" + server + ", " + kBase + "\norv-slapdProxyPartitionIndex: 1\n\n";
}

std::string group(const std::string& cn, const std::string& members) {
  return "dn: cn=" + cn + ", " + kBase + "\ncn: " + cn + "\nobjectclass: orv-slapdProxyBackendServerGroup\n" + members +
         "\n";
}

// The back end the configuration ran on.
_Backend& backend() {
  static _Backend be{};
  return be;
}

// A folder of the case's own, removed when the process ends (the back end
// may read its file until then).
std::string caseFolder() {
  static struct Folders {
    std::vector<std::string> made;
    ~Folders() {
      for (const std::string& dir : made) wevtest::removeTree(dir);
    }
  } folders;
  folders.made.push_back(wevtest::makeTempDir("pxy-config"));
  return folders.made.back();
}

// Runs the configuration on text; its result, the messages in printed.
int configure(const std::string& text, std::string& printed) {
  setenv("NLSPATH", WEV_TEST_NLSPATH, 1);
  InitPrintMessage();
  ProxyBackend::BackendServer::SERVER_ATTEMPTS = 0;
  ProxyBackend::BackendServer::WAIT_TIME_SECONDS = 1;
  static std::string path;
  path = caseFolder() + "/slapd.conf.ldif";
  std::ofstream(path) << container() << text;
  g_configFile = path.data();
  static char suffix[] = "o=sample";
  static char* suffixes[] = {suffix, nullptr};
  _Backend& be = backend();
  be.be_suffix = suffixes;
  slapi_pblock* pb = slapi_pblock_new();
  slapi_pblock_set(pb, SLAPI_BACKEND, &be);
  testing::internal::CaptureStderr();
  int rc = proxy_back_config(pb);
  printed = testing::internal::GetCapturedStderr();
  slapi_pblock_destroy(pb);
  EXPECT_NE(be.be_private, nullptr) << "the manager hangs on the back end, also after a failure";
  return rc;
}

std::string url() { return "orv-slapdProxyTargetUrl: ldap://127.0.0.1:" + std::to_string(wevtest::freeLoopbackPort()) + "\n"; }

// No configuration file: the back end does not start without servers.
TEST(ProxyConfiguration, NoConfigurationFile) {
  setenv("NLSPATH", WEV_TEST_NLSPATH, 1);
  InitPrintMessage();
  static std::string path;
  path = caseFolder() + "/missing/slapd.conf.ldif";
  g_configFile = path.data();
  _Backend& be = backend();
  slapi_pblock* pb = slapi_pblock_new();
  slapi_pblock_set(pb, SLAPI_BACKEND, &be);
  testing::internal::CaptureStderr();
  int rc = proxy_back_config(pb);
  std::string printed = testing::internal::GetCapturedStderr();
  slapi_pblock_destroy(pb);
  EXPECT_EQ(rc, 80) << printed;
}

TEST(ProxyConfiguration, NoServerEntry) {
  std::string printed;
  EXPECT_EQ(configure("", printed), 1);
  EXPECT_NE(printed.find("QMZPXY010E"), std::string::npos) << printed;
}

TEST(ProxyConfiguration, NoSplitContainer) {
  std::string printed;
  EXPECT_EQ(configure(server("A", url()), printed), 1);
  EXPECT_NE(printed.find("QMZPXY013E"), std::string::npos) << printed;
}

TEST(ProxyConfiguration, AGroupNamingNoServer) {
  std::string printed;
  EXPECT_EQ(configure(server("A", url()) + group("G", "orv-slapdProxyBackendServerDn: cn=Nobody, " + kBase + "\n"),
                      printed),
            89);
  EXPECT_NE(printed.find("QMZPXY028E"), std::string::npos) << printed;
}

// A server entry the reader cannot use is left out: the split naming it
// finds no server.
TEST(ProxyConfiguration, BadServerEntriesAreSkipped) {
  struct Case {
    const char* attrs;
    const char* message;
  } cases[] = {{"orv-slapdProxyTargetUrl: http://127.0.0.1:1\n", "QMZPXY002E"},
               {"orv-slapdProxyConnectionPoolSize: 0\n", "QMZPXY006E"},
               {"orv-slapdProxyBindMethod: Digest\n", "QMZPXY005E"}};
  std::string text;
  int n = 0;
  for (const Case& c : cases) {
    std::string attrs = c.attrs;
    if (attrs.find("TargetUrl") == std::string::npos) attrs += url();
    text += server("S" + std::to_string(n++), attrs);
  }
  std::string printed;
  EXPECT_EQ(configure(text + split("S1"), printed), 89);
  for (const Case& c : cases) EXPECT_NE(printed.find(c.message), std::string::npos) << c.message << "\n" << printed;
  EXPECT_EQ(printed.find("Reverting"), std::string::npos) << printed;
  EXPECT_NE(printed.find("QMZPXY028E"), std::string::npos) << printed;
}

// An unreachable server outside every group stops the configuration; in
// a group it does not, but a group with no member up (or none at all)
// leaves the back end in configuration-only mode.
TEST(ProxyConfiguration, UnreachableServers) {
  std::string printed;
  EXPECT_EQ(configure(server("A", url()) + split("A"), printed), 1);
  EXPECT_NE(printed.find("QMZPXY001E"), std::string::npos) << printed;
}

TEST(ProxyConfiguration, GroupsWithoutAServerUp) {
  std::string printed;
  EXPECT_EQ(configure(server("A", url()) + group("G", "orv-slapdProxyBackendServerDn: cn=A, " + kBase + "\n") +
                          group("Empty", "") + split("A"),
                      printed),
            80);
  EXPECT_EQ(printed.find("QMZPXY001E"), std::string::npos) << printed;
  EXPECT_NE(printed.find("QMZPXY031E All backend servers in server group cn=G"), std::string::npos) << printed;
  EXPECT_NE(printed.find("QMZPXY031E All backend servers in server group cn=Empty"), std::string::npos) << printed;
}

// PROXY_USE_SINGLE_SENDER: every server sends through one sender thread.
TEST(ProxyConfiguration, OneSenderWhenAsked) {
  setenv("PROXY_USE_SINGLE_SENDER", "1", 1);
  std::string printed;
  configure(server("A", url()) + server("B", url()) +
                group("G", "orv-slapdProxyBackendServerDn: cn=A, " + kBase + "\norv-slapdProxyBackendServerDn: cn=B, " +
                               kBase + "\n") +
                split("A"),
            printed);
  auto* manager = static_cast<ProxyBackend::ProxyManager*>(backend().be_private);
  ASSERT_NE(manager, nullptr);
  // Two servers made, one sender (without the switch, one each).
  EXPECT_EQ(manager->senderCount(), 1u) << printed;
}

}  // namespace
