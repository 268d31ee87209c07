// massimport: loads an LDIF file into the relational store of one server
// instance while no server runs. The input is parsed into load files, a
// load script runs the database's load utility over them, and indexes are
// dropped and made again as asked; a failed load leaves a status file
// from which the next run goes on where it stopped.
//
// Started as root, the program works as the instance owner once the
// instance is checked and the key stashes are read: the input, its
// "file:" values, the load files and the script are read, written and
// run with the owner's rights only.
#include <errno.h>
#include <getopt.h>
#include <grp.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/instance/include/instutils.h"
#include "offline/include/hostrt.h"
#include "offline/include/ldif_reader.h"
#include "offline/include/repo_lookup.h"
#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "store/core/include/tables.h"
#include "ossupport/include/osfiles.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/ppolicy.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/startup.h"


// Turns the command line into globals and local switches, checks them against each other and
// against the status of an earlier run, and builds the one bulk_info that the parse, script and
// load steps share. main sets up in a fixed order: owner identity, input, lock, status,
// configuration, back end, load directory. It then takes one of three paths: the member-add pass,
// rounds of parse and load, or a single parse, script and load. g_run holds what finish closes and
// frees, while closeAndExit serves setup failures and leaves memory to the process end.
char* inputfile = nullptr;
char* op_at_outfile = nullptr;
char* op_at_infile = nullptr;
unsigned char addmember = 0;
int g_nonrecoverable = 0;

namespace {

const char kImport[] = "ldapimport";

// The option words, compared without regard to case.
int yesNo(const char* v) {
  // Any other word gives -1, which the callers test with "< 0" to refuse the option, so only 0 or
  // 1 gets past the option loop.
  if (strcasecmp(v, "yes") == 0) return 1;
  if (strcasecmp(v, "no") == 0) return 0;
  return -1;
}

// The flag is apart from the text because -N and -v take no value: they are set with a null text.
// The text is a heap copy owned here and freed by finish.
struct Given {
  bool set = false;
  char* text = nullptr;
};

// Ends the run after the back end exists.
struct Run {
  _Backend* be = nullptr;
  bulk_info* b = nullptr;
  mode_t oldMask = 0;
  // Indexed by the enum in main, which has 13 names, gA as 0 to gv as 12. verboseSummary uses the
  // same positions as plain numbers, so a new option must be added in both places and to this
  // size.
  Given given[13];
  char* debugArg = nullptr;
};
Run g_run;

// Gives back its argument so that main can write "return finish(rc)". The order matters: out_fp is
// flushed and the back end closed while the bulk_info still exists, and that is freed last. Each
// pointer is tested, so it also works when only part of the setup was done.
int finish(int rc) {
  if (g_run.b && g_run.b->out_fp) fflush(g_run.b->out_fp);
  umask(g_run.oldMask);
  if (g_run.be && g_run.be->be_close && g_run.be->be_private) g_run.be->be_close(g_run.be);
  free(g_run.debugArg);
  for (Given& g : g_run.given) free(g.text);
  if (g_run.b) bulk_info_free(g_run.b);
  PrintMessage(6, 2, 73);
  fflush(stdout);
  fflush(stderr);
  return rc;
}

// For setup failures once the back end exists. It closes the back end and flushes the output, but
// restores no umask and prints no closing message; callers may rely on it not returning.
[[noreturn]] void closeAndExit(int rc) {
  if (g_run.be && g_run.be->be_close && g_run.be->be_private) g_run.be->be_close(g_run.be);
  fflush(stdout);
  fflush(stderr);
  exit(rc);
}

// Ends the run with 89 for a wrong option or a wrong combination of options. Message 23 has a case
// of its own kind, as it takes the longest allowed length as an extra argument. A number without a
// case here would end the run with no message.
[[noreturn]] void optionError(int msg) {
  switch (msg) {
    case 15: PrintMessageCmdLine(6, 1, 15, 1, 0); break;
    case 16: PrintMessageCmdLine(6, 1, 16, 1, 0); break;
    case 17: PrintMessageCmdLine(6, 1, 17, 1, 0); break;
    case 18: PrintMessageCmdLine(6, 1, 18, 1, 0); break;
    case 19: PrintMessageCmdLine(6, 1, 19, 1, 0); break;
    case 20: PrintMessageCmdLine(6, 1, 20, 1, 0); break;
    case 21: PrintMessageCmdLine(6, 1, 21, 1, 0); break;
    case 22: PrintMessageCmdLine(6, 1, 22, 1, 0); break;
    case 23: PrintMessageCmdLine(6, 1, 23, 1, 0, 502); break;
    case 24: PrintMessageCmdLine(6, 1, 24, 1, 0); break;
    case 25: PrintMessageCmdLine(6, 1, 25, 1, 0); break;
    case 26: PrintMessageCmdLine(6, 1, 26, 1, 0); break;
    case 27: PrintMessageCmdLine(6, 1, 27, 1, 0); break;
    case 28: PrintMessageCmdLine(6, 1, 28, 1, 0); break;
    case 31: PrintMessageCmdLine(6, 1, 31, 1, 0); break;
    case 33: PrintMessageCmdLine(6, 1, 33, 1, 0); break;
    case 34: PrintMessageCmdLine(6, 1, 34, 1, 0); break;
    case 111: PrintMessageCmdLine(6, 1, 111, 1, 0); break;
    default: break;
  }
  exit(89);
}

// When an option is repeated the last value wins and the earlier copy is freed.
void remember(Given& g, const char* arg) {
  g.set = true;
  free(g.text);
  g.text = arg ? strdup(arg) : nullptr;
}

// Who the process becomes: the instance owner. 0, or 1 when a root
// process cannot become it.
int becomeOwner(const char* instance) {
  if (become_instance_owner(instance) == 0) return 0;
  PrintMessage(6, 1, 113, instance ? instance : "");
  return 1;
}

// Lists only the options recorded in given, then the settings that have a default. The action is
// the one left after the restart decision, so resuming a failed load is shown as a load even when
// -a asked for something else.
void verboseSummary(const Run& r, int createIdx, int dropIdx, int action) {
  PrintMessage(6, 1, 75);
  const Given* g = r.given;
  if (g[0].set) PrintMessage(6, 1, 77, g[0].text);
  if (g[1].set) PrintMessage(6, 1, 78, g[1].text);
  if (g[2].set) PrintMessage(6, 1, 79, g[2].text);
  if (g[3].set) PrintMessage(6, 1, 80, g[3].text);
  if (g[4].set) PrintMessage(6, 1, 81, g[4].text);
  if (g[5].set) PrintMessage(6, 1, 82, g[5].text);
  if (g[6].set) PrintMessage(6, 1, 83);
  if (g[7].set) PrintMessage(6, 1, 84, g[7].text);
  if (g[8].set) PrintMessage(6, 1, 85, g[8].text);
  if (g[9].set) PrintMessage(6, 1, 86, g[9].text);
  if (g[10].set) PrintMessage(6, 1, 87, g[10].text);
  if (g[11].set) PrintMessage(6, 1, 88, g[11].text);
  if (g[12].set) PrintMessage(6, 1, 89);
  PrintMessage(6, 1, 76, g_configFile ? g_configFile : "");
  if (createIdx)
    PrintMessage(6, 1, 90);
  else
    PrintMessage(6, 1, 91);
  if (dropIdx)
    PrintMessage(6, 1, 92);
  else
    PrintMessage(6, 1, 93);
  if (action == 2)
    PrintMessage(6, 1, 94);
  else if (action == 1)
    PrintMessage(6, 1, 95);
  else
    PrintMessage(6, 1, 96);
}

}  // namespace

int main(int argc, char** argv) {
  // The caller's mask is kept for finish to put back.
  g_run.oldMask = umask(022);
  WEVInstanceUtils::ServerInstanceRepository repo;
  initCommandLineUtility();

  // Defaults when no option is given: action 0 parses and loads, 1 only parses, 2 only loads;
  // rolling -1 means no rounds; schemaCheck 0 is off, 1 checks and goes on, 2 only checks. An
  // error limit of 1 allows no second error.
  int action = 0, errorLimit = 1, rolling = -1, schemaCheck = 0, processAcl = 1, removeFiles = 1, pwdTime = 0;
  int createIdx = 0, dropIdx = 0, splitFlag = 1, delimDefault = 1;
  bool anyOption = false;
  FILE* redirected = nullptr;
  Given* given = g_run.given;
  // The order is fixed by the numbers in verboseSummary: gN must stay 6 and gv 12, for example.
  enum { gA, gd, gE, gi, gk, gL, gN, go, gR, gS, gs, gt, gv };
  int c;
  opterr = 1;
  while ((c = getopt(argc, argv, "A:a:C:c:d:E:e:F:f:I:i:k:L:o:P:p:R:S:s:t:X:x:?bgGnNW:v")) != -1) {
    anyOption = true;
    switch (c) {
      case 'I':
        free(g_srvInstanceName);
        g_srvInstanceName = strdup(optarg);
        break;
      case 'F':
      case 'f':
        g_configFile = strdup(optarg);
        break;
      case 'i':
        remember(given[gi], optarg);
        inputfile = strdup(optarg);
        break;
      case 'a':
        if (strcasecmp(optarg, "parseonly") == 0)
          action = 1;
        else if (strcasecmp(optarg, "loadonly") == 0)
          action = 2;
        else if (strcasecmp(optarg, "parse_and_load") == 0)
          action = 0;
        else
          optionError(16);
        break;
      case 'L':
        remember(given[gL], optarg);
        // kImport has 10 characters, so a path of 501 gives 511 and passes, while 502 gives 512
        // and is refused.
        if (strlen(optarg) + strlen(kImport) >= 512) optionError(23);
        break;
      case 'k': {
        remember(given[gk], optarg);
        long v = strtol(optarg, nullptr, 10);
        // Text without leading digits reads as 0 and is refused together with zero and negative
        // numbers. The upper bound is tested while the value is still a long, before the cast to
        // int could cut it.
        if (v <= 0 || v > INT_MAX) optionError(26);
        rolling = static_cast<int>(v);
        break;
      }
      case 'E': {
        remember(given[gE], optarg);
        unsigned long v = strtoul(optarg, nullptr, 10);
        if (v > 1000000UL) optionError(18);
        // 0 stands for the highest limit that can be given, so "-E 0" and "-E 1000000" are the
        // same; 1000001 is refused.
        errorLimit = v == 0 ? 1000000 : static_cast<int>(v);
        break;
      }
      case 's':
        remember(given[gs], optarg);
        // The first test is needed because strchr also finds the ending null, so an empty value
        // would otherwise count as a match. Only the first character is used. A character outside
        // the set prints a message and leaves the default delimiter in force, with delimDefault
        // still 1.
        if (optarg[0] && strchr("\"%&'()*,./:;<>?|", optarg[0])) {
          chrdel[0] = optarg[0];
          chrdel[1] = 0;
          delimDefault = 0;
        } else {
          PrintMessageCmdLine(6, 1, 29, 1, 0);
        }
        break;
      case 'S':
        remember(given[gS], optarg);
        if (strcasecmp(optarg, "no") == 0)
          schemaCheck = 0;
        else if (strcasecmp(optarg, "yes") == 0)
          schemaCheck = 1;
        else if (strcasecmp(optarg, "only") == 0)
          schemaCheck = 2;
        else
          optionError(21);
        break;
      case 'A':
        remember(given[gA], optarg);
        if ((processAcl = yesNo(optarg)) < 0) optionError(15);
        break;
      case 'C':
      case 'c':
        if ((createIdx = yesNo(optarg)) < 0) optionError(17);
        break;
      case 'e':
        if ((dropIdx = yesNo(optarg)) < 0) optionError(19);
        break;
      case 'R':
        remember(given[gR], optarg);
        if ((removeFiles = yesNo(optarg)) < 0) optionError(24);
        break;
      case 'P':
      case 'p':
        if ((pwdTime = yesNo(optarg)) < 0) optionError(20);
        break;
      case 'X':
      case 'x': {
        int v = yesNo(optarg);
        if (v < 0) optionError(22);
        xlatUTF8ToDB = v;
        break;
      }
      case 'o':
        remember(given[go], optarg);
        op_at_outfile = strdup(optarg);
        break;
      case 't':
        remember(given[gt], optarg);
        op_at_infile = strdup(optarg);
        break;
      case 'N':
      case 'n':
        given[gN].set = true;
        g_nonrecoverable = 1;
        snprintf(g_nonrec_str, sizeof g_nonrec_str, "%s", "NONRECOVERABLE");
        break;
      case 'G':
        addmember = 1;
        break;
      case 'g':
        splitFlag = 0;
        break;
      case 'b':
        batch_mode = 1;
        break;
      case 'v':
        given[gv].set = true;
        verbose = 1;
        break;
      case 'd':
        remember(given[gd], optarg);
        free(g_run.debugArg);
        g_run.debugArg = strdup(optarg);
        setDebugFromString(optarg);
        break;
      case 'W':
        if (!freopen(optarg, "w", stdout)) {
          PrintMessage(6, 1, 13, "massimport", "freopen", optarg);
          return 1;
        }
        // Later becomes b->out_fp; it stays null without -W, which is why out_fp is tested before
        // each flush.
        redirected = stdout;
        break;
      // The option string itself holds '?', so a request for help and a getopt error both arrive
      // here. optopt tells them apart: an error leaves the offending letter in it.
      case '?':
        // -? asks for the usage; an unknown option or one without its
        // value is an error.
        if (optopt == 0 || optopt == '?') {
          printUsage(8, 0, argv[0]);
          return 0;
        }
        printUsage(8, 89, argv[0]);
        return 89;
      default:
        printUsage(8, 89, argv[0]);
        return 89;
    }
  }
  // Catches plain words given without any option. A call with no arguments at all passes here and
  // stops later at the missing input file.
  if (argc > 1 && !anyOption) {
    printUsage(8, 89, argv[0]);
    return 89;
  }
  // Nothing would make the primary key and the indexes again.
  if (dropIdx && !createIdx) optionError(111);

  // The instance and its key stashes, then the owner's identity.
  if (int rc = validateCmdUtility(&g_srvInstanceName, &g_configFile, false, false, true, false)) {
    PrintMessageCmdLine(6, 1, 71, 1, 0);
    return rc;
  }
  {
    aes_key_data* key = nullptr;
    if (int rc = loadCfgKeyStashfile(g_srvInstanceName, &key)) return rc;
    g_cfgKeyData = key;
  }
  // Asked of a load-only run as well, since the input is opened below whatever the action is.
  if (!inputfile) optionError(25);
  if (becomeOwner(g_srvInstanceName) != 0) return 1;

  svrthread_key_init();
  if (!pthread_getspecific(svrthread_key)) {
    void* rec = calloc(1, 8);
    if (!rec || pthread_setspecific(svrthread_key, rec) != 0) return 1;
  }

  int keyMatch = 0;
  FILE* ldif = openLdifFile(inputfile, &keyMatch);
  if (!ldif) {
    PrintMessage(6, 8, 71);
    return 1;
  }
  struct stat st;
  if (stat(inputfile, &st) != 0) return 1;

  time_elapsed(102, -1);
  // The address of a local of main is handed over, so repo must live as long as the run; finish is
  // called before main returns, which keeps it valid there too.
  offline_repo::install(&repo);
  init();
  set_cfg_xlate_on();
  bulk_info* b = bulk_info_new();
  if (!b) exit(90);
  g_run.b = b;
  b->instance = strdup(g_srvInstanceName);
  b->ldif_fp = ldif;
  // The full path is kept because a relative one would no longer resolve after the change into the
  // import directory. If it cannot be built, the name is used as given.
  if (!realpath(inputfile, b->ldif_path)) snprintf(b->ldif_path, sizeof b->ldif_path, "%s", inputfile);

  if (op_at_outfile) {
    if (op_at_infile) optionError(31);
    struct stat ost;
    // The file must be new: a stat that succeeds, or fails for any reason but "no such file", ends
    // the run. It is then created with its owner and mode first and opened with "r+", which needs
    // an existing file and does not empty it.
    if (stat(op_at_outfile, &ost) == 0 || errno != ENOENT) {
      PrintMessage(6, 1, 32, op_at_outfile);
      return 1;
    }
    if (!createFile(op_at_outfile, b->instance, nullptr, 0770)) return 1;
    if (!(b->op_at_out_fp = fopen(op_at_outfile, "r+"))) {
      PrintMessage(6, 1, 13, "massimport", "fopen", op_at_outfile);
      return 1;
    }
    b->op_at_out_name = strdup(op_at_outfile);
  } else if (op_at_infile) {
    struct stat ist;
    if (stat(op_at_infile, &ist) != 0 || !S_ISREG(ist.st_mode) || !(b->op_at_in_fp = fopen(op_at_infile, "r"))) {
      PrintMessage(6, 1, 13, "massimport", "fopen", op_at_infile);
      return 1;
    }
    b->op_at_in_name = strdup(op_at_infile);
  }

  // Each round is a parse followed by a load, so -k is refused with a parse-only or load-only
  // action, with kept load files, with the member-add pass and with a check-only run.
  if (given[gk].set) {
    if (action != 0) optionError(27);
    if (!removeFiles) optionError(28);
    if (addmember) optionError(33);
    if (schemaCheck == 2) optionError(34);
  }

  char* statusPath = nullptr;
  if (repo.getInstanceFilePath(b->instance, WEVInstanceUtils::INST_FILE_MASSIMPORT_STATUS, &statusPath) != 0 || !statusPath)
    MI_TRACE("massimport: the status file's path cannot be built\n");
  b->status_file = statusPath;
  // One load of an instance at a time: a second one would re-create the
  // import directory under the first one's script.
  {
    long holder = -1;
    if (mi_take_load_lock(b->status_file, &holder) != 0) {
      char who[64];
      if (holder > 0)
        snprintf(who, sizeof who, "massimport (process %ld)", holder);
      else
        snprintf(who, sizeof who, "massimport");
      PrintMessage(6, 1, 14, who);
      return 80;
    }
  }
  // Read only once the lock is held, so that the status judged here is not one that another run is
  // still changing. A negative result ends the run.
  const int recovery = failure_recovery(b);
  if (recovery < 0) {
    PrintMessage(6, 1, 38);
    return 80;
  }

  // A restart that goes on with further rounds parses again: the store
  // starts in full then.
  if (read_config32(0, b->resume_round > 0 ? 0 : recovery, BE_CALLER_BULKLOAD) != 0) return 1;
  if (const char* bulkLog = read_g_BulkErrorFile()) {
    write_g_errorFile(bulkLog);
    write_g_cliErrorFile(bulkLog);
  }
  write_ldap_syslog(11);

  _Backend* be = g_backends ? g_backends->be_next : nullptr;
  if (!be) return 1;
  _Backend* firstRdbm = nullptr;
  if (finish_be_init(g_backends, &firstRdbm) != 0) {
    if (be->be_close) be->be_close(be);
    return 1;
  }
  // From here on finish and closeAndExit close the back end; the failure just above had to close
  // it directly.
  g_run.be = be;
  b->be = be;
  rdbminfo* ri = rdbm_info(be);
  if (!ri) closeAndExit(1);

  // Static, like req below, because b keeps a pointer to the request for the rest of the run;
  // do_member_add reaches the operation through it.
  static Operation op;
  op.initialize();
  op.o_tag = OP_TAG_ADD;
  static _RDBMRequest req{};
  if (FillRDBMRequest(&req, be, nullptr, &op) != 1 || !req.hdbc_entry)
    MI_TRACE("massimport: no pooled database connection\n");
  if (req.hdbc_entry) hdbc = req.hdbc_entry->hdbc;
  b->req = &req;
  b->hdbc = hdbc;

  int apps = 0;
  if (int rc = get_apps(ri, &apps)) {
    PrintMessage(6, 1, 74);
    closeAndExit(rc);
  }
  // The mask can hold several programs at once, and one of these three bits is enough to stop the
  // run with 80.
  if (apps & (RDBM_APP_SERVER | RDBM_APP_LDIFIMPORT | RDBM_APP_QX7LDIF)) {
    PrintMessage(6, 2, 14, "massimport");
    closeAndExit(80);
  }

  set_g_language_tags_enabled(1);
  b->lang_tags = 1;
  b->set_pwd_time = pwdTime;
  if (pwdTime) pwdGetCurrentTime(b->pwd_time, nullptr, 0);
  if (be->be_root_dn) replace_DN(&be->be_root_dn, 1);
  b->max_errors = errorLimit;
  b->out_fp = redirected;
  b->remove_files = removeFiles;
  b->db_password = strdup(ri->dbuserpw);

  if (const char* chunk = getenv("MASSIMPORT_REPORT_CHUNK")) {
    char* end = nullptr;
    long v = strtol(chunk, &end, 10);
    // "200" gives 200, while "abc", "0" or a number above INT_MAX gives 5000. When the variable is
    // not set, the value from bulk_info_new stays.
    b->report_chunk = (end == chunk || v < 1 || v > INT_MAX) ? 5000 : static_cast<int>(v);
  }
  if (const char* mode = getenv("LOAD_INDEXING_MODE")) {
    // The text comes from this list, not from the environment: "REBUILD" gives "indexing mode
    // rebuild", and a word outside the list changes nothing.
    for (const char* m : {"incremental", "rebuild", "deferred"})
      if (strcasecmp(mode, m) == 0) snprintf(indexing_mode, sizeof indexing_mode, "indexing mode %s", m);
  }
  if (const char* nested = getenv("WEV_MASSIMPORT_NESTEDGROUP"))
    if (strcasecmp(nested, "no") == 0) b->nested_groups = 0;

  b->schema_check = schemaCheck;
  b->process_acl = processAcl;
  b->action = action;

  // Restart decision.
  if (b->status == MI_LOAD_FAILED) {
    PrintMessage(6, 2, 35, b->status_file);
    // A failed load overrides -a and -k: the run only loads. Both the local and the field are set,
    // since the code below reads the one and the called steps read the other.
    action = b->action = 2;
    rolling = -1;
  } else if (b->status == MI_PARSE_ONLY) {
    if (action != 2) {
      PrintMessage(6, 2, 36, b->status_file, b->status_file, b->status_time ? b->status_time : "");
      // The parse of the earlier run is not wanted, so its status file is renamed with its time as
      // an ending rather than deleted. Status and directory are then cleared, so that the steps
      // below treat this as a fresh run, though without rounds.
      std::string aside = std::string(b->status_file) + "." + (b->status_time ? b->status_time : "");
      if (rename(b->status_file, aside.c_str()) != 0) {
        PrintMessage(6, 1, 39, b->status_file);
        closeAndExit(80);
      }
      b->status = 0;
      b->status_load_dir[0] = 0;
      rolling = -1;
    }
  } else {
    // No status means no earlier parse, so a load-only run has nothing to load.
    if (action == 2) {
      PrintMessage(6, 1, 37, b->status_file ? b->status_file : "");
      return finish(80);
    }
  }
  b->round_size = b->status ? -1 : rolling;
  if (action == 2) {
    // A load-only run has no parse of its own and takes the earlier run's state from the status
    // file.
    if (int rc = stream_in_status_file(b)) {
      PrintMessage(6, 1, 38);
      closeAndExit(rc);
    }
  }

  // Load directory.
  std::string given_dir;
  if (given[gL].set) {
    given_dir = given[gL].text;
  } else {
    char* tmp = nullptr;
    if (repo.getInstanceDirPath(b->instance, WEVInstanceUtils::INST_DIR_TMP, &tmp) != 0 || !tmp) {
      PrintMessage(6, 1, 40);
      closeAndExit(-1);
    }
    given_dir = tmp;
    free(tmp);
  }
  char real[PATH_MAX];
  // The 2 leaves room for a slash and the ending null: a path of 509 passes, one of 510 is
  // refused. errno may be 0 when only the length is wrong, hence the fallback for the exit code.
  if (!realpath(given_dir.c_str(), real) || strlen(real) + 2 >= 512) {
    const int err = errno ? errno : ENAMETOOLONG;
    PrintMessage(6, 1, 41, given_dir.c_str());
    closeAndExit(err);
  }
  std::string dir = real;
  // The root directory already ends in a slash and stays "/".
  if (dir.back() != '/') dir += '/';
  snprintf(b->load_dir, sizeof b->load_dir, "%s", dir.c_str());
  if (b->status_load_dir[0]) {
    // The status file's directory must still be a directory (the file is
    // the owner's).
    char kept[PATH_MAX];
    struct stat kst;
    int same = -1;
    if (realpath(b->status_load_dir, kept) && stat(kept, &kst) == 0 && S_ISDIR(kst.st_mode) &&
        strlen(kept) + 2 < 512)
      same = same_dir(kept, real);
    // same is -1 when the kept directory cannot be used, 0 when it is another directory than the
    // one asked for, and positive when both are the same one.
    if (same < 0) {
      PrintMessage(6, 1, 98);
      closeAndExit(80);
    }
    std::string keptDir = kept;
    if (keptDir.back() != '/') keptDir += '/';
    // A load must go where the earlier parse left its files, so the status file's directory wins
    // over the one given; a run that parses uses the given one. Both cases print a message.
    if (same == 0 && action == 2) {
      PrintMessage(6, 1, 53, b->status_file, kImport, keptDir.c_str());
      snprintf(b->load_dir, sizeof b->load_dir, "%s", keptDir.c_str());
    } else if (same == 0) {
      PrintMessage(6, 1, 54, b->status_file, dir.c_str());
    } else {
      snprintf(b->load_dir, sizeof b->load_dir, "%s", keptDir.c_str());
    }
  }
  // Must come after load_dir is final, as the chdir and the script path below depend on
  // import_dir.
  next_import_dir(b);

  if (verbose) {
    verboseSummary(g_run, createIdx, dropIdx, action);
    if (!batch_mode) {
      PrintMessage(6, 1, 112);
      char answer[64] = "";
      // Anything but a word starting with Y or y, the end of input included, leaves at once;
      // nothing has been parsed or loaded by then.
      if (scanf("%63s", answer) != 1 || (answer[0] != 'Y' && answer[0] != 'y')) exit(-1);
    }
  }
  printProcessInfo();

  if (action != 2 && schemaCheck != 2) {
    if (int rc = create_tmp_directory(b->load_dir, b->instance)) {
      PrintMessage(6, 1, 42, b->load_dir);
      closeAndExit(rc);
    }
  } else if (action == 2) {
    // A rolling run stopped while it made the next round's import
    // directory: its rounds so far are in, the directory is made again.
    if (b->status == MI_LOAD_FAILED && b->resume_round > 0 && !doesFileExist(b->import_dir) &&
        create_tmp_directory(b->load_dir, b->instance) != 0)
      MI_ERROR("Error - the import directory %s cannot be made\n", b->import_dir);
    // The script is started as "./name", so a load-only run must stand in the import directory.
    if (chdir(b->import_dir) != 0) {
      const int rc = errno ? errno : 1;
      PrintMessage(6, 1, 43, b->import_dir);
      closeAndExit(rc);
    }
  }

  time_elapsed(103, 0);
  snprintf(b->script_name, sizeof b->script_name, "%s.%s", ri->dbname, "ddl");
  // A database name of SAMPLE gives the script SAMPLE.ddl and the command "./SAMPLE.ddl 1>&2",
  // which sends the script's output to stderr and keeps it out of a redirected stdout.
  snprintf(b->script_cmd, sizeof b->script_cmd, "./%s 1>&2", b->script_name);
  PrintMessage(6, 2, 72);

  // Taken from the status, not the action: a load-only run after a parse-only one also has action
  // 2 but is no restart.
  const bool restart = b->status == MI_LOAD_FAILED;
  if (!restart && action != 2 && !addmember) {
    // The links and pairs of the database, which the input's groups join,
    // and the types it keeps unique.
    if (int nrc = member_grp_list_init(be, b)) return finish(nrc);
    // Comes after member_grp_list_init, which reads the links. With nested groups switched off, a
    // database that already has such links ends the run with 53.
    if (!b->nested_groups && mi_nested_links_known(b)) {
      PrintMessage(6, 8, 158);
      return finish(53);
    }
    if (int nrc = group_desc_list_init(be, b)) return finish(nrc);
    if (int nrc = unique_attr_list_init(be, b)) return finish(nrc);
  }
  if (addmember) {
    b->member_add = 1;
    // On a restart the action is 2, so do_member_add reads no input and goes straight to its
    // script and the load.
    return finish(do_member_add(b, splitFlag));
  }
  if (b->round_size != -1) return finish(do_rolling_parse_and_load(b, createIdx, dropIdx, splitFlag, delimDefault));

  int rc = 0;
  if (action != 2) {
    int lineCounter = 0;
    char lineBuffer[4096] = "";
    rc = do_parse(b, &lineCounter, splitFlag, lineBuffer, delimDefault);
    if (rc) return finish(rc);
    if (schemaCheck == 1 || schemaCheck == 2) PrintMessage(6, 2, 5, b->nschema_ok, b->nattempt);
    if (schemaCheck != 2) PrintMessage(6, 2, 4, b->nsuccess, b->nattempt);
    // The rows sit in large buffers until the files are closed, so this must come before the load.
    // A failure is kept in rc and ends the run a few lines below, after the counted errors are
    // reported.
    if ((rc = close_handles(b)) != 0) PrintMessage(6, 1, 99);
    if (b->nerror) {
      PrintMessage(6, 2, 44, b->nerror);
      return finish(-1);
    }
    if (b->nsuccess == 0 || rc || schemaCheck == 2) return finish(rc);
    // Loading is all or nothing: 999 good entries out of 1000 end with 80 and nothing is loaded.
    if (b->nsuccess != b->nattempt) {
      PrintMessage(6, 1, 45);
      return finish(80);
    }
  } else if (schemaCheck == 2) {
    return finish(0);
  }

  if (action != 2 || restart) {
    const std::string script = std::string(b->import_dir) + b->script_name;
    // Written after a parse and again for a restart. A load-only run after a parse-only one skips
    // this and uses the script already in the directory.
    rc = create_load_tables_script(be, b);
    // The script is run as a command and so needs the execute right. The fallback to 1 keeps a
    // failure from being returned as 0.
    if (rc == 0 && chmod(script.c_str(), 0770) != 0) rc = errno ? errno : 1;
    if (rc) {
      PrintMessage(6, 1, 100);
      return finish(rc);
    }
    if (action == 1) {
      // This status is what lets a later load-only run pass the restart decision above.
      if ((rc = stream_out_status_file(b, MI_PARSE_ONLY, false)) != 0) {
        PrintMessage(6, 1, 101);
        return finish(rc);
      }
    }
  }
  bulk_dn_cache_free(b);
  if (action == 1) return finish(0);
  // A restart does not drop again: on this path the drop comes before do_load, so a run that
  // failed in its load was already past it.
  if (!restart && dropIdx && (rc = drop_indexes(be)) != 0) return finish(rc);
  if (b->out_fp) fflush(b->out_fp);
  if ((rc = do_load(b)) != 0) return finish(rc);
  // A status file left behind would make the next run take this load for an unfinished one, so
  // failing to remove it is an error even though the data is in.
  if (status_file_found(b) && unlink(b->status_file) != 0) {
    fprintf(stderr, "remove status file %s failed.\n", b->status_file);
    return finish(80);
  }
  if (b->nattempt)
    time_elapsed(104, b->nattempt);
  else
    time_elapsed(105, 0);
  // A rolling run whose round failed goes on with the rounds after it.
  if (restart && b->resume_round > 0) {
    // Rounds are only allowed with removal of the load files, and the check on -k did not see this
    // run, which goes on with rounds without needing the option.
    if (b->remove_files == 0) b->remove_files = 1;
    // The restarted round's entries are in only now: the identifiers of
    // the rounds after it follow theirs.
    const std::string entryTable = mi_quoted(ri->sys_tables[RDBM_SYS_ENTRY]);
    SQLINTEGER maxEid = 0, ind = SQL_NULL_DATA;
    if (entryTable.empty() ||
        mi_read_rows(
            b, "SELECT MAX(EID) FROM " + entryTable,
            [&](SQLHSTMT st) { return DBXBindCol(st, 1, SQL_C_LONG, &maxEid, sizeof maxEid, &ind); },
            [&]() { return 0; }) != 0) {
      MI_ERROR("Error - massimport: the entries' last identifier cannot be read\n");
      return finish(80);
    }
    // With a highest identifier of 5000 and next_eid at 4001, numbering goes on at 5001; a
    // next_eid already above it stays. An empty table gives NULL, and next_eid is left alone.
    if (ind != SQL_NULL_DATA && maxEid >= ri->next_eid) ri->next_eid = maxEid + 1;
    // The 0 stands for dropIdx: the remaining rounds do not drop the indexes, whatever -e says.
    return finish(do_rolling_parse_and_load(b, createIdx, 0, splitFlag, delimDefault));
  }
  // Indexes are made only after the data is in, and a failure here takes precedence over the
  // constraint result below.
  if (createIdx) rc = create_indexes(be);
  // Data loaded with a constraint that could not be added back.
  if (rc == 0) rc = b->constraints_rc;
  return finish(rc);
}
