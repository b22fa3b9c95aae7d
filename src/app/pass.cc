// The one pass of a run: list the source folder, pick, open, send, close
// and, only after the server accepted the mail, dispose of the picked files
// that are still exactly what was sent.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "app/app_state.h"
#include "app/file_system.h"
#include "app/replacer.h"
#include "base/interrupt.h"
#include "base/paths.h"
#include "base/quote.h"

namespace parcelo::app {
namespace {

Replacer DateReplacer(std::time_t instant) {
  std::tm tm{};
  localtime_r(&instant, &tm);
  auto two = [](int v) { return fmt::format("{:02d}", v); };
  return Replacer({{"{year}", fmt::format("{:04d}", tm.tm_year + 1900)},
                   {"{month}", two(tm.tm_mon + 1)},
                   {"{day}", two(tm.tm_mday)},
                   {"{hour}", two(tm.tm_hour)},
                   {"{minute}", two(tm.tm_min)},
                   {"{second}", two(tm.tm_sec)}});
}

struct PickedFile {
  std::string name;  // as listed, no folder part
  std::string path;  // the source folder joined with the name
  UniqueFd fd;
  FileIdentity opened;
  std::int64_t bytes_read = -1;
};

class Pass {
 public:
  explicit Pass(appState& app)
      : app_(app), files_(app.config.Files), log_(*app.log), fs_(*app.fs) {}

  PassOutcome Run() {
    log_.Debugf("main.app.run: Searching for source files in folder {}",
                Quote(files_.Source))
        .Ignore();
    UniqueFd lock;
    if (!LockSource(&lock)) return PassOutcome::kOk;
    if (files_.MinAgeSeconds > 0) start_ = app_.now();
    if (Error e = Pick()) {
      log_.Errorf("{}", e).Ignore();
      return PassOutcome::kFailed;
    }
    if (Error e = OpenAll()) {
      log_.Errorf("{}", e).Ignore();
      return PassOutcome::kFailed;
    }
    LeaveTheYoung();
    Error sent = Send();
    CloseAll();
    if (sent.Is(ErrorCode::kInterrupted)) return Interrupted();
    if (sent) {
      log_.Errorf("Failed to send mail: {}", sent).Ignore();
      return PassOutcome::kFailed;
    }
    if (!did_send_) {
      return interrupt::Pending() ? Interrupted() : PassOutcome::kOk;
    }
    // The server has the mail: the disposal runs to its end, whatever
    // signal arrives meanwhile.
    interrupt::Defer();
    bool all_disposed = DisposeAll();
    if (int signal = interrupt::Pending()) {
      log_.Errorf(
              "Interrupted by {} after the mail was sent; the disposal "
              "was finished first",
              interrupt::Name(signal))
          .Ignore();
      return PassOutcome::kFailed;
    }
    return all_disposed ? PassOutcome::kOk : PassOutcome::kFailed;
  }

 private:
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
      log_.Debugf("main.app.run: Going on without a lock: {}", e).Ignore();
    }
    // A folder that cannot be opened is reported by the listing.
    return true;
  }

  Error Pick() {
    std::vector<FolderEntry> entries;
    if (Error e = fs_.ListFolder(files_.Source, &entries)) {
      return Error(fmt::format("Could not read source directory: {}", e));
    }
    const RE2* filter = nullptr;
    if (Error e = app_.config.getFilesSourceRegex(&filter)) {
      return Error(fmt::format("Could not parse source filter regex: {}", e));
    }
    for (FolderEntry& entry : entries) {
      if (entry.is_folder) continue;
      if (!RE2::PartialMatch(entry.name, *filter)) continue;
      log_.Debugf("main.app.run: Source file {} matches filter",
                  Quote(entry.name))
          .Ignore();
      PickedFile& f = picked_.emplace_back();
      f.path = JoinPath(files_.Source, entry.name);
      f.name = std::move(entry.name);
    }
    return {};
  }

  // Opens every picked file, stopping at the first that fails.
  Error OpenAll() {
    for (PickedFile& f : picked_) {
      if (Error e = fs_.OpenForReading(f.path, &f.fd, &f.opened)) {
        return Error(
            fmt::format("Could not open source file {}: {}", Quote(f.name), e));
      }
    }
    return {};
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
              "main.app.run: Source file {} was modified {} s ago; left for "
              "the next run",
              Quote(f.name), age)
          .Ignore();
      return true;
    });
  }

  Error Send() {
    if (!app_.config.SendWithoutFiles && picked_.empty()) return {};
    if (Error e = interrupt::Check()) return e;
    smtp::SourceFiles open_files;
    for (const PickedFile& f : picked_) {
      open_files.push_back({f.path, f.fd.get()});
    }
    if (Error e = app_.smtp->SendMail(app_.config.Mail, open_files)) return e;
    did_send_ = true;
    return {};
  }

  void CloseAll() {
    for (PickedFile& f : picked_) {
      // The sender read from the start, so the position is what it sent.
      if (f.fd.get() >= 0) f.bytes_read = lseek(f.fd.get(), 0, SEEK_CUR);
      f.fd.Reset();
    }
  }

  PassOutcome Interrupted() {
    log_.Errorf("Interrupted by {}; nothing was disposed of",
                interrupt::Name(interrupt::Pending()))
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
    const Replacer dates = DateReplacer(app_.now());
    bool all = true;
    for (const PickedFile& f : picked_) {
      if (!Unchanged(f)) {
        log_.Warningf("Source file {} changed while it was being sent; kept",
                      Quote(f.name))
            .Ignore();
        continue;
      }
      if (!Dispose(f, dates)) all = false;
    }
    return all;
  }

  bool Dispose(const PickedFile& f, const Replacer& dates) {
    if (files_.DeleteSourceFiles) {
      log_.Debugf("main.app.run: Deleting source file {}", Quote(f.name))
          .Ignore();
      if (fs_.Remove(f.path)) {
        log_.Warningf("Error deleting source file {}", Quote(f.name)).Ignore();
        return false;
      }
      return true;
    }

    std::string new_name = f.name;
    if (files_.RenameSourceFiles) {
      std::string stem, extension;
      SplitExtension(f.name, &stem, &extension);
      Replacer file_names(
          {{"{orig_filename}", stem}, {"{orig_fileext}", extension}});
      new_name = file_names.Replace(dates.Replace(files_.Rename));
    }

    std::string folder = files_.Source;
    if (files_.MoveSourceFiles) {
      folder = dates.Replace(files_.Destination);
      if (fs_.MakeFolders(folder)) {
        log_.Warningf("Error creating folder {}", Quote(folder)).Ignore();
        return false;
      }
      if (files_.RenameSourceFiles) {
        log_.Debugf(
                "main.app.run: Moving source file {} to destination {}, "
                "renaming to {}",
                Quote(f.name), Quote(folder), Quote(new_name))
            .Ignore();
      } else {
        log_.Debugf("main.app.run: Moving source file {} to destination {}",
                    Quote(f.name), Quote(folder))
            .Ignore();
      }
    } else {
      log_.Debugf("main.app.run: Renaming source file {} to {}", Quote(f.name),
                  Quote(new_name))
          .Ignore();
    }

    if (MoveFile(fs_, f.path, JoinPath(folder, new_name))) {
      log_.Warningf("Error moving source file {}", Quote(f.name)).Ignore();
      return false;
    }
    return true;
  }

  appState& app_;
  const Files& files_;
  log::Logger& log_;
  FileSystem& fs_;
  std::vector<PickedFile> picked_;
  std::time_t start_ = 0;  // read only when files have a minimum age
  bool did_send_ = false;
};

}  // namespace

PassOutcome appState::run() { return Pass(*this).Run(); }

}  // namespace parcelo::app
