// dns_codec.cpp - packing queries and unpacking answers (RFC 1035 wire
// form, numbers big-endian).
//
// Every read checks the bounds of the received message first and gives 135
// for a field that does not fit, so no answer, however made, reads outside
// its bytes. Compressed names follow only pointers (top bits 11) that lead
// to an earlier offset, at most kMaxJumps of them, so no name can loop;
// the other two label kinds (01, 10) are refused.
#include "client/locate/locate_internal.h"

namespace dirclient::locate {

namespace {

constexpr int kMaxJumps = 32;
constexpr size_t kMaxName = 255;

bool hostChar(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '.';
}

} // namespace

int Packer::packByte(unsigned v) {
  out.push_back(static_cast<unsigned char>(v));
  return 0;
}

int Packer::packShort(unsigned v) {
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
  return 0;
}

int Packer::packDomain(const std::string &name) {
  std::string n = name;
  if (!n.empty() && n.back() == '.')
    n.pop_back();
  if (n.empty() || n.size() + 2 > kMaxName)
    return kInvalidData;
  size_t pos = 0;
  while (pos <= n.size()) {
    size_t dot = n.find('.', pos);
    if (dot == std::string::npos)
      dot = n.size();
    size_t len = dot - pos;
    if (len == 0 || len > 63)
      return kInvalidData;
    for (size_t i = pos; i < dot; ++i)
      if (!hostChar(static_cast<unsigned char>(n[i])))
        return kInvalidData;
    out.push_back(static_cast<unsigned char>(len));
    out.insert(out.end(), n.begin() + static_cast<long>(pos), n.begin() + static_cast<long>(dot));
    pos = dot + 1;
  }
  out.push_back(0);
  return 0;
}

int Unpacker::unpackByte(unsigned *v) {
  if (pos >= size)
    return kInvalidData;
  *v = data[pos++];
  return 0;
}

int Unpacker::unpackShort(unsigned *v) {
  if (pos > size || size - pos < 2)
    return kInvalidData;
  *v = unsigned(data[pos]) << 8 | data[pos + 1];
  pos += 2;
  return 0;
}

int Unpacker::unpackLong(uint32_t *v) {
  if (pos > size || size - pos < 4)
    return kInvalidData;
  *v = uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 | uint32_t(data[pos + 2]) << 8 |
       data[pos + 3];
  pos += 4;
  return 0;
}

int Unpacker::unpackString(std::string *s) {
  unsigned len;
  if (int rc = unpackByte(&len))
    return rc;
  if (size - pos < len)
    return kInvalidData;
  s->assign(reinterpret_cast<const char *>(data + pos), len);
  pos += len;
  return 0;
}

int Unpacker::unpackDomain(std::string *name) {
  name->clear();
  size_t at = pos;
  size_t resume = 0; // where reading goes on after the first pointer
  bool jumped = false;
  int jumps = 0;
  size_t wire = 1;
  while (true) {
    if (at >= size)
      return kInvalidData;
    unsigned len = data[at];
    if (len == 0) {
      ++at;
      break;
    }
    if ((len & 0xC0) == 0xC0) {
      if (at + 1 >= size)
        return kInvalidData;
      size_t target = (len & 0x3F) << 8 | data[at + 1];
      if (target >= at || ++jumps > kMaxJumps)
        return kInvalidData;
      if (!jumped) {
        resume = at + 2;
        jumped = true;
      }
      at = target;
      continue;
    }
    if (len > 63)
      return kInvalidData;
    if (size - at - 1 < len)
      return kInvalidData;
    wire += len + 1;
    if (wire > kMaxName)
      return kInvalidData;
    for (unsigned i = 0; i < len; ++i)
      if (!hostChar(data[at + 1 + i]))
        return kInvalidData;
    if (!name->empty())
      name->push_back('.');
    name->append(reinterpret_cast<const char *>(data + at + 1), len);
    at += 1 + len;
  }
  pos = jumped ? resume : at;
  return 0;
}

int Unpacker::skipBytes(size_t n) {
  if (pos > size || size - pos < n)
    return kInvalidData;
  pos += n;
  return 0;
}

} // namespace dirclient::locate
