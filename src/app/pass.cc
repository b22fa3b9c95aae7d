// The one pass of a run: list the source folder, pick, open, send, close
// and, only after the server accepted a mail, dispose of its files that are
// still exactly what was sent.

#include "app/pass.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "app/accepted_mails.h"
#include "app/config_hints.h"
#include "app/disposal_loop.h"
#include "app/placeholders.h"
#include "app/run_report.h"
#include "app/run_summary.h"
#include "base/file_system.h"
#include "base/interrupt.h"
#include "base/paths.h"
#include "base/process_identity.h"
#include "base/quote.h"
#include "base/working_folder.h"

namespace parcelo::app {
namespace {

struct PickedFile {
  std::string name;      // as listed, no folder part
  std::string path;      // the source folder joined with the name
  std::string new_name;  // the name it gets when moved or renamed
  std::string target;    // where it goes then
  UniqueFd fd;
  FileIdentity opened;
  std::int64_t bytes_read = -1;
  bool moved_before = false;  // an earlier run's move left it behind
};

// Older copies are taken for a leftover even when their process number
// runs, as another process may have it by now.
constexpr std::time_t kCopyInProgressSeconds = 3600;

// Whether the process that made a temporary copy has ended. This run has
// made none yet, so its own number is that of an earlier process.
bool MakerGone(long pid) { return pid == getpid() || ProcessGone(pid); }

class Pass {
 public:
  Pass(const PassInputs& in, PassMode mode, RunReport* report)
      : in_(in),
        mode_(mode),
        report_(*report),
        files_(in.files),
        log_(in.log),
        fs_(*in.env.fs),
        interrupts_(*in.env.interrupts),
        accepted_(in.env, log_, files_.Source) {}

  PassOutcome Run() {
    log_.Debugf("main.app.run: Searching for source files in folder {}",
                Quote(files_.Source))
        .Ignore();
    UniqueFd lock;
    if (!LockSource(&lock)) return PassOutcome::kOk;
    const bool rehearse = mode_ == PassMode::kRehearse;
    if (!accepted_.FinishEarlierRuns(rehearse)) return PassOutcome::kFailed;
    // A rehearsal changes nothing, not even an earlier run's leftovers.
    if (!rehearse) {
      for (const std::string& folder : accepted_.EarlierTargetFolders()) {
        RemoveStaleCopies(folder, in_.env.clock());
      }
    }
    const PassOutcome outcome = PickSendDispose();
    return accepted_.ok() ? outcome : PassOutcome::kFailed;
  }

 private:
  PassOutcome PickSendDispose() {
    if (files_.MinAgeSeconds > 0) start_ = in_.env.clock();
    if (Error e = Pick()) {
      log_.Errorf("{}", e).Ignore();
      return PassOutcome::kFailed;
    }
    if (Error e = OpenAll()) {
      log_.Errorf("{}", e).Ignore();
      return PassOutcome::kFailed;
    }
    LeaveTheYoung();
    if (Error e = PlanDisposal()) {
      log_.Errorf("{}; nothing was sent", e).Ignore();
      return PassOutcome::kFailed;
    }
    if (mode_ == PassMode::kRehearse) return Rehearse();
    FinishInterruptedMoves();
    const auto send_start = std::chrono::steady_clock::now();
    Error sent = Send();
    report_.send_seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - send_start)
                               .count();
    CloseAll();
    NoteSent();
    const bool all_fit = ReportTooLarge();
    const bool delivered = delivery_.delivered_mails() > 0;
    if (sent.Is(ErrorCode::kInterrupted) && !delivered) return Interrupted();
    if (sent && !sent.Is(ErrorCode::kInterrupted)) {
      log_.Errorf("Failed to send mail{}: {}", FailedMail(), sent).Ignore();
      if (!delivered) return PassOutcome::kFailed;
    }
    if (!delivered) {
      if (interrupts_.Pending()) return Interrupted();
      return all_fit && !kept_a_leftover_ ? PassOutcome::kOk
                                          : PassOutcome::kFailed;
    }
    // The server has the mail: the disposal runs to its end, whatever
    // signal arrives meanwhile.
    interrupts_.Defer();
    bool all_disposed = DisposeAll();
    accepted_.Close();
    if (int signal = interrupts_.Pending()) {
      if (delivery_.delivered_mails() < delivery_.mails) {
        log_.Errorf(
                "Interrupted by {} after {} of {} mails were sent; the "
                "disposal of their files was finished first",
                interrupt::Name(signal), delivery_.delivered_mails(),
                delivery_.mails)
            .Ignore();
      } else {
        log_.Errorf(
                "Interrupted by {} after the mail was sent; the disposal "
                "was finished first",
                interrupt::Name(signal))
            .Ignore();
      }
      return PassOutcome::kFailed;
    }
    return all_disposed && all_fit && !sent && !kept_a_leftover_
               ? PassOutcome::kOk
               : PassOutcome::kFailed;
  }

  // False when another run holds the folder.
  bool LockSource(UniqueFd* lock) {
    Error e = fs_.LockFolder(files_.Source, lock);
    if (e.Is(ErrorCode::kBusy)) {
      log_.Warningf("Source folder {} is in use by another run; nothing done",
                    Quote(files_.Source))
          .Ignore();
      return false;
    }
    if (e.Is(ErrorCode::kUnsupported)) {
      log_.Debugf("main.Pass.LockSource: Going on without a lock: {}", e)
          .Ignore();
    }
    // A folder that cannot be opened is reported by the listing.
    return true;
  }

  Error Pick() {
    std::vector<FolderEntry> entries;
    if (Error e = fs_.ListFolder(files_.Source, &entries)) {
      if (e.Is(ErrorCode::kNotFound)) {
        e = Error(
            e.message() + RelativeFolderHint(files_.Source, WorkingFolder()),
            e.code());
      }
      return e.Context("Could not read source directory");
    }
    report_.listed = true;
    report_.entries = entries.size();
    const RE2* filter = nullptr;
    if (Error e = CompiledFilter(in_.files, &filter)) {
      return e.Context("Could not parse source filter regex");
    }
    const std::vector<OwnIdentity> own = OwnIdentities();
    const std::size_t budget = in_.open_file_budget;
    std::size_t left = 0;
    for (FolderEntry& entry : entries) {
      if (entry.is_folder) continue;
      if (accepted_.LeavesOut(entry.name)) continue;
      if (!RE2::PartialMatch(entry.name, *filter)) continue;
      if (const OwnIdentity* o = FindOwn(own, entry)) {
        Leave(entry.name, fmt::format("it is this run's {}", o->what));
        log_.Debugf("main.Pass.Pick: Source file {} is this run's {}; left out",
                    Quote(entry.name), o->what)
            .Ignore();
        continue;
      }
      ++report_.matched;
      // Every picked file is held open until the mail is sent.
      if (picked_.size() == budget) {
        ++left;
        ++report_.left_budget;
        Leave(entry.name,
              fmt::format("over the open-file budget of {} files", budget));
        continue;
      }
      log_.Debugf("main.app.run: Source file {} matches filter",
                  Quote(entry.name))
          .Ignore();
      PickedFile& f = picked_.emplace_back();
      f.path = JoinPath(files_.Source, entry.name);
      f.name = std::move(entry.name);
    }
    if (left > 0) {
      log_.Debugf(
              "main.Pass.Pick: {} more matching files wait for the next run: "
              "at most {} files can be held open at once",
              left, budget)
          .Ignore();
    }
    return {};
  }

  struct OwnIdentity {
    std::string_view what;
    std::uint64_t device, inode;
  };

  // The run's own files that exist now.
  std::vector<OwnIdentity> OwnIdentities() {
    std::vector<OwnIdentity> own;
    for (const OwnFile& o : in_.own_files) {
      FileIdentity id;
      if (fs_.Identify(o.path, &id)) continue;
      own.push_back({o.what, id.device, id.inode});
    }
    return own;
  }

  static const OwnIdentity* FindOwn(const std::vector<OwnIdentity>& own,
                                    const FolderEntry& entry) {
    for (const OwnIdentity& o : own) {
      if (o.device == entry.device && o.inode == entry.inode) return &o;
    }
    return nullptr;
  }

  // Works out where every picked file goes after the send, and fails when
  // one could not go there: better to send nothing than to mail a file
  // that then stays and is mailed again on every run. Reads the clock for
  // the whole pass.
  Error PlanDisposal() {
    if (picked_.empty() || files_.DeleteSourceFiles ||
        (!files_.MoveSourceFiles && !files_.RenameSourceFiles)) {
      return {};
    }
    // One reading of the clock for the whole pass.
    const std::time_t now = Now();
    const Replacer dates = DateReplacer(now, *in_.env.zone);
    folder_ = files_.MoveSourceFiles ? dates.Replace(files_.Destination)
                                     : files_.Source;
    const std::string rename_pattern = dates.Replace(files_.Rename);
    std::map<std::string, const PickedFile*> targets;
    for (PickedFile& f : picked_) {
      f.new_name = files_.RenameSourceFiles
                       ? FileNameReplacer(f.name).Replace(rename_pattern)
                       : f.name;
      f.target = JoinPath(folder_, f.new_name);
      auto fail = [&](const std::string& why) {
        return Error(fmt::format("Cannot {} source file {} to {}: {}",
                                 files_.MoveSourceFiles ? "move" : "rename",
                                 Quote(f.name), Quote(f.target), why));
      };
      if (Error e = CheckPath("rename", f.target)) return fail(e.message());
      if (std::string loop =
              DisposalLoop(files_, InSourceFolder(f), f.name, f.new_name,
                           *files_.compiledSourceRegex);
          !loop.empty()) {
        return fail(loop);
      }
      auto [other, fresh] = targets.emplace(f.target, &f);
      if (!fresh) {
        return fail(
            fmt::format("{} goes there too", Quote(other->second->name)));
      }
      bool exists = false;
      if (Error e = fs_.Exists(f.target, &exists)) return fail(e.message());
      if (exists && files_.MoveSourceFiles) {
        if (Error e = FindFinishedMove(&f)) return fail(e.message());
        if (f.moved_before) continue;
      }
      if (exists) return fail("the target already exists");
      if (Error e = CheckFolder(f.target)) return fail(e.message());
    }
    // A rehearsal changes nothing, not even an earlier run's leftovers.
    if (files_.MoveSourceFiles && mode_ == PassMode::kRun) {
      std::set<std::string> folders;
      for (const PickedFile& f : picked_) folders.insert(FolderOf(f.target));
      for (const std::string& folder : folders) RemoveStaleCopies(folder, now);
    }
    return {};
  }

  // Marks `f` as moved before when its target holds exactly its bytes: a
  // move to another file system that was cut short after its copy got the
  // final name. Only the source is then left to remove.
  Error FindFinishedMove(PickedFile* f) {
    if (Error e = fs_.SameContents(f->fd.get(), f->path, f->target,
                                   &f->moved_before)) {
      return Error(fmt::format(
          "the target already exists and could not be compared: {}", e));
    }
    return {};
  }

  // Whether `f` would stay in the folder the run lists, also when the
  // two are named differently ("outbox" and "./outbox/", or a link).
  bool InSourceFolder(const PickedFile& f) {
    const std::string folder = FolderOf(f.target);
    if (folder == FolderOf(f.path)) return true;
    FileIdentity a, b;
    return !fs_.Identify(folder, &a) && !fs_.Identify(FolderOf(f.path), &b) &&
           a.device == b.device && a.inode == b.inode;
  }

  // Removes the sources of the moves FindFinishedMove found: the file is
  // not mailed again.
  void FinishInterruptedMoves() {
    std::erase_if(picked_, [this](PickedFile& f) {
      if (!f.moved_before) return false;
      f.fd.Reset();
      if (Error e = fs_.Remove(f.path)) {
        log_.Warningf(
                "Source file {} was already in {} (an earlier run was "
                "interrupted), but could not be removed from the source "
                "folder: {}",
                Quote(f.name), Quote(folder_), e)
            .Ignore();
        kept_a_leftover_ = true;
        return true;
      }
      log_.Warningf(
              "Source file {} was already in {} (an earlier run was "
              "interrupted); removed from the source folder",
              Quote(f.name), Quote(folder_))
          .Ignore();
      return true;
    });
  }

  // Removes the temporary copies that moves cut short left in `folder`:
  // those whose process has ended or that are older than an hour.
  void RemoveStaleCopies(const std::string& folder, std::time_t now) {
    std::vector<FolderEntry> entries;
    if (Error e = fs_.ListFolder(folder, &entries)) {
      // A folder still to be made holds none.
      if (!e.Is(ErrorCode::kNotFound)) {
        log_.Debugf(
                "main.Pass.RemoveStaleCopies: Could not look for temporary "
                "copies: {}",
                e)
            .Ignore();
      }
      return;
    }
    for (const FolderEntry& entry : entries) {
      if (!entry.is_regular) continue;
      const long maker = TemporaryCopyMaker(entry.name);
      if (maker == 0) continue;
      if (!MakerGone(maker) &&
          now - entry.changed_sec < kCopyInProgressSeconds) {
        continue;
      }
      const std::string path = JoinPath(folder, entry.name);
      if (Error e = fs_.Remove(path)) {
        log_.Debugf(
                "main.Pass.RemoveStaleCopies: Could not remove temporary copy "
                "{}: {}",
                Quote(path), e)
            .Ignore();
        continue;
      }
      log_.Debugf(
              "main.Pass.RemoveStaleCopies: Removed temporary copy {} left by "
              "a run that was cut short",
              Quote(path))
          .Ignore();
    }
  }

  // Whether the folder of `target` is there, or can be made, and takes new
  // entries. Only the destination folder is ever made, not a folder that a
  // new name with a slash asks for.
  Error CheckFolder(const std::string& target) {
    std::string folder = FolderOf(target);
    const bool may_make =
        files_.MoveSourceFiles && folder == CleanPath(folder_);
    for (;;) {
      Error e = fs_.CheckWritableFolder(folder);
      if (!e) return {};
      if (!e.Is(ErrorCode::kNotFound)) return e;
      if (!may_make) {
        return Error(fmt::format("folder {} does not exist", Quote(folder)));
      }
      // The nearest folder that exists is where the first new one goes.
      std::string parent = FolderOf(folder);
      if (parent == folder) return e;
      folder = std::move(parent);
    }
  }

  // Opens every picked file, stopping at the first that fails, and leaves
  // out those that another program still writes.
  Error OpenAll() {
    for (PickedFile& f : picked_) {
      if (Error e = fs_.OpenForReading(f.path, &f.fd, &f.opened)) {
        return e.Context(
            fmt::format("Could not open source file {}", Quote(f.name)));
      }
    }
    std::erase_if(picked_,
                  [this](const PickedFile& f) { return BeingWritten(f); });
    return {};
  }

  // Whether a writer has `f` open right now: what it holds is not all it
  // will hold, so it waits for the next run. Where that cannot be told,
  // the file goes as it is.
  bool BeingWritten(const PickedFile& f) {
    Error e = fs_.ProbeWriters(f.fd.get(), f.path);
    if (e.Is(ErrorCode::kBusy)) {
      log_.Debugf(
              "main.Pass.BeingWritten: Source file {} is open for writing by "
              "another program; left for the next run",
              Quote(f.name))
          .Ignore();
      ++report_.left_written;
      Leave(f.name, "it is open for writing by another program");
      return true;
    }
    if (e && !told_writers_unknown_) {
      told_writers_unknown_ = true;
      log_.Debugf(
              "main.Pass.BeingWritten: Cannot see whether source files are "
              "still being written: {}",
              e)
          .Ignore();
      // Then only a minimum age keeps a file from going out cut short.
      if (mode_ == PassMode::kRehearse && files_.MinAgeSeconds == 0) {
        log_.Warningf(
                "cannot see whether files are still being written here; set "
                "files.min_age_seconds")
            .Ignore();
      }
    }
    return false;
  }

  // Drops the files modified less than the minimum age before the run
  // started: their writer may not be done. The age is that of what was
  // opened, so a file swapped in after the listing counts as new.
  void LeaveTheYoung() {
    if (files_.MinAgeSeconds == 0) return;
    std::erase_if(picked_, [this](const PickedFile& f) {
      // A time in the future counts as just modified.
      std::int64_t age = std::max<std::int64_t>(
          0, static_cast<std::int64_t>(start_) - f.opened.mtime_sec);
      if (static_cast<std::uint64_t>(age) >= files_.MinAgeSeconds) {
        return false;
      }
      log_.Debugf(
              "main.Pass.LeaveTheYoung: Source file {} was modified {} s ago; "
              "left for the next run",
              Quote(f.name), age)
          .Ignore();
      ++report_.left_young;
      Leave(f.name, fmt::format("modified {} s ago, less than "
                                "min_age_seconds ({})",
                                age, files_.MinAgeSeconds));
      return true;
    });
  }

  void CountPicked() {
    report_.picked = picked_.size();
    report_.picked_bytes = 0;
    for (const PickedFile& f : picked_) {
      report_.picked_bytes += static_cast<std::uint64_t>(f.opened.size);
    }
  }

  // A matching file that this run leaves for a later one, and why.
  void Leave(const std::string& name, std::string why) {
    left_.push_back({name, std::move(why)});
  }

  // The rehearsal's part after planning: what would be sent and where each
  // file would go, then the sign-in and the mails as the server's limit
  // shapes them.
  PassOutcome Rehearse() {
    for (const PickedFile& f : picked_) {
      if (f.moved_before) {
        log_.Infof(
                "File {} would not be sent: it is already in {} (an earlier "
                "run was interrupted) and would be removed from the source "
                "folder",
                Quote(f.name), Quote(folder_))
            .Ignore();
        continue;
      }
      log_.Infof("File {} ({} bytes) would be sent, then {}", Quote(f.name),
                 f.opened.size, WhereItGoes(f))
          .Ignore();
    }
    for (const auto& [name, why] : left_) {
      log_.Infof("File {} would be left for a later run: {}", Quote(name), why)
          .Ignore();
    }
    // The sources of finished moves would be removed, not mailed.
    std::erase_if(picked_, [](const PickedFile& f) { return f.moved_before; });
    CountPicked();
    const bool would_send = in_.send_without_files || !picked_.empty();
    Error e;
    if (would_send) {
      smtp::SourceFiles open_files;
      for (const PickedFile& f : picked_) {
        open_files.push_back({f.path, f.fd.get()});
      }
      e = in_.sender.Rehearse(in_.mail, open_files, &delivery_);
    } else {
      e = in_.sender.Check();
    }
    CloseAll();
    if (e) {
      // Past the sign-in, the failure is the one the run's send would have.
      if (delivery_.connection.server.empty()) {
        log_.Errorf("Check failed: {}", e).Ignore();
      } else {
        log_.Errorf("Failed to send mail: {}", e).Ignore();
      }
      return PassOutcome::kFailed;
    }
    if (would_send) ReportMails();
    if (!ReportTooLarge()) return PassOutcome::kFailed;
    report_.connection = delivery_.connection;
    report_.planned_mails = would_send ? delivery_.mails : 0;
    log_.Infof("{}", RehearsalSummaryLine(report_, in_.mail)).Ignore();
    return PassOutcome::kOk;
  }

  std::string WhereItGoes(const PickedFile& f) const {
    if (files_.DeleteSourceFiles) return "deleted";
    if (files_.MoveSourceFiles) return "moved to " + Quote(f.target);
    if (files_.RenameSourceFiles) return "renamed to " + Quote(f.new_name);
    return "left in the source folder";
  }

  void ReportMails() {
    const int n = delivery_.mails;
    for (int k = 1; k <= n; ++k) {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < picked_.size(); ++i) {
        if (delivery_.mail_of_file.at(i) == k) {
          names.push_back(Quote(picked_[i].name));
        }
      }
      log_.Infof("{}", RehearsedMailLine(k, names, delivery_)).Ignore();
    }
  }

  // What the server took, for the closing line.
  void NoteSent() {
    CountPicked();
    report_.sent_mails = delivery_.delivered_mails();
    report_.planned_mails = delivery_.mails;
    report_.connection = delivery_.connection;
    report_.folder = folder_;
    for (std::size_t i = 0; i < picked_.size(); ++i) {
      if (!delivery_.FileDelivered(i)) continue;
      ++report_.sent_files;
      report_.sent_bytes += static_cast<std::uint64_t>(
          std::max<std::int64_t>(0, picked_[i].bytes_read));
    }
  }

  Error Send() {
    if (!in_.send_without_files && picked_.empty()) return {};
    if (Error e = interrupts_.Check()) return e;
    smtp::SourceFiles open_files;
    for (const PickedFile& f : picked_) {
      open_files.push_back({f.path, f.fd.get()});
    }
    delivery_.on_answered = [this](int mail, const std::string& message_id) {
      RecordAccepted(mail, message_id);
    };
    return in_.sender.SendMail(in_.mail, open_files, &delivery_);
  }

  // The pass's one reading of the clock.
  std::time_t Now() {
    if (files_.MinAgeSeconds == 0 && !now_) now_ = in_.env.clock();
    return files_.MinAgeSeconds > 0 ? start_ : *now_;
  }

  // Notes the files of mail `mail` that the server has just accepted and
  // that this run is to dispose of, each with where it goes, so that a run
  // cut short from here on does not have them mailed again.
  void RecordAccepted(int mail, const std::string& message_id) {
    if (!files_.DeleteSourceFiles && !files_.RenameSourceFiles &&
        !files_.MoveSourceFiles) {
      return;
    }
    std::vector<RecordedFile> files;
    for (std::size_t i = 0; i < picked_.size(); ++i) {
      const PickedFile& f = picked_[i];
      if (delivery_.mail_of_file.at(i) != mail) continue;
      // Only a file the sender read to its end went out whole.
      std::uint64_t position = 0;
      if (fs_.Position(f.fd.get(), f.path, &position) ||
          position != static_cast<std::uint64_t>(f.opened.size)) {
        continue;
      }
      RecordedFile& r = files.emplace_back();
      r.name = f.name;
      r.identity = f.opened;
      r.remove = files_.DeleteSourceFiles;
      if (!r.remove) {
        r.target = f.target;
        if (files_.MoveSourceFiles) r.folder = folder_;
      }
    }
    accepted_.Record(message_id, Now(), std::move(files));
  }

  // Names the files that fit in no mail, even alone; false when there are
  // any.
  bool ReportTooLarge() {
    for (const smtp::Delivery::TooLarge& t : delivery_.too_large) {
      log_.Errorf(
              "Source file {} is too large to mail: {} bytes as a message, "
              "limit {} bytes; kept",
              Quote(picked_.at(t.file).name), t.bytes, t.limit)
          .Ignore();
    }
    return delivery_.too_large.empty();
  }

  // " 2 of 3" for the mail that failed when the files went in several.
  std::string FailedMail() const {
    if (delivery_.mails <= 1 || delivery_.answered >= delivery_.mails) {
      return "";
    }
    return fmt::format(" {} of {}", delivery_.answered + 1, delivery_.mails);
  }

  void CloseAll() {
    for (PickedFile& f : picked_) {
      // The sender read from the start, so the position is what it sent.
      std::uint64_t position = 0;
      if (f.fd.get() >= 0 && !fs_.Position(f.fd.get(), f.path, &position)) {
        f.bytes_read = static_cast<std::int64_t>(position);
      }
      f.fd.Reset();
    }
  }

  PassOutcome Interrupted() {
    log_.Errorf("Interrupted by {}; nothing was disposed of",
                interrupt::Name(interrupts_.Pending()))
        .Ignore();
    return PassOutcome::kFailed;
  }

  // Whether what `f` names now is still exactly what was sent.
  bool Unchanged(const PickedFile& f) {
    FileIdentity now;
    // A file that is gone fails its disposal with the disposal's warning.
    if (fs_.Identify(f.path, &now)) return true;
    return now == f.opened && f.bytes_read == f.opened.size;
  }

  // False when a file could not be disposed of.
  bool DisposeAll() {
    if (!files_.DeleteSourceFiles && !files_.RenameSourceFiles &&
        !files_.MoveSourceFiles) {
      return true;
    }
    bool all = true;
    for (std::size_t i = 0; i < picked_.size(); ++i) {
      const PickedFile& f = picked_[i];
      // The files of a mail the server did not take wait for the next run.
      if (!delivery_.FileDelivered(i)) continue;
      if (!Unchanged(f)) {
        log_.Warningf("Source file {} changed while it was being sent; kept",
                      Quote(f.name))
            .Ignore();
        ++report_.not_disposed;
        continue;
      }
      if (!Dispose(f)) {
        all = false;
        ++report_.not_disposed;
      }
    }
    return all;
  }

  bool Dispose(const PickedFile& f) {
    if (files_.DeleteSourceFiles) {
      log_.Debugf("main.app.run: Deleting source file {}", Quote(f.name))
          .Ignore();
      if (Error e = fs_.Remove(f.path)) {
        log_.Warningf("Error deleting source file {}: {}", Quote(f.name), e)
            .Ignore();
        return false;
      }
      return true;
    }

    if (files_.MoveSourceFiles) {
      if (Error e = fs_.MakeFolders(folder_)) {
        log_.Warningf("Error creating folder {}: {}", Quote(folder_), e)
            .Ignore();
        return false;
      }
      if (files_.RenameSourceFiles) {
        log_.Debugf(
                "main.app.run: Moving source file {} to destination {}, "
                "renaming to {}",
                Quote(f.name), Quote(folder_), Quote(f.new_name))
            .Ignore();
      } else {
        log_.Debugf("main.app.run: Moving source file {} to destination {}",
                    Quote(f.name), Quote(folder_))
            .Ignore();
      }
    } else {
      log_.Debugf("main.app.run: Renaming source file {} to {}", Quote(f.name),
                  Quote(f.new_name))
          .Ignore();
    }

    if (Error e = MoveFile(fs_, f.path, f.target)) {
      log_.Warningf("Error moving source file {}: {}", Quote(f.name), e)
          .Ignore();
      return false;
    }
    return true;
  }

  const PassInputs& in_;
  const PassMode mode_;
  RunReport& report_;
  Files& files_;
  log::Logger& log_;
  FileSystem& fs_;
  Interrupts& interrupts_;
  std::vector<PickedFile> picked_;
  std::time_t start_ = 0;  // read only when files have a minimum age
  std::optional<std::time_t> now_;
  std::string folder_;       // where the files go, placeholders filled
  smtp::Delivery delivery_;  // what the sender did with the picked files
  // A source that an earlier run had already moved could not be removed.
  bool kept_a_leftover_ = false;
  // Said once per run: whether files are still written cannot be seen.
  bool told_writers_unknown_ = false;
  // Matching files left for a later run, and why.
  std::vector<std::pair<std::string, std::string>> left_;
  AcceptedMails accepted_;  // mails the server took, files not yet disposed
};

}  // namespace

PassOutcome RunPass(const PassInputs& in, PassMode mode, RunReport* report) {
  RunReport ignored;
  return Pass(in, mode, report != nullptr ? report : &ignored).Run();
}

}  // namespace parcelo::app
