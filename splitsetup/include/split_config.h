// split_config.h - the splitter's configuration file and the object that
// holds what it says.
//
// The file is read once, by init(), which checks every line as it goes and
// prepares the file system for the split: it creates or empties the output
// files (in recovery mode it requires that they exist), creates the default
// parent file and checks that the log file can be appended to. The first
// error prints its catalogued message and throws SplitSetupConfigException.
#ifndef WEV_SPLITSETUP_SPLIT_CONFIG_H
#define WEV_SPLITSETUP_SPLIT_CONFIG_H

#include <map>
#include <string>
#include <vector>

#include "splitsetup/include/ldif_actor.h"

enum splitByEnum { SPLIT_RDN_HASH = 1, SPLIT_NOT_CONFIGURED = 3 };

// Action types: 0 SplitOnly, 3 not configured.
inline constexpr int kActionSplitOnly = 0;
inline constexpr int kActionNotConfigured = 3;

class SplitSetupConfig {
 public:
  SplitSetupConfig() = default;

  void init();
  void processLine(std::string key, std::string value, int line);
  void processBaseDNSection(std::string key, std::string value, int line, splitByEnum splitBy);
  bool validateNumTokensList(const std::vector<int>& counts, const std::vector<std::string>* tokens,
                             int line) const;
  void checkInvariants(std::string key, std::string value, int line) const;
  void checkFinalInvariants() const;
  splitByEnum getSplitType(std::string baseDN) const;
  std::vector<std::string> baseDNlist() const;
  PropertyGroups getBaseDNProperties(const std::string& baseDN) const;

  bool recovery_ = false;
  std::string logFile_ = logFileDefault;
  int actionType_ = kActionNotConfigured;
  std::string baseDir_;
  std::string defaultBaseDir_;
  std::string parentURL_;
  std::string parentFile_ = parentFileDefault;
  std::string configFile_;
  std::string inputFile_;
  int lineCount_ = 0;
  std::map<std::string, PropertyGroups> properties_;
  std::map<std::string, splitByEnum> splitTypes_;
  std::vector<std::string> hashTokens_;
  std::vector<int> lastNumTokens_;
  const std::vector<std::string>* lastTokens_ = nullptr;
  // The output files init made; a failed init leaves them to the caller
  // to remove, so that they do not stop the next run.
  mutable std::vector<std::string> created_;

 private:
  // The reading state: the section part once the first "basedn" line is
  // read (there is no way back), and the open section's token counts.
  bool inDNSection_ = false;
  bool haveSeenAFile_ = false;
  splitByEnum splitByMethod_ = SPLIT_NOT_CONFIGURED;
  bool firstDN_ = true;
  std::string currentBaseDN_;
  const std::vector<std::string>* currentTokens_ = nullptr;
  std::vector<int> currentNumTokens_;
};

// name becomes baseDir/name when it holds no '/'.
void addBaseDirToFilename(std::string& name, const std::string& baseDir);
void toLower(char& c);

[[noreturn]] void throwMultipleKeyError(const std::string& key, int line);
[[noreturn]] void throwMultipleValueError(const std::string& key, const std::string& value, int line);
[[noreturn]] void throwIllegalKeyError(const std::string& key, int line, const std::string& splitType);
[[noreturn]] void throwIllegalValueError(const std::string& key, const std::string& value, int line);
[[noreturn]] void throwMissingKeyError(const std::string& key, int line);
[[noreturn]] void throwUnableToOpenFileError(const std::string& file, int line);
[[noreturn]] void throwFileExistsError(const std::string& file, int line);

#endif
