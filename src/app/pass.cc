// The one pass of a run: list the source folder, pick, open, send, close
// and, only after the server accepted the mail, dispose of the picked files.

#include <unistd.h>

#include <ctime>

#include "app/app_state.h"
#include "app/file_system.h"
#include "app/paths.h"
#include "app/replacer.h"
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

}  // namespace

PassOutcome appState::run() {
  Files& files = config.Files;
  log->Debugf("main.app.run: Searching for source files in folder {}",
              Quote(files.Source))
      .Ignore();

  std::vector<FolderEntry> entries;
  if (Error e = ListFolder(files.Source, &entries)) {
    log->Errorf("Could not read source directory: {}", e).Ignore();
    return PassOutcome::kFailed;
  }

  const RE2* filter = nullptr;
  if (Error e = config.getFilesSourceRegex(&filter)) {
    log->Errorf("Could not parse source filter regex: {}", e).Ignore();
    return PassOutcome::kFailed;
  }
  std::vector<std::string> picked;
  for (const FolderEntry& entry : entries) {
    if (entry.is_folder) continue;
    if (!RE2::PartialMatch(entry.name, *filter)) continue;
    log->Debugf("main.app.run: Source file {} matches filter",
                Quote(entry.name))
        .Ignore();
    picked.push_back(entry.name);
  }

  smtp::SourceFiles open_files;
  bool open_failed = false;
  for (const std::string& name : picked) {
    std::string path = JoinPath(files.Source, name);
    int fd = -1;
    if (Error e = OpenForReading(path, &fd)) {
      log->Errorf("Could not open source file {}: {}", Quote(name), e).Ignore();
      open_failed = true;
      break;
    }
    open_files.push_back({path, fd});
  }

  bool sent = false;
  bool send_failed = false;
  if (!open_failed && (config.SendWithoutFiles || !open_files.empty())) {
    if (Error e = smtp->SendMail(config.Mail, open_files)) {
      log->Errorf("Failed to send mail: {}", e).Ignore();
      send_failed = true;
    } else {
      sent = true;
    }
  }

  for (const smtp::SourceFile& f : open_files) ::close(f.fd);

  if (open_failed || send_failed) return PassOutcome::kFailed;
  if (!sent) return PassOutcome::kOk;

  const Replacer dates = DateReplacer(now());
  for (const std::string& name : picked) {
    const std::string source_path = JoinPath(files.Source, name);
    if (files.DeleteSourceFiles) {
      log->Debugf("main.app.run: Deleting source file {}", Quote(name))
          .Ignore();
      if (RemoveEntry(source_path)) {
        log->Warningf("Error deleting source file {}", Quote(name)).Ignore();
      }
      continue;
    }
    if (!files.RenameSourceFiles && !files.MoveSourceFiles) continue;

    std::string new_name = name;
    if (files.RenameSourceFiles) {
      std::string stem, extension;
      SplitExtension(name, &stem, &extension);
      Replacer file_names(
          {{"{orig_filename}", stem}, {"{orig_fileext}", extension}});
      new_name = file_names.Replace(dates.Replace(files.Rename));
    }

    std::string folder = files.Source;
    if (files.MoveSourceFiles) {
      folder = dates.Replace(files.Destination);
      if (MakeFolders(folder)) {
        log->Warningf("Error creating folder {}", Quote(folder)).Ignore();
        continue;
      }
      if (files.RenameSourceFiles) {
        log->Debugf(
               "main.app.run: Moving source file {} to destination {}, "
               "renaming to {}",
               Quote(name), Quote(folder), Quote(new_name))
            .Ignore();
      } else {
        log->Debugf("main.app.run: Moving source file {} to destination {}",
                    Quote(name), Quote(folder))
            .Ignore();
      }
    } else {
      log->Debugf("main.app.run: Renaming source file {} to {}", Quote(name),
                  Quote(new_name))
          .Ignore();
    }

    if (RenameNoReplace(source_path, JoinPath(folder, new_name))) {
      log->Warningf("Error moving source file {}", Quote(name)).Ignore();
    }
  }
  return PassOutcome::kOk;
}

}  // namespace parcelo::app
