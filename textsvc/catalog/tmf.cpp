/*
 * tmf.cpp - the integer-descriptor flavour of the catalog calls. A
 * descriptor is an index into a table of open catalogs; -1 is the absent
 * one.
 */
#include <mutex>
#include <vector>

#include "textsvc/include/tis_catalog.h"

namespace {

std::mutex table_lock;
std::vector<tis_catd_t> table;

tis_catd_t lookup(int catd) {
  std::lock_guard<std::mutex> hold(table_lock);
  return catd >= 0 && static_cast<size_t>(catd) < table.size() ? table[catd] : nullptr;
}

} // namespace

int tmf_catopen(const char *name, int flags) {
  tis_catd_t catd = tis_catopen(name, flags, nullptr);
  if (catd == nullptr) return -1;
  std::lock_guard<std::mutex> hold(table_lock);
  try {
    table.push_back(catd);
  } catch (...) {
    tis_catclose(catd);
    return -1;
  }
  return static_cast<int>(table.size() - 1);
}

const char *tmf_catgets(int catd, int set, int number, const char *deftext) {
  return tis_catgets(lookup(catd), set, number, deftext, nullptr);
}

int tmf_catclose(int catd) {
  tis_catd_t d = nullptr;
  {
    std::lock_guard<std::mutex> hold(table_lock);
    if (catd >= 0 && static_cast<size_t>(catd) < table.size()) {
      d = table[catd];
      table[catd] = nullptr;
    }
  }
  return tis_catclose(d);
}
