/*
 * loadcmd.h - the text of a load command:
 *   LOAD FROM file[,file] OF DEL [LOBS FROM dir[,dir]] [MODIFIED BY mod...]
 *     [SAVECOUNT n] [RESTARTCOUNT n|B|D] [WARNINGCOUNT n] [MESSAGES file]
 *     (INSERT|REPLACE|RESTART) INTO [schema.]table [NONRECOVERABLE]
 *     [INDEXING MODE (AUTOSELECT|REBUILD|INCREMENTAL|DEFERRED)]
 * Keywords in any case, runs of blanks count as one, paths bare or
 * double-quoted; relative paths are taken from `cwd`.
 */
#ifndef QX7ADMIN_LOADCMD_H
#define QX7ADMIN_LOADCMD_H

#include <string>
#include <vector>

namespace qx7adm {

struct LoadCommand {
  std::vector<std::string> files;
  std::vector<std::string> lobDirs;
  bool lobsInFile = false;
  char charDel = '"';
  long saveCount = 0;         // 0: no consistency points but the last
  std::string restartCount;   // "", a number, "B" or "D"
  long warningCount = 0;      // 0: no limit
  std::string messages;       // messages file, "" for none
  enum Mode { Insert, Replace, Restart } mode = Insert;
  std::string schema, table;  // as PostgreSQL names them
  bool nonRecoverable = false;
  std::string indexing = "AUTOSELECT";
};

// Whether the words open a load command.
bool isLoadCommand(const std::string& text);
bool parseLoadCommand(const std::string& text, const std::string& cwd, LoadCommand& out, std::string& err);

}  // namespace qx7adm

#endif
