/*
 * convert.cpp - C buffers to PostgreSQL values and back.
 *
 * Parameters go as text except bytea, which goes as binary so that no
 * value is escaped. Results come as text: integers are parsed, bytea is
 * decoded from hex, and timestamps are handed out in the vendor's text
 * form "YYYY-MM-DD-HH.MM.SS.ffffff" or as TIMESTAMP_STRUCT.
 */
#include "platform/qx7/src/convert.h"

#include <charconv>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx7 {

namespace {
// Type OIDs of PostgreSQL's built-in types.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
              kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
              kTimestamptz = 1184, kNumeric = 1700;

// Byte length of a character parameter. An indicator of zero or more is the length itself. With a
// negative one, or none, the text ends at its NUL, searched for within bufLen bytes if that is
// positive. So bufLen 10 holding "abc" and a NUL gives 3, and ten bytes without a NUL give 10.
size_t charLength(const ParamBinding& b) {
  const char* s = static_cast<const char*>(b.value);
  SQLINTEGER ind = b.ind ? *b.ind : SQL_NTS;
  if (ind >= 0) return static_cast<size_t>(ind);
  if (b.bufLen > 0) return strnlen(s, static_cast<size_t>(b.bufLen));
  return strlen(s);
}

std::string timestampText(const TIMESTAMP_STRUCT& t) {
  char buf[64];
  // The fraction field counts nanoseconds and PostgreSQL keeps microseconds, so 123456789 is
  // written as .123456 and the last three digits are dropped.
  snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%06u", t.year, t.month, t.day, t.hour, t.minute,
           t.second, t.fraction / 1000);
  return buf;
}

// Callers also name C types by their SQL type (12 and -1 for character
// data, as the search path binds its values): the C type they stand for.
SQLSMALLINT normalCType(SQLSMALLINT t) {
  switch (t) {
    case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_CLOB: case SQL_GRAPHIC: case SQL_VARGRAPHIC:
    case SQL_LONGVARGRAPHIC:
      return SQL_C_CHAR;
    case SQL_VARBINARY: case SQL_LONGVARBINARY: case SQL_BLOB:
      return SQL_C_BINARY;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    // Other codes pass through unchanged; those the conversion switches do not know end there as
    // HY003.
    default:
      return t;
  }
}

// Used when the caller binds SQL_C_DEFAULT. Types not listed, such as SQL_DECIMAL, are taken as
// character data.
SQLSMALLINT defaultCType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_DOUBLE: case SQL_FLOAT: return SQL_C_DOUBLE;
    case SQL_BLOB: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    default: return SQL_C_CHAR;
  }
}

// The counterpart for result columns. Numeric falls under the default and is handed out as text,
// which keeps its digits exact.
SQLSMALLINT defaultCTypeForColumn(Oid type) {
  switch (type) {
    case kInt4: return SQL_C_SLONG;
    case kInt2: return SQL_C_SSHORT;
    case kInt8: return SQL_C_SBIGINT;
    case kFloat4: case kFloat8: return SQL_C_DOUBLE;
    case kBytea: return SQL_C_BINARY;
    case kTimestamp: case kTimestamptz: case kDate: return SQL_C_TYPE_TIMESTAMP;
    default: return SQL_C_CHAR;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// bytea's text form "\x0a1b..." as bytes.
std::string decodeBytea(const char* s, size_t n) {
  std::string out;
  // Each pair of hex digits makes one byte: for "\x0a1b" the loop yields 0*16+10 = 10 and 1*16+11
  // = 27. A single digit left at the end is ignored.
  if (n >= 2 && s[0] == '\\' && s[1] == 'x') {
    out.reserve((n - 2) / 2);
    for (size_t i = 2; i + 1 < n; i += 2) out += static_cast<char>(hexValue(s[i]) * 16 + hexValue(s[i + 1]));
    return out;
  }
  size_t len = 0;
  // Text without the \x prefix is read as the older escape format. libpq allocates the result, so
  // it is released with PQfreemem; if it returns null, the value comes back empty.
  unsigned char* u = PQunescapeBytea(reinterpret_cast<const unsigned char*>(s), &len);
  if (u) {
    out.assign(reinterpret_cast<char*>(u), len);
    PQfreemem(u);
  }
  return out;
}

// Reads both PostgreSQL's ISO form and the dash form with dots in the time. A date alone is valid
// and leaves the time at zero, and so does a time that lacks its seconds. Text after the fraction,
// such as a zone offset, is ignored.
static bool parseTimestamp(const char* s, TIMESTAMP_STRUCT& t) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0;
  memset(&t, 0, sizeof t);
  int n = 0;
  // %n stores how many characters were read but does not count towards the return value, so three
  // matches mean a complete date. For "2024-03-05-14.07.09" n is 10, which puts p on the
  // separator.
  if (sscanf(s, "%d-%u-%u%n", &y, &mo, &d, &n) < 3) return false;
  t.year = static_cast<SQLSMALLINT>(y);
  t.month = static_cast<SQLUSMALLINT>(mo);
  t.day = static_cast<SQLUSMALLINT>(d);
  const char* p = s + n;
  if (*p == ' ' || *p == '-' || *p == 'T') {
    ++p;
    int m = 0;
    if (sscanf(p, "%u%*[:.]%u%*[:.]%u%n", &h, &mi, &se, &m) >= 3) {
      t.hour = static_cast<SQLUSMALLINT>(h);
      t.minute = static_cast<SQLUSMALLINT>(mi);
      t.second = static_cast<SQLUSMALLINT>(se);
      p += m;
      if (*p == '.') {
        ++p;
        unsigned frac = 0;
        int digits = 0;
        // Scales the fraction to nanoseconds: ".25" reads as 25 with two digits, and seven
        // multiplications by ten make it 250000000. Digits beyond the ninth are not read.
        while (*p >= '0' && *p <= '9' && digits < 9) {
          frac = frac * 10 + static_cast<unsigned>(*p - '0');
          ++p;
          ++digits;
        }
        while (digits++ < 9) frac *= 10;
        t.fraction = frac;
      }
    }
  }
  return true;
}

// Copies part of a character or binary value, from offset, into buf.
OutStatus copyPiece(const char* data, size_t len, bool terminate, SQLPOINTER buf, SQLINTEGER bufLen,
                    SQLINTEGER* ind, size_t& offset) {
  // The offset carries the position from one call to the next. Ten bytes fetched as text into a
  // 5-byte buffer arrive as 4, 4 and 2 bytes, with the indicator at 10, 6 and 2; the first two
  // calls return Truncated and the last returns Ok.
  size_t rest = offset < len ? len - offset : 0;
  if (ind) *ind = static_cast<SQLINTEGER>(rest);
  // Without a usable buffer the call just reports the remaining length. The offset does not move,
  // so a later call with a buffer still gets the data.
  if (!buf || bufLen <= 0) return rest > 0 || terminate ? OutStatus::Truncated : OutStatus::Ok;
  // One byte is kept for the terminator. A buffer of one byte therefore receives the NUL alone.
  size_t room = static_cast<size_t>(bufLen) - (terminate ? 1 : 0);
  size_t n = rest < room ? rest : room;
  memcpy(buf, data + offset, n);
  if (terminate) static_cast<char*>(buf)[n] = 0;
  offset += n;
  return n < rest ? OutStatus::Truncated : OutStatus::Ok;
}

namespace {

// Parses a result as an integer, checks it against lo and hi and stores it as T. The buffer must
// have room for sizeof(T), as its length is not passed in.
template <typename T>
OutStatus putInteger(const char* text, size_t len, SQLPOINTER buf, SQLINTEGER* ind, int64_t lo, int64_t hi,
                     const char*& state, std::string& message) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text, text + len, v);
  // Reached when the text has more than an integer in it or exceeds 64 bits. "123.75" stops at the
  // dot, is read again as a double and gives 123; the cast cuts towards zero, so "-1.5" gives -1.
  if (ec != std::errc() || end != text + len) {
    // numeric or float text: take the integer part.
    char* dend = nullptr;
    double dv = strtod(text, &dend);
    if (dend == text) {
      state = "22005";
      message = "the value is not a number";
      return OutStatus::Error;
    }
    // Checked while the value is still a double, because casting one that does not fit the integer
    // type is undefined.
    if (dv < static_cast<double>(lo) || dv > static_cast<double>(hi)) {
      state = "22003";
      message = "the value is out of range for the C type";
      return OutStatus::Error;
    }
    v = static_cast<int64_t>(dv);
  }
  // Catches whole numbers that parsed as 64 bits but do not fit T, such as 70000 for a 16-bit
  // target.
  if (v < lo || v > hi) {
    state = "22003";
    message = "the value is out of range for the C type";
    return OutStatus::Error;
  }
  T out = static_cast<T>(v);
  memcpy(buf, &out, sizeof out);
  if (ind) *ind = sizeof(T);
  return OutStatus::Ok;
}
}  // namespace

// The decimal text of an integer parameter of C type T (the caller's buffer
// need not be aligned).
template <typename T>
std::string integerText(const void* value) {
  T v;
  memcpy(&v, value, sizeof v);
  // The longest 64-bit value, with its sign, takes 20 characters. to_chars writes no terminator,
  // so the string is built from the end pointer it returns.
  char num[24];
  return std::string(num, std::to_chars(num, num + sizeof num, v).ptr);
}

// Converts one bound parameter into the bytes sent to the server. On false, state and message
// describe the error. On true, either isNull is set and out is left untouched, or out holds the
// value and binary tells which wire format it needs.
bool paramValue(const ParamBinding& b, Oid type, std::string& out, bool& isNull, bool& binary, const char*& state,
                std::string& message) {
  isNull = false;
  binary = false;
  SQLINTEGER ind = b.ind ? *b.ind : 0;
  if (b.ind && ind == SQL_NULL_DATA) {
    isNull = true;
    return true;
  }
  // ODBC encodes a length announced for data at execution as -100 minus that length, hence the
  // range test beside the plain constant.
  if (b.ind && (ind == SQL_DATA_AT_EXEC || ind <= -100)) {
    state = "HYC00";
    message = "data at execution time is not supported";
    return false;
  }
  // Comes after the null test, so a null parameter may be bound without a buffer.
  if (!b.value) {
    state = "HY009";
    message = "parameter has no buffer";
    return false;
  }
  SQLSMALLINT ct = b.cType == SQL_C_DEFAULT ? defaultCType(b.sqlType) : normalCType(b.cType);
  char num[64];
  switch (ct) {
    case SQL_C_CHAR:
      out.assign(static_cast<const char*>(b.value), charLength(b));
      break;
    case SQL_C_BINARY: {
      // The indicator gives the length if it is present and not negative; otherwise the whole
      // buffer is sent. Binary data has no terminator to search for.
      size_t n = b.ind && ind >= 0 ? static_cast<size_t>(ind) : static_cast<size_t>(b.bufLen > 0 ? b.bufLen : 0);
      out.assign(static_cast<const char*>(b.value), n);
      break;
    }
    case SQL_C_LONG: case SQL_C_SLONG:
      out = integerText<int32_t>(b.value);
      break;
    case SQL_C_ULONG:
      out = integerText<uint32_t>(b.value);
      break;
    case SQL_C_SHORT: case SQL_C_SSHORT:
      out = integerText<int16_t>(b.value);
      break;
    case SQL_C_SBIGINT:
      out = integerText<int64_t>(b.value);
      break;
    case SQL_C_DOUBLE: {
      double v;
      memcpy(&v, b.value, sizeof v);
      // Seventeen significant digits are enough for a double to be read back as exactly the same
      // value.
      snprintf(num, sizeof num, "%.17g", v);
      out = num;
      break;
    }
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: {
      TIMESTAMP_STRUCT t;
      memcpy(&t, b.value, sizeof t);
      out = timestampText(t);
      break;
    }
    default:
      state = "HY003";
      message = "C type not supported";
      return false;
  }
  // Must come before the NUL check below, since zero bytes are ordinary data in bytea. The target
  // type decides this, not the C type.
  if (type == kBytea) {
    binary = true;
    return true;
  }
  // Rewrites the vendor's dash form for PostgreSQL. Text that is not in that form is sent as it
  // was bound.
  if (takesTimestampText(type)) {
    std::string iso;
    if (dashTimestampToIso(out.data(), out.size(), iso)) out = iso;
  }
  // Text parameters reach libpq as C strings, so an embedded NUL would silently cut the value
  // short.
  if (out.find('\0') != std::string::npos) {
    state = "22024";
    message = "a character value holds a NUL byte";
    return false;
  }
  return true;
}

// Delivers one column of one row in the C type asked for. Character and binary data can be fetched
// in pieces through offset; the fixed-size types ignore offset and bufLen and write the whole
// value.
OutStatus columnValue(const PGresult* res, int row, int col, SQLSMALLINT cType, SQLPOINTER buf, SQLINTEGER bufLen,
                      SQLINTEGER* ind, size_t& offset, const char*& state, std::string& message) {
  if (PQgetisnull(res, row, col)) {
    // Without an indicator a null could not be told from a real value, so this is an error.
    if (!ind) {
      state = "22002";
      message = "a null value needs an indicator";
      return OutStatus::Error;
    }
    *ind = SQL_NULL_DATA;
    return OutStatus::Ok;
  }
  const char* text = PQgetvalue(res, row, col);
  size_t len = static_cast<size_t>(PQgetlength(res, row, col));
  Oid type = PQftype(res, col);
  SQLSMALLINT ct = cType == SQL_C_DEFAULT ? defaultCTypeForColumn(type) : normalCType(cType);
  switch (ct) {
    case SQL_C_CHAR:
    case SQL_C_BINARY: {
      if (type == kBytea) {
        // The offset counts decoded bytes, not hex digits, so the value is decoded again for each
        // piece.
        std::string bytes = decodeBytea(text, len);
        return copyPiece(bytes.data(), bytes.size(), ct == SQL_C_CHAR, buf, bufLen, ind, offset);
      }
      if (type == kTimestamp) {
        std::string dash = isoTimestampToDash(text, len);
        return copyPiece(dash.data(), dash.size(), ct == SQL_C_CHAR, buf, bufLen, ind, offset);
      }
      if (type == kBool) {
        // PostgreSQL sends "t" or "f"; the digits match the SMALLINT that sqlTypeOf reports for a
        // boolean.
        const char* v = text[0] == 't' ? "1" : "0";
        return copyPiece(v, 1, ct == SQL_C_CHAR, buf, bufLen, ind, offset);
      }
      return copyPiece(text, len, ct == SQL_C_CHAR, buf, bufLen, ind, offset);
    }
    case SQL_C_LONG: case SQL_C_SLONG:
      return putInteger<int32_t>(text, len, buf, ind, INT32_MIN, INT32_MAX, state, message);
    case SQL_C_ULONG:
      return putInteger<uint32_t>(text, len, buf, ind, 0, UINT32_MAX, state, message);
    case SQL_C_SHORT: case SQL_C_SSHORT:
      return putInteger<int16_t>(text, len, buf, ind, INT16_MIN, INT16_MAX, state, message);
    case SQL_C_SBIGINT:
      return putInteger<int64_t>(text, len, buf, ind, INT64_MIN, INT64_MAX, state, message);
    case SQL_C_DOUBLE: {
      double v = strtod(text, nullptr);
      memcpy(buf, &v, sizeof v);
      if (ind) *ind = sizeof v;
      return OutStatus::Ok;
    }
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: {
      TIMESTAMP_STRUCT t;
      // Also serves date columns, whose time fields stay zero.
      if (!parseTimestamp(text, t)) {
        state = "22007";
        message = "the value is not a timestamp";
        return OutStatus::Error;
      }
      memcpy(buf, &t, sizeof t);
      if (ind) *ind = sizeof t;
      return OutStatus::Ok;
    }
    default:
      state = "HY003";
      message = "C type not supported";
      return OutStatus::Error;
  }
}

// Maps a column's type to the SQL type reported for it. declaredLength and typeName list the same
// OIDs, so a type added here needs an entry there too.
SQLSMALLINT sqlTypeOf(Oid type) {
  switch (type) {
    case kInt4: return SQL_INTEGER;
    case kInt2: case kBool: return SQL_SMALLINT;
    case kInt8: return SQL_BIGINT;
    case kFloat4: return SQL_REAL;
    case kFloat8: return SQL_DOUBLE;
    case kNumeric: return SQL_DECIMAL;
    case kBpchar: return SQL_CHAR;
    case kVarchar: return SQL_VARCHAR;
    case kText: return SQL_LONGVARCHAR;
    case kBytea: return SQL_BLOB;
    case kTimestamp: case kTimestamptz: return SQL_TYPE_TIMESTAMP;
    case kDate: return SQL_TYPE_DATE;
    case kTime: return SQL_TYPE_TIME;
    default: return SQL_VARCHAR;
  }
}

SQLINTEGER declaredLength(Oid type, int mod) {
  switch (type) {
    case kInt4: return 4;
    case kInt2: case kBool: return 2;
    case kInt8: return 8;
    case kFloat4: return 4;
    case kFloat8: return 8;
    // The modifier is 4 plus the precision in the upper 16 bits and the scale in the lower. For
    // numeric(10,2) it is 655366, and (655366 - 4) >> 16 gives 10. Without a modifier 31 is
    // reported.
    case kNumeric: return mod >= 4 ? ((mod - 4) >> 16) & 0xffff : 31;
    // The modifier is the length plus 4, so varchar(20) has 24 and reports 20. A column declared
    // without a length gets 32672.
    case kBpchar: case kVarchar: return mod >= 4 ? mod - 4 : 32672;
    case kText: return 32700;
    case kBytea: return 1073741824;
    // The length of the dash form: 10 for the date, 8 for the time, 6 for the fraction and 2
    // separators.
    case kTimestamp: case kTimestamptz: return 26;
    case kDate: return 10;
    case kTime: return 8;
    default: return 254;
  }
}

// Names match the codes from sqlTypeOf, including SMALLINT for a boolean and VARCHAR for unlisted
// types.
std::string typeName(Oid type) {
  switch (type) {
    case kInt4: return "INTEGER";
    case kInt2: case kBool: return "SMALLINT";
    case kInt8: return "BIGINT";
    case kFloat4: return "REAL";
    case kFloat8: return "DOUBLE";
    case kNumeric: return "DECIMAL";
    case kBpchar: return "CHAR";
    case kVarchar: return "VARCHAR";
    case kText: return "LONG VARCHAR";
    case kBytea: return "BLOB";
    case kTimestamp: case kTimestamptz: return "TIMESTAMP";
    case kDate: return "DATE";
    case kTime: return "TIME";
    default: return "VARCHAR";
  }
}

}  // namespace qx7
