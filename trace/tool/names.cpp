/*
 * names.cpp - the name tables of products, record kinds, components,
 * classes and functions, filled from the format-information files.
 *
 * Every number without a name is "? ". The first file (in directory order)
 * that names a product, component, class or function wins.
 */
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "trace/tool/tfi.h"
#include "trace/tool/tracectl.h"

namespace trctool {
namespace {

// Keeps the names that record numbers stand for and answers lookups from them. trcRecToStrInit
// clears the tables, puts in the fixed names of the record kinds, and then has namesLoadFile add
// the entries of each format-information file. The lookup functions return pointers into these
// shared tables, so a name must not be kept across another trcRecToStrInit, which empties them.
const char* const noName0 = "? ";

// The maps are keyed by key(), while event is indexed directly by the kind. The event names are
// empty, not "? ", until namesReset has run.
struct Tables {
  std::map<unsigned, std::string> prod, comp, klass, fnc;
  std::string event[256];
};

Tables& tables() {
  static Tables t;
  return t;
}

// Packs four numbers of one byte each: 1, 2, 3, 4 become 0x01020304. A part above 255 would run
// into its neighbour. Product 1 and component 0 of product 1 share a key, which does no harm
// because each level has its own map.
unsigned key(unsigned p, unsigned c = 0, unsigned k = 0, unsigned f = 0) {
  return (p << 24) | (c << 16) | (k << 8) | f;
}

const char* lookup(const std::map<unsigned, std::string>& m, unsigned k) {
  auto it = m.find(k);
  return it == m.end() ? noName0 : it->second.c_str();
}

// A warning is due when the file's level and the level registered by the
// product's processes differ.
int trcIsProdVersionOK(const std::string& level, const trcHeader* header, unsigned product) {
  // A result of 1 makes namesLoadFile print its warning. Comparing 8 characters takes in the
  // terminator of both literals, so the slot must equal them as a whole and not just begin with
  // them.
  const char* slot = header->bldLvl[product];
  if (level == "%W%" || strncmp(slot, "%W%", 8) == 0) return 1;
  if (strncmp(slot, ".......", 8) == 0) return 0;
  return strncmp(slot, trcGetBldLvl(level.c_str()), 8) != 0 ? 1 : 0;
}

}  // namespace

void namesReset() {
  Tables& t = tables();
  t.prod.clear();
  t.comp.clear();
  t.klass.clear();
  t.fnc.clear();
  static const struct { int kind; const char* name; } kinds[] = {
      {1, "ALERT_ERROR     "}, {2, "SYSTEM_ERROR    "}, {3, "ASSERT          "},
      {4, "SOFTWARE_ERROR  "}, {5, "EVENT_LOG_ERROR "}, {6, "EVENT_LOG_EVENT "},
      {7, "NON-FATAL_ERROR "}, {10, "API_ERRCODE     "}, {11, "CEI_ERRCODE     "},
      {12, "CII_ERRCODE     "}, {13, "DEV_ERRCODE     "}, {14, "DBG_ERRCODE     "},
      {20, "api_new     "}, {21, "api_delete  "}, {22, "api_entry   "}, {23, "api_exit    "},
      {24, "api_printf  "}, {30, "cei_new     "}, {31, "cei_delete  "}, {32, "cei_entry   "},
      {33, "cei_exit    "}, {34, "cei_printf  "}, {40, "cii_new     "}, {41, "cii_delete  "},
      {42, "cii_entry   "}, {43, "cii_exit    "}, {44, "cii_printf  "}, {50, "dev_new     "},
      {51, "dev_delete  "}, {52, "dev_entry   "}, {53, "dev_exit    "}, {54, "dev_printf  "},
      {60, "dbg_new     "}, {61, "dbg_delete  "}, {62, "dbg_entry   "}, {63, "dbg_exit    "},
      {64, "dbg_printf  "}, {100, "prf_entry   "}, {101, "prf_exit    "}};
  // Kinds missing from the list above must still print as "? ", so all 256 are set before the
  // known ones are filled in.
  for (auto& e : t.event) e = noName0;
  for (const auto& k : kinds) t.event[k.kind] = k.name;
}

// The mask keeps the index within the 256 entries.
const char* eventName(unsigned kind) { return tables().event[kind & 0xFF].c_str(); }
const char* productName(unsigned p) { return lookup(tables().prod, key(p)); }
const char* componentName(unsigned p, unsigned c) { return lookup(tables().comp, key(p, c)); }
const char* className(unsigned p, unsigned c, unsigned k) { return lookup(tables().klass, key(p, c, k)); }
const char* functionName(unsigned p, unsigned c, unsigned k, unsigned f) {
  return lookup(tables().fnc, key(p, c, k, f));
}

// Loads one file (trcTfiBuildit).
void namesLoadFile(const char* path, const trcHeader* header) {
  trcTfiEntryFactory f(path);
  trcTfiEntry version(f);
  // A tfiversion entry carries its number in product, which is why the version is tested there.
  if (version.product != 1) throw trcTfiExc(TFI_SYNTAX, "Wrong tfiversion; should be 1", f.file(), f.line());
  trcTfiEntry bldlvl(f);
  std::string level = bldlvl.name;
  Tables& t = tables();
  for (;;) {
    // Blanks must be skipped before the end test: after trailing newlines there is no entry left,
    // and trcTfiEntry throws when asked for one.
    f.tokens.advance();
    if (f.tokens.atEnd()) break;
    trcTfiEntry e(f);
    switch (e.kind) {
      case TFI_E_PRODUCT:
        // A level mismatch is just a warning; the names of the file are loaded all the same.
        if (trcIsProdVersionOK(level, header, e.product)) {
          const char* got = trcGetBldLvl(level.c_str());
          fprintf(stderr, "file %s: incorrect bldlvl, it is <%s>.  It should be %8.8s\n", path,
                  strcmp(got, ".......") == 0 ? "not specified" : got, header->bldLvl[e.product]);
        }
        // emplace leaves an existing key alone, and that is what makes the first name win.
        t.prod.emplace(key(e.product), e.name);
        break;
      case TFI_E_COMPONENT: t.comp.emplace(key(e.product, e.component), e.name); break;
      case TFI_E_CLASS: t.klass.emplace(key(e.product, e.component, e.klass), e.name); break;
      case TFI_E_FUNCTION:
        t.fnc.emplace(key(e.product, e.component, e.klass, e.function), e.name);
        break;
      case TFI_E_NONE: break;
    }
  }
}

}  // namespace trctool

// Returns 0, the code of the trcTfiExc, or 1 for another exception. The first error ends the
// loading, and names read up to then stay in the tables. Catching everything here keeps exceptions
// from leaving a function with C linkage.
extern "C" int trcRecToStrInit(const trcHeader* header) {
  using namespace trctool;
  namesReset();
  try {
    trcTfiFilenameFactory files;
    while (!files.isEmpty()) namesLoadFile(files.path().c_str(), header);
  } catch (const trcTfiExc& e) {
    // The position is printed only when the exception carries a file name, as syntax errors do.
    if (!e.file.empty()) fprintf(stderr, "file %s, line %d : ", e.file.c_str(), e.line);
    fprintf(stderr, "%s\n", e.message.c_str());
    return e.code;
  } catch (...) {
    fprintf(stderr, "unexpected C++ exception\n");
    return 1;
  }
  return 0;
}
