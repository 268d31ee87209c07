// splitsetup.cpp - the splitter's program: splits one LDIF file into one
// file per back-end server of each partitioned base DN of its
// configuration, and a parent file for the entries under no base DN.
//
// Exit status: 0 success; 1 a bad command line, instance or configuration,
// an unusable log file, or a split failure from input line 10 on; 2 a split
// failure on lines 0-9 (0: the input or an output file could not be opened).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/instance/include/cfginst.h"
#include "ossupport/include/osdirs.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_globals.h"
#include "splitsetup/include/ldif_split.h"
#include "splitsetup/include/split_run.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace {

void parseSchemaList(WEVInstanceUtils::CfgInst& cfg, int kind) {
  char** list = nullptr;
  int count = 0;
  cfg.querySchemaFiles(kind, &list, &count);
  for (int i = 0; list && i < count; ++i) {
    DD_DEBUG("Processing schema:  filename = %s\n", list[i]);
    ldcf_api_schema_parse(list[i]);
  }
  // The facade frees the names; the array is the caller's.
  if (list) cfg.freeSchemaFiles(list);
  free(list);
}

}  // namespace

void loadSchemaFiles(const std::string& instance) {
  ldcf_api_schema_init();
  char* name = strdup(instance.c_str());
  if (!name) throw std::bad_alloc();
  g_configFile = nullptr;
  if (validateCmdUtility(&name, &g_configFile, true, false, false, false) != 0) exit(1);
  DD_DEBUG("Reading schema from configuration file %s\n", g_configFile ? g_configFile : "");
  {
    WEVInstanceUtils::CfgInst cfg(name, nullptr, true);
    parseSchemaList(cfg, 0);
    parseSchemaList(cfg, 1);
    ldcf_api_schema_complete();
  }
  free(name);
}

namespace {

int run(int argc, char** argv) {
  const std::vector<std::string> slots = getOptArgs(argc, argv, ":f:rd:I:", 32, 5, 46);
  const std::string& configSlot = slots[0];
  const std::string& recoverySlot = slots[1];
  // A debug level is a decimal number.
  if (!slots[2].empty() && slots[2].find_first_not_of("0123456789") != std::string::npos) {
    PrintMessage(32, 1, 5, getBasename(argc > 0 && argv[0] ? argv[0] : "splitsetup").c_str());
    return 1;
  }
  const int debugLevel = atoi(slots[2].c_str());
  const std::string& instance = slots[3];

  ldtr_init();
  write_ldap_debug(debugLevel);
  schemaInitialized = false;

  if (!instance.empty()) {
    DD_DEBUG("Using schema in instance %s\n", instance.c_str());
    loadSchemaFiles(instance);
    schemaInitialized = true;
  } else {
    DD_DEBUG("instance name not specified.  DN's will be normalized without schema %s\n", "");
  }

  const std::string configFile = configSlot.empty() ? defaultConfigFile : configSlot;
  PrintMessage(32, 1, 1, configFile.c_str());
  DD_DEBUG("Configuration file: %s\n", configFile.c_str());
  if (!recoverySlot.empty()) PrintMessage(32, 1, 30);

  SplitSetupConfig config;
  config.recovery_ = recoverySlot == "true";
  config.logFile_ = logFileDefault;
  config.parentFile_ = parentFileDefault;
  config.configFile_ = configFile;
  if (char* cwd = getCurrentWorkingDirectory()) {
    config.defaultBaseDir_ = cwd;
    free(cwd);
  }
  config.baseDir_ = config.defaultBaseDir_;
  DD_DEBUG("Using CWD as BaseDirectory: %s\n", config.defaultBaseDir_.c_str());
  try {
    config.init();
  } catch (const SplitSetupConfigException& e) {
    DD_DEBUG_ERR("SplitSetupConfigException: line %d, input file %s\n", e.line, configFile.c_str());
    DD_DEBUG_ERR("message: %s\n", e.message.c_str());
    PrintMessage(32, 1, 27);
    for (const std::string& f : config.created_) unlink(f.c_str());
    return 1;
  }

  FILE* log = fopen(config.logFile_.c_str(), "a");
  if (!log) {
    PrintMessage(32, 1, 7, config.logFile_.c_str(), "0");
    return 1;
  }
  // A recovery run splits the whole input again into the files a failed
  // run left: the line it logged is only reported.
  if (config.recovery_) findLastLineSplit(config.logFile_);
  write_g_errorFile(config.logFile_.c_str());
  PrintMessage(32, 1, 28);
  if (config.parentFile_ == parentFileDefault) PrintMessage(32, 1, 36, config.parentFile_.c_str());
  DD_DEBUG("About to trace the configuration object.\n");
  traceConfig(config);
  DD_DEBUG("Done tracing the configuration object.\n");
  const std::map<std::string, LdifActor*> actors = ldifActorFactory(config);
  // The actors live to the end of the run; owned here so that nothing is
  // left behind for a leak checker.
  std::vector<std::unique_ptr<LdifActor>> owner;
  for (const auto& [base, actor] : actors) owner.emplace_back(actor);
  DD_DEBUG("Printing the BEGINNING_SPLIT message\n");
  PrintMessage(32, 1, 37, "RDN hash");
  DD_DEBUG("About to call ldifSplit()\n");
  try {
    ldifsplit::ldifSplit(config.inputFile_, actors, config.parentFile_, config.parentURL_, 0);
  } catch (const ldifsplit::LdifSplitException& e) {
    DD_DEBUG_ERR("Caught LdifSplitException: %s, line number: %d\n", e.message.c_str(), e.line);
    char num[20];
    snprintf(num, sizeof num, "%d", e.line);
    PrintMessage(32, 1, 34, num);
    fprintf(log, "%d\n", e.line);
    fclose(log);
    return e.line < 10 ? 2 : 1;
  } catch (const ldifsplit::SplitOutputException& e) {
    DD_DEBUG_ERR("Caught SplitOutputException: %s, line number: %d\n", e.message.c_str(), e.line);
    PrintMessage(32, 1, 52, e.message.c_str());
    fprintf(log, "%d\n", e.line);
    fclose(log);
    return e.line < 10 ? 2 : 1;
  }
  DD_DEBUG("Finished ldifSplit() successfully\n");
  PrintMessage(32, 1, 39);
  fclose(log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // Memory exhaustion and the like: say so plainly rather than abort.
    fprintf(stderr, "%s: the run failed: %s\n", getBasename(argc > 0 ? argv[0] : "splitsetup").c_str(), e.what());
  } catch (const InputFileException& e) {
    fprintf(stderr, "%s: the run failed: %s\n", getBasename(argc > 0 ? argv[0] : "splitsetup").c_str(),
            e.message.c_str());
  }
  return 1;
}
