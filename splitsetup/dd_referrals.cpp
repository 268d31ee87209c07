// dd_referrals.cpp - the referral writer.
//
// A referral entry is its first line, "objectclass: referral", "ref: "
// with the referral value, and an empty line; each piece is one write whose
// completion is checked.
#include "splitsetup/include/dd_referrals.h"

#include <memory>

#include "ossupport/include/osfiles.h"
#include "support/include/catmsg.h"

const char* referralObjectclass = "";

// count is the result of an fwrite of one item, so 1 means the whole piece was accepted and 0 a
// short write.
void checkWriteError(int count, const std::string file) {
  if (count != 1) {
    PrintMessage(32, 1, 41, file.c_str());
    throwFileWriteException<DDReferralsException>(file, 0);
  }
}

namespace {
void writePiece(FILE* f, const std::string& piece, const std::string& file) {
  // fwrite returns 0 for a zero-size item, which would pass for a failure, so an empty piece
  // counts as written.
  checkWriteError(piece.empty() ? 1 : static_cast<int>(fwrite(piece.data(), piece.size(), 1, f)), file);
}
}  // namespace

void writeReferral(FILE* stream, const std::string file, const std::string referral, const std::string firstLine) {
  writePiece(stream, firstLine + "\n", file);
  writePiece(stream, "objectclass: ", file);
  writePiece(stream, std::string(referralObjectclass) + "referral\n", file);
  writePiece(stream, "ref: ", file);
  writePiece(stream, referral, file);
  writePiece(stream, "\n\n", file);
}

// With servers A, B and C, each file gains two referrals; a single server's file gains none.
void addReferrals(const std::map<std::string, std::string>& servers,
                  const std::map<std::string, std::string>& firstLines) {
  for (const auto& [urlA, fileA] : servers) {
    std::string firstLine;
    // When several first lines carry the same URL, the last in map order wins.
    for (const auto& [line, url] : firstLines)
      if (url == urlA) firstLine = line;
    for (const auto& [urlB, fileB] : servers) {
      if (urlB == urlA) continue;
      // Append mode would create a missing file, so its existence is checked before opening.
      if (!doesFileExist(fileB.c_str())) {
        PrintMessage(32, 1, 40, fileB.c_str());
        throwFileOpenException<DDReferralsException>(fileB);
      }
      // The pointer closes the stream if writeReferral throws.
      std::unique_ptr<FILE, int (*)(FILE*)> f(openExistingLdif<DDReferralsException>(fileB.c_str()), fclose);
      writeReferral(f.get(), fileB, urlA, firstLine);
      // Ownership is given up so that fclose runs once and its result can be checked: buffered
      // output may reach the file only then, and a full disk would show up here.
      FILE* raw = f.release();
      if (fclose(raw) != 0) {
        PrintMessage(32, 1, 41, fileB.c_str());
        throwFileWriteException<DDReferralsException>(fileB, 0);
      }
    }
    PrintMessage(32, 1, 43, fileA.c_str());
  }
}
