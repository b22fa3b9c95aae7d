#ifndef PARCELO_APP_ACCEPTED_MAILS_H_
#define PARCELO_APP_ACCEPTED_MAILS_H_

#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/accepted_mail_record.h"
#include "base/env.h"
#include "base/file_system.h"
#include "log/logger.h"

namespace parcelo::app {

// The mails the server accepted whose files are not yet all disposed of:
// those an earlier run left in the record, and this run's. A run finishes
// the earlier runs' disposals before it picks anything, notes each mail
// the moment the server accepts it, and drops the record once every file
// in it is gone from the source folder and that change is on the disk.
class AcceptedMails {
 public:
  // Reads the files and the time zone of `env`.
  AcceptedMails(const Env& env, log::Logger& log,
                const std::string& source_folder);

  // Disposes of the files that earlier runs mailed and left, to the
  // targets those runs computed, without mailing them again; a rehearsal
  // only says so. False when the record cannot be read (the error is
  // logged; nothing may be sent).
  bool FinishEarlierRuns(bool rehearse);

  // Whether the pick leaves out the source folder's entry `name`: the
  // record itself, or a file of an accepted mail still to be disposed of.
  bool LeavesOut(std::string_view name) const;

  // The folders that earlier runs' moves were filling.
  const std::set<std::string>& EarlierTargetFolders() const {
    return earlier_folders_;
  }

  // Notes, durably, that the server accepted the mail `message_id` holding
  // `files`, at about `when` (the pass's reading of the clock). A record that
  // cannot be written is logged: the files are disposed of all the same, but a
  // run cut short now has them mailed again by the next.
  void Record(const std::string& message_id, std::time_t when,
              std::vector<RecordedFile> files);

  // After the disposals: flushes the source folder and every folder that
  // received a file, then keeps in the record only the files still in
  // place.
  void Close();

  // False when anything failed that the exit status must show.
  bool ok() const { return ok_; }

 private:
  // Whether the source folder still holds `f` as it was sent.
  bool StillThere(const RecordedFile& f);
  bool Dispose(const RecordedFile& f);
  std::set<std::string> TargetFolders() const;
  void Save(const char* failure);

  FileSystem& fs_;
  const TimeZone& zone_;  // of the times the record keeps
  log::Logger& log_;
  std::string source_;
  AcceptedMailRecord record_;
  std::vector<AcceptedMail> mails_;
  std::set<std::string> held_;  // names left for a later run
  std::set<std::string> earlier_folders_;
  bool ok_ = true;
};

}  // namespace parcelo::app

#endif  // PARCELO_APP_ACCEPTED_MAILS_H_
