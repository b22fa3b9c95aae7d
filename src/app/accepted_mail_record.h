#ifndef PARCELO_APP_ACCEPTED_MAIL_RECORD_H_
#define PARCELO_APP_ACCEPTED_MAIL_RECORD_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"

namespace parcelo::app {

// A file of a mail the server accepted, and what the run that sent it was
// to do with it.
struct RecordedFile {
  std::string name;       // in the source folder
  FileIdentity identity;  // as it was sent
  bool remove = false;    // deleted; else moved to `target`
  std::string folder;     // made before the move; empty when none is made
  std::string target;
};

struct AcceptedMail {
  std::string message_id;   // "<...@...>", as in the header
  std::string accepted_at;  // RFC 3339, local time
  std::vector<RecordedFile> files;
};

// What a run knows the server has but has not yet disposed of, kept in the
// source folder between runs, so that a run cut short after the server
// accepted a mail does not have that mail sent again by the next one. Only
// the holder of the folder's lock touches it.
class AcceptedMailRecord {
 public:
  AcceptedMailRecord(FileSystem& fs, const std::string& source_folder);

  const std::string& path() const { return path_; }

  // Whether the source folder's entry `name` is the record or its
  // temporary file; neither is ever picked.
  static bool IsOwnName(std::string_view name);

  // Reads what an earlier run left: nothing when there is no record. A
  // temporary file left by a write cut short is removed.
  Error Load(std::vector<AcceptedMail>* mails);

  // Replaces the record with `mails`, durably; an empty list removes it.
  Error Save(const std::vector<AcceptedMail>& mails);

 private:
  FileSystem& fs_;
  std::string folder_;
  std::string path_;
};

// The record's text, and back; a text that is not one fails with the
// reason.
std::string EncodeAcceptedMails(const std::vector<AcceptedMail>& mails);
Error DecodeAcceptedMails(std::string_view text,
                          std::vector<AcceptedMail>* mails);

}  // namespace parcelo::app

#endif  // PARCELO_APP_ACCEPTED_MAIL_RECORD_H_
