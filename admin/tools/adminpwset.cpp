// adminpwset - sets the administrator DN and password of an instance's
// configuration, after checking the new password against the instance's
// administrator password policy. The instance's server must be stopped.
//
// The password comes from -p or, preferably, from the prompt (read without
// echo); it is never shown.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/frame/toolframe.h"
#include "platform/pwtools/include/pwtools.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using WEVInstanceUtils::CfgInst;

char *g_UserDN = nullptr; // -u, or settled by main
char *g_UserPW = nullptr; // -p or the prompt
bool g_dnInCfg = false;   // the DN is the configured one: not written

const toolframe::Tool kTool{22, "adminpwset", __DATE__, __TIME__};
const char kDefaultAdminDN[] = "cn=root";

int adminOption(int c, const char *arg) {
  switch (c) {
  case 'u':
    return toolframe::copyOption(&g_UserDN, arg);
  case 'p':
    return toolframe::copySecret(&g_UserPW, arg);
  default:
    return toolframe::kNotShared;
  }
}

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x450E0200, 33, 0x1000> scope;
  // Without arguments the run goes on: the only instance is chosen and the
  // password is prompted for.
  return scope.rc =
             toolframe::parseOptions(argc, argv, kTool, ":b:d:f:I:np:qu:v?", "Ifbdnqv", adminOption, true);
}

// One policy value: 0 with *value, 1 when the policy does not set it (the
// rule is skipped), 90 on any other failure.
int policyValue(CfgInst &cfg, int (CfgInst::*getter)(int *), int *value) {
  const int rc = (cfg.*getter)(value);
  if (rc == 16 || rc == 32) return 1;
  return rc == 0 ? 0 : 90;
}

// The new password against the policy's rules, the first failing rule
// deciding: 0, 19 for the length rule, the quality library's code for the
// others, 90 when the policy cannot be read.
int checkPolicy(CfgInst &cfg) {
  // The current password, wiped on every way out.
  struct Secret {
    char *text = nullptr;
    ~Secret() { toolframe::wipeSecret(&text); }
  } current;
  int rc = cfg.getAdminPW(&current.text);
  if (rc != 0 && rc != 16 && rc != 32) return 90;
  if (rc != 0) toolframe::wipeSecret(&current.text);
  const char *pw = g_UserPW;
  const int length = static_cast<int>(std::strlen(pw));
  int min = 0;

  rc = policyValue(cfg, &CfgInst::getPwdMinLength, &min);
  if (rc == 90) return 90;
  if (rc == 0 && length < min) {
    PrintMessageCmdLine(16, 1, 14, 1, 0, min);
    return 19;
  }
  rc = policyValue(cfg, &CfgInst::getPwdMinAlphaChars, &min);
  if (rc == 90) return 90;
  if (rc == 0 && (rc = verify_minalpha(pw, length, min)) != 0) {
    PrintMessageCmdLine(16, 1, 15, 1, 0, min);
    return rc;
  }
  rc = policyValue(cfg, &CfgInst::getPwdMinOtherChars, &min);
  if (rc == 90) return 90;
  if (rc == 0 && (rc = verify_minother(pw, length, min)) != 0) {
    PrintMessageCmdLine(16, 1, 16, 1, 0, min);
    return rc;
  }
  rc = policyValue(cfg, &CfgInst::getPwdMaxRepeatedChars, &min);
  if (rc == 90) return 90;
  if (rc == 0 && (rc = verify_maxrepeated(pw, length, min)) != 0) {
    PrintMessageCmdLine(16, 1, 17, 1, 0, min);
    return rc;
  }
  if (current.text == nullptr) return 0;
  rc = policyValue(cfg, &CfgInst::getPwdMinDiffChars, &min);
  if (rc == 90) return 90;
  if (rc == 0 &&
      (rc = verify_mindiff(pw, length, current.text, static_cast<int>(std::strlen(current.text)), min)) != 0) {
    PrintMessageCmdLine(16, 1, 18, 1, 0, min);
    return rc;
  }
  return 0;
}

int validateArguments() {
  ldtr_function_local<0x450E0400, 33, 0x1000> scope;
  int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, true, false, true, false);
  if (rc != 0) return scope.rc = rc;
  if (g_UserPW == nullptr) {
    if (g_noPromptMode) {
      PrintMessageCmdLine(16, 1, 3, 1, 0);
      return scope.rc = 89;
    }
    // A line too long for the prompt reader comes back null: refused, never
    // cut to what fits.
    g_UserPW = getPwdWithoutDisplaying(2, 16);
    if (g_UserPW == nullptr) return scope.rc = 89;
  }
  CfgInst cfg(g_dirInstanceName, g_configFile, true);
  if (cfg.isConfigPwdPolicyOn()) rc = checkPolicy(cfg);
  return scope.rc = rc;
}

int printSummary() {
  ldtr_function_local<0x45030300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  if (!g_dnInCfg) PrintMessageCmdLine(16, 1, 4, 0, 0);
  if (g_UserPW != nullptr) PrintMessageCmdLine(16, 1, 5, 0, 0);
  return scope.rc = toolframe::confirm();
}

// Whether the DN to set is the configured one, byte for byte; without -u
// the configured DN is kept, or "cn=root" when there is none.
int settleDN(CfgInst &cfg) {
  char *configured = nullptr;
  const bool haveConfigured = cfg.getAdminDN(&configured) == 0 && configured != nullptr;
  int rc = 0;
  if (g_UserDN == nullptr) {
    rc = toolframe::copyOption(&g_UserDN, haveConfigured ? configured : kDefaultAdminDN);
    g_dnInCfg = haveConfigured;
  } else {
    g_dnInCfg = haveConfigured && std::strcmp(configured, g_UserDN) == 0;
  }
  free(configured);
  return rc;
}

int setDNAndPassword(CfgInst &cfg) {
  if (!g_dnInCfg) {
    PrintMessageCmdLine(16, 1, 9, 0, 1);
    const int rc = cfg.setAdminDN(g_UserDN);
    if (rc != 0) {
      PrintMessageCmdLine(16, 1, 11, 1, 1);
      return rc;
    }
    PrintMessageCmdLine(16, 1, 10, 0, 1);
  }
  if (g_UserPW != nullptr) {
    PrintMessageCmdLine(16, 1, 6, 0, 1);
    const int rc = cfg.setAdminPW(g_UserPW);
    if (rc != 0) {
      PrintMessageCmdLine(16, 1, 8, 1, 1);
      return rc;
    }
    PrintMessageCmdLine(16, 1, 7, 0, 1);
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45030100, 33, 0x1000> scope;
  initCommandLineUtility();
  int rc = parseCommandArguments(argc, argv);
  if (rc == 0) rc = validateArguments();
  if (rc == 0) rc = setCommandLogging(g_dirInstanceName, g_configFile);
  if (rc == 0) {
    CfgInst cfg(g_dirInstanceName, g_configFile, true);
    rc = settleDN(cfg);
    if (rc == 0) rc = printSummary();
    if (rc == 0) rc = setDNAndPassword(cfg);
  }
  toolframe::wipeSecret(&g_UserPW);
  scope.rc = toolframe::endRun(
      rc, [] { PrintMessageCmdLine(16, 1, 12, 1, 1); }, [] { PrintMessageCmdLine(16, 1, 13, 1, 1); });
  return static_cast<int>(scope.rc);
}
