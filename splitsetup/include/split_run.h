// split_run.h - the pieces of the splitter's run that main strings
// together: the command line, the recovery log, the configuration trace and
// the actor factory.
#ifndef WEV_SPLITSETUP_SPLIT_RUN_H
#define WEV_SPLITSETUP_SPLIT_RUN_H

#include <map>
#include <string>
#include <vector>

#include "splitsetup/include/split_config.h"

// One slot per option letter of optionString, in its order: "" when absent,
// "true" for a flag, else the argument (the last one wins). -? prints the
// usage and ends the process with 0, an unknown option with 1; an option
// that lacks its argument prints missingArgumentMessage and ends with 1.
std::vector<std::string> getOptArgs(int argc, char** argv, const std::string optionString, int catalogId,
                                     int usageMessage, int missingArgumentMessage);
bool IsArgOption(const std::string& s);
std::string getBasename(const std::string& path);
// The number on the last line of the log file (0 when there is none).
int findLastLineSplit(const std::string logFile);
void traceConfig(SplitSetupConfig config);
// The actors by base DN, the crypto actor under cryptoDN; never freed.
std::map<std::string, LdifActor*> ldifActorFactory(const SplitSetupConfig& config);

#endif
