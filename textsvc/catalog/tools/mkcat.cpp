/*
 * mkcat.cpp - compiles catalog sources into catalog files, and into the
 * built-in message tables of the message library.
 *
 *   mkcat cat <source> <catalog file>
 *   mkcat table <output.cpp> <source>...
 *
 * A source is UTF-8 text, one directive or message a line; "#" starts a
 * comment line, blank lines are skipped:
 *
 *   $catalog <id> <name> <override variable> <default file> <prefix> <count>
 *   $severity <one letter per message: E, W, I, or - for no identifier>
 *   $set <number>              messages that follow belong to this set (1)
 *   <number> <text>            the message; \n \t \\ are escapes
 *
 * A text whose severity letter is not "-" must begin with its identifier:
 * the prefix, the number in three digits and the letter. A message of the
 * table that the source leaves out gets a text naming it, so every number
 * up to the count has a text.
 */
#include <arpa/inet.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Source {
  std::string file;
  int id = -1;
  std::string name, override_var, default_file, prefix;
  int count = 0;
  std::string severity;
  std::map<int, std::map<int, std::string>> sets; // set -> number -> text
};

[[noreturn]] void fail(const std::string &where, const std::string &what) {
  std::cerr << "mkcat: " << where << ": " << what << "\n";
  std::exit(1);
}

std::string unescape(const std::string &s, const std::string &where) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) fail(where, "a backslash ends the line");
    switch (s[i]) {
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case '\\': out += '\\'; break;
    default: fail(where, std::string("unknown escape \\") + s[i]);
    }
  }
  return out;
}

std::string identifier(const Source &src, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%03d%c", src.prefix.c_str(), n, src.severity[n - 1]);
  return buf;
}

Source parse(const std::string &file) {
  // A directory opens as a stream that reads nothing: only a regular file
  // is a source.
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail(file, "is no readable file");
  std::ifstream in(file);
  if (!in) fail(file, "cannot be read");
  Source src;
  src.file = file;
  int set = 1, lineno = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lineno;
    const std::string where = file + ":" + std::to_string(lineno);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "$catalog") {
      words >> src.id >> src.name >> src.override_var >> src.default_file >> src.prefix >>
          src.count;
      if (!words || src.id < 0 || src.count < 0) fail(where, "bad $catalog line");
    } else if (first == "$severity") {
      words >> src.severity;
    } else if (first == "$set") {
      words >> set;
      if (!words || set < 0) fail(where, "bad $set line");
    } else {
      char *end = nullptr;
      errno = 0;
      const long n = std::strtol(first.c_str(), &end, 10);
      // A number past the range of message numbers would wrap.
      if (*end != '\0' || n <= 0 || errno == ERANGE || n > INT_MAX)
        fail(where, "expected a message number");
      const size_t at = line.find_first_not_of(" \t", first.size());
      const std::string text = at == std::string::npos ? "" : unescape(line.substr(at), where);
      auto &msgs = src.sets[set];
      if (msgs.count(static_cast<int>(n))) fail(where, "message " + first + " given twice");
      msgs[static_cast<int>(n)] = text;
    }
  }
  if (in.bad()) fail(file, "cannot be read");
  return src;
}

// Checks the identifiers and fills the messages the source leaves out.
void complete_table(Source &src) {
  if (src.id < 0) fail(src.file, "no $catalog line");
  if (static_cast<int>(src.severity.size()) != src.count)
    fail(src.file, "$severity must have one letter per message");
  auto &msgs = src.sets[1];
  for (const auto &[n, text] : msgs)
    if (n > src.count) fail(src.file, "message " + std::to_string(n) + " beyond the count");
  for (int n = 1; n <= src.count; ++n) {
    const char sev = src.severity[n - 1];
    if (sev != '-' && sev != 'E' && sev != 'W' && sev != 'I')
      fail(src.file, "bad severity letter for message " + std::to_string(n));
    auto it = msgs.find(n);
    if (it == msgs.end()) {
      const std::string tail = src.name + " message " + std::to_string(n) + ".\n";
      msgs[n] = sev == '-' ? tail : identifier(src, n) + " " + tail;
    } else if (sev != '-' && it->second.rfind(identifier(src, n) + " ", 0) != 0) {
      fail(src.file, "message " + std::to_string(n) + " must begin with " + identifier(src, n));
    }
  }
}

void put32(std::string &out, uint32_t v) {
  v = htonl(v);
  out.append(reinterpret_cast<const char *>(&v), 4);
}

void write_catalog(const Source &src, const std::string &path) {
  const uint32_t header = 28, set_rec = 28, msg_rec = 12;
  std::string body;
  std::vector<std::string> set_records;
  uint32_t offset = header + set_rec * static_cast<uint32_t>(src.sets.size());
  std::string data;
  for (auto it = src.sets.begin(); it != src.sets.end(); ++it) {
    std::string texts, records;
    for (const auto &[n, text] : it->second) {
      put32(records, static_cast<uint32_t>(n));
      put32(records, static_cast<uint32_t>(texts.size()));
      put32(records, 0);
      texts += text;
      texts += '\0';
    }
    const uint32_t msgs_at = offset + static_cast<uint32_t>(data.size());
    data += records;
    const uint32_t text_at = offset + static_cast<uint32_t>(data.size());
    data += texts;
    const size_t index = set_records.size();
    std::string rec;
    put32(rec, static_cast<uint32_t>(it->first));
    put32(rec, std::next(it) == src.sets.end() ? 0 : header + set_rec * static_cast<uint32_t>(index + 1));
    put32(rec, msgs_at);
    put32(rec, text_at);
    put32(rec, static_cast<uint32_t>(texts.size()));
    put32(rec, static_cast<uint32_t>(it->second.size()));
    put32(rec, 0);
    set_records.push_back(rec);
    (void)msg_rec;
  }
  std::string out = "*revize*";
  put32(out, 1);
  put32(out, 0);
  put32(out, 0);
  put32(out, static_cast<uint32_t>(src.sets.size()));
  put32(out, header);
  for (const auto &r : set_records) out += r;
  out += data;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f.write(out.data(), static_cast<std::streamsize>(out.size())) || !f.flush())
    fail(path, "cannot be written");
}

std::string c_literal(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void write_table(std::vector<Source> &srcs, const std::string &path) {
  std::map<int, const Source *> by_id;
  for (auto &s : srcs) {
    complete_table(s);
    if (by_id.count(s.id)) fail(s.file, "catalog id given twice");
    by_id[s.id] = &s;
  }
  const int n = by_id.empty() ? 0 : by_id.rbegin()->first + 1;
  if (static_cast<int>(by_id.size()) != n) fail(path, "catalog ids must run from 0 without gaps");
  std::ostringstream o;
  o << "/* Generated by mkcat from the catalog sources; do not edit. */\n"
    << "#include \"support/catmsg/cat_table_defs.h\"\n\n"
    << "extern \"C\" {\n\n";
  for (const auto &[id, s] : by_id) {
    o << "WEV_EXPORT extern const int " << upper(s->name) << "_MSG_TAB_MAX;\n"
      << "const int " << upper(s->name) << "_MSG_TAB_MAX = " << s->count << ";\n";
    o << "WEV_EXPORT extern const char *const " << s->name << "_msg_defs[];\n"
      << "const char *const " << s->name << "_msg_defs[] = {\n  " << c_literal(s->name) << ",\n";
    for (const auto &[num, text] : s->sets.at(1))
      o << "  /* " << num << " */ " << c_literal(text) << ",\n";
    o << "};\n";
    o << "WEV_EXPORT extern cat_key " << s->name << "_cat_key;\n"
      << "cat_key " << s->name << "_cat_key = {nullptr, nullptr, 0, " << s->name << "_msg_defs, "
      << s->count << ", 1, 0};\n\n";
  }
  o << "} // extern \"C\"\n\n";
  o << "const int cat_key_count = " << n << ";\n";
  o << "const cat_key_source cat_key_sources[] = {\n";
  for (const auto &[id, s] : by_id)
    o << "  {&" << s->name << "_cat_key, " << c_literal(s->override_var) << ", "
      << c_literal(s->default_file) << "},\n";
  o << "};\n";
  std::ofstream f(path, std::ios::trunc);
  if (!(f << o.str()) || !f.flush()) fail(path, "cannot be written");
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "cat") == 0) {
    Source src = parse(argv[2]);
    if (src.id >= 0) complete_table(src);
    write_catalog(src, argv[3]);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "table") == 0) {
    std::vector<Source> srcs;
    for (int i = 3; i < argc; ++i) srcs.push_back(parse(argv[i]));
    write_table(srcs, argv[2]);
    return 0;
  }
  std::cerr << "usage: mkcat cat <source> <catalog file>\n"
               "       mkcat table <output.cpp> <source>...\n";
  return 2;
}
