/*
 * Keeps the list of accepted mails as a JSON file in the source folder, and turns that list into
 * text and back. EncodeAcceptedMails writes a format number and, for each mail, its Message-ID,
 * its time and its files. DecodeAcceptedMails checks each of these and fails on the first field
 * that is missing or wrong, with a one-line reason. A path that is not UTF-8 is stored as
 * hexadecimal under a "_hex" key, and GetPath reads it back. Load and Save work through the
 * FileSystem given to the constructor: Save writes the whole list atomically, or removes the file
 * when the list is empty.
 */
#include "app/accepted_mail_record.h"

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/whole_file.h"

namespace parcelo::app {
namespace {

using nlohmann::json;

// The entry Load reads and Save writes; IsOwnName also matches its temporary file.
constexpr std::string_view kRecordName = ".parcelo-accepted-mail.json";
// DecodeAcceptedMails refuses a record with any other "format".
constexpr int kFormat = 1;
// Far more than a record of the most files a run can hold open.
constexpr size_t kLargestRecord = 64 << 20;

// Walks the string one rune at a time; a DecodeRune result of 0 marks bytes that are not UTF-8. An
// empty string passes.
bool IsUtf8(std::string_view s) {
  while (!s.empty()) {
    char32_t rune;
    size_t n = DecodeRune(s, &rune);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// Two lowercase digits per byte, so "\xe9" becomes "e9"; Unhex reverses this.
std::string Hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

// Accepts only lowercase digits, as Hex writes them. An odd length or any other character fails,
// and `out` may then hold the bytes decoded so far.
bool Unhex(std::string_view s, std::string* out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (char c : s.substr(i, 2)) {
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<char>(v));
  }
  return true;
}

// File names are bytes: one that is not UTF-8 is kept as hexadecimal under
// KEY_hex, as JSON text cannot hold it.
void PutPath(json& j, const std::string& key, const std::string& value) {
  if (IsUtf8(value)) {
    j[key] = value;
  } else {
    j[key + "_hex"] = Hex(value);
  }
}

// The plain key wins over "_hex". A "_hex" value that is not valid hexadecimal counts as missing.
Error GetPath(const json& j, const std::string& key, std::string* value) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) {
    *value = it->get<std::string>();
    return {};
  }
  it = j.find(key + "_hex");
  if (it != j.end() && it->is_string() &&
      Unhex(it->get_ref<const std::string&>(), value)) {
    return {};
  }
  return Error(fmt::format("a file lacks \"{}\"", key));
}

// Only JSON integers pass; a float or a string is reported as missing.
template <typename T>
Error GetNumber(const json& j, const char* key, T* value) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) {
    return Error(fmt::format("a file lacks \"{}\"", key));
  }
  *value = it->get<T>();
  return {};
}

Error GetText(const json& j, const char* key, std::string* value) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) {
    return Error(fmt::format("a mail lacks \"{}\"", key));
  }
  *value = it->get<std::string>();
  return {};
}

Error DecodeFile(const json& j, RecordedFile* f) {
  if (!j.is_object()) return Error("a file is not an object");
  if (Error e = GetPath(j, "name", &f->name)) return e;
  // An empty name, or one with a slash such as "../a", would not name an entry of the source
  // folder once joined to it.
  if (f->name.empty() || f->name.find('/') != std::string::npos) {
    return Error("a file's name is not a name in the folder");
  }
  if (Error e = GetNumber(j, "device", &f->identity.device)) return e;
  if (Error e = GetNumber(j, "inode", &f->identity.inode)) return e;
  if (Error e = GetNumber(j, "size", &f->identity.size)) return e;
  if (Error e = GetNumber(j, "mtime_sec", &f->identity.mtime_sec)) return e;
  if (Error e = GetNumber(j, "mtime_nsec", &f->identity.mtime_nsec)) return e;
  auto disposal = j.find("disposal");
  // The value must be exactly "delete" or "move"; any other string or type fails.
  if (disposal == j.end() || !disposal->is_string() ||
      (*disposal != "delete" && *disposal != "move")) {
    return Error("a file's \"disposal\" is neither \"delete\" nor \"move\"");
  }
  f->remove = *disposal == "delete";
  // A deleted file needs no target or folder, and any that are present go unread.
  if (f->remove) return {};
  if (Error e = GetPath(j, "target", &f->target)) return e;
  if (f->target.empty()) return Error("a file's \"target\" is empty");
  // The folder is optional because Encode writes it only when it is not empty; without it,
  // `f->folder` keeps its value.
  if (j.contains("folder") || j.contains("folder_hex")) {
    if (Error e = GetPath(j, "folder", &f->folder)) return e;
  }
  return {};
}

}  // namespace

AcceptedMailRecord::AcceptedMailRecord(FileSystem& fs,
                                       const std::string& source_folder)
    : fs_(fs),
      folder_(source_folder),
      path_(JoinPath(source_folder, kRecordName)) {}

// The temporary's name comes from AtomicWriteTemporary applied to the bare record name, so it
// matches whatever that function adds.
bool AcceptedMailRecord::IsOwnName(std::string_view name) {
  return name == kRecordName ||
         name == BaseName(AtomicWriteTemporary(std::string(kRecordName)));
}

Error AcceptedMailRecord::Load(std::vector<AcceptedMail>* mails) {
  mails->clear();
  // The listing reports a source folder that cannot be used.
  if (CheckPath("open", path_)) return {};
  // Never picked, and replaced by the next write if it stays.
  fs_.Remove(AtomicWriteTemporary(path_)).Ignore();
  UniqueFd fd;
  if (Error e = fs_.Open(path_, &fd)) {
    // A missing record is no error: no earlier run left mail to finish.
    return e.Is(ErrorCode::kNotFound) ? Error() : e;
  }
  std::string text;
  // ReadAll is given kLargestRecord as its bound.
  if (Error e = ReadAll(fs_, fd.get(), path_, &text, kLargestRecord)) return e;
  return DecodeAcceptedMails(text, mails);
}

Error AcceptedMailRecord::Save(const std::vector<AcceptedMail>& mails) {
  // An empty list removes the record. The folder is then synced so that the removal is durable; a
  // record that was already absent needs no sync.
  if (mails.empty()) {
    Error e = fs_.Remove(path_);
    if (e.Is(ErrorCode::kNotFound)) return {};
    if (e) return e;
    return fs_.SyncFolder(folder_);
  }
  // Mode 0600: only the owner can read or write the record.
  return WriteFileAtomically(fs_, path_, EncodeAcceptedMails(mails), 0600);
}

std::string EncodeAcceptedMails(const std::vector<AcceptedMail>& mails) {
  json list = json::array();
  for (const AcceptedMail& m : mails) {
    json files = json::array();
    for (const RecordedFile& f : m.files) {
      json file = json::object();
      PutPath(file, "name", f.name);
      file["device"] = f.identity.device;
      file["inode"] = f.identity.inode;
      file["size"] = f.identity.size;
      file["mtime_sec"] = f.identity.mtime_sec;
      file["mtime_nsec"] = f.identity.mtime_nsec;
      file["disposal"] = f.remove ? "delete" : "move";
      if (!f.remove) {
        if (!f.folder.empty()) PutPath(file, "folder", f.folder);
        PutPath(file, "target", f.target);
      }
      files.push_back(std::move(file));
    }
    // The Message-ID and the time are this program's own ASCII text.
    list.push_back({{"message_id", m.message_id},
                    {"accepted_at", m.accepted_at},
                    {"files", std::move(files)}});
  }
  json doc = {{"format", kFormat}, {"accepted_mails", std::move(list)}};
  // One tab of indent, with non-ASCII kept as it is; invalid UTF-8 is replaced instead of
  // throwing. Only the Message-ID and the time can reach that replacement, because paths that are
  // not UTF-8 were already turned into hexadecimal.
  return doc.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

Error DecodeAcceptedMails(std::string_view text,
                          std::vector<AcceptedMail>* mails) {
  mails->clear();
  // Without exceptions, text that is not JSON yields a discarded value, which the next check
  // catches.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Error("not a JSON object");
  }
  auto format = doc.find("format");
  // The value must be the number 1, so a string "1" fails.
  if (format == doc.end() || *format != kFormat) {
    return Error(fmt::format("not of format {}", kFormat));
  }
  auto list = doc.find("accepted_mails");
  if (list == doc.end() || !list->is_array()) {
    return Error("no list \"accepted_mails\"");
  }
  for (const json& m : *list) {
    if (!m.is_object()) return Error("a mail is not an object");
    // Mails are appended as they are decoded, so after an error `mails` holds a partial list;
    // AcceptedMails clears it.
    AcceptedMail& mail = mails->emplace_back();
    if (Error e = GetText(m, "message_id", &mail.message_id)) return e;
    if (Error e = GetText(m, "accepted_at", &mail.accepted_at)) return e;
    auto files = m.find("files");
    if (files == m.end() || !files->is_array()) {
      return Error("a mail lacks \"files\"");
    }
    for (const json& f : *files) {
      // The entry is added before it is decoded, so a failing file leaves a partly filled entry
      // behind.
      if (Error e = DecodeFile(f, &mail.files.emplace_back())) return e;
    }
  }
  return {};
}

}  // namespace parcelo::app
