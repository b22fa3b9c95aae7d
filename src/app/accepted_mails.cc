/*
 * Carries the accepted mails from the record through a run. FinishEarlierRuns loads the record and
 * disposes of what earlier runs left. Record appends each newly accepted mail and saves the whole
 * list. Close flushes the folders touched and rewrites the record with only the files still in the
 * source folder. A file counts as still there only while its identity matches the recorded one, so
 * a file rewritten since is no longer held back. held_ gathers the names the pick must leave out,
 * and ok_ turns false on any failure the exit status must show.
 */
#include "app/accepted_mails.h"

#include "base/paths.h"
#include "base/quote.h"

namespace parcelo::app {

AcceptedMails::AcceptedMails(const Env& env, log::Logger& log,
                             const std::string& source_folder)
    : fs_(*env.fs),
      zone_(*env.zone),
      log_(log),
      source_(source_folder),
      record_(fs_, source_folder) {}

bool AcceptedMails::FinishEarlierRuns(bool rehearse) {
  if (Error e = record_.Load(&mails_)) {
    log_.Errorf(
            "Could not read the record of accepted mail {}: {}; it names files "
            "that an earlier run mailed but did not dispose of: dispose of "
            "them as configured, or leave them to be mailed again, then "
            "remove the record; nothing was sent",
            Quote(record_.path()), e)
        .Ignore();
    // With mails_ emptied, Close returns at once and leaves the unreadable record alone.
    mails_.clear();
    ok_ = false;
    return false;
  }
  if (mails_.empty()) return true;
  // Taken before any disposal, from every recorded move, whether or not its file is still there.
  earlier_folders_ = TargetFolders();
  for (AcceptedMail& m : mails_) {
    std::vector<const RecordedFile*> left;
    for (const RecordedFile& f : m.files) {
      // A file that is gone or changed is not disposed of; a changed one is new content to be
      // mailed.
      if (StillThere(f)) left.push_back(&f);
    }
    if (left.empty()) {
      log_.Debugf(
              "main.AcceptedMails.FinishEarlierRuns: The files of mail {}, "
              "accepted in an earlier run, are disposed of already",
              m.message_id)
          .Ignore();
      continue;
    }
    if (rehearse) {
      // Said, and left out of the pick, but nothing is touched.
      log_.Infof(
              "The mail {} was accepted by the server at {} in an earlier run "
              "that did not finish; its {} files would be disposed of without "
              "sending them again",
              m.message_id, m.accepted_at, left.size())
          .Ignore();
      // Held so that the planned mail leaves them out, as a real run would have disposed of them.
      for (const RecordedFile* f : left) held_.insert(f->name);
      continue;
    }
    log_.Warningf(
            "The mail {} was accepted by the server at {} in an earlier run "
            "that did not finish; disposing of its {} files without sending "
            "them again",
            m.message_id, m.accepted_at, left.size())
        .Ignore();
    for (const RecordedFile* f : left) {
      if (!Dispose(*f)) {
        // Held so that it is not mailed again. It also stays in the record, because Close keeps
        // every file that is still there.
        held_.insert(f->name);
        ok_ = false;
      }
    }
  }
  // A rehearsal leaves the record untouched; a real run drops the entries it has just disposed of.
  if (!rehearse) Close();
  return true;
}

bool AcceptedMails::LeavesOut(std::string_view name) const {
  return AcceptedMailRecord::IsOwnName(name) ||
         held_.count(std::string(name)) > 0;
}

std::set<std::string> AcceptedMails::TargetFolders() const {
  std::set<std::string> folders;
  for (const AcceptedMail& m : mails_) {
    for (const RecordedFile& f : m.files) {
      // Deletions add no folder; each move adds the folder of its target.
      if (!f.remove) folders.insert(FolderOf(f.target));
    }
  }
  return folders;
}

void AcceptedMails::Record(const std::string& message_id, std::time_t when,
                           std::vector<RecordedFile> files) {
  // A mail with no file to dispose of is not noted, so without any disposal configured no record
  // is ever written.
  if (files.empty()) return;
  mails_.push_back(
      {message_id, log::FormatRFC3339(when, zone_), std::move(files)});
  // The whole list is saved each time, so each mail is on the disk before the next one is
  // accepted.
  if (Error e = record_.Save(mails_)) {
    log_.Errorf(
            "Could not write the record of accepted mail {}: {}; the files of "
            "mail {} are mailed again if this run does not finish",
            Quote(record_.path()), e, message_id)
        .Ignore();
    ok_ = false;
  }
}

void AcceptedMails::Close() {
  if (mails_.empty()) return;
  // What left a folder or came into one reaches the disk before the record
  // that would finish it goes.
  std::set<std::string> folders = TargetFolders();
  folders.insert(source_);
  bool synced = true;
  for (const std::string& folder : folders) {
    Error e = fs_.SyncFolder(folder);
    // A folder that a failed move never made holds nothing to flush.
    if (!e || e.Is(ErrorCode::kNotFound)) continue;
    log_.Errorf("Could not flush folder {} to the disk: {}", Quote(folder), e)
        .Ignore();
    synced = false;
    ok_ = false;
  }
  // Unflushed, the record stays whole: the next run finds what is done.
  if (!synced) return;
  // Files that are gone or changed drop out, and a mail left with none drops whole. An empty list
  // makes Save remove the record.
  std::vector<AcceptedMail> left;
  for (AcceptedMail& m : mails_) {
    std::erase_if(m.files,
                  [this](const RecordedFile& f) { return !StillThere(f); });
    if (!m.files.empty()) left.push_back(std::move(m));
  }
  mails_ = std::move(left);
  if (Error e = record_.Save(mails_)) {
    log_.Errorf("Could not update the record of accepted mail {}: {}",
                Quote(record_.path()), e)
        .Ignore();
    ok_ = false;
  }
}

bool AcceptedMails::StillThere(const RecordedFile& f) {
  FileIdentity now;
  // Any Identify error, a missing file included, counts as not there.
  if (fs_.Identify(JoinPath(source_, f.name), &now)) return false;
  return now == f.identity;
}

// True when the file is gone from the source folder as recorded; each failure is logged as a
// warning and returns false.
bool AcceptedMails::Dispose(const RecordedFile& f) {
  const std::string path = JoinPath(source_, f.name);
  if (f.remove) {
    log_.Debugf("main.AcceptedMails.Dispose: Deleting source file {}",
                Quote(f.name))
        .Ignore();
    if (Error e = fs_.Remove(path)) {
      log_.Warningf("Error deleting source file {}: {}", Quote(f.name), e)
          .Ignore();
      return false;
    }
    return true;
  }
  if (!f.folder.empty()) {
    // The folder recorded by the earlier run, not one computed now, so a later clock leads to the
    // same target.
    if (Error e = fs_.MakeFolders(f.folder)) {
      log_.Warningf("Error creating folder {}: {}", Quote(f.folder), e)
          .Ignore();
      return false;
    }
  }
  log_.Debugf("main.AcceptedMails.Dispose: Moving source file {} to {}",
              Quote(f.name), Quote(f.target))
      .Ignore();
  // A move to another file system may have been cut short after its copy
  // got the final name: then only the source is left to remove.
  bool exists = false;
  // When Exists fails, neither branch runs, and the error is reported as a failed move.
  Error e = fs_.Exists(f.target, &exists);
  if (!e && exists) {
    UniqueFd fd;
    FileIdentity id;
    bool same = false;
    e = fs_.OpenForReading(path, &fd, &id);
    // A target that already exists counts as the finished move only when its contents equal the
    // source's.
    if (!e) e = fs_.SameContents(fd.get(), path, f.target, &same);
    if (!e && !same) e = Error("the target already exists");
    // The source is closed before it is removed.
    fd.Reset();
    if (!e) e = fs_.Remove(path);
  } else if (!e) {
    e = MoveFile(fs_, path, f.target);
  }
  if (e) {
    log_.Warningf("Error moving source file {}: {}", Quote(f.name), e).Ignore();
    return false;
  }
  return true;
}

}  // namespace parcelo::app
