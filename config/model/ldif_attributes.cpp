// ldif_attributes.cpp - the sorted attribute list of an entry. Insertion
// starts from the end, so attributes that arrive in ascending order cost
// one comparison each; equal names are merged, never kept twice.
#include "config/model/ldif_attribute.h"

std::string LDIF_Attributes::str() const {
  std::string out;
  for (const LDIF_Attribute &a : attrs)
    out += a.str();
  return out;
}

LDIF_Attributes &LDIF_Attributes::operator+=(const LDIF_Attribute &attr) {
  for (auto it = attrs.end(); it != attrs.begin();) {
    --it;
    int c = it->compare(attr);
    if (c == 0) {
      *it += attr;
      return *this;
    }
    if (c < 0) {
      attrs.insert(it + 1, attr);
      return *this;
    }
  }
  attrs.insert(attrs.begin(), attr);
  return *this;
}

LDIF_Attributes &LDIF_Attributes::operator+=(const LDIF_Attributes &other) {
  if (&other == this)
    return *this; // merging a list into itself adds nothing
  auto next = other.attrs.begin();
  for (size_t i = 0; i < attrs.size() && next != other.attrs.end(); ++i) {
    while (next != other.attrs.end() && next->compare(attrs[i]) < 0) {
      attrs.insert(attrs.begin() + static_cast<long>(i), *next++);
      ++i;
    }
    while (next != other.attrs.end() && next->compare(attrs[i]) == 0)
      attrs[i] += *next++;
  }
  attrs.insert(attrs.end(), next, other.attrs.end());
  return *this;
}

LDIF_Attributes &LDIF_Attributes::operator-=(const LDIF_Attribute &attr) {
  auto it = find(attr.name);
  if (it != attrs.end())
    attrs.erase(it);
  return *this;
}

namespace {

template <typename Seq> auto findIn(Seq &attrs, const cisString &name) -> decltype(attrs.end()) {
  if (attrs.empty())
    return attrs.end();
  int last = attrs.back().compare(name.c_str());
  if (last == 0)
    return attrs.end() - 1;
  if (last < 0)
    return attrs.end();
  for (auto it = attrs.begin(); it + 1 != attrs.end(); ++it) {
    int c = it->compare(name.c_str());
    if (c == 0)
      return it;
    if (c > 0)
      break;
  }
  return attrs.end();
}

} // namespace

LDIF_Attributes::Sequence::iterator LDIF_Attributes::find(const cisString &name) {
  return findIn(attrs, name);
}

LDIF_Attributes::Sequence::const_iterator LDIF_Attributes::find(const cisString &name) const {
  return findIn(attrs, name);
}
