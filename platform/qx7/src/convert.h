/*
 * convert.h - values between the caller's C buffers and PostgreSQL's
 * text and binary forms.
 */
#ifndef QX7_CONVERT_H
#define QX7_CONVERT_H

#include <string>

#include "platform/qx7/src/internal.h"

namespace qx7 {

// A bound parameter as the bytes to send for a parameter the server typed
// `type`. Sets isNull, binary (bytea goes as binary) and returns true, or
// fills state/message and returns false.
bool paramValue(const ParamBinding& b, Oid type, std::string& out, bool& isNull, bool& binary,
                const char*& state, std::string& message);

enum class OutStatus { Ok, Truncated, Error };

// One cell into a caller's buffer. `offset` is how much of a character or
// binary value earlier SQLGetData calls handed out; it advances.
OutStatus columnValue(const PGresult* res, int row, int col, SQLSMALLINT cType, SQLPOINTER buf,
                      SQLINTEGER bufLen, SQLINTEGER* ind, size_t& offset, const char*& state,
                      std::string& message);

// bytea's text form as its bytes.
std::string decodeBytea(const char* text, size_t len);
// Part of a value from offset into buf (NUL-terminated when terminate),
// the rest's length in *ind; offset advances.
OutStatus copyPiece(const char* data, size_t len, bool terminate, SQLPOINTER buf, SQLINTEGER bufLen,
                    SQLINTEGER* ind, size_t& offset);
constexpr Oid kByteaOid = 17;
// Server types a time-stamp text is converted for: timestamp,
// timestamptz and date.
constexpr bool takesTimestampText(Oid t) { return t == 1114 || t == 1184 || t == 1082; }

// Column description for SQLDescribeCol and SQLColAttributes.
SQLSMALLINT sqlTypeOf(Oid type);
SQLINTEGER declaredLength(Oid type, int mod);
std::string typeName(Oid type);

}  // namespace qx7

#endif
