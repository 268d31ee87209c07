// split_config.cpp - reading and checking the splitter's configuration file.
//
// Line syntax: the key is the text before the first colon with every blank
// removed and lower-cased, the value the text after it trimmed at both ends
// (a line without a colon is its own key and value). Everything before the
// first "basedn" line is the global part; from there on every line belongs
// to the section of the latest "basedn", whose k-th "url" and k-th "file"
// lines describe its k-th server.
#include "splitsetup/include/split_config.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "client/include/ldap_url.h"
#include "ossupport/include/osfiles.h"
#include "support/include/catmsg.h"

namespace {

// Keys are compared after squeezed() has lower-cased them and removed their blanks, so each name
// here must be lower-case and without blanks or it would never match. The three values numservers,
// rdnhash and splitonly are compared the same way.
const char actionKey[] = "actiontype";
const char inputFileKey[] = "inputfile";
const char logFileKey[] = "logfile";
const char outputFileKey[] = "defaultoutputfile";
const char baseDirKey[] = "basedirectory";
const char fileDirKey[] = "filedirectory";
const char splitKey[] = "splitby";
const char baseDNKey[] = "basedn";
const char URLKey[] = "url";
const char fileKey[] = "file";
const char dnKey[] = "dn";
const char subtreeDNKey[] = "subtreedn";
const char numServersKey[] = "numservers";
const char rdnHashKey[] = "rdnhash";
const char splitOnlyValue[] = "splitonly";

std::string lineText(int line) { return std::to_string(line); }

// Lower-cased, every blank removed.
std::string squeezed(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!isspace(static_cast<unsigned char>(c))) {
      toLower(c);
      out.push_back(c);
    }
  return out;
}

// Blanks inside the value stay: for "  a b " the loops stop at b = 2 and e = 5, giving "a b". An
// all-blank string ends with b == e and gives "", which processLine rejects as a value.
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

void toLower(char& c) { c = static_cast<char>(tolower(static_cast<unsigned char>(c))); }

// With baseDir "/data", "s1.ldif" becomes "/data/s1.ldif", while "out/s1.ldif" stays as it is and
// so is relative to the working directory.
void addBaseDirToFilename(std::string& name, const std::string& baseDir) {
  if (name.find('/') == std::string::npos) name = baseDir + "/" + name;
}

void throwMultipleKeyError(const std::string& key, int line) {
  PrintMessage(32, 1, 48, key.c_str(), lineText(line).c_str());
  throw SplitSetupConfigException(line, "error: \"" + key + "\" configured multiple times");
}

void throwMultipleValueError(const std::string& key, const std::string& value, int line) {
  PrintMessage(32, 1, 17, key.c_str(), value.c_str(), lineText(line).c_str());
  throw SplitSetupConfigException(line,
                                  "error: \"" + value + "\" is a duplicate value for option \"" + key + "\"");
}

// An empty splitType selects the message that carries the line number alone; otherwise the key and
// the split type are reported too.
void throwIllegalKeyError(const std::string& key, int line, const std::string& splitType) {
  if (splitType.empty())
    PrintMessage(32, 1, 4, lineText(line).c_str());
  else
    PrintMessage(32, 1, 19, key.c_str(), splitType.c_str(), lineText(line).c_str());
  std::string text = "error: \"" + key + "\" not allowed";
  if (!splitType.empty()) text += " for SplitBy " + splitType;
  throw SplitSetupConfigException(line, text);
}

void throwIllegalValueError(const std::string& key, const std::string& value, int line) {
  PrintMessage(32, 1, 6, value.c_str(), key.c_str());
  throw SplitSetupConfigException(line, "error: \"" + value + "\" not allowed for option \"" + key + "\"");
}

void throwMissingKeyError(const std::string& key, int line) {
  std::string text = "error: " + key + "is missing in configuration file";
  if (line != 0) {
    PrintMessage(32, 1, 51, key.c_str(), lineText(line).c_str());
    text += " on line number " + lineText(line);
  } else {
    PrintMessage(32, 1, 49, key.c_str());
  }
  throw SplitSetupConfigException(line, text);
}

void throwUnableToOpenFileError(const std::string& file, int line) {
  PrintMessage(32, 1, 7, file.c_str(), lineText(line).c_str());
  throw SplitSetupConfigException(line, "error: " + file + "does not exist or cannot be opened");
}

void throwFileExistsError(const std::string& file, int line) {
  PrintMessage(32, 1, 8, file.c_str());
  throw SplitSetupConfigException(line, "error: " + file + "file exists.  Cannot overwrite.");
}

// Runs once per object: the token list is appended to here and the reading state is not reset.
// Files are created while lines are read, so an error on a later line leaves the earlier files in
// place, listed in created_.
void SplitSetupConfig::init() {
  // The order fixes the index of each key in the counts and in every PropertyGroup: 0 is url, 1 is
  // file.
  hashTokens_.push_back(URLKey);
  hashTokens_.push_back(fileKey);
  std::ifstream in(configFile_);
  if (!in) {
    PrintMessage(32, 1, 2, configFile_.c_str());
    throw SplitSetupConfigException(0, "File not found or cannot be opened");
  }
  int line = 1;
  std::string text;
  while (std::getline(in, text)) {
    std::string key, value;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
      key = squeezed(text);
      value = trimmed(text);
    } else {
      key = squeezed(text.substr(0, colon));
      value = trimmed(text.substr(colon + 1));
    }
    if (key == dnKey || key == subtreeDNKey || key == baseDNKey) {
      // normalizeDn changes value in place and leaves it empty when it fails, so the text as
      // written is kept for the error message.
      const std::string written = value;
      if (nLdifActor::normalizeDn(value).empty()) throwIllegalValueError(key, written, line);
    }
    // The key has lost its blanks by now, so an indented "  # note" also counts as a comment.
    if (!key.empty() && key[0] != '#') {
      DD_DEBUG("reading conf file: %s | %s\n", key.c_str(), value.c_str());
      processLine(key, value, line);
    }
    checkInvariants(key, value, line);
    ++line;
  }
  lineCount_ = line;
  checkFinalInvariants();
}

// Handles one line whose key is already squeezed and whose value is trimmed. The order of lines
// matters: file names are completed with the base directory known at that moment, and global keys
// are accepted only before the first "basedn" line.
void SplitSetupConfig::processLine(std::string key, std::string value, int line) {
  if (key == baseDNKey) inDNSection_ = true;
  if (key.empty()) {
    if (value.empty()) return;
    throwIllegalKeyError(key, line, "");
  }
  if (value.empty()) throwIllegalValueError(key, value, line);
  if (key == inputFileKey || key == logFileKey || key == fileKey || key == outputFileKey) haveSeenAFile_ = true;
  if (inDNSection_) {
    processBaseDNSection(key, value, line, splitByMethod_);
    return;
  }
  if (key == actionKey) {
    if (actionType_ != kActionNotConfigured) throwMultipleKeyError(key, line);
    const std::string v = squeezed(value);
    if (v != splitOnlyValue) throwIllegalValueError(key, v, line);
    actionType_ = kActionSplitOnly;
  } else if (key == inputFileKey) {
    if (!inputFile_.empty()) throwMultipleKeyError(inputFileKey, line);
    addBaseDirToFilename(value, baseDir_);
    if (!doesFileExist(value.c_str())) throwUnableToOpenFileError(value, line);
    inputFile_ = value;
  } else if (key == logFileKey) {
    // The default name doubles as the mark for "not configured yet". A configured name holds a '/'
    // after addBaseDirToFilename, so even an explicit "splitsetup.log" differs from the default
    // and a second line is caught.
    if (logFile_ != "splitsetup.log") throwMultipleKeyError(key, line);
    addBaseDirToFilename(value, baseDir_);
    if (!doesFileExist(value.c_str())) {
      if (recovery_) throw SplitSetupConfigException(line, value);
      // The result is not tested here; checkFinalInvariants opens the log for appending and throws
      // if that fails. The log is not added to created_, since an existing log does not stop a
      // later run.
      clearFile(value.c_str());
    }
    logFile_ = value;
  } else if (key == outputFileKey) {
    if (parentFile_ != "parent.ldif") throwMultipleKeyError(key, line);
    addBaseDirToFilename(value, baseDir_);
    // A fresh run needs the file to be absent, makes it and records it in created_; a recovery run
    // needs it to be present and leaves its content alone.
    const bool exists = doesFileExist(value.c_str());
    if (exists && !recovery_) throwFileExistsError(value, line);
    if (!exists && recovery_) throwUnableToOpenFileError(value, line);
    if (!exists && !clearFile(value.c_str())) throwUnableToOpenFileError(value, line);
    if (!exists) created_.push_back(value);
    parentFile_ = value;
  } else if (key == baseDirKey || key == fileDirKey) {
    // Both directory keys set the same field, so giving one after the other counts as a repeated
    // key.
    if (baseDir_ != defaultBaseDir_) throwMultipleKeyError(key, line);
    // Names read earlier were completed with the old directory, and a change now would spread the
    // files over two places.
    if (haveSeenAFile_) throwIllegalKeyError(key, line, "");
    DD_DEBUG("default baseDir_ is %s\n", baseDir_.c_str());
    if (!isDirectory(value.c_str())) {
      PrintMessage(32, 1, 13, value.c_str());
      throw SplitSetupConfigException(line, value);
    }
    baseDir_ = value;
  } else if (key == splitKey) {
    if (splitByMethod_ != SPLIT_NOT_CONFIGURED) throwMultipleKeyError(key, line);
    const std::string v = squeezed(value);
    // Both spellings lead to the same split type.
    if (v != numServersKey && v != rdnHashKey) throwIllegalValueError(key, v, line);
    splitByMethod_ = SPLIT_RDN_HASH;
  } else {
    throwIllegalKeyError(key, line, "");
  }
}

// Collects the url and file lines of the open section into one PropertyGroup per server. A
// "basedn" line closes the section before it, whose counts are checked at that point, and opens a
// new one.
void SplitSetupConfig::processBaseDNSection(std::string key, std::string value, int line, splitByEnum splitBy) {
  if (key == baseDNKey) {
    const std::string written = value;
    if (nLdifActor::normalizeDn(value).empty()) throwIllegalValueError(key, written, line);
    if (properties_.count(value)) throwMultipleValueError(key, value, line);
    currentBaseDN_ = value;
    // Registers the DN with no servers yet, so that a repeated "basedn" is found even if no other
    // line came between.
    properties_[value];
    if (firstDN_)
      firstDN_ = false;
    else
      validateNumTokensList(currentNumTokens_, currentTokens_, line);
    // The cleared counts are copied to lastNumTokens_ as well, so a file that ends right after a
    // "basedn" line fails the final check for lack of a url.
    currentNumTokens_.clear();
    lastNumTokens_ = currentNumTokens_;
    lastTokens_ = currentTokens_;
    return;
  }
  if (splitBy == SPLIT_NOT_CONFIGURED) throwMissingKeyError(splitKey, 0);
  splitTypes_[currentBaseDN_] = splitBy;
  if (splitBy == SPLIT_RDN_HASH) currentTokens_ = &hashTokens_;
  if (currentNumTokens_.size() < currentTokens_->size()) currentNumTokens_.resize(currentTokens_->size(), 0);
  size_t i = 0;
  while (i < currentTokens_->size() && (*currentTokens_)[i] != key) ++i;
  if (i == currentTokens_->size()) throwIllegalKeyError(key, line, "");
  // The number of lines with this key seen so far in the section, which is also the zero-based
  // index of the server this line describes.
  const int n = currentNumTokens_[i];
  if (key == fileKey) {
    addBaseDirToFilename(value, baseDir_);
    const bool exists = doesFileExist(value.c_str());
    if (recovery_) {
      if (!exists) throwUnableToOpenFileError(value, line);
    } else {
      if (exists) throwFileExistsError(value, line);
      if (!clearFile(value.c_str())) throwUnableToOpenFileError(value, line);
      created_.push_back(value);
    }
    // Empties a server file that a recovery run finds.
    if (FILE* f = fopen(value.c_str(), "w")) fclose(f);
  } else if (key == URLKey) {
    std::vector<char> copy(value.begin(), value.end());
    copy.push_back(0);
    if (!ldap_is_ldap_url(copy.data())) throwIllegalValueError(key, value, line);
  }
  PropertyGroups& groups = properties_[currentBaseDN_];
  // The urls and files may come interleaved or grouped. For url, url, file, file the second url (n
  // = 1) grows the list to two groups, and the first file (n = 0) then fills slot 1 of group 0.
  while (groups.size() <= static_cast<size_t>(n)) {
    PropertyGroup g;
    for (size_t t = 0; t < currentTokens_->size(); ++t) g.emplace_back();
    groups.push_back(std::move(g));
  }
  groups[n][i] = {key, value};
  ++currentNumTokens_[i];
  lastNumTokens_ = currentNumTokens_;
  lastTokens_ = currentTokens_;
}

// Every key must occur equally often in a section. Counts of {2, 1} report a missing file, {1, 2}
// a missing url, and empty counts a missing url. The line reported is where the section was found
// to end, not where the key should stand.
bool SplitSetupConfig::validateNumTokensList(const std::vector<int>& counts, const std::vector<std::string>* tokens,
                                             int line) const {
  if (counts.empty()) throwMissingKeyError(URLKey, line);
  for (size_t i = 1; i < counts.size(); ++i) {
    if (counts[i] < counts[i - 1]) throwMissingKeyError((*tokens)[i], line);
    if (counts[i] > counts[i - 1]) throwMissingKeyError((*tokens)[i - 1], line);
  }
  return true;
}

void SplitSetupConfig::checkInvariants(std::string, std::string, int) const {}

// Checks what can be known only after the last line: required keys, the default parent file and
// the log. It also changes the file system, and created_ is mutable so that this const method can
// record the parent file.
void SplitSetupConfig::checkFinalInvariants() const {
  if (!isDirectory(baseDir_.c_str())) {
    PrintMessage(32, 1, 13, baseDir_.c_str());
    throw SplitSetupConfigException(0, baseDir_);
  }
  if (baseDNlist().empty()) throwMissingKeyError(baseDNKey, 0);
  if (actionType_ == kActionNotConfigured) throwMissingKeyError(actionKey, 0);
  if (inputFile_.empty()) throwMissingKeyError(inputFileKey, 0);
  // Still the default, so no line has checked or created this file yet. The name is used without
  // the base directory.
  if (parentFile_ == "parent.ldif") {
    const bool exists = doesFileExist(parentFile_.c_str());
    if (recovery_ && !exists) throwUnableToOpenFileError(parentFile_, 0);
    if (!recovery_) {
      if (exists) throwFileExistsError(parentFile_, 0);
      fclose(openNewLdif<SplitSetupConfigException>(parentFile_.c_str()));
      created_.push_back(parentFile_);
    }
  }
  // Append mode creates a missing log but keeps the content of an existing one, which a recovery
  // run needs to find where the last run stopped.
  FILE* log = fopen(logFile_.c_str(), "a");
  if (!log) throw SplitSetupConfigException(0, logFile_);
  fclose(log);
  // No further "basedn" line follows the last section, so its counts are checked here.
  validateNumTokensList(lastNumTokens_, lastTokens_, lineCount_);
}

// The DN must be in normal form, as it was stored. An unknown DN gives SPLIT_NOT_CONFIGURED.
splitByEnum SplitSetupConfig::getSplitType(std::string baseDN) const {
  auto it = splitTypes_.find(baseDN);
  return it == splitTypes_.end() ? SPLIT_NOT_CONFIGURED : it->second;
}

// The DNs come in the string order of the map, not in the order of the configuration file.
std::vector<std::string> SplitSetupConfig::baseDNlist() const {
  std::vector<std::string> out;
  for (const auto& [dn, groups] : properties_) out.push_back(dn);
  return out;
}

// Returns a copy, empty for an unknown DN. Element k is the k-th server, with its url in slot 0
// and its file in slot 1.
PropertyGroups SplitSetupConfig::getBaseDNProperties(const std::string& baseDN) const {
  auto it = properties_.find(baseDN);
  return it == properties_.end() ? PropertyGroups() : it->second;
}
