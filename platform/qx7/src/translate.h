/*
 * translate.h - the one translator from the vendor dialect the callers
 * write to PostgreSQL's.
 *
 * The translator works on tokens, never on raw text: string literals stay
 * literals, '?' markers become $1..$n in order, and nothing the caller
 * binds ever enters the text. Statements that PostgreSQL has no form for
 * (buffer pools, table spaces) become statements on the library's own
 * record tables, with the values of their literals as bound parameters.
 */
#ifndef QX7_TRANSLATE_H
#define QX7_TRANSLATE_H

#include <string>
#include <vector>

namespace qx7 {

enum class StmtKind {
  Query, Insert, Update, Delete,
  CreateTable, CreateIndex, CreateView, DropTable, DropIndex,
  AlterTable, AddConstraint, AddPrimaryKey, DropPrimaryKey, Rename,
  Record,  // buffer pool or table space record
  Commit, Rollback,  // end the connection's transaction
  Other
};

struct Plan {
  StmtKind kind = StmtKind::Other;
  std::string sql;        // PostgreSQL text, markers as $n
  int markers = 0;        // '?' markers of the caller's text
  // Literal values the translator moved into parameters; they follow the
  // caller's markers ($markers+1 ...).
  std::vector<std::string> fixedParams;
  // fixedParams are literals of the caller's text whose type the server
  // infers (time-stamp texts: converted only where it types them as time
  // stamps), so the statement is prepared before it runs.
  bool literalParams = false;
  // A schema that must exist before the statement runs (the vendor makes
  // a schema on first use); "" for none, "$user" for the session's.
  std::string ensureSchema;
  bool returnsRows = false;
  // A query that only reads: no locking clause, no data-changing part, no
  // sequence step (run outside a transaction it changes nothing either).
  bool plainRead = false;
  bool limited = false;   // a FETCH FIRST clause bounds the rows
  std::string error;      // non-empty: the text cannot be translated
  friend bool operator==(const Plan&, const Plan&) = default;
};

// Translates one statement. noscan switches off the ODBC escape clauses.
Plan translate(const std::string& text, bool noscan);

}  // namespace qx7

#endif

namespace qx7 {
// The vendor's timestamp text "YYYY-MM-DD-HH.MM.SS[.ffffff]" as
// "YYYY-MM-DD HH:MM:SS[.ffffff]"; false for any other text.
bool dashTimestampToIso(const char* text, size_t len, std::string& out);
// PostgreSQL's timestamp text as the vendor's, always with six fraction
// digits ("YYYY-MM-DD-HH.MM.SS.ffffff").
std::string isoTimestampToDash(const char* text, size_t len);
// The name PostgreSQL keeps for an index the caller calls `name` (indexes
// and tables share one name space there, not in the vendor's catalog).
std::string indexName(const std::string& name);
}  // namespace qx7
