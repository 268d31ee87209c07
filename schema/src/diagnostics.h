// diagnostics.h - where a failed read leaves its diagnostics.
//
// Each failed readFile gets a new directory of its own (mode 0700, under
// $TMPDIR or /tmp) that holds attr.txt, orvattr.txt or objectclass.txt
// (the failed definition), lexan.txt (the lexer state) and table.txt (its
// symbol table). Fixed names in /tmp would let another local user point
// them, through a link, at any file that the migration (running as root)
// may write.
#ifndef WEV_SCHEMA_DIAGNOSTICS_H
#define WEV_SCHEMA_DIAGNOSTICS_H

#include <string>

namespace schemadiag {

// A new private directory; "" when none could be made.
std::string makeDirectory();

} // namespace schemadiag

#endif
