// The parse phase: the input read twice, first its DN lines (counted,
// checked, their parents put in the parent-DN tree), then, only when the
// first pass found no error, its entries, each checked and written to the
// load files.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "client/include/ldap_controls.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_xlate.h"
#include "offline/include/ldif_reader.h"
#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/ppolicy.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/tables.h"
#include "store/update/include/pwd_values.h"

// Turns the input into checked entries for the load files, in rounds of round_size entries or all
// at once when that is -1. do_parse runs both passes from the same file position, ldif_pos; the
// second collects the lines of one entry until a blank line and gives it to process_entry. Many
// faults in the input are counted in nerror instead of being returned, so the result alone does
// not tell whether every entry was taken. The header state and the line and conversion buffers are
// shared by the whole file and by the member-add pass, so one input is read at a time.
int mi_read_token(FILE* fp, char* buf, int max);

namespace {

// The header state shared by both passes: 1 at the start of the file, 2
// after its version line, 0 from the first other line on.
int position = 1;

// The reader's logical line (grown as needed) and its length.
char* g_line = nullptr;
// do_parse sets it to 0 and empties both line buffers after each seek, so that no text read ahead
// at the old position is taken for input at the new one.
int lcur = 0;
int lmax = 0;
// Values converted from the input's code page.
char* g_conv = nullptr;
int g_convMax = 0;

// value/vlen converted to UTF-8 in place of the given ones; 0 or the
// converter's code.
int toUtf8(int line, char** value, int* vlen) {
  int outLength = 0;
  return ldut_utf8_conversion(line, value, vlen, &outLength, &g_convMax, &g_conv);
}

// Both are in normalized form and are compared byte for byte with normalized DNs. The second pass
// drops entries of these two names without counting an error or an attempt.
const char kLocalhost[] = "CN=LOCALHOST";
const char kCrypto[] = "CN=CRYPTO,CN=LOCALHOST";

bool isMemberType(const asyntaxinfo* info) {
  return info->asi_wellknown == ATTR_WK_MEMBER || info->asi_wellknown == ATTR_WK_UNIQUEMEMBER;
}

// Takes a version line only as the first line and a charset line only right after it; any other
// line ends the header and is left to the caller. A charset line at the very start is therefore
// handled as an ordinary attribute line.
void handleHeader(const char* type, const char* value, bool firstPass, int delimDefault, bool* consumed) {
  *consumed = false;
  if (position == 1 && strcasecmp(type, "version") == 0) {
    position = 2;
    *consumed = true;
    return;
  }
  if (position == 2 && strcasecmp(type, "charset") == 0) {
    int dbcs = 0;
    // For an unknown charset name the message is printed and charset keeps its value, but the line
    // is still consumed and the header still ends.
    if (const char* codepage = ldut_charset_codepage(value, &dbcs)) {
      charset = const_cast<char*>(codepage);
      is_DBCS = dbcs;
      if (int rc = ldap_set_iconv_local_codepage(codepage))
        MI_ERROR("ldap_set_iconv_local_codepage ERROR, rc = %x.\n", rc);
    } else {
      PrintMessage(6, 2, 11, value);
    }
    position = 0;
    *consumed = true;
    // The delimiter is changed during the first pass, so the rows that the second pass writes all
    // use the same one.
    if (firstPass && is_DBCS && delimDefault) chrdel[0] = '?';
    return;
  }
  position = 0;
}

// The type's name without its options.
std::string baseType(const char* type) {
  // For example "cn;lang-en" gives "cn"; a type without a semicolon comes back whole.
  const char* semi = strchr(type, ';');
  return semi ? std::string(type, static_cast<size_t>(semi - type)) : std::string(type);
}

// The entry being collected and its controls, both owned here. After a refusal the object stays in
// place until the blank line, so that the remaining lines of the entry are read past instead of
// being taken as lines without a DN.
struct Pending {
  entry* e = nullptr;
  LDAPControl** controls = nullptr;
  bool refused = false;  // a line of it was refused: it is not processed
  void release() {
    if (e) entry_free(e);
    e = nullptr;
    if (controls) ldap_controls_free(controls);
    controls = nullptr;
    refused = false;
  }
  // e_ndn is set only once the DN line has been accepted, so an entry whose DN failed is not
  // usable either.
  bool usable() const { return e && e->e_ndn && !refused; }
};

// The attribute's table in the database, made when it is not there yet
// (message 60 when that fails).
int ensureTable(bulk_info* b, asyntaxinfo* info) {
  rdbminfo* ri = rdbm_info(b->be);
  if (!ri || !info) return 0;
  backendAttrStruct* state = find_backendAttrStruct(info, ri->dbname);
  if (state && state->table_state == 1) return 0;
  int rc = create_attr_table(info, ri, b->hdbc, SQL_COMMIT);
  if (rc) PrintMessage(6, 1, 60, info->asi_names && info->asi_names[0] ? info->asi_names[0] : "");
  return rc;
}

}  // namespace

void mi_header_start() { position = 1; }
bool mi_in_header() { return position != 0; }
void mi_header_line(const char* type, const char* value, bool firstPass, int delimDefault, bool* consumed) {
  handleHeader(type, value, firstPass, delimDefault, consumed);
}
int mi_to_utf8(int line, char** value, int* vlen) { return toUtf8(line, value, vlen); }
char* mi_getline(bulk_info* b, int* lineCounter, int* readError, char** lineBuffer) {
  return getline(b->ldif_fp, lineCounter, readError, &lcur, &lmax, lineBuffer, &g_line);
}

void mi_no_memory() {
  fputs("NO MEMORY, EXITING..\n", stderr);
  exit(90);
}

// buffer needs room for 27 bytes: the form YYYY-MM-DD-hh.mm.ss.000000, in UTC, has 26 characters.
// If the time cannot be read, only the terminator is set and the bytes before it stay as they
// were.
void JIS_TIME(char* buffer) {
  buffer[26] = 0;
  time_t now = time(nullptr);
  struct tm t;
  if (now == static_cast<time_t>(-1) || !gmtime_r(&now, &t)) {
    MI_ERROR("Error - JIS_TIME: time function failed \n");
    return;
  }
  char text[80];
  snprintf(text, sizeof text, "%04d-%02d-%02d-%02d.%02d.%02d.000000", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  memcpy(buffer, text, 26);  // 26 characters and the terminator above
}

// *state holds the character shown last; a start value of 0 falls to the default and shows the bar
// first. A total of 0 prints the plain count, which also avoids the division.
void spinner(int* state, long total, long done) {
  char c;
  switch (*state) {
    case '|': c = '/'; break;
    case '/': c = '-'; break;
    case '-': c = '\\'; break;
    default: c = '|'; break;
  }
  *state = c;
  fputc(c, stderr);
  int n = total ? fprintf(stderr, " %ld percent done.",
                          static_cast<long>(static_cast<double>(static_cast<unsigned long>(done)) /
                                            static_cast<double>(static_cast<unsigned long>(total)) * 100.0))
                : fprintf(stderr, " %ld done.", done);
  // Backspaces over the text and the spinner character, so that the next call overwrites them: "
  // 25 percent done." has 17 characters, so 18 backspaces follow.
  for (int i = 0; i < n + 1; ++i) fputc(8, stderr);
  fflush(stderr);
}

void time_elapsed(int message, long count) {
  static time_t prev = 0;
  static bool first = true;
  if (!verbose) return;
  time_t now = time(nullptr);
  // The first call has no earlier time to measure from and reports 0 seconds; later calls report
  // the time since the previous one.
  if (first) {
    prev = now;
    first = false;
  }
  long elapsed = static_cast<long>(now - prev);
  prev = now;
  char stamp[80] = "";
  struct tm t;
  if (now != static_cast<time_t>(-1) && gmtime_r(&now, &t)) {
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d.%02d.%02d.000000", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    // Cuts the fraction: the first 19 characters are the date and the time down to the second.
    stamp[19] = 0;
  }
  // The start (the time alone), the end of the preparation and of a load
  // without entries (the time and the seconds since the last message),
  // and the loads and parse phases with entries (also their count).
  switch (message) {
    case 102: PrintMessage(6, 1, 102, stamp); break;
    case 103: PrintMessage(6, 1, 103, stamp, elapsed); break;
    case 104: PrintMessage(6, 1, 104, stamp, elapsed, count); break;
    case 105: PrintMessage(6, 1, 105, stamp, elapsed); break;
    case 106: PrintMessage(6, 1, 106, stamp, elapsed, count); break;
    case 107: PrintMessage(6, 1, 107, stamp, elapsed, count); break;
    default: break;
  }
}

// The result selects the slot in setOpAttribs, where 6 and 7 hold DNs and 8 and 9 hold times; 0
// means that the type is none of these four.
int op_attr_kind(const char* type) {
  if (!type) return 0;
  if (strcasecmp(type, "creatorsName") == 0) return 6;
  if (strcasecmp(type, "modifiersName") == 0) return 7;
  if (strcasecmp(type, "createTimestamp") == 0) return 8;
  if (strcasecmp(type, "modifyTimestamp") == 0) return 9;
  return 0;
}

void cleanOpAtts(op_attrs* op) {
  if (!op) return;
  // The slots must become null again, because setOpAttribs takes a filled slot as a value given
  // twice and refuses the next one with 65.
  for (char** slot : {&op->creator, &op->modifier, &op->create_time, &op->modify_time}) {
    free(*slot);
    *slot = nullptr;
  }
}

int setOpAttribs(op_attrs* op, asyntaxinfo* info, int kind, const char* value) {
  if (!op || !info || !value) return 1;
  char** slot = kind == 6 ? &op->creator
                : kind == 7 ? &op->modifier
                : kind == 8 ? &op->create_time
                : kind == 9 ? &op->modify_time
                            : nullptr;
  if (!slot) return 1;
  const char* name = info->asi_names && info->asi_names[0] ? info->asi_names[0] : "";
  if (*slot) {
    MI_ERROR("Error -- setOpAttribs: single valued op attr %s already set\n", name);
    PrintMessage(6, 1, 153, name);
    return 65;
  }
  if (kind >= 8) {
    int rc = 0;
    // The result is a heap record that is freed here on every path. A null result without a code
    // is reported as 21.
    TIMESTAMP_STRUCT* ts = str2timestamp(value, static_cast<int>(info->asi_syntax & SYNTAX_UTCTIME), &rc);
    if (rc || !ts) {
      free(ts);
      if (rc == 90) mi_no_memory();
      PrintMessage(6, 1, 154, name);
      return rc ? rc : 21;
    }
    char text[80];
    // fraction counts billionths of a second and the text has six places, so 123456000 is divided
    // by 1000 and written as 123456.
    snprintf(text, sizeof text, "%04d-%02d-%02d-%02d.%02d.%02d.%06d", ts->year, ts->month, ts->day, ts->hour,
             ts->minute, ts->second, static_cast<int>(ts->fraction / 1000));
    free(ts);
    if (!(*slot = strdup(text))) mi_no_memory();
    return 0;
  }
  // The two name attributes are stored as normalized DNs, not as the text given; a value that does
  // not normalize is refused with the normalizer's code.
  ldap_escDN* d = dn_normalize_esc(value);
  if (!d) mi_no_memory();
  if (d->errcode) {
    int rc = d->errcode;
    MI_ERROR("Error - setOpAttribs : Invalid Dn %s\n", value);
    PrintMessage(6, 1, 154, name);
    free_ldap_escDN(&d);
    return rc;
  }
  *slot = strdup(d->ndn ? d->ndn : "");
  free_ldap_escDN(&d);
  if (!*slot) mi_no_memory();
  return 0;
}

// buffer must hold 37 bytes, the 36 characters of the UUID and the terminator. The entry argument
// is not used.
int generate_entryUUID(entry*, char* buffer) {
  char* u = createUuidStr();
  if (!u) return 1;
  snprintf(buffer, 37, "%s", u);
  buffer[36] = 0;
  free(u);
  return 0;
}

// A null uuid merges nothing and counts as success. Text beyond 36 characters is cut off, and any
// failure of the merge comes back as 80.
int MergeEntryUUID(const char* uuid, entry* e) {
  if (!uuid) return 0;
  char value[37];
  snprintf(value, sizeof value, "%s", uuid);
  berval bv{36, value};
  berval* vals[] = {&bv, nullptr};
  bv.bv_len = strlen(value) < 36 ? strlen(value) : 36;
  return attr_merge(e, "orv-entryuuid", vals, 0, 0, nullptr) == 0 ? 0 : 80;
}

int checkConstraints(bulk_info* b) {
  // A constraint that could not be dropped only made its load slower; one
  // that could not be added leaves values unchecked (the loaded data holds
  // duplicates): the run fails, with the data loaded.
  const char* files[] = {"dropUniqueAttrs.log", "addUniqueAttrs.log"};
  int rc = 0;
  for (int i = 0; i < 2; ++i) {
    // The name is appended directly, so import_dir must already end with its separator. A log that
    // cannot be opened is skipped and does not change the result.
    std::string path = std::string(b->import_dir) + files[i];
    FILE* fp = fopen(path.c_str(), "r");
    if (!fp) continue;
    // A log line of more than 400 characters arrives in pieces, and each piece gets its own
    // message.
    char line[401];
    while (fgets(line, sizeof line, fp)) {
      line[strcspn(line, "\n")] = 0;
      if (!line[0]) continue;
      if (i == 0) {
        PrintMessage(2, 1, 31, line);
      } else {
        PrintMessage(2, 1, 32, line);
        rc = 80;
      }
    }
    fclose(fp);
  }
  return rc;
}

// Checks a complete entry, settles its UUID, encodes its passwords, passes it to parse_entry and
// then handles its ACL and owner attributes. The first step that fails gives the result, and the
// caller does the counting of successes and errors. The caller keeps ownership of the entry and
// its controls.
int process_entry(bulk_info* b, accessrequestinfo* ari, entry* e, LDAPControl** controls, int* uuidState,
                  int line) {
  if (!e || !e->e_ndn) return 0;
  const char* dn = e->e_dn ? e->e_dn : e->e_ndn;
  // The exits below go through here, so the UUID of one entry cannot reach the next. A *uuidState
  // of 1 means that the input gave no UUID, 0 that b->uuid holds one.
  auto done = [&](int rc) {
    free(b->uuid);
    b->uuid = nullptr;
    b->uuid_len = 0;
    *uuidState = 1;
    return rc;
  };
  // The split is only a test that the DN has a readable first part; its result is freed at once.
  char** rdns = expand_rdn_esc(e->e_dn);
  if (!rdns) {
    MI_ERROR("Error - main: expand_rdn_esc failed,rc=%d!\n", 1);
    return done(1);
  }
  charray_free(rdns);
  if (b->schema_check == 1 || b->schema_check == 2) {
    int rc = ldcf_api_schema_check(e, nullptr, 1);
    if (rc == 0 && b->uuid) rc = validate_entryUUID(b->uuid, b->uuid_len);
    if (rc) {
      PrintMessage(6, 2, 46, dn, line, rc);
      return done(rc);
    }
  } else {
    // Without the full schema check an entry must at least have an object class; 65 is returned
    // when it has none.
    if (!attr_find(e, "objectclass", 0, nullptr)) {
      PrintMessage(6, 2, 47, dn, line);
      return done(65);
    }
    // A shorter value would be read past its end.
    if (b->uuid && b->uuid_len < 36) {
      PrintMessage(6, 2, 46, dn, line, 21);
      return done(21);
    }
  }
  if (b->action == 0 || b->action == 1) {
    int rc = 0;
    // With schema_check 2 no password is encoded and no UUID is added, but parse_entry still gets
    // the entry.
    if (b->schema_check != 2) {
      MI_TRACE("main: Encoding the userpassword\n");
      const rdbm_pwd_formats formats{{1, 1, 1, 1}};
      rc = rdbm_attr_encode_pwd_secretkey(b->req, e, &formats, 0, 0);
      if (rc == 0 && b->set_pwd_time) rc = pwdCheckAndAddChangedTime(b->req, e, b->pwd_time);
      if (rc == 0) {
        char text[37];
        // The entry had no UUID line, so its UUID is read from op_at_in_fp if that file is open
        // and generated otherwise. In the other case do_parse has already taken the token when it
        // met the line, and reading one here would shift the tokens of all later entries.
        if (*uuidState == 1) {
          if (b->op_at_in_fp) {
            mi_read_token(b->op_at_in_fp, text, 36);
            if ((rc = validate_entryUUID(text, static_cast<int>(strlen(text))))) {
              PrintMessage(6, 2, 48, text);
              return done(rc);
            }
          } else if ((rc = generate_entryUUID(e, text))) {
            MI_ERROR("Error - main: generate_entryUUID failed.\n");
            return done(rc);
          }
          rc = MergeEntryUUID(text, e);
        } else {
          snprintf(text, sizeof text, "%s", b->uuid ? b->uuid : "");
          rc = MergeEntryUUID(b->uuid, e);
        }
        if (rc) return done(rc);
        // Writes the UUID that the entry really got, one to a line, whichever way it was obtained.
        if (b->op_at_out_fp && fprintf(b->op_at_out_fp, "%s\n", text) < 1) {
          PrintMessage(6, 2, 7, b->op_at_out_name ? b->op_at_out_name : "");
          return done(82);
        }
      }
    }
    if (rc == 0) rc = parse_entry(b->be, b, e, controls);
    if (rc) {
      PrintMessage(6, 2, 3, dn);
      MI_ERROR("parse_entry failed for %s, rc = %d.\n", dn, rc);
      MI_ERROR("Entry %s above line %d cannot be parsed, rc=%d\n", dn, line, rc);
      return done(rc);
    }
    // Counted only after parse_entry has succeeded too, so an entry that passes the schema check
    // and then fails is not included.
    if (b->schema_check != 0) ++b->nschema_ok;
  }
  int rc = 0;
  if (b->process_acl == 1) {
    b->acl_explicit = 1;
    b->owner_explicit = 1;
    // Attributes of a kind that the entry does not have are skipped, but ParseSrcAttrs runs for
    // every entry that gets here without an error.
    if (b->acl_attrs) rc = ParseRestrictedAttrs(ari, b->acl_attrs, 1, &b->acl_row_flags, b);
    if (rc == 0 && b->owner_attrs) rc = ParseRestrictedAttrs(ari, b->owner_attrs, 2, &b->acl_row_flags, b);
    if (rc) {
      PrintMessage(6, 2, 49, dn, line);
      return done(rc);
    }
    rc = ParseSrcAttrs(e->e_id, b);
    // Cleared whether or not the call succeeded, as the flags belong to this entry alone.
    b->acl_flags = 0;
    if (rc == 0) ++b->naclChecked;
  }
  return done(rc);
}

// Returns 0 when the passes ran to their end, even if single entries were refused; those show only
// in nerror. -1 means that the second pass was not started because errors had been counted, and
// other values are codes that ended the parse early. more_input is cleared once the input is used
// up, and otherwise a further round can follow.
int do_parse(bulk_info* b, int* lineCounter, int splitFlag, char* lineBuffer, int delimDefault) {
  if (!b || !lineCounter || !lineBuffer || !b->ldif_fp) return 80;
  _Backend* be = b->be;
  rdbminfo* ri = rdbm_info(be);
  // The first round starts wherever the file stands now and expects the header. Later rounds go on
  // at the position that the second pass of the round before has saved.
  if (b->round == 1) {
    *lineCounter = 0;
    position = 1;
    b->ldif_pos = ftello(b->ldif_fp);
  } else {
    --*lineCounter;
  }
  // Kept so that the second pass counts from the same number and its messages name the same lines
  // as those of the first.
  const int firstLine = *lineCounter;
  struct stat st;
  if (int rc = stat(b->ldif_path, &st)) {
    MI_ERROR("2: stat(%s) failed\n", b->ldif_path);
    return rc;
  }
  if (fseeko(b->ldif_fp, b->ldif_pos, SEEK_SET) != 0) {
    PrintMessage(6, 1, 115);
    MI_ERROR("do_parse: cannot set file position rc=%d\n", -1);
    return 80;
  }
  lineBuffer[0] = 0;
  lcur = 0;
  if (g_line) g_line[0] = 0;
  PrintMessage(6, 2, 50);

  int spin = 0;
  int rc = 0;
  int readError = 0;
  // Bad lines, URLs, conversions and DN syntax are counted and the pass goes on, so one run
  // reports many of them. A DN that is too long or that add_pdn refuses sets rc and ends the pass.
  while (rc == 0) {
    char* line = getline(b->ldif_fp, lineCounter, &readError, &lcur, &lmax, &lineBuffer, &g_line);
    if (!line) break;
    // The count runs on over the rounds, so with a round_size of 1000 the second round stops at
    // 2000 DNs. -1 means no limit.
    if (b->round_size != -1 && b->ndn >= b->round_size * b->round) break;
    if (!batch_mode && b->report_chunk > 0 && *lineCounter % b->report_chunk == 0)
      spinner(&spin, static_cast<int>(st.st_size), static_cast<int>(ftello(b->ldif_fp)));
    if (line[0] == '#' || line[0] == 0) continue;
    char *type = nullptr, *value = nullptr;
    int vlen = 0, isUrl = 0, isB64 = 0;
    int s = str_parse_line_v_or_bv(line, &type, &value, &vlen, splitFlag, &isUrl, &isB64);
    if (s == -2) continue;
    if (s < 0) {
      PrintMessage(6, 1, 116, *lineCounter);
      MI_ERROR("do_parse: Invalid line %d detected\n", *lineCounter);
      MI_ERROR("Bad line in entry ending at line %d ignored.\n", *lineCounter);
      ++b->nerror;
      continue;
    }
    bool consumed = false;
    if (position != 0) handleHeader(type, value, true, delimDefault, &consumed);
    if (consumed) continue;
    if (strcasecmp(type, "dn") != 0) continue;
    char* fileBuffer = nullptr;
    // fileBuffer receives the memory for a value fetched by URL and is released by this function.
    if (isUrl && ldut_process_url(&value, &vlen, *lineCounter, nullptr, &fileBuffer) != 0) {
      PrintMessage(6, 1, 117, *lineCounter);
      MI_ERROR("Url processing error at line %d\n", *lineCounter);
      ++b->nerror;
      continue;
    }
    if (charset && !isB64) {
      xlatUTF8ToDB = 1;
      if (toUtf8(*lineCounter, &value, &vlen) != 0) {
        free(fileBuffer);
        PrintMessage(6, 1, 118, *lineCounter);
        MI_ERROR("Codepage conversion failed at line %d\n", *lineCounter);
        ++b->nerror;
        continue;
      }
    }
    // Copied before fileBuffer is freed, since value may point into it. A missing value or a
    // length below 0 becomes an empty DN.
    std::string dnText(value ? value : "", static_cast<size_t>(vlen > 0 ? vlen : 0));
    free(fileBuffer);
    ldap_escDN* d = dn_normalize_esc(dnText.c_str());
    if (!d || d->errcode == 90) {
      MI_ERROR("Error - main: dn_normalize_esc %s failed at line %d\n", dnText.c_str(), *lineCounter);
      mi_no_memory();
    }
    if (d->errcode) {
      PrintMessage(6, 2, 51, dnText.c_str(), *lineCounter);
      ++b->nerror;
      free_ldap_escDN(&d);
      continue;
    }
    const char* ndn = d->ndn ? d->ndn : "";
    // The first name is not even counted. The second is counted in ndn but joins neither the list
    // of duplicates nor the parent-DN tree.
    if (strcmp(ndn, kLocalhost) != 0) {
      ++b->ndn;
      if (strlen(ndn) > 1000) {
        PrintMessage(6, 2, 52, ndn, *lineCounter, 1000);
        ++b->nerror;
        rc = 34;
      } else if (strcmp(ndn, kCrypto) != 0) {
        mi_dups_add(b, ndn);
        int a = add_pdn(be, b, ndn);
        if (a) {
          // Any result other than 0 ends the pass; 32 and 68 merely get a message of their own.
          if (a == 32) PrintMessage(6, 2, 70, ndn);
          if (a == 68) PrintMessage(2, 2, 51, ndn);
          ++b->nerror;
          rc = a;
        }
      }
    }
    free_ldap_escDN(&d);
  }
  if (!batch_mode) {
    // One of one makes the last display read 100 percent, whatever the position in the file was.
    spinner(&spin, 1, 1);
    fputc('\n', stderr);
  }
  // An input that gave no line is not an error: the totals are printed and no further round is
  // asked for.
  if (*lineCounter == 0) {
    PrintMessage(6, 1, 6, static_cast<int>(b->nsuccess), static_cast<int>(b->ndn));
    b->more_input = 0;
    return 0;
  }
  if (b->nerror != 0) {
    PrintMessage(6, 2, 44, b->nerror);
    return -1;
  }
  time_elapsed(106, b->ndn);
  avl_tree_print(b);
  // Has to wait for the end of the first pass, when every DN has been added, and must come before
  // the second pass tests entries for duplicates.
  mi_dups_settle(b);

  // Second pass.
  Operation* op = b->req ? b->req->op : nullptr;
  // The request's DN is replaced by a copy of the root DN, so the work on the entries is done
  // under that name. The operation owns the string, hence the free and the copy.
  if (op && be->be_root_dn) {
    free(op->o_dn);
    op->o_dn = strdup(be->be_root_dn);
  }
  accessrequestinfo* ari = nullptr;
  bool ariMade = CreateAccessRequestStruct(&ari) == 0 && ari;
  if (ariMade) {
    ari->subjectdn = be->be_root_dn;  // not owned by the record
    ari->req = b->req;
  }
  b->naclChecked = 0;
  // The header lines are met again in the first round, so the state goes back to the start;
  // otherwise the version line would be taken as an attribute before any DN.
  if (b->round == 1) {
    *lineCounter = 0;
    position = 1;
  } else {
    *lineCounter = firstLine;
  }
  if (fseeko(b->ldif_fp, b->ldif_pos, SEEK_SET) != 0) {
    PrintMessage(6, 1, 119);
    MI_ERROR("do_parse: cannot set file position before parsing entries\n");
    if (ari) FreeAccessRequestInfoStruct(ari);
    return 80;
  }
  lineBuffer[0] = 0;
  lcur = 0;
  if (g_line) g_line[0] = 0;
  PrintMessage(6, 2, 61);
  // The loader adds the entry UUID to every entry (and the password-changed
  // time with -P) without an input line naming them: their tables too.
  if (b->schema_check != 2) {
    int trc = ensureTable(b, attr_get_info("orv-entryuuid"));
    if (trc == 0 && b->set_pwd_time) trc = ensureTable(b, attr_get_info("pwdChangedTime"));
    if (trc) {
      if (ari) FreeAccessRequestInfoStruct(ari);
      return trc;
    }
  }
  // Becomes 0 when the entry has a UUID line and goes back to 1 at the blank line that ends it.
  int uuidState = 1;
  Pending cur;
  // atEnd is set when no further line came, failedStep when a read or an ACL value failed; the
  // second keeps a half-read entry from being processed after the loop.
  bool atEnd = false, failedStep = false;
  rc = 0;
  while (ariMade && rc == 0) {
    if (b->nerror >= b->max_errors) break;
    // Counts the entries that succeeded, over all rounds so far. The loop stops only at this
    // point, before a new line is read.
    if (b->round_size != -1 && b->nsuccess >= b->round_size * b->round) break;
    char* line = getline(b->ldif_fp, lineCounter, &readError, &lcur, &lmax, &lineBuffer, &g_line);
    if (!line) {
      if (readError) failedStep = true;
      atEnd = true;
      break;
    }
    if (line[0] == '#') continue;
    // A blank line ends the entry. A refused entry is only cleaned up, and several blank lines in
    // a row do no harm because no entry is pending then.
    if (line[0] == 0) {
      if (cur.usable()) {
        int prc = process_entry(b, ari, cur.e, cur.controls, &uuidState, *lineCounter);
        if (prc == 0) {
          ++b->nsuccess;
          // The DN of the entry that fills the round is kept: with a round_size of 100 these are
          // the successes number 100, 200 and so on.
          if (b->round_size != -1 && b->nsuccess == b->round_size * b->round) {
            free(b->round_last_dn);
            if (!(b->round_last_dn = strdup(cur.e->e_dn ? cur.e->e_dn : ""))) mi_no_memory();
          }
        } else {
          ++b->nerror;
        }
        if (b->report_chunk > 0 && b->nattempt % b->report_chunk == 0) {
          if (b->schema_check == 1 || b->schema_check == 2) PrintMessage(6, 1, 5, b->nschema_ok, b->nattempt);
          if ((b->action == 0 || b->action == 1) && b->schema_check != 2)
            PrintMessage(6, 1, 4, b->nsuccess, b->nattempt);
          if (b->out_fp) fflush(b->out_fp);
        }
        ResetAccessRequestStruct(ari, 0x11);
      }
      FreeAttrStruct(b->acl_attrs);
      FreeAttrStruct(b->owner_attrs);
      b->acl_attrs = b->owner_attrs = nullptr;
      b->acl_flags = 0;
      cur.release();
      // process_entry has already freed the UUID of an entry it took; this is for entries that
      // were refused.
      free(b->uuid);
      b->uuid = nullptr;
      b->uuid_len = 0;
      uuidState = 1;
      continue;
    }
    // While the entry that can fill the round is read, each line saves the place where the next
    // round would start. lineBuffer holds text already read ahead, so at file position 5000 with
    // 20 characters waiting the saved place is 4980. If the entry fails, the next one moves the
    // place on.
    if (b->round_size != -1 && b->nsuccess + 1 == b->round_size * b->round)
      b->ldif_pos = ftello(b->ldif_fp) - static_cast<off_t>(strlen(lineBuffer));
    char *type = nullptr, *value = nullptr;
    int vlen = 0, isUrl = 0, isB64 = 0;
    int s = str_parse_line_v_or_bv(line, &type, &value, &vlen, splitFlag, &isUrl, &isB64);
    if (s == -2) continue;
    if (s < 0) {
      MI_ERROR("main: bad line in entry ending at line %d ignored\n", *lineCounter);
      MI_ERROR("bad line in entry ending at line %d ignored.\n", *lineCounter);
      PrintMessage(6, 1, 120, *lineCounter);
      ++b->nerror;
      cur.refused = true;
      continue;
    }
    bool consumed = false;
    if (position != 0) handleHeader(type, value, false, delimDefault, &consumed);
    if (consumed) continue;
    char* fileBuffer = nullptr;
    if (strcasecmp(type, "dn") == 0) {
      // Cleared for each DN line, so that the first member value of each type is merged into the
      // new entry as well.
      b->member_merged = b->uniquemember_merged = 0;
      // What the previous entry gave does not carry over, whether or not
      // it was written.
      cleanOpAtts(&b->opattrs);
      // A second DN line without a blank line between means that the pending entry never ended. It
      // is refused, and the lines up to the next blank line go with it.
      if (cur.e) {
        PrintMessage(6, 2, 46, cur.e->e_dn ? cur.e->e_dn : "?", *lineCounter, rc);
        MI_ERROR("do_parse: Entry above line %d is badly constructed\n", *lineCounter);
        MI_ERROR("Schema violation: %s.\n", cur.e->e_dn ? cur.e->e_dn : "?");
        ++b->nerror;
        cur.refused = true;
        continue;
      }
      cur.e = slapi_entry_alloc();
      if (!cur.e) {
        MI_ERROR("Error - main: ch_malloc for e failed. Out of memory\n");
        mi_no_memory();
      }
      // On this and the following failures the allocated entry stays in cur without a DN, so its
      // later lines do not raise the error for attributes before a DN.
      if (isUrl && ldut_process_url(&value, &vlen, *lineCounter, cur.e, &fileBuffer) != 0) {
        PrintMessage(6, 1, 121, *lineCounter);
        ++b->nerror;
        cur.refused = true;
        continue;
      }
      if (charset && !isB64 && toUtf8(*lineCounter, &value, &vlen) != 0) {
        free(fileBuffer);
        PrintMessage(6, 1, 122, *lineCounter);
        ++b->nerror;
        cur.refused = true;
        continue;
      }
      std::string dnText(value ? value : "", static_cast<size_t>(vlen > 0 ? vlen : 0));
      free(fileBuffer);
      ldap_escDN* d = dn_normalize_esc(dnText.c_str());
      if (!d) mi_no_memory();
      if (d->errcode) {
        PrintMessage(6, 1, 123, dnText.c_str(), *lineCounter);
        ++b->nerror;
        free_ldap_escDN(&d);
        cur.refused = true;
        continue;
      }
      std::string ndn = d->ndn ? d->ndn : "";
      free_ldap_escDN(&d);
      if (ndn == kLocalhost || ndn == kCrypto) {
        cur.refused = true;
        continue;
      }
      // Only an entry whose DN was accepted counts as an attempt.
      ++b->nattempt;
      cur.e->e_dn = strdup(dnText.c_str());
      cur.e->e_ndn = strdup(ndn.c_str());
      if (!cur.e->e_dn || !cur.e->e_ndn) mi_no_memory();
      if (ari && ri) ari->targeteid = ri->next_eid;
      continue;
    }
    // Tested before the check for a pending entry, so a control is accepted even ahead of its DN
    // line; it is kept for the entry until the next blank line.
    if (strcasecmp(type, "control") == 0) {
      LDAPControl* c = string2control(value);
      if (!c) {
        MI_ERROR("Error - main: string2control failed.\n");
        mi_no_memory();
      }
      if (ldap_insert_control(c, &cur.controls) != 0) mi_no_memory();
      continue;
    }
    if (!cur.e) {
      PrintMessage(6, 1, 124, type, *lineCounter);
      MI_ERROR("Attributes found prior to DN at line %d, attribute %s.\n", *lineCounter, type);
      ++b->nerror;
      continue;
    }
    // The schema is asked for the bare type, while the later calls get type with its options.
    const std::string base = baseType(type);
    asyntaxinfo* info = attr_get_info(base.c_str());
    if (!info) {
      PrintMessage(6, 2, 65, type, *lineCounter);
      ++b->nerror;
      cur.refused = true;
      continue;
    }
    // A table that cannot be made ends the whole parse, not just the entry.
    if (int crc = ensureTable(b, info)) {
      cur.release();
      if (ari) FreeAccessRequestInfoStruct(ari);
      return crc;
    }
    int acl = AttrToAclType(type, info);
    if (acl == -1) {
      if (isUrl && ldut_process_url(&value, &vlen, *lineCounter, cur.e, &fileBuffer) != 0) {
        PrintMessage(6, 1, 117, *lineCounter);
        MI_ERROR("Error - main: Url processing failed at line %d\n", *lineCounter);
        ++b->nerror;
        cur.refused = true;
        continue;
      }
      // Values of binary syntax are not converted, except those of these two password types.
      // Base64 values are left as they are for every type.
      const bool password = info->asi_wellknown == ATTR_WK_USERPASSWORD || info->asi_wellknown == ATTR_WK_SECRETKEY;
      if (charset && !isB64 && (!(info->asi_syntax & SYNTAX_BIN) || password) &&
          toUtf8(*lineCounter, &value, &vlen) != 0) {
        free(fileBuffer);
        PrintMessage(6, 1, 125, *lineCounter);
        ++b->nerror;
        continue;
      }
      if (info->asi_wellknown == ATTR_WK_ENTRYUUID) {
        uuidState = 0;
        free(b->uuid);
        // When the file of UUIDs is open its token replaces the value on the line, and it is read
        // now so that the tokens stay in step with the entries.
        if (b->op_at_in_fp) {
          char token[37];
          mi_read_token(b->op_at_in_fp, token, 36);
          b->uuid = strdup(token);
        } else {
          b->uuid = static_cast<char*>(malloc(static_cast<size_t>(vlen) + 1));
          if (b->uuid) {
            memcpy(b->uuid, value, static_cast<size_t>(vlen));
            b->uuid[vlen] = 0;
          }
        }
        if (!b->uuid) mi_no_memory();
        b->uuid_len = static_cast<int>(strlen(b->uuid));
      } else if (int kind = op_attr_kind(base.c_str())) {
        // These four go to b->opattrs and not into the entry. An unusable or repeated value
        // refuses the entry, but the parse goes on.
        std::string v(value ? value : "", static_cast<size_t>(vlen));
        int orc = setOpAttribs(&b->opattrs, info, kind, v.c_str());
        if (orc != 0 && orc != 90) {
          PrintMessage(6, 1, 152, *lineCounter);
          ++b->nerror;
          cur.refused = true;
        }
      } else if (isMemberType(info)) {
        // Every value goes to the load file at once, under the identifier
        // the entry gets when it is written; only the first one of each of
        // the two types stays in the entry (the schema check needs one).
        // An entry already refused writes none: its identifier goes to the
        // next one.
        char tags[256] = "";
        rdbminfo* ri = rdbm_info(b->be);
        if (parse_language_tags_with_buffer(type, tags, sizeof tags) != 0) {
          PrintMessage(6, 1, 127, type, cur.e->e_dn ? cur.e->e_dn : "?", *lineCounter);
          ++b->nerror;
          cur.refused = true;
        } else if (tags[0]) {
          PrintMessage(6, 1, 126, type, cur.e->e_dn ? cur.e->e_dn : "?", *lineCounter);
          MI_ERROR("language tag not supported for attribute %s in entry: dn=%s at line %d\n", type,
                   cur.e->e_dn ? cur.e->e_dn : "?", *lineCounter);
          ++b->nerror;
          cur.refused = true;
        } else if (!cur.refused && ri) {
          FILE* mfp = nullptr;
          // With schema_check 2 no load file is opened and mfp stays null, yet the values still
          // pass through bulk_print_members.
          if (b->schema_check != 2 && !(mfp = open_attr_file(info, b))) {
            PrintMessage(6, 1, 128, type);
            MI_ERROR("Cannot open load file for %s\n", type);
            ++b->nerror;
            cur.refused = true;
          } else {
            berval bv{static_cast<ber_len_t>(vlen), value};
            berval* vals[] = {&bv, nullptr};
            // Unlike the faults above, which refuse one entry, a failure here gives up the whole
            // parse with its code.
            if (int mrc = bulk_print_members(mfp, type, vals, info, ri->next_eid, b)) {
              PrintMessage(6, 1, 116, *lineCounter);
              ++b->nerror;
              free(fileBuffer);
              cur.release();
              if (ari) FreeAccessRequestInfoStruct(ari);
              return mrc;
            }
            unsigned char& merged = info->asi_wellknown == ATTR_WK_MEMBER ? b->member_merged : b->uniquemember_merged;
            if (!merged) {
              if (attr_merge(cur.e, type, vals, 1, 1, info) != 0) mi_no_memory();
              merged = 1;
            }
          }
        }
      } else {
        berval bv{static_cast<ber_len_t>(vlen), value};
        berval* vals[] = {&bv, nullptr};
        if (attr_merge(cur.e, type, vals, 1, 1, info) != 0) mi_no_memory();
      }
      free(fileBuffer);
      continue;
    }
    // ACL and owner attributes.
    if (acl & ACLTYPE_INHERIT) b->acl_flags |= 8;
    int arc = 0;
    std::string v(value ? value : "", static_cast<size_t>(vlen));
    // Source attributes are not accepted from the input: one of either kind refuses the entry.
    if (acl & ACLTYPE_ACLSRC) {
      PrintMessage(6, 1, 130, type);
      ++b->nerror;
      cur.refused = true;
    } else if (acl & ACLTYPE_OWNSRC) {
      PrintMessage(6, 1, 131, type);
      ++b->nerror;
      cur.refused = true;
    } else if (acl & ACLTYPE_OWNER) {
      b->acl_flags |= 2;
      arc = AddAttribute(&b->owner_attrs, type, v.c_str(), 9, 8, info, 0);
    } else {
      // The flags add up over the lines of the entry. A filter value counts as an ACL entry too
      // and sets 1 and 4, so together with an owner value (2) the flags are 7.
      if (acl & ACLTYPE_ACLENTRY) b->acl_flags |= 1;
      if (acl & ACLTYPE_FILTER) b->acl_flags |= 1 | 4;
      arc = AddAttribute(&b->acl_attrs, type, v.c_str(), 9, 8, info, 0);
    }
    if (arc) {
      // The entry cannot be written without the value: an error.
      ++b->nerror;
      failedStep = true;
      // Ends the loop at its next test.
      rc = arc;
    }
  }
  // An input that ends without a blank line leaves its last entry pending, and it is processed
  // here with the same counting as in the loop.
  if (!failedStep && cur.usable()) {
    int prc = process_entry(b, ari, cur.e, cur.controls, &uuidState, *lineCounter);
    if (prc == 0)
      ++b->nsuccess;
    else
      ++b->nerror;
  }
  // Stopping at the round limit leaves more_input alone, so the caller can start the next round.
  if (atEnd) b->more_input = 0;
  time_elapsed(107, b->nattempt);
  FreeAttrStruct(b->acl_attrs);
  FreeAttrStruct(b->owner_attrs);
  b->acl_attrs = b->owner_attrs = nullptr;
  if (ari) FreeAccessRequestInfoStruct(ari);
  cur.release();
  // Comes after the last entry of the round, when all of its groups have been added to the pairs;
  // a failure to write them becomes the result of the parse.
  if (int nrc = bulk_print_nested_group(b->be, b)) return nrc;
  return 0;
}
