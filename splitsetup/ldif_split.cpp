// ldif_split.cpp - the split driver.
//
// Only the current logical line (a physical line and its continuation
// lines) and the current entry's file list are held in memory, never an
// entry or the file. Each output file is opened once, on the first entry
// that reaches it, and stays open for the whole pass.
//
// Output format: each file starts with "version: 1" and an empty line;
// each entry is preceded by an empty line and starts with its dn line in
// one line; its other lines are copied as they were read, folding kept.
// Comment and empty lines of the input are not copied.
#include "splitsetup/include/ldif_split.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/host/include/srvutil.h"
#include "support/include/catmsg.h"

namespace ldifsplit {

namespace {

// Reads one physical line without its line feed; false at the end.
class LineReader {
 public:
  explicit LineReader(FILE* in) : in_(in) {}
  ~LineReader() { free(buf_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  bool read(std::string& line) {
    const ssize_t n = getline(&buf_, &cap_, in_);
    if (n < 0) {
      line.clear();
      return false;
    }
    line.assign(buf_, static_cast<size_t>(n > 0 && buf_[n - 1] == '\n' ? n - 1 : n));
    return true;
  }

 private:
  FILE* in_;
  char* buf_ = nullptr;
  size_t cap_ = 0;
};

bool nextIsSpace(FILE* in) {
  const int c = getc_unlocked(in);
  if (c == EOF) return false;
  ungetc(c, in);
  return c == ' ';
}

// The logical line as the parser reads it: continuation breaks removed
// (a line feed, an optional carriage return before it, and one space).
void unfold(const std::string& logical, std::string& out) {
  if (logical.find('\n') == std::string::npos) {
    out = logical;
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return;
  }
  out.clear();
  for (size_t i = 0; i < logical.size(); ++i) {
    if (logical[i] == '\n' && i + 1 < logical.size() && logical[i + 1] == ' ') {
      if (!out.empty() && out.back() == '\r') out.pop_back();
      ++i;
      continue;
    }
    out.push_back(logical[i]);
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
}

// The dn line as written out, with an empty line before it and its line
// feed: one line, base64 ("dn:: ") when the value is not a safe LDIF
// string, so a DN given in base64 stays loadable.
void dnLine(const char* value, int len, std::string& out) {
  char* text = ldif_type_and_value("dn", value, len);
  if (!text) throw std::bad_alloc();
  out.assign(1, '\n');
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\n' && p[1] == ' ') {
      ++p;
      continue;
    }
    out.push_back(*p);
  }
  free(text);
  if (out.back() != '\n') out.push_back('\n');
}

// The key among the sorted keys that is dn itself or its nearest
// ancestor, or null.
const std::string* nearestKey(std::string_view dn, const std::vector<std::string>& keys) {
  for (std::string_view candidate = dn;;) {
    auto it = std::lower_bound(keys.begin(), keys.end(), candidate);
    if (it != keys.end() && *it == candidate) return &*it;
    candidate = nLdifActor::parentView(candidate);
    if (candidate.empty()) return nullptr;
  }
}

void writeOrThrow(FILE* f, const char* data, size_t n, const std::string& file, int line) {
  if (n && fwrite_unlocked(data, n, 1, f) != 1) throwFileWriteException<SplitOutputException>(file, line);
}

struct CloseAll {
  std::map<std::string, FILE*>& files;
  FILE*& input;
  ~CloseAll() {
    // After a failure the streams are flushed as they stand: every file
    // keeps the entries written before it.
    for (auto& [name, f] : files)
      if (f) fclose(f);
    if (input) fclose(input);
  }
};

}  // namespace

std::string findNearestAncestor(const std::string& dn, const std::vector<std::string>& keys) {
  const std::string* key = nearestKey(dn, keys);
  return key ? *key : "";
}

void ldifSplit(const std::string& inputFile, std::map<std::string, LdifActor*> actors, const std::string& parentFile,
               const std::string&, int startLine) {
  std::vector<std::string> keys;  // sorted, as the map holds them
  std::vector<LdifActor*> keyActors;
  for (const auto& [k, a] : actors) {
    keys.push_back(k);
    keyActors.push_back(a);
  }
  DD_DEBUG("entering function ldifsplit::ldifSplit(%s)\n", inputFile.c_str());
  FILE* in = fopen(inputFile.c_str(), "r");
  if (!in) {
    DD_DEBUG_ERR("error opening ldif input file: %s\n", inputFile.c_str());
    throw LdifSplitException(0, "Error opening input file");
  }
  setvbuf(in, nullptr, _IOFBF, kStreamBuffer);
  std::map<std::string, FILE*> nametofp;
  CloseAll closer{nametofp, in};
  std::unique_ptr<std::vector<std::string>> current;
  int lineCounter = 0;
  std::string logical, physical, parse, dn, out;
  // An entry goes to its files whole, at its end, so that a failed run
  // leaves whole entries only; entries whose DN line comes before
  // startLine are skipped.
  std::string entry;
  int entryLine = 0, entryEnd = 0;  // the lines of its DN and of its end
  auto flushEntry = [&]() {
    if (!current || entry.empty()) return;
    if (entryLine >= startLine) {
      for (const std::string& name : *current) {
        FILE*& f = nametofp[name];
        if (!f) f = openNewLdif<LdifSplitException>(name.c_str());
        writeOrThrow(f, entry.data(), entry.size(), name, entryEnd);
      }
    }
    entry.clear();
  };
  LineReader reader(in);
  bool more = reader.read(logical);
  while (more) {
    while (nextIsSpace(in)) {
      reader.read(physical);
      ++lineCounter;
      logical.push_back('\n');
      logical += physical;
    }
    ++lineCounter;
    const unsigned char first = logical.empty() ? 0 : static_cast<unsigned char>(logical[0]);
    if (first != '#' && first != '\n' && first != '\r' && first != 0) {
      unfold(logical, parse);  // the parse copy: the parser writes into it
      char *type = nullptr, *value = nullptr;
      int len = 0, isUrl = 0, isB64 = 0;
      const int rc = str_parse_line_v_or_bv(parse.data(), &type, &value, &len, 1, &isUrl, &isB64);
      if (rc < 0 && rc != -2) {
        char num[12];
        snprintf(num, sizeof num, "%d", lineCounter);
        PrintMessage(32, 1, 33, num, inputFile.c_str());
        throw LdifSplitException(lineCounter, "Invalid LDIF line detected");
      }
      if (rc == 0 && type) {
        dn.clear();
        if (strcmp(type, "dn") == 0) {
          dn.assign(value, static_cast<size_t>(len));
          nLdifActor::normalizeDn(dn);
          if (dn.empty()) throw LdifSplitException(lineCounter, "Invalid LDIF line detected");
          flushEntry();
          entryLine = lineCounter;
          try {
            const std::string* key = nearestKey(dn, keys);
            if (key)
              current.reset(keyActors[key - keys.data()]->getOutputFilenameOfNormalized(dn));
            else
              current = std::make_unique<std::vector<std::string>>(1, parentFile);
          } catch (const LdifIterateException&) {
            throw LdifSplitException(lineCounter, "Caught LdifIterateException");
          }
          DD_DEBUG_ERR("putting %s in files of its key\n", dn.c_str());
        }
        if (current) {
          if (!dn.empty()) {
            dnLine(value, len, out);
            entry += out;
          } else {
            entry += logical;
            entry.push_back('\n');
          }
          entryEnd = lineCounter;
        }
      }
    }
    more = reader.read(logical);
  }
  if (ferror(in)) throw LdifSplitException(lineCounter, "Error reading input file");
  flushEntry();
  // Every file ends with an empty line after its last entry, so that files
  // put one after the other keep their entries apart.
  for (auto& [name, f] : nametofp)
    if (f) writeOrThrow(f, "\n", 1, name, lineCounter);
  // A close that fails lost buffered lines (a full disk, say): the run
  // must not report success for that file.
  for (auto& [name, f] : nametofp) {
    const bool bad = fclose(f) != 0;
    f = nullptr;
    if (bad) throwFileWriteException<SplitOutputException>(name, lineCounter);
  }
}

}  // namespace ldifsplit
