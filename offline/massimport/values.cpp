// The rows of the attribute load files: one per value, in the column
// order of the attribute's table, then the LANG_TAG field where the table
// has (or gets) that column.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/tables.h"
#include "store/update/include/attr_values.h"

namespace {

const int kTrunc = 240;

// Reversals go by characters of the database code page whether or not the
// values are converted: a multi-byte character reversed byte by byte is no
// text the database takes, and the store reverses its own values so.
int charAt(const char* p) { return char_len(p); }

// The longest run of whole characters from the start that fits 240 bytes.
int truncatedLength(const char* d, int len, int* out) {
  int at = 0;
  while (at < len) {
    int n = char_len(d + at);
    if (n <= 0) return 2;
    if (at + n > kTrunc) break;
    at += n;
  }
  *out = at;
  return 0;
}

// The rows an attribute's file holds from before its table got the
// LANG_TAG column get that (empty) field too, or the file would not load:
// a comma before each row's end. The row being written stays as it is.
int widenRows(FILE* fp) {
  if (!fp || fflush(fp) != 0 || fseeko(fp, 0, SEEK_SET) != 0) return 82;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  if (ferror(fp)) return 82;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool quoted = false;
  size_t done = 0;  // what lies past the last row end stays as it is
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == chrdel[0]) quoted = !quoted;
    if (c == '\n' && !quoted) {
      out.append(text, done, i - done);
      out += ",\n";
      done = i + 1;
    }
  }
  out.append(text, done, std::string::npos);
  if (ftruncate(fileno(fp), 0) != 0) return 82;
  // The file is open for appending: the rows go to its new end.
  if (fwrite(out.data(), 1, out.size(), fp) != out.size() || fflush(fp) != 0) return 82;
  return 0;
}

backendAttrStruct* stateOf(asyntaxinfo* info, bulk_info* b) {
  rdbminfo* ri = rdbm_info(b->be);
  return ri ? find_backendAttrStruct(info, ri->dbname) : nullptr;
}

// The row's ending; fewer than one character for the row and its ending
// together is a failed write.
int endRow(FILE* fp, attr* a, asyntaxinfo* info, bulk_info* b, int written) {
  int result = 0;
  int tail = print_langtags(fp, a, info, b, b->lang_tags, &result);
  if (written + (tail > 0 ? tail : 0) < 1) {
    MI_ERROR("Error writing to %s; file system full?\n", b->load_dir);
    PrintMessage(6, 1, 7, b->load_dir);
    return 82;
  }
  return result;
}

// The database forms of a text value: the normalised value, its first 240
// bytes where the table has that column, and the reversed form; *n is 2
// or 3.
int textFields(const asyntaxinfo* info, const char* text, int vlen, const char* ndn, std::string fields[3], int* n) {
  const std::string given = attr_dn_search_form(info, text, static_cast<size_t>(vlen));
  char* norm = nullptr;
  if (int rc = value_normalize_for_tables(given.c_str(), &norm, static_cast<int>(info->asi_syntax))) {
    free(norm);
    return rc;
  }
  std::string d = norm;
  free(norm);
  if (xlatUTF8ToDB) {
    char* db = nullptr;
    int dblen = 0, allocated = 0;
    int rc = utf8toDB(d.c_str(), static_cast<int>(d.size()) + 1, &db, &dblen, &allocated);
    if (rc || !db) {
      PrintMessage(6, 2, 57, ndn);
      MI_ERROR("utf8toDB failed! rc = %d\n", rc);
      return rc ? rc : 80;
    }
    d.assign(db, static_cast<size_t>(dblen > 0 ? dblen - 1 : 0));
    if (allocated) free(db);
  }
  const int len = static_cast<int>(d.size());
  std::string r(static_cast<size_t>(len) + 1, '\0');
  // A reversed-index type's table holds the whole value and its whole
  // reversal, whatever the value's length (no truncated column).
  if (!info->asi_trunc_column || (info->asi_syntax & SYNTAX_REV)) {
    if (int rc = reverse_str(d.data(), &r[0], len)) return rc;
    r.resize(static_cast<size_t>(len));
    fields[0] = std::move(d);
    fields[1] = std::move(r);
    *n = 2;
    return 0;
  }
  int t = len;
  if (len <= kTrunc) {
    if (int rc = reverse_str(d.data(), &r[0], len)) return rc;
    r.resize(static_cast<size_t>(len));
  } else {
    if (truncatedLength(d.data(), len, &t)) {
      MI_ERROR("Error - bulk_print_values: Bad UTF8 character found.\n");
      return 2;
    }
    // The reversed tail: whole characters of the last t bytes.
    int start = len - t;
    while (start < len && char_len(d.data() + start) < 0) ++start;
    if (reverse_str(d.data() + start, &r[0], len - start)) {
      MI_ERROR("Error - bulk_print_values: Bad UTF8 character found.\n");
      return 2;
    }
    r.resize(static_cast<size_t>(len - start));
  }
  fields[1].assign(d, 0, static_cast<size_t>(t));
  fields[0] = std::move(d);
  fields[2] = std::move(r);
  *n = 3;
  return 0;
}

}  // namespace

int add_escape(const char* src, char** copy) {
  if (!src || !copy) return 80;
  *copy = nullptr;
  const char d = chrdel[0];
  if (!strchr(src, d)) return 0;
  size_t n = strlen(src);
  char* out = static_cast<char*>(malloc(2 * n + 1));
  if (!out) return 90;
  char* w = out;
  for (const char* p = src; *p; ++p) {
    *w++ = *p;
    if (*p == d) *w++ = d;
  }
  *w = 0;
  *copy = out;
  return 0;
}

int reverse_str(const char* src, char* dst, int length) {
  int at = 0;
  while (at < length) {
    int n = charAt(src + at);
    if (n <= 0 || at + n > length) return 2;
    memcpy(dst + length - at - n, src + at, static_cast<size_t>(n));
    at += n;
  }
  dst[length] = 0;
  return 0;
}

int print_langtags(FILE* fp, attr* a, asyntaxinfo* info, bulk_info* b, int enabled, int* result) {
  *result = 0;
  if (!b) {
    *result = 80;
    return 0;
  }
  char* tags = nullptr;
  if (int rc = parse_language_tags(a->a_type, 0, &tags, 1)) {
    *result = rc;
    return 0;
  }
  backendAttrStruct* st = stateOf(info, b);
  int n = 0;
  if (tags) {
    if (!enabled) {
      PrintMessage(7, 2, 13, a->a_type);
      *result = 16;
      free(tags);
      return 0;
    }
    if (!st || st->langtag_state == 0) {
      rdbminfo* ri = rdbm_info(b->be);
      int rc = create_langtag_column(ri, b->req, info, nullptr, nullptr, nullptr);
      // The column is the database's at once: the loader's statements
      // commit as they go.
      if (rc == 0 && b->req && b->req->hdbc_entry) {
        int trc = DBXTransact(ri->henv, b->req->hdbc_entry->hdbc, SQL_COMMIT);
        if (!dbx_ok(trc)) rc = dbx_to_ldap(trc);
      }
      if (rc == 0 && (st = stateOf(info, b)) && st->langtag_state == 2) st->langtag_state = 1;
      if (rc == 0 && fp) rc = widenRows(fp);
      if (rc) {
        *result = rc;
        free(tags);
        return 0;
      }
    }
    if (fp) n = mi_row().clear().put(',').quoted(tags, strlen(tags), false).put('\n').write(fp);
    free(tags);
    return n;
  }
  if (fp) n = (st && st->langtag_state != 0) ? (fputs_unlocked(",\n", fp) >= 0 ? 2 : -1)
                                              : (fputc_unlocked('\n', fp) == '\n' ? 1 : -1);
  return n;
}

int bulk_print_values(FILE* fp, attr* a, asyntaxinfo* info, long eid, bulk_info* b, int escape,
                      const char* ndn) {
  if (!a || !info || !b) return 80;
  const unsigned syn = info->asi_syntax;
  const dbcolumn* col = info->asi_value_column;
  for (berval** vp = a->a_vals; vp && *vp; ++vp) {
    berval* v = *vp;
    const char* text = v->bv_val ? v->bv_val : "";
    const int vlen = static_cast<int>(v->bv_len);
    // The policy entry's values name types the load makes unique.
    if (int rc = mi_unique_policy_value(b, ndn, info, text, vlen)) return rc;
    const bool binary = (syn & SYNTAX_BIN) != 0;
    if (!binary && col && vlen > col->col_length) {
      PrintMessage(6, 2, 68, col->col_name, static_cast<int>(col->col_length), vlen);
      MI_ERROR("Attribute %s exceeds maximum length of %d. Actual length = %d", col->col_name,
               static_cast<int>(col->col_length), vlen);
      return 65;
    }
    if (binary && fp) {
      int rc = endRow(fp, a, info, b, mi_row().clear().num(eid).write(fp));
      if (rc) return rc;
      continue;
    }
    if (syn & SYNTAX_BOOL) {
      if (vp != a->a_vals) return 65;
      const char* bit = strcasecmp(text, "TRUE") == 0 ? "1" : strcasecmp(text, "FALSE") == 0 ? "0" : nullptr;
      if (!bit) return 21;
      if (fp)
        if (int rc = endRow(fp, a, info, b, mi_row().clear().num(eid).put(',').put(bit).write(fp))) return rc;
      continue;
    }
    if (syn & SYNTAX_INT) {
      if (*text)
        if (int rc = int_str_check(text)) return rc;
      if (fp)
        if (int rc = endRow(fp, a, info, b, mi_row().clear().num(eid).put(',').put(*text ? text : "0").write(fp)))
          return rc;
      continue;
    }
    if (syn & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
      int rc = 0;
      TIMESTAMP_STRUCT* ts = str2timestamp(text, static_cast<int>(syn & SYNTAX_UTCTIME), &rc);
      if (rc || !ts) {
        free(ts);
        return rc ? rc : 21;
      }
      char stamp[80];
      snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d.%02d.%02d.%06d", ts->year, ts->month, ts->day, ts->hour,
               ts->minute, ts->second, static_cast<int>(ts->fraction / 1000));
      free(ts);
      if (fp)
        if ((rc = endRow(fp, a, info, b, mi_row().clear().num(eid).put(',').put(stamp).write(fp))))
          return rc;
      continue;
    }
    // Text: the form the store itself writes, so that searches find the
    // loaded values as they find added ones.
    if (info->asi_wellknown == ATTR_WK_MEMBER || info->asi_wellknown == ATTR_WK_UNIQUEMEMBER) continue;
    if (info->asi_wellknown == ATTR_WK_MEMBERGROUP) {
      // A link to another group: its pairs join the ancestry.
      ldap_escDN* d = dn_normalize_esc(std::string(text, static_cast<size_t>(vlen)).c_str());
      if (!d) return 90;
      int rc = d->errcode ? 34 : mi_member_group_value(b, eid, ndn, d->ndn ? d->ndn : "");
      free_ldap_escDN(&d);
      if (rc) return rc;
    }
    std::string fields[3];
    int nfields = 0;
    if (int rc = textFields(info, text, vlen, ndn, fields, &nfields)) return rc;
    if (fp) {
      MiRow& row = mi_row().clear().num(eid);
      for (int i = 0; i < nfields; ++i) row.put(',').quoted(fields[i], escape != 0);
      if (int rc = endRow(fp, a, info, b, row.write(fp))) return rc;
    }
  }
  return 0;
}

int bulk_print_members(FILE* fp, const char* type, berval** values, asyntaxinfo* info, long eid, bulk_info* b) {
  if (!info || !values || !b || !type) return 80;
  const dbcolumn* col = info->asi_value_column;
  for (berval** vp = values; *vp; ++vp) {
    const berval* v = *vp;
    const char* text = v->bv_val ? v->bv_val : "";
    const int vlen = static_cast<int>(v->bv_len);
    if (col && vlen > col->col_length) {
      PrintMessage(6, 2, 68, col->col_name, static_cast<int>(col->col_length), vlen);
      MI_ERROR("Attribute %s exceeds maximum length of %d. Actual length = %d", col->col_name,
               static_cast<int>(col->col_length), vlen);
      return 65;
    }
    std::string fields[3];
    int nfields = 0;
    if (int rc = textFields(info, text, vlen, "?", fields, &nfields)) return rc;
    // The value as written, in the LDIF line the store reads back. The
    // delimiter is doubled in the finished line, so that a value the line
    // carries in base64 is not changed by it. A line longer than its column
    // stays out: the column is empty then, as for values added over LDAP.
    char* line = ldif_type_and_value(type, text, vlen);
    if (!line) return 90;
    if (!fp) {
      free(line);
      continue;
    }
    size_t givenLength = strlen(line);
    if (col && givenLength > static_cast<size_t>(col->col_length)) givenLength = 0;
    MiRow& row = mi_row().clear().num(eid);
    for (int i = 0; i < nfields; ++i) row.put(',').quoted(fields[i], true);
    row.put(',');
    if (givenLength) row.quoted(line, givenLength, true);
    free(line);
    if (row.put('\n').write(fp) < 0) {
      MI_ERROR("Error writing to %s; file system full?\n", b->load_dir);
      PrintMessage(6, 1, 7, b->load_dir);
      return 82;
    }
  }
  return 0;
}
