// split_run.cpp - the command line, the recovery log, the configuration
// trace and the actor factory of the splitter.
#include "splitsetup/include/split_run.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "splitsetup/include/hash_actor.h"
#include "support/include/catmsg.h"

// An empty string counts as no option, so a caller that needs a value has to test for emptiness as
// well, as getOptArgs does.
bool IsArgOption(const std::string& s) { return !s.empty() && s[0] == '-'; }

// A path without a slash comes back whole, "/usr/bin/tool" gives "tool", and a path that ends in a
// slash gives an empty string.
std::string getBasename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The catalog and numbers are the caller's (its call names them literally).
std::vector<std::string> getOptArgs(int argc, char** argv, const std::string optionString, int catid,
                                     int usageMessage, int missingArgumentMessage) {
  // The program name is used by the usage message alone; a missing argv[0] leaves it empty instead
  // of constructing a string from null.
  const std::string program = getBasename(argc > 0 && argv[0] ? argv[0] : "");
  size_t letters = 0;
  for (char c : optionString)
    if (c != ':') ++letters;
  std::vector<std::string> slots(letters);
  std::vector<char> opts(optionString.begin(), optionString.end());
  opts.push_back(0);
  int c;
  // getopt keeps its position in process-wide variables, so this loop expects to be the first scan
  // of the command line. It returns ':' for a missing value only because optionString begins with
  // a colon.
  while ((c = getopt(argc, argv, opts.data())) != -1) {
    const std::string arg = optarg ? optarg : "";
    DD_DEBUG("Next optflag: %c\n", c);
    DD_DEBUG("Next optarg: %s\n", arg.c_str());
    if (c == ':') {
      // An option given last without its value.
      DD_DEBUG_ERR("Error: option -%c requires an argument.\n", optopt);
      const char letter[2] = {static_cast<char>(optopt), 0};
      PrintMessage(catid, 1, missingArgumentMessage, letter);
      exit(1);
    }
    // getopt returns '?' both for an unknown letter and for a literal -?, so only optopt tells the
    // two apart.
    if (c == '?') {
      DD_DEBUG_ERR("Printing tool options:\n");
      PrintMessage(catid, 1, usageMessage, program.c_str());
      // Only the help option itself is a successful run.
      exit(optopt == '?' ? 0 : 1);
    }
    // slot advances on letters only while i also passes the colons, which keeps it in step with
    // the slots counted above.
    size_t slot = 0;
    for (size_t i = 0; i < optionString.size(); ++i) {
      if (optionString[i] == ':') continue;
      if (optionString[i] == c) {
        if (i + 1 < optionString.size() && optionString[i + 1] == ':') {
          // getopt takes the next word as the value even if it is an option: "-f -r" arrives as f
          // with "-r". Such a value is refused, and so is an empty one.
          if (!arg.empty() && !IsArgOption(arg)) {
            slots[slot] = arg;
          } else {
            DD_DEBUG_ERR("Error: option -%c requires an argument.\n", c);
            const char letter[2] = {static_cast<char>(c), 0};
            PrintMessage(catid, 1, missingArgumentMessage, letter);
            exit(1);
          }
        } else {
          slots[slot] = "true";
        }
        break;
      }
      ++slot;
    }
  }
  // Words after the options are taken by no option.
  if (optind < argc) {
    PrintMessage(catid, 1, usageMessage, program.c_str());
    exit(1);
  }
  return slots;
}

// A log that is unreadable or empty gives 0, and so does a last line that does not start with a
// number, since atoi finds no digits there.
int findLastLineSplit(const std::string logFile) {
  std::ifstream in(logFile);
  std::string last;
  if (!in) {
    DD_DEBUG("Warning:  recovery mode selected but logfile %s cannot be read\n", logFile.c_str());
  } else {
    std::string line;
    while (std::getline(in, line)) last = line;
  }
  const int n = atoi(last.c_str());
  DD_DEBUG("recovery mode: last line split was %d\n", n);
  return n;
}

void traceConfig(SplitSetupConfig config) {
  if (!trcEventsOn(0x04000000)) return;
  for (const std::string& dn : config.baseDNlist()) {
    DD_DEBUG("Base DN: %s\n", dn.c_str());
    for (const PropertyGroup& g : config.getBaseDNProperties(dn))
      for (const auto& [k, v] : g) DD_DEBUG("%s : %s\n", k.c_str(), v.c_str());
    DD_DEBUG("-------\n");
  }
}

// Gives one actor per hash-split base DN plus one under cryptoDN. The map holds plain pointers
// made with new, so the caller has to delete them.
std::map<std::string, LdifActor*> ldifActorFactory(const SplitSetupConfig& config) {
  DD_DEBUG("Doing ldifActorFactory\n");
  std::map<std::string, LdifActor*> actors;
  const std::vector<std::string> bases = config.baseDNlist();
  DD_DEBUG("Constructing list of actors\n");
  for (const std::string& base : bases) {
    if (config.getSplitType(base) != SPLIT_RDN_HASH) continue;
    LdifActor* actor = new HashActor(base, config.getBaseDNProperties(base));
    DD_DEBUG("Calling ldifIterate for the new Actor\n");
    // The pass over the input runs before the actor is marked as set up, and only for an actor
    // that asks for it.
    if (actor->needsIterate_) actor->doLdifIterate(config.inputFile_);
    actors[base] = actor;
    actor->setUp_ = true;
  }
  DD_DEBUG("Constructing list of filenames for CryptoActor\n");
  // The set drops repeated names, so a file shared by several base DNs is handed on once, in
  // sorted order.
  std::set<std::string> names;
  for (const auto& [base, actor] : actors) {
    // getOutputFilename hands over a vector that the caller must free, hence the unique_ptr.
    std::unique_ptr<std::vector<std::string>> files(actor->getOutputFilename(base));
    for (const std::string& f : *files) {
      DD_DEBUG("Next filename inserted into set:  #%s#\n", f.c_str());
      names.insert(f);
    }
  }
  std::vector<std::string> list(names.begin(), names.end());
  for (const std::string& f : list) DD_DEBUG("Output filename:  %s\n", f.c_str());
  // Added after the loop above, so that this actor is not itself asked for output names. It is
  // present even when no base DN has an actor.
  actors[cryptoDN] = new CryptoActor(cryptoDN, list);
  DD_DEBUG("Finished with ldifActorFactory\n");
  return actors;
}
