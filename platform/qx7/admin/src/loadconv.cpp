/*
 * loadconv.cpp - column types, field conversion and LOB files of the
 * load utility (see loadconv.h).
 */
#include "platform/qx7/admin/src/loadconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx7adm {

// The object owns its descriptors. A copy would close the same numbers again, so hand it on by
// pointer or reference.
LobDirs::~LobDirs() {
  for (int fd : fds_) close(fd);
}

// The order of dirs becomes the search order of read(). On failure the directories already opened
// stay in fds_ until the destructor closes them.
bool LobDirs::open(const std::vector<std::string>& dirs, std::string& err) {
  for (const auto& d : dirs) {
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      err = "cannot open the LOB directory \"" + d + "\"";
      return false;
    }
    fds_.push_back(fd);
  }
  return true;
}

bool LobDirs::read(const std::string& field, std::string& out, std::string& why) const {
  std::string name = field;
  // A len of -1 stands for the whole file until the size is known.
  long long off = 0, len = -1;
  if (!name.empty() && name.back() == '/') {
    // name.offset.length/ : a slice of the file.
    name.pop_back();
    // The two numbers are found from the right, so the name may hold dots itself: a.lob.100.20/
    // means 20 bytes of a.lob from offset 100.
    size_t d2 = name.find_last_of('.');
    // Without the d2 == 0 test, d2 - 1 would wrap round and the search would cover the whole name
    // again.
    size_t d1 = d2 == std::string::npos || d2 == 0 ? std::string::npos : name.find_last_of('.', d2 - 1);
    if (d1 == std::string::npos) {
      why = "bad LOB slice \"" + field + "\"";
      return false;
    }
    char* e1 = nullptr;
    char* e2 = nullptr;
    off = strtoll(name.c_str() + d1 + 1, &e1, 10);
    len = strtoll(name.c_str() + d2 + 1, &e2, 10);
    // The first number must end exactly at the second dot and the second at the end of the name,
    // so 1x or trailing text is refused.
    if (e1 != name.c_str() + d2 || *e2 || off < 0 || len < 0) {
      why = "bad LOB slice \"" + field + "\"";
      return false;
    }
    name.resize(d1);
  }
  // A slash or a dot name could lead out of the opened directories, and a NUL would make openat
  // see a shorter name than the one checked.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
      name.find('\0') != std::string::npos) {
    why = "LOB file name \"" + field + "\" is refused";
    return false;
  }
  for (int dfd : fds_) {
    // O_NOFOLLOW refuses a symbolic link as the last component. Any failure to open moves on to
    // the next directory; later errors end the search.
    int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // Tested on the open descriptor, so the file examined is the one read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      why = "LOB file \"" + name + "\" is no regular file";
      return false;
    }
    long long size = st.st_size;
    if (len < 0) len = size - off;
    if (off + len > size) {
      close(fd);
      why = "LOB slice \"" + field + "\" runs past the file's end";
      return false;
    }
    out.resize(static_cast<size_t>(len));
    size_t got = 0;
    // pread may return less than asked, so it is repeated from the new offset. A file that shrank
    // meanwhile returns 0, and the size test below rejects it.
    while (got < out.size()) {
      ssize_t n = pread(fd, out.data() + got, out.size() - got, off + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != out.size()) {
      why = "cannot read LOB file \"" + name + "\"";
      return false;
    }
    return true;
  }
  why = "LOB file \"" + name + "\" is not found";
  return false;
}

bool loadColumns(PGconn* c, const std::string& schema, const std::string& table, std::string& qualified,
                 std::vector<LoadColumn>& cols, std::string& err) {
  const char* p[] = {schema.c_str(), table.c_str()};
  // One row per column in attnum order, since Converter matches fields to columns by position.
  // Dropped columns are left out, and a domain is resolved one level to its base type. An empty
  // schema takes the table visible on the search path.
  PGresult* r = PQexecParams(
      c,
      "SELECT quote_ident(n.nspname) || '.' || quote_ident(cl.relname), a.attname, "
      "COALESCE(bt.typname, t.typname), t.typname, n2.nspname, a.atttypmod "
      "FROM pg_class cl JOIN pg_namespace n ON n.oid = cl.relnamespace "
      "JOIN pg_attribute a ON a.attrelid = cl.oid AND a.attnum > 0 AND NOT a.attisdropped "
      "JOIN pg_type t ON t.oid = a.atttypid JOIN pg_namespace n2 ON n2.oid = t.typnamespace "
      "LEFT JOIN pg_type bt ON t.typtype = 'd' AND bt.oid = t.typbasetype "
      "WHERE cl.relname = $2 AND cl.relkind IN ('r', 'p') "
      "AND (($1 = '' AND pg_table_is_visible(cl.oid)) OR n.nspname = $1) ORDER BY a.attnum",
      2, nullptr, p, nullptr, nullptr, 0);
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
  if (!ok) {
    // The message is copied into err before PQclear frees the result that owns it.
    err = PQresultStatus(r) == PGRES_TUPLES_OK ? "table \"" + table + "\" is not found" : PQresultErrorMessage(r);
    PQclear(r);
    return false;
  }
  cols.clear();
  for (int i = 0; i < PQntuples(r); ++i) {
    qualified = PQgetvalue(r, i, 0);
    LoadColumn col;
    col.name = PQgetvalue(r, i, 1);
    const std::string base = PQgetvalue(r, i, 2), type = PQgetvalue(r, i, 3), tns = PQgetvalue(r, i, 4);
    // For varchar and char the type modifier is the length plus 4: varchar(20) has 24, giving
    // maxChars 20. Without a declared length it is -1.
    const long mod = atol(PQgetvalue(r, i, 5));
    if (base == "int2") col.kind = LoadColumn::Int16;
    else if (base == "int4") col.kind = LoadColumn::Int32;
    else if (base == "int8") col.kind = LoadColumn::Int64;
    else if (base == "timestamp" || base == "timestamptz") col.kind = LoadColumn::Timestamp;
    else if (base == "varchar" || base == "bpchar") col.kind = LoadColumn::Chars, col.maxChars = mod >= 4 ? mod - 4 : -1;
    else if (base == "text") col.kind = LoadColumn::Chars;
    else if (base == "bytea") col.kind = LoadColumn::Bytes;
    else if (base == "numeric" || base == "float4" || base == "float8") col.kind = LoadColumn::Number;
    // The schema test keeps a type merely called blob or clob elsewhere from being read as a file
    // name.
    col.lob = base == "bytea" || (tns == "qx7sys" && (type == "blob" || type == "clob"));
    cols.push_back(col);
  }
  PQclear(r);
  return true;
}

namespace {

// Strict UTF-8 without NUL; the number of characters in *chars.
bool utf8Valid(const std::string& s, long& chars) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* e = p + s.size();
  chars = 0;
  while (p < e) {
    unsigned char c = *p;
    if (c < 0x80) {
      if (c == 0) return false;
      ++p;
    } else {
      int n;
      uint32_t cp;
      // n is the number of continuation bytes and cp starts with the payload of the lead byte. C3
      // A9 gives n = 1 and cp = 3, then 3 << 6 | 0x29 = 0xE9, one character.
      if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
      else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
      else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
      else return false;
      if (e - p < n + 1) return false;
      for (int i = 1; i <= n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (p[i] & 0x3F);
      }
      // Rejects overlong forms (C0 80 would decode to 0), surrogates and values above 10FFFF.
      if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      p += n + 1;
    }
    ++chars;
  }
  return true;
}

// Copies the runs between special characters in one piece. Doubling the backslash also keeps a
// value of \N from being read by COPY as null.
void appendEscaped(std::string& to, const std::string& v) {
  size_t start = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    const char* rep = nullptr;
    switch (c) {
      case '\\': rep = "\\\\"; break;
      case '\t': rep = "\\t"; break;
      case '\n': rep = "\\n"; break;
      case '\r': rep = "\\r"; break;
      default: continue;
    }
    to.append(v, start, i - start);
    to.append(rep);
    start = i + 1;
  }
  to.append(v, start, std::string::npos);
}

void appendHex(std::string& to, const std::string& v) {
  static const char hex[] = "0123456789abcdef";
  // The literal yields two backslashes and an x: COPY turns the pair into one, and bytea input
  // then sees \x and hex digits. Bytes 01 FF become \\x01ff.
  to.append("\\\\x");
  size_t at = to.size();
  to.resize(at + 2 * v.size());
  char* o = to.data() + at;
  for (unsigned char b : v) {
    *o++ = hex[b >> 4];
    *o++ = hex[b & 15];
  }
}

// Only checks; append() sends the text as it came, blanks included. Blanks around the number and
// one sign are allowed.
bool integer(const std::string& raw, long long lo, long long hi) {
  size_t i = 0, n = raw.size();
  while (i < n && raw[i] == ' ') ++i;
  while (n > i && raw[n - 1] == ' ') --n;
  if (i < n && (raw[i] == '+' || raw[i] == '-')) ++i;
  // The largest 64-bit value has 19 digits. Some 19-digit numbers still overflow, which strtoll
  // reports through errno.
  if (i == n || n - i > 19) return false;
  for (size_t k = i; k < n; ++k)
    if (raw[k] < '0' || raw[k] > '9') return false;
  errno = 0;
  long long v = strtoll(raw.c_str(), nullptr, 10);
  return errno == 0 && v >= lo && v <= hi;
}

bool digits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// YYYY-MM-DD-HH.MM.SS[.ffffff] or YYYY-MM-DD HH:MM:SS[.f] (or a date
// alone), as a PostgreSQL time stamp without zone.
bool timestamp(const std::string& v, std::string& out) {
  // The length is tested before any fixed position is indexed. Only the shape is checked, so month
  // 13 passes here and is left to the server.
  if (!digits(v, 0, 4) || v.size() < 10 || v[4] != '-' || !digits(v, 5, 2) || v[7] != '-' || !digits(v, 8, 2))
    return false;
  if (v.size() == 10) {
    out = v;
    return true;
  }
  if (v.size() < 19 || !digits(v, 11, 2) || !digits(v, 14, 2) || !digits(v, 17, 2)) return false;
  bool dashed = v[10] == '-' && v[13] == '.' && v[16] == '.';
  bool iso = (v[10] == ' ' || v[10] == 'T') && v[13] == ':' && v[16] == ':';
  if (!dashed && !iso) return false;
  out.assign(v, 0, 10);
  out += ' ';
  out.append(v, 11, 2);
  out += ':';
  out.append(v, 14, 2);
  out += ':';
  out.append(v, 17, 2);
  if (v.size() > 19) {
    // Length 32 allows up to 12 fraction digits after the dot at position 19; a dot without digits
    // is refused.
    if (v[19] != '.' || v.size() == 20 || v.size() > 32 || !digits(v, 20, v.size() - 20)) return false;
    out.append(v, 19, std::string::npos);
  }
  return true;
}

}  // namespace

// Fields and columns pair by index, so both must hold at least n entries. A failure leaves the
// loop with why set, and that alone decides the result after it.
bool Converter::append(const std::vector<DelField>& fields, size_t n, std::string& to, std::string& why) const {
  const size_t mark = to.size();
  why.clear();
  std::string lob, ts;
  for (size_t i = 0; i < n; ++i) {
    const LoadColumn& col = (*cols)[i];
    const DelField& f = fields[i];
    if (i) to += '\t';
    if (f.null) {
      to.append("\\N");
      continue;
    }
    const std::string* v = &f.value;
    if (col.lob && lobs) {
      if (!lobs->read(f.value, lob, why)) break;
      v = &lob;
    }
    bool ok = true;
    switch (col.kind) {
      case LoadColumn::Int16: ok = integer(*v, -32768, 32767); break;
      case LoadColumn::Int32: ok = integer(*v, INT32_MIN, INT32_MAX); break;
      case LoadColumn::Int64: ok = integer(*v, INT64_MIN, INT64_MAX); break;
      case LoadColumn::Timestamp:
        ok = timestamp(*v, ts);
        if (ok) v = &ts;
        break;
      case LoadColumn::Number:
        // A coarse filter of characters: 1e5 passes, NaN does not, and the server judges the exact
        // syntax.
        ok = !v->empty() && v->find_first_not_of("0123456789+-.eE ") == std::string::npos;
        break;
      case LoadColumn::Chars: {
        // Starts as the byte count; utf8Valid replaces it with characters, the unit maxChars is
        // in.
        long chars = static_cast<long>(v->size());
        if (utf8 && !utf8Valid(*v, chars)) {
          why = "value is not valid UTF-8 for column \"" + col.name + "\"";
          ok = false;
          break;
        }
        if (!utf8 && v->find('\0') != std::string::npos) ok = false;
        if (col.maxChars >= 0 && chars > col.maxChars) {
          why = "value too long for column \"" + col.name + "\"";
          ok = false;
        }
        break;
      }
      case LoadColumn::Bytes:
        // Skips appendEscaped, which would double the backslashes that appendHex has already
        // written.
        appendHex(to, *v);
        continue;
      case LoadColumn::Other: break;
    }
    if (!ok) {
      if (why.empty()) why = "bad value for column \"" + col.name + "\"";
      break;
    }
    appendEscaped(to, *v);
  }
  if (!why.empty()) {
    // Cuts off the fields already written, so lines of earlier records in the same buffer stay
    // whole.
    to.resize(mark);
    return false;
  }
  to += '\n';
  return true;
}

}  // namespace qx7adm
