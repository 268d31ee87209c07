// ldif_dn.cpp - DN parsing, the normal forms, comparison and the tree
// operations (common ancestor, removing an ancestor part, adding a leaf).
#include "config/model/ldif_dn.h"

#include "config/model/ldif_exception.h"
#include "config/model/text_utils.h"

#include <algorithm>
#include <cstring>

// ---- normal forms ----

std::string LDIF_RDN_value::str() const {
  if (empty())
    throw LDIF_RAISE(34, 1013, "Missing RDN attribute value");
  std::string out;
  if (form == hexForm) {
    out = "#";
    for (unsigned char c : *this)
      byte2hex(c, out);
    return out;
  }
  if (form == quotedForm) {
    out = "\"";
    for (char c : *this) {
      if (c == '\\' || c == '"')
        out += '\\';
      out += c;
    }
    return out + "\"";
  }
  // Plain form, byte by byte: blanks and specials are single bytes in every
  // encoding the file may use, and a hex-decoded value need not be valid text.
  size_t first = 0, last = size();
  while (first < size() && w_my_isspace(static_cast<unsigned char>((*this)[first])))
    ++first;
  while (last > first && w_my_isspace(static_cast<unsigned char>((*this)[last - 1])))
    --last;
  for (size_t i = 0; i < size(); ++i) {
    const char c = (*this)[i];
    if ((i < first || i >= last) && w_my_isspace(static_cast<unsigned char>(c))) {
      out += '\\';
      byte2hex(static_cast<unsigned char>(c), out);
    } else {
      if (c != '\0' && std::strchr(special, c))
        out += '\\';
      out += c;
    }
  }
  return out;
}

std::string LDIF_RDN_pair::str() const { return first.str() + "=" + second.str(); }

std::string LDIF_RDN::str() const {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i)
    out += (i ? " + " : "") + pairs[i].str();
  return out;
}

std::string LDIF_DN::str() const {
  std::string out;
  for (size_t i = rdns.size(); i-- > 0;)
    out += (i + 1 < rdns.size() ? ", " : "") + rdns[i].str();
  return out;
}

// ---- comparison ----

int LDIF_RDN_pair::compare(const LDIF_RDN_pair &o) const {
  int c = first.compare(static_cast<const cisString &>(o.first));
  return c != 0 ? c : second.compare(static_cast<const cisString &>(o.second));
}

namespace {

// Walks two sequences together: the first difference decides; the side
// that runs out first is the greater (an ancestor before its descendants).
template <typename Seq> int compareWalk(const Seq &a, const Seq &b) {
  for (size_t i = 0;; ++i) {
    if (i >= a.size())
      return i >= b.size() ? 0 : 1;
    if (i >= b.size())
      return -1;
    int c = a[i].compare(b[i]);
    if (c != 0)
      return c;
  }
}

} // namespace

int LDIF_RDN::compare(const LDIF_RDN &o) const { return compareWalk(pairs, o.pairs); }

int LDIF_DN::compare(const LDIF_DN &o) const { return compareWalk(rdns, o.rdns); }

// ---- building ----

LDIF_RDN &LDIF_RDN::operator+=(const LDIF_RDN_pair &pair) {
  auto it = std::lower_bound(pairs.begin(), pairs.end(), pair,
                             [](const LDIF_RDN_pair &a, const LDIF_RDN_pair &b) {
                               return a.compare(b) < 0;
                             });
  if (it == pairs.end() || it->compare(pair) != 0)
    pairs.insert(it, pair);
  return *this;
}

void LDIF_RDN::addAll(std::vector<LDIF_RDN_pair> more) {
  // Sorted once, the first of equal pairs kept, as adding them one by one
  // would.
  auto less = [](const LDIF_RDN_pair &a, const LDIF_RDN_pair &b) { return a.compare(b) < 0; };
  auto same = [](const LDIF_RDN_pair &a, const LDIF_RDN_pair &b) { return a.compare(b) == 0; };
  std::stable_sort(more.begin(), more.end(), less);
  more.erase(std::unique(more.begin(), more.end(), same), more.end());
  if (pairs.empty()) {
    pairs = std::move(more);
    return;
  }
  for (const LDIF_RDN_pair &p : more)
    *this += p;
}

LDIF_DN::LDIF_DN(const cisString &text) { *this = text; }

LDIF_DN &LDIF_DN::operator=(const cisString &text) {
  std::vector<LDIF_RDN> parsed;
  try {
    parsed = parseDnText(text);
  } catch (const LDIF_Exception &e) {
    LDIF_Exception wrapped = LDIF_REWRAP(e);
    wrapped.attrValue = text;
    throw wrapped;
  } catch (...) {
    LDIF_Exception failed = LDIF_RAISE(80, 1000, "System error parsing dn");
    failed.attrValue = text;
    throw failed;
  }
  rdns = std::move(parsed);
  return *this;
}

LDIF_DN &LDIF_DN::operator+=(const LDIF_RDN &leaf) {
  rdns.push_back(leaf);
  return *this;
}

LDIF_DN LDIF_DN::intersection(const LDIF_DN &other) const {
  LDIF_DN common;
  for (size_t i = 0; i < rdns.size() && i < other.rdns.size() && rdns[i] == other.rdns[i]; ++i)
    common += rdns[i];
  return common;
}

LDIF_DN &LDIF_DN::operator-=(const LDIF_DN &ancestor) {
  size_t n = 0;
  while (n < rdns.size() && n < ancestor.rdns.size() && rdns[n] == ancestor.rdns[n])
    ++n;
  rdns.erase(rdns.begin(), rdns.begin() + static_cast<long>(n));
  return *this;
}

std::ostream &operator<<(std::ostream &os, const LDIF_RDN_pair &p) { return os << p.str(); }
std::ostream &operator<<(std::ostream &os, const LDIF_RDN &r) { return os << r.str(); }
std::ostream &operator<<(std::ostream &os, const LDIF_DN &d) { return os << d.str(); }
