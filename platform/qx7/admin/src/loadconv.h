/*
 * loadconv.h - turning the fields of a DEL record into one line of COPY
 * text, by the type of each column (read once from the catalog).
 */
#ifndef QX7ADMIN_LOADCONV_H
#define QX7ADMIN_LOADCONV_H

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "platform/qx7/admin/src/delreader.h"

namespace qx7adm {

struct LoadColumn {
  std::string name;
  enum Kind { Int16, Int32, Int64, Timestamp, Chars, Bytes, Number, Other } kind = Other;
  long maxChars = -1;  // varchar/char length, -1 none
  bool lob = false;    // a large object: the field names a file
};

class LobDirs {
 public:
  ~LobDirs();
  bool open(const std::vector<std::string>& dirs, std::string& err);
  // The bytes a LOB field names ("name" or "name.offset.length/"); false
  // with a reason when the name is refused or the file is missing.
  bool read(const std::string& field, std::string& out, std::string& why) const;

 private:
  std::vector<int> fds_;
};

// The columns of the table (schema may be empty: the search path).
bool loadColumns(PGconn* c, const std::string& schema, const std::string& table, std::string& qualified,
                 std::vector<LoadColumn>& cols, std::string& err);

struct Converter {
  const std::vector<LoadColumn>* cols = nullptr;
  const LobDirs* lobs = nullptr;  // null without lobsinfile
  bool utf8 = true;
  // Appends the COPY line of fields[0..n) to `to`; false with a reason
  // (and `to` unchanged) when the record must be rejected.
  bool append(const std::vector<DelField>& fields, size_t n, std::string& to, std::string& why) const;
};

}  // namespace qx7adm

#endif
