// ldifimport: adds the entries of an LDIF file one by one through the
// relational store's own add, with the store running in this process and
// no server. Everything an LDAP add does happens for each entry (schema
// check, identifiers, attribute, group and ACL tables, password encodings,
// change records).
//
// Credentials: -D names the administrator and the password is asked for
// without echo (also with -w ?); a -w value is still taken, but it is
// visible to other users of the machine. Started as root, the tool works as
// the instance owner once the instance is checked and its key stash read.
#include <getopt.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/instance/include/instutils.h"
#include "client/include/ldap_controls.h"
#include "client/include/ldap_xlate.h"
#include "platform/host/include/host_connection.h"
#include "offline/include/hostrt.h"
#include "offline/include/ldif_reader.h"
#include "offline/include/repo_lookup.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "security/include/pwd_format.h"
#include "security/include/sec_lib.h"
#include "store/access/include/acl.h"
#include "store/access/include/acl_eval.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/core/include/unique_attrs.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace {

// Every back end ends its thread and closes.
void closeBackends() {
  for (_Backend* be = g_backends; be; be = be->be_next) {
    slapi_set_thread_backend(be);
    if (be->be_thread_term) {
      be->be_thread_term();
      be->be_thread_term = nullptr;
    }
    if (be->be_close && be->be_private) be->be_close(be);
  }
}

// The values an attribute of the entry being read holds so far: their
// count and room (for appending without a scan), and from its second value
// on the forms its duplicate test compares, so that a group of many
// members is read in time linear in its members.
struct HeldValues {
  int count = 0, cap = 0;
  bool keyed = false;
  std::unordered_set<std::string> keys;
};

// The form two values of the syntax are equal in when they are duplicates
// (as the entry's own duplicate test compares them): the normal form, or the
// value as it is when it has none.
std::string duplicateKey(const berval* v, int syntax) {
  std::string text(v->bv_val ? v->bv_val : "", v->bv_val ? v->bv_len : 0);
  std::string copy = text;
  copy.push_back(0);
  berval bv{static_cast<ber_len_t>(text.size()), copy.data()};
  if (value_normalize_berval(&bv, syntax, 0) == 0) return std::string(bv.bv_val, bv.bv_len);
  return text;
}

// The entry being read.
struct Pending {
  entry* e = nullptr;
  std::string dn;  // as read, for messages
  LDAPControl** controls = nullptr;
  bool acl = true, owner = true;
  std::unordered_map<std::string, HeldValues> held;  // by lower-cased type
  void release() {
    if (e) entry_free(e);
    e = nullptr;
    dn.clear();
    if (controls) ldap_controls_free(controls);
    controls = nullptr;
    acl = owner = true;
    held.clear();
  }
  bool named() const { return e && e->e_dn; }
  // A value of type added unless the attribute holds it already; false
  // when memory ran out.
  bool merge(const char* type, berval* value) {
    std::string name(type);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    HeldValues& h = held[name];
    attr* a = h.count ? attr_find(e, type, 0, nullptr) : nullptr;
    if (a) {
      if (!h.keyed) {
        for (berval** v = a->a_vals; v && *v; ++v) h.keys.insert(duplicateKey(*v, a->a_syntax));
        h.keyed = true;
      }
      if (!h.keys.insert(duplicateKey(value, a->a_syntax)).second) return true;
    }
    berval* vals[] = {value, nullptr};
    return attr_merge_fast(e, type, vals, h.count, 1, &h.count, &h.cap, nullptr) == 0;
  }
};

struct Import {
  _Backend* rdbm = nullptr;
  Operation* op = nullptr;
  Connection* conn = nullptr;
  slapi_pblock* pb = nullptr;
  int attempted = 0, added = 0;
  // Batches: the adds go into one database transaction that is committed
  // every kBatchEntries entries tried (or kBatchValues values added), so
  // that a commit, which waits for the disk, serves many entries. Each add
  // is undone alone to its savepoint when the store refuses it. An
  // interrupted run leaves the batches committed before it: a re-run finds
  // their entries there (each refused as existing) and adds the rest.
  bool batching = false;
  int batchTried = 0;    // entries given to the store since the last commit
  int batchAdded = 0;    // of them added
  long batchValues = 0;  // the values of those added
};

constexpr int kBatchEntries = 250;
constexpr long kBatchValues = 50000;

// The batch committed; its entries count as not added when the commit
// fails (the database then kept none of them). lineNo: where the reading is.
void commitBatch(Import& im, int lineNo) {
  if (!im.batching) return;
  slapi_set_thread_backend(im.rdbm);
  const int rc = im.rdbm->be_tran_commit(im.rdbm, im.conn);
  if (rc != 0) {
    PrintMessage(27, 1, 20, im.batchAdded, lineNo, rc);
    im.added -= im.batchAdded;
  }
  im.batchTried = im.batchAdded = 0;
  im.batchValues = 0;
}

// Batches only where nothing waits for each add's own commit: the change
// writers of replication write and send per committed update.
bool canBatch(_Backend* be) {
  const ReplInfoCB* r = be->be_replInfoCB;
  return be->be_tran_commit && be->be_tran_rollback && be->be_set_transaction_flag &&
         (!r || (!r->addAddChangeEntry && !r->addAddChangeEntryPost));
}

long valueCount(const entry* e) {
  long n = 0;
  for (const attr* a = e->e_attrs; a; a = a->a_next)
    for (berval** v = a->a_vals; v && *v; ++v) ++n;
  return n;
}

// An entry at its end: the ACL and owner values of an entry that takes
// them from another entry go, then the store adds it.
void endEntry(Import& im, Pending& p, bool last) {
  if (!p.acl) {
    attr_delete(p.e, "aclpropagate", 0);
    attr_delete(p.e, "aclentry", 0);
  }
  if (!p.owner) {
    attr_delete(p.e, "ownerpropagate", 0);
    attr_delete(p.e, "entryowner", 0);
  }
  _Backend* be = select_backend_opt(p.e->e_ndn);
  if (!be) {
    PrintMessage(27, 1, 14, p.dn.c_str());
    return;
  }
  if (!be->be_type || strcasecmp(be->be_type, "rdbm") != 0 || be != im.rdbm) {
    if (last)
      PrintMessage(27, 1, 10, p.dn.c_str());
    else
      PrintMessage(27, 1, 9, p.dn.c_str());
    return;
  }
  if (im.pb) slapi_pblock_destroy(im.pb);
  im.pb = slapi_pblock_new();
  if (!im.pb || slapi_pblock_set(im.pb, SLAPI_BACKEND, be) != 0 || slapi_pblock_set(im.pb, SLAPI_OPERATION, im.op) != 0 ||
      slapi_pblock_set(im.pb, SLAPI_CONNECTION, im.conn) != 0 ||
      slapi_pblock_set(im.pb, SLAPI_REQCONTROLS, p.controls) != 0 || slapi_pblock_set(im.pb, SLAPI_ADD_ENTRY, p.e) != 0)
    return;
  slapi_set_thread_backend(be);
  // The operation serves every entry; the store fills only empty fields, so
  // the last entry's times and names would otherwise stay on the next one.
  for (char** f : {&im.op->o_create_timestamp, &im.op->o_modify_timestamp, &im.op->o_creators_name,
                   &im.op->o_modifiers_name, &im.op->o_base_timestamp}) {
    free(*f);
    *f = nullptr;
  }
  // The entry and its controls stay the caller's (freed at the entry's end).
  ++im.batchTried;
  if (be->be_add && be->be_add(im.pb) == 0) {
    ++im.added;
    if (im.batching) {
      ++im.batchAdded;
      im.batchValues += valueCount(p.e);
    }
  }
}

// The import loop; false when a failure ended the reading.
bool importAll(Import& im, FILE* in, const char* inputName, int ignoreSpaces, FILE* redirected) {
  int lineNo = 0, readError = 0, length = 0, capacity = 0;
  char buffer[4096] = "";
  char* lineBuffer = buffer;
  char* line = nullptr;
  char* conv = nullptr;
  int convMax = 0;
  int header = 1;  // 1 expecting version, 2 expecting charset, 0 done
  bool localCodepage = false;
  bool ok = true;
  int previousLine = 0;
  Pending p;
  for (;;) {
    char* text = getline(in, &lineNo, &readError, &length, &capacity, &lineBuffer, &line);
    if (!text) {
      if (readError) ok = false;
      break;
    }
    if (text[0] == '#') continue;
    if (text[0] == 0) {
      if (p.named()) {
        endEntry(im, p, false);
        if (im.batchTried >= kBatchEntries || im.batchValues >= kBatchValues) commitBatch(im, lineNo);
        if (im.attempted % 100 == 0) {
          PrintMessage(27, 2, 3, im.attempted);
          if (redirected) fflush(redirected);
        }
      }
      p.release();
      continue;
    }
    char *type = nullptr, *value = nullptr;
    int vlen = 0, isUrl = 0, isB64 = 0;
    const int s = str_parse_line_v_or_bv(text, &type, &value, &vlen, ignoreSpaces, &isUrl, &isB64);
    if (s == -2) continue;
    if (s < 0) {
      PrintMessage(27, 1, 18, lineNo);
      if (p.e && p.e->e_dn) {
        free(p.e->e_dn);
        free(p.e->e_ndn);
        p.e->e_dn = p.e->e_ndn = nullptr;
      }
      continue;
    }
    char* fileBuffer = nullptr;
    if (isUrl && ldut_process_url(&value, &vlen, lineNo, p.e, &fileBuffer) != 0) {
      // A value that cannot be read loses its entry only: the entry counts
      // as attempted and not added, and the import goes on.
      PrintMessage(27, 1, 18, lineNo);
      if (p.e) {
        free(p.e->e_dn);
        free(p.e->e_ndn);
        p.e->e_dn = p.e->e_ndn = nullptr;
      }
      continue;
    }
    struct Freed {
      char*& f;
      ~Freed() { free(f); }
    } freed{fileBuffer};
    if (localCodepage && !isB64) {
      asyntaxinfo* info = strcasecmp(type, "dn") == 0 ? nullptr : attr_get_info(type);
      const bool password = info && (info->asi_wellknown == ATTR_WK_USERPASSWORD ||
                                      info->asi_wellknown == ATTR_WK_SECRETKEY);
      const bool binary = info && (info->asi_syntax & SYNTAX_BIN);
      int outLength = 0;
      if ((!binary || password) && ldut_utf8_conversion(lineNo, &value, &vlen, &outLength, &convMax, &conv) != 0)
        continue;
    }
    if (header == 1 && strcasecmp(type, "version") == 0) {
      header = 2;
      continue;
    }
    if (header == 2 && strcasecmp(type, "charset") == 0) {
      header = 0;
      const char* codepage = ldut_charset_codepage(value, nullptr);
      if (!codepage) {
        PrintMessage(6, 2, 11, value);
        continue;
      }
      if (ldap_set_iconv_local_codepage(codepage) != 0) {
        ok = false;
        break;
      }
      localCodepage = true;
      continue;
    }
    header = 0;
    if (strcmp(type, "dn") == 0) {
      if (p.named()) {
        PrintMessage(27, 1, 2, previousLine, inputName);
        p.release();
      } else {
        p.release();
      }
      previousLine = lineNo;
      p.e = slapi_entry_alloc();
      if (!p.e) {
        ok = false;
        break;
      }
      const std::string dn(value ? value : "", static_cast<size_t>(vlen > 0 ? vlen : 0));
      // The store's own entries are not imported; their lines are read.
      if (dn.empty() || DnCompare(dn.c_str(), "cn=localhost") == 0 ||
          DnCompare(dn.c_str(), "cn=crypto,cn=localhost") == 0)
        continue;
      ldap_escDN* d = dn_normalize_esc(dn.c_str());
      if (!d) {
        ok = false;
        break;
      }
      ++im.attempted;
      p.dn = dn;
      if (d->errcode == 0) {
        p.e->e_dn = strdup(dn.c_str());
        p.e->e_ndn = strdup(d->ndn ? d->ndn : "");
      } else {
        // A DN that does not parse goes to the store as it is: the add
        // refuses it and the entry counts as not added.
        p.e->e_dn = strdup(dn.c_str());
        p.e->e_ndn = strdup(dn.c_str());
      }
      free_ldap_escDN(&d);
      if (!p.e->e_dn || !p.e->e_ndn) {
        ok = false;
        break;
      }
      continue;
    }
    previousLine = lineNo;
    if (strcasecmp(type, "control") == 0) {
      LDAPControl* c = string2control(value);
      if (!c || ldap_insert_control(c, &p.controls) != 0) {
        ok = false;
        break;
      }
      continue;
    }
    asyntaxinfo* info = attr_get_info(type);
    if (!info && strcasecmp(type, "inheritOnCreate") == 0) continue;
    if (!p.e) {
      PrintMessage(27, 1, 8, type, lineNo);
      continue;
    }
    if (!p.e->e_dn || !value) continue;
    const int cls = AttrToAclType(type, info);
    bool merge = true;
    if (cls == -1) {
      merge = true;
    } else if (cls & ACLTYPE_ACLSRC) {
      const std::string v(value, static_cast<size_t>(vlen));
      if (DnCompare(v.c_str(), p.e->e_dn) != 0) p.acl = false;
      merge = false;
    } else if (cls & ACLTYPE_OWNSRC) {
      const std::string v(value, static_cast<size_t>(vlen));
      if (DnCompare(v.c_str(), p.e->e_dn) != 0) p.owner = false;
      merge = false;
    } else if (cls & ACLTYPE_OWNER) {
      merge = p.owner;
    } else if (cls & ACLTYPE_ACL) {
      merge = p.acl;
    } else {
      merge = false;
    }
    if (merge) {
      berval bv{static_cast<ber_len_t>(vlen), value};
      if (!p.merge(type, &bv)) {
        ok = false;
        break;
      }
    }
  }
  if (ok && p.named()) endEntry(im, p, true);
  // What was added stays, also when a failure ended the reading.
  commitBatch(im, lineNo);
  p.release();
  free(line);
  free(conv);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  WEVInstanceUtils::ServerInstanceRepository repo;
  initCommandLineUtility();
  if (argc < 2) {
    printUsage(6, 89, argv[0]);
    return 89;
  }
  if (argc == 2 && strcmp(argv[1], "-?") == 0) {
    printUsage(6, 0, argv[0]);
    return 0;
  }
  // The store runs without its ACL, entry and filter caches.
  setenv("ACLCACHE", "NO", 1);
  setenv("RDBM_CACHE_SIZE", "0", 1);
  setenv("RDBM_FCACHE_SIZE", "0", 1);

  char *inputfile = nullptr, *authDn = nullptr, *authPw = nullptr;
  // Every way out frees the option copies, the password wiped first.
  struct OptionCopies {
    char **input, **dn, **pw;
    ~OptionCopies() {
      if (*pw) memset(*pw, 0, strlen(*pw));
      free(*input);
      free(*dn);
      free(*pw);
    }
  } copies{&inputfile, &authDn, &authPw};
  bool pwGiven = false;
  int ignoreSpaces = 1, replicate = 1;
  FILE* redirected = nullptr;
  bool anyOption = false;
  int c;
  while ((c = getopt(argc, argv, "D:d:E:e:F:f:I:i:W:w:R:r:?g")) != -1) {
    anyOption = true;
    switch (c) {
      case 'i':
        free(inputfile);
        inputfile = strdup(optarg);
        break;
      case 'f':
      case 'F':
        g_configFile = strdup(optarg);
        break;
      case 'I':
        free(g_srvInstanceName);
        g_srvInstanceName = strdup(optarg);
        break;
      case 'D':
        free(authDn);
        authDn = strdup(optarg);
        break;
      case 'w':
        pwGiven = true;
        free(authPw);
        authPw = strcmp(optarg, "?") == 0 ? nullptr : strdup(optarg);
        // Not left where other processes read the command line.
        memset(optarg, 'x', strlen(optarg));
        break;
      case 'd':
        write_ldap_debug(atoi(optarg));
        break;
      case 'r':
      case 'R':
        if (strcmp(optarg, "yes") == 0 || strcmp(optarg, "YES") == 0) {
          replicate = 1;
        } else if (strcmp(optarg, "no") == 0 || strcmp(optarg, "NO") == 0) {
          replicate = 0;
        } else {
          PrintMessageCmdLine(27, 1, 12, 1, 0);
          return 89;
        }
        break;
      case 'W':
        if (!optarg[0]) {
          PrintMessageCmdLine(27, 1, 13, 1, 0);
          return 89;
        }
        if (!freopen(optarg, "w", stderr)) {
          PrintMessage(27, 1, 5, "freopen", optarg);
          return 89;
        }
        redirected = stderr;
        break;
      case 'g':
        ignoreSpaces = 0;
        break;
      case '?':
        if (optopt == 0 || optopt == '?') {
          printUsage(6, 0, argv[0]);
          return 0;
        }
        printUsage(6, 1, argv[0]);
        return 1;
      default:  // -E, -e
        printUsage(6, 1, argv[0]);
        return 1;
    }
  }
  if (!anyOption) {
    printUsage(6, 0, argv[0]);
    return 0;
  }
  if (!inputfile) {
    PrintMessageCmdLine(27, 1, 11, 1, 0);
    return 89;
  }
  // A password is checked against a DN only.
  if (pwGiven && !authDn) {
    PrintMessageCmdLine(27, 1, 19, 1, 0);
    return 89;
  }
  if (authDn && !authPw) {
    authPw = getPassword();
    if (!authPw) return 90;
  }

  g_backends = nullptr;
  svrthread_key_init();
  if (!pthread_getspecific(svrthread_key)) {
    void* rec = calloc(1, 2 * sizeof(void*));
    if (!rec || pthread_setspecific(svrthread_key, rec) != 0) return 1;
  }
  if (int rc = validateCmdUtility(&g_srvInstanceName, &g_configFile, false, false, true, false)) {
    PrintMessageCmdLine(27, 1, 17, 1, 0);
    return rc;
  }
  {
    aes_key_data* key = nullptr;
    if (int rc = loadCfgKeyStashfile(g_srvInstanceName, &key)) return rc;
    g_cfgKeyData = key;
  }
  if (become_instance_owner(g_srvInstanceName) != 0) return 1;
  int keyMatch = 0;
  FILE* in = openLdifFile(inputfile, &keyMatch);
  if (!in) {
    PrintMessage(27, 8, 17);
    return 1;
  }
  offline_repo::install(&repo);
  init();
  set_cfg_xlate_on();
  if (read_config32(0, 0, BE_CALLER_LDIF_IMPORT) != 0) return 1;
  // Errors, information and start-up messages reach the terminal.
  write_ldap_syslog(11);
  // The front end's settings may have named caches: the import has none.
  setenv("ACLCACHE", "NO", 1);
  setenv("RDBM_CACHE_SIZE", "0", 1);
  setenv("RDBM_FCACHE_SIZE", "0", 1);
  for (_Backend* be = g_backends; be; be = be->be_next) {
    slapi_set_thread_backend(be);
    if (be->be_thread_init && be->be_thread_init() != 0) return 1;
  }
  _Backend* rdbm = nullptr;
  for (_Backend* be = g_backends; be && !rdbm; be = be->be_next)
    if (be->be_type && strcasecmp(be->be_type, "rdbm") == 0) rdbm = be;
  if (!rdbm) return 1;
  _Backend* first = nullptr;
  if (finish_be_init(g_backends, &first) != 0 || !first) {
    closeBackends();
    return 1;
  }
  rdbm = first;
  slapi_set_thread_backend(rdbm);

  if (authDn) {
    const char* rootPw = rdbm->be_root_pw ? rdbm->be_root_pw : "";
    const bool match = rdbm->be_root_dn && DnCompare(authDn, rdbm->be_root_dn) == 0 &&
                       verify_password(authPw, static_cast<int>(strlen(authPw)), rootPw,
                                       static_cast<int>(strlen(rootPw)), 0,
                                       static_cast<const aes_key_data*>(g_cfgKeyData)) == 0;
    memset(authPw, 0, strlen(authPw));
    if (!match) {
      PrintMessage(27, 2, 4);
      return 49;
    }
  }
  int apps = 0;
  if (int rc = get_apps(rdbm_info(rdbm), &apps)) {
    fputs("error retrieving connected applications.\n", stderr);
    return rc;
  }
  if (apps & (RDBM_APP_SERVER | RDBM_APP_MASSIMPORT)) {
    PrintMessage(27, 1, 6, apps & RDBM_APP_SERVER ? "orvslapd" : "massimport");
    return 80;
  }
  printProcessInfo();

  Import im;
  im.rdbm = rdbm;
  im.op = new Operation();
  im.op->initialize();
  im.op->o_dn = strdup(rdbm->be_root_dn ? rdbm->be_root_dn : "");
  im.op->o_tag = OP_TAG_ADD;
  im.conn = new Connection();
  // The change records of replication are written by the store's hooks;
  // the replication plug-in that would start their sending is not part of
  // this build, so nothing is started here.
  if (!replicate) rdbm->be_no_repl = 1;
  if (canBatch(rdbm)) {
    // Every add of the run on the one connection of the transaction mode.
    reinterpret_cast<int (*)(_Backend*, int)>(reinterpret_cast<void*>(rdbm->be_set_transaction_flag))(rdbm, 1);
    im.op->o_txn = 1;
    im.batching = true;
  }
  createUAInfoCB();
  int rc = 0;
  if (buildUAList() != 0) {
    // Without the unique-attribute lists no entry is added.
    rc = 80;
  } else {
    importAll(im, in, inputfile, ignoreSpaces, redirected);
  }
  freeUALists();
  PrintMessage(2, 2, 2, "ldifimport", im.added, im.attempted);
  if (im.pb) slapi_pblock_destroy(im.pb);
  delete im.op;
  delete im.conn;
  closeBackends();
  fclose(in);
  if (rc) return rc;
  return im.added == im.attempted ? 0 : 2;
}
