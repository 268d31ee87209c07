// dd_referrals.h - appends referral entries to LDIF files the split wrote,
// so that each server can point at the others. No run of this release's
// split calls it.
#ifndef WEV_SPLITSETUP_DD_REFERRALS_H
#define WEV_SPLITSETUP_DD_REFERRALS_H

#include <cstdio>
#include <map>
#include <string>

#include "splitsetup/include/dd_defs.h"

extern const char* referralObjectclass;

// servers: server URL -> the file of that server; firstLines: the first
// line of a referral entry ("dn: ...") -> the URL it refers to. For every
// two different servers A and B, B's file receives a referral to A.
void addReferrals(const std::map<std::string, std::string>& servers,
                  const std::map<std::string, std::string>& firstLines);
void writeReferral(FILE* stream, const std::string file, const std::string referral, const std::string firstLine);
void checkWriteError(int count, const std::string file);

#endif
