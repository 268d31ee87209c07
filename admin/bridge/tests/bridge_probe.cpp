// bridge_probe.cpp - the probes run and the libraries' answers.
#include "admin/bridge/tests/bridge_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"

using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

namespace bridgetest {

Answers probe(const std::vector<std::string>& args, std::string& all, const char* program) {
  std::string cmd = std::string(WEV_JAVA) + " -Xcheck:jni -XX:-UsePerfData -Djava.library.path=" +
                    getenv("WEV_BUILD_LIB") + " -cp " + WEV_BRIDGE_JAR + " com.orv.ldap.cfg." + program;
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  Answers out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[8192];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    all += line;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    out.emplace(line.substr(0, t1), Answer{line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
  }
  int status = pclose(p);
  all += "\nexit status " + std::to_string(status);
  return out;
}

const Answer& one(const Answers& m, const std::string& name) {
  static const Answer none{"<missing>", ""};
  auto it = m.find(name);
  return it == m.end() ? none : it->second;
}

std::string joined(char** list, int count) {
  std::string s;
  for (int i = 0; list && i < count; ++i) s += (i ? "|" : "") + std::string(list[i]);
  return s;
}

std::map<std::string, Answer> libraryAnswers(const std::string& instance) {
  std::map<std::string, Answer> want;
  {
    CfgInst cfg(instance.c_str(), nullptr, true);
    auto str = [&](const char* name, int rc, char* v) {
      want[name] = Answer{std::to_string(rc), "<" + std::string(rc == 0 && v ? v : "")};
      free(v);
    };
    char* v = nullptr;
    int rc = cfg.getDbInstance(&v);
    str("getDbInstance", rc, v);
    v = nullptr, rc = cfg.getDbName(&v), str("getDbName", rc, v);
    v = nullptr, rc = cfg.getDbUserId(&v), str("getDbUserId", rc, v);
    v = nullptr, rc = cfg.getAdminDN(&v), str("getAdminDN", rc, v);
    v = nullptr, rc = cfg.getAdminPW(&v), str("getAdminPW", rc, v);
    v = nullptr, rc = cfg.getSchemaCheck(&v), str("getSchemaCheck", rc, v);
    v = nullptr, rc = cfg.getLogFile(&v, 0), str("getLogFile", rc, v);
    char** list = nullptr;
    int n = 0;
    rc = cfg.getSlapdIPAddresses(&list, &n);
    want["getServerInstanceIPList"] = Answer{std::to_string(rc), rc == 0 ? joined(list, n) : ""};
    if (list) cfg.freeIPAdresses(list);
    list = nullptr, n = 0, rc = cfg.querySuffixes(&list, &n);
    want["querySuffixes"] = Answer{std::to_string(rc), rc == 0 ? joined(list, n) : ""};
    if (list) cfg.freeSuffixes(list);
    list = nullptr, n = 0, rc = cfg.querySchemaFiles(0, &list, &n);
    want["querySchemaFiles"] = Answer{std::to_string(rc), rc == 0 ? joined(list, n) : ""};
    if (list) cfg.freeSchemaFiles(list);
    // The port getters: into a StringBuffer, and as the number (-1 when unread).
    const std::pair<const char*, const char*> ports[] = {{"getSlapdPort", "getInstanceSlapdPort"},
                                                         {"getSlapdSecurePort", "getInstanceSecureSlapdPort"},
                                                         {"getDaemonPort", "getInstanceAdminPort"},
                                                         {"getDaemonSecurePort", "getInstanceSecureAdminPort"}};
    int (CfgInst::*const portGets[])(int*) = {&CfgInst::getSlapdPort, &CfgInst::getSlapdSecurePort,
                                              &CfgInst::getDaemonPort, &CfgInst::getDaemonSecurePort};
    for (int i = 0; i < 4; ++i) {
      int x = 0;
      rc = (cfg.*portGets[i])(&x);
      want[ports[i].first] = Answer{std::to_string(rc), "<" + (rc == 0 ? std::to_string(x) : std::string())};
      want[ports[i].second] = Answer{std::to_string(rc == 0 ? x : -1), ""};
    }
    auto num = [&](const char* name, int (CfgInst::*get)(int*)) {
      int x = 0;
      want[name] = Answer{std::to_string((cfg.*get)(&x) == 0 ? x : -1), ""};
    };
    num("getPwdMinLength", &CfgInst::getPwdMinLength);
    num("getPwdMinAlphaChars", &CfgInst::getPwdMinAlphaChars);
    num("getPwdMinOtherChars", &CfgInst::getPwdMinOtherChars);
    num("getPwdMaxRepeatedChars", &CfgInst::getPwdMaxRepeatedChars);
    num("getPwdMinDiffChars", &CfgInst::getPwdMinDiffChars);
    auto flag = [&](const char* name, bool b) { want[name] = Answer{b ? "true" : "false", ""}; };
    flag("isProxyServer", cfg.isProxyServer());
    flag("isDatabaseConfigured", cfg.isDatabaseConfigured());
    flag("isChangeLogConfigured", cfg.isChangeLogConfigured());
    flag("isConfigPwdPolicyOn", cfg.isConfigPwdPolicyOn());
    char *ci = nullptr, *cn = nullptr, *cu = nullptr, *cp = nullptr;
    int me = 0, ma = 0;
    rc = cfg.queryChangeLogInfo(&ci, &cn, &cu, &cp, &me, &ma);
    want["queryChangeLogInfo"] =
        Answer{std::to_string(rc), rc == 0 ? std::string(ci ? ci : "") + "|" + (cn ? cn : "") + "|" + (cu ? cu : "") +
                                                 "|" + (cp ? cp : "") + "|" + std::to_string(me) + "|" +
                                                 std::to_string(ma)
                                           : "|||||"};
    free(ci), free(cn), free(cu), free(cp);
    std::string reserved;
    int count = 0;
    for (char** r = CfgInst::getReservedDNs(); r && *r; ++r, ++count) reserved += std::string(*r) + "|";
    // One element more than the list: its end as "".
    want["getReservedDNs"] = Answer{std::to_string(count + 1), reserved};
  }
  want["getDBInstance"] = want["getDbInstance"];
  {
    ServerInstanceRepository repo;
    char* v = nullptr;
    int rc = repo.getInstanceLocation(instance.c_str(), &v);
    want["getInstanceLocation"] = Answer{std::to_string(rc), "<" + std::string(v ? v : "")};
    free(v), v = nullptr, rc = repo.getInstanceVersion(instance.c_str(), &v);
    want["getInstanceVersion"] = Answer{std::to_string(rc), "<" + std::string(v ? v : "")};
    free(v), v = nullptr, rc = repo.getInstanceDescription(instance.c_str(), &v);
    want["getInstanceDescription"] = Answer{std::to_string(rc), "<" + std::string(v ? v : "")};
    free(v);
    char** dns = nullptr;
    int n = 0;
    rc = repo.getServerInstanceDNList(&dns, &n);
    want["getServerInstanceList"] = Answer{std::to_string(rc), joined(dns, n)};
    for (int i = 0; i < n; ++i) free(dns[i]);
    free(dns);
    const int status = repo.statusInstance(instance.c_str(), true);
    want["querySlapdStatus"] = Answer{std::to_string(status), ""};
    want["isDirServerInstRunning"] = Answer{status == 1 ? "true" : "false", ""};
    want["doesDirInstExist"] = Answer{repo.doesInstanceExist(instance.c_str()) ? "true" : "false", ""};
  }
  return want;
}

void expectAgree(const std::map<std::string, Answer>& want, const Answers& got, const std::string& all) {
  for (const auto& [name, w] : want) {
    const Answer& g = one(got, name);
    EXPECT_EQ(g.rc, w.rc) << name << "\n" << all;
    EXPECT_EQ(g.value, w.value) << name;
  }
}

void checkSetters(const std::string& instance, const std::map<std::string, Answer>& want) {
  auto was = [&](const char* name) { return want.at(name).value.substr(1); };  // past the "<"
  std::string all;
  const Answers got = probe({"set", instance, was("getAdminDN"), was("getSchemaCheck"), was("getLogFile"),
                             was("getInstanceDescription")},
                            all);
  EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
  const std::string suffixes = want.at("querySuffixes").value, schema = want.at("querySchemaFiles").value;
  const auto plus = [](const std::string& list, const std::string& x) { return list.empty() ? x : list + "|" + x; };
  const std::map<std::string, Answer> expected = {
      {"setAdminDN", {"0", ""}},
      {"getAdminDN.after", {"0", "<cn=other admin"}},
      {"setAdminDN.long", {"-1", ""}},  // 1024 bytes: refused, not cut
      {"getAdminDN.afterLong", {"0", "<cn=other admin"}},
      {"addSuffix", {"0", ""}},
      {"querySuffixes.added", {"0", plus(suffixes, "o=bridge")}},
      {"addSuffix.long", {"-1", ""}},
      {"removeSuffix", {"0", ""}},
      {"querySuffixes.removed", {"0", suffixes}},
      {"addSchemaFile", {"0", ""}},
      {"querySchemaFiles.added", {"0", plus(schema, "/home/bridge/V3.bridge.at")}},
      {"addSchemaFile.long", {"-1", ""}},  // 512 bytes
      {"removeSchemaFile", {"0", ""}},
      {"querySchemaFiles.removed", {"0", schema}},
      {"setSchemaCheck", {"0", ""}},
      {"getSchemaCheck.after", {"0", "<V2"}},
      {"setLogFile", {"0", ""}},
      {"getLogFile.after", {"0", "</tmp/bridge-slapd.log"}},
      {"setInstanceDescription", {"0", ""}},
      {"getInstanceDescription.after", {"0", "<set through the bridge"}},
      {"restored", {"0/0/0/0", ""}},
  };
  expectAgree(expected, got, all);
  // The library reads back what the bridge put back.
  const std::map<std::string, Answer> now = libraryAnswers(instance);
  for (const char* name : {"getAdminDN", "getSchemaCheck", "getLogFile", "getInstanceDescription", "querySuffixes",
                           "querySchemaFiles"})
    EXPECT_EQ(now.at(name).value, want.at(name).value) << name;
}

}  // namespace bridgetest
