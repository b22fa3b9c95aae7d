/*
 * Decodes a JSON configuration document into an appConfig, and compiles the "files" filter on
 * demand. A Schema maps each accepted key to a pointer into the config. A nested section is a
 * Field whose target is another Section. The nlohmann SAX reader passes every token to Decoder,
 * which keeps a stack of the objects and lists being filled plus the one Field whose value comes
 * next. A TrackingIterator feeds the reader and writes its position into a shared pointer: Decoder
 * uses it to say where a bad value starts, and DecodeConfig uses it to find text after the first
 * value.
 */
#include "app/app_config.h"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "app/closest_key.h"
#include "app/config_hints.h"
#include "base/ascii.h"
#include "base/quote.h"

namespace parcelo::app {

// The pattern is read only while nothing is cached, so changing SourceRegex after a successful
// call does not change what this returns. On failure *out is nulled and the cache stays empty, so
// the next call compiles again. The message is RE2's own text followed by RegexHint for the same
// pattern and error code.
Error CompiledFilter(Files& files, const RE2** out) {
  if (!files.compiledSourceRegex) {
    RE2::Options options;
    options.set_log_errors(false);  // the caller reports the fault
    auto re = std::make_unique<RE2>(files.SourceRegex, options);
    if (!re->ok()) {
      *out = nullptr;
      return Error(re->error() +
                   RegexHint(files.SourceRegex, re->error_code()));
    }
    // Stored only after ok(), so a pattern that does not compile is never cached.
    files.compiledSourceRegex = std::move(re);
  }
  *out = files.compiledSourceRegex.get();
  return {};
}

namespace {

// ---- The shape of the document --------------------------------------------

struct Section;
// Port and Count wrap their targets in distinct types so the reader can tell a 16-bit port, which
// needs a range check, from an unsigned 64-bit count that takes any non-negative whole number.
struct Port {
  uint16_t* target;
};
struct Count {
  std::uint64_t* target;
};
using Target = std::variant<std::string*, bool*, Port, Count,
                            std::vector<std::string>*, const Section*>;

// One accepted key and where its value goes; a Section* target means the value must be an object
// read against that Section.
struct Field {
  std::string_view key;
  Target target;
};

// The keys of one object of the document. A member whose name is none of
// them fails the decoding, unless the name begins with "_" (a comment).
struct Section {
  std::vector<Field> fields;

  // Keys in declaration order, handed to ClosestKey for "did you mean" suggestions.
  std::vector<std::string_view> Keys() const {
    std::vector<std::string_view> keys;
    for (const Field& f : fields) keys.push_back(f.key);
    return keys;
  }
};

// The targets point into the appConfig passed in, so it must outlive the Schema. The root and the
// smtp "oauth2" field point at Sections of this same object, so a copy would still refer to the
// original's sections.
struct Schema {
  explicit Schema(appConfig* c)
      : smtp{{{"host", &c->SMTP.Host},
              {"port", Port{&c->SMTP.Port}},
              {"ssl", &c->SMTP.SSL},
              {"tls", &c->SMTP.TLS},
              {"insecure_skip_verify", &c->SMTP.InsecureSkipVerify},
              {"ca_file", &c->SMTP.CAFile},
              {"username", &c->SMTP.Username},
              {"password", &c->SMTP.Password},
              {"password_file", &c->PasswordFile},
              {"oauth2", &oauth2}}},
        mail{{{"from", &c->Mail.From},
              {"to", &c->Mail.To},
              {"copy", &c->Mail.Copy},
              {"blind_copy", &c->Mail.BlindCopy},
              {"subject", &c->Mail.Subject},
              {"body", &c->Mail.Body},
              {"body_is_html", &c->Mail.BodyIsHTML},
              {"max_size", Count{&c->Mail.MaxSize}},
              {"split", &c->Mail.Split}}},
        files{{{"source", &c->Files.Source},
               {"source_regex", &c->Files.SourceRegex},
               {"delete_source_files", &c->Files.DeleteSourceFiles},
               {"move_source_files", &c->Files.MoveSourceFiles},
               {"rename_source_files", &c->Files.RenameSourceFiles},
               {"destination", &c->Files.Destination},
               {"rename", &c->Files.Rename},
               {"min_age_seconds", Count{&c->Files.MinAgeSeconds}},
               {"keep_source_files", &c->Files.KeepSourceFiles}}},
        log{{{"status_file", &c->StatusFile}}},
        root{{{"smtp", &smtp},
              {"mail", &mail},
              {"files", &files},
              {"log", &log},
              {"send_without_files", &c->SendWithoutFiles}}} {
    // oauth2's keys come from oauth::kKeys, each pairing a name with a member pointer of
    // oauth::Config. smtp already holds &oauth2, and filling it here is sound because only its
    // address was taken above.
    for (const oauth::Key& key : oauth::kKeys) {
      oauth2.fields.push_back({key.name, &(c->OAuth2.*key.field)});
    }
  }

  Section smtp, oauth2, mail, files, log, root;
};

// Letter case is ignored the way Unicode simple case folding does it. The
// keys are ASCII, so besides the ASCII letters only the Kelvin sign (folds
// to k) and the long s (folds to s) can match one.
bool FoldEquals(std::string_view name, std::string_view key) {
  // i walks the bytes of name while the loop walks key one character at a time, so a three-byte
  // Kelvin sign stands for one key character. Example: "insecure_s", the Kelvin sign and
  // "ip_verify" make 22 bytes against the 20-character key "insecure_skip_verify", and i ends at
  // 22.
  size_t i = 0;
  for (char k : key) {
    if (i >= name.size()) return false;
    unsigned char c = static_cast<unsigned char>(name[i]);
    char folded;
    if (c < 0x80) {
      folded = AsciiLower(static_cast<char>(c));
      i += 1;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      folded = 'k';
      i += 3;
    } else if (name.substr(i, 2) == "\xC5\xBF") {  // U+017F LATIN SMALL LONG S
      folded = 's';
      i += 2;
    } else {
      return false;
    }
    if (folded != AsciiLower(k)) return false;
  }
  // A name longer than the key, such as "hosts" against "host", is rejected here after every key
  // character matched.
  return i == name.size();
}

// An exact match is tried over all fields before any case-folded one. The first field that matches
// in either pass wins, and nullptr means the name is no key of this section.
const Field* FindField(const Section& section, std::string_view name) {
  for (const Field& f : section.fields) {
    if (f.key == name) return &f;
  }
  for (const Field& f : section.fields) {
    if (FoldEquals(name, f.key)) return &f;
  }
  return nullptr;
}

// ---- Where the reader is
// -----------------------------------------------------

// A character iterator that publishes how far the JSON reader has read, so
// that a type error can say where it is.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** mark) : p_(p), mark_(mark) {}
  reference operator*() const { return *p_; }
  // Each step publishes the new position, so once the reader has consumed byte n the mark points
  // at byte n+1, the next one it will read.
  TrackingIterator& operator++() {
    ++p_;
    if (mark_ != nullptr) *mark_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  // Only positions are compared, so the reading iterator equals the end one when it reaches the
  // last byte, whatever their marks.
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  const char** mark_ = nullptr;
};

// "line L, column C" of the byte at `offset` of `doc`, both counted from 1.
std::string LineAndColumn(std::string_view doc, size_t offset) {
  // An offset past the end is clamped, giving the position just after the last byte.
  if (offset > doc.size()) offset = doc.size();
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (doc[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

// ---- The reader
// --------------------------------------------------------------

enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray };

// The article is part of the text because it goes straight into messages such as "must be a
// string, not a number".
const char* KindName(Kind k) {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "a bool";
    case Kind::kNumber:
      return "a number";
    case Kind::kString:
      return "a string";
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
  }
  return "a value";
}

// A callback that finds a fault sets error_ and returns false, which stops the reader;
// DecodeConfig then reports error().
class Decoder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Decoder(appConfig* config, std::string_view doc, const char** mark)
      : schema_(config), doc_(doc), mark_(mark), value_from_(doc.data()) {}

  const std::string& error() const { return error_; }

  bool null() override { return Scalar(Kind::kNull); }
  bool boolean(bool v) override {
    // Scalar checks that the pending field takes a bool before anything is written.
    if (!Scalar(Kind::kBool)) return false;
    if (auto* b = Pending<bool*>()) **b = v;
    return true;
  }
  // The reader hands non-negative integers to number_unsigned, so an integer arriving here is
  // negative and is refused for ports and counts.
  bool number_integer(number_integer_t) override {
    return NumberNotWhole(Kind::kNumber);
  }
  bool number_unsigned(number_unsigned_t v) override {
    // While skipping, both branches are passed over and the value falls through to NumberNotWhole,
    // which ignores it.
    if (auto* port = Pending<Port>(); port && !skipping()) {
      // A value such as 65536 is refused rather than cut down to 16 bits.
      if (v > 65535) return NumberError("a number out of range");
      *port->target = static_cast<uint16_t>(v);
      // Clearing pending_ marks the field as filled.
      pending_ = nullptr;
      return true;
    }
    // A count takes any value the reader gives as unsigned, up to 18446744073709551615.
    if (auto* count = Pending<Count>(); count && !skipping()) {
      *count->target = v;
      pending_ = nullptr;
      return true;
    }
    // A whole number for a field that is neither port nor count is judged by Scalar as "a number".
    return NumberNotWhole(Kind::kNumber);
  }
  bool number_float(number_float_t, const string_t&) override {
    return NumberNotWhole(Kind::kNumber);
  }
  bool string(string_t& v) override {
    // Inside a list every string is appended. The mark then moves past it so an error about the
    // next element points at that element.
    if (!skipping() && !frames_.empty() && frames_.back().list != nullptr) {
      frames_.back().list->push_back(v);
      MarkValueStart();
      return true;
    }
    if (!Scalar(Kind::kString)) return false;
    // Scalar has already refused a string for a field that takes no text. With no pending field,
    // as for a "_" key, nothing is written.
    if (auto* s = Pending<std::string*>()) **s = v;
    pending_ = nullptr;
    return true;
  }
  bool binary(binary_t&) override { return Scalar(Kind::kString); }

  bool start_object(std::size_t) override {
    // While skipping only the depth counts, so objects and arrays nested in a passed-over value
    // close at the right place.
    if (skipping()) return Skip(+1);
    if (frames_.empty()) {
      // started_ records that a top-level value was taken, so a later top-level object is reported
      // rather than read again.
      if (started_) return TypeError(Kind::kObject, "an object");
      started_ = true;
      // The root frame has an empty key, so paths begin at the first section name.
      frames_.push_back({&schema_.root, nullptr, ""});
      return true;
    }
    Frame& top = frames_.back();
    // An object is never a valid list element.
    if (top.list != nullptr) return TypeError(Kind::kObject, "a string");
    // No pending field means the object is the value of a "_" key, so it and everything in it is
    // skipped.
    if (pending_ == nullptr) return Skip(+1);
    if (auto* s = std::get_if<const Section*>(&pending_->target)) {
      frames_.push_back({*s, nullptr, pending_->key});
      pending_ = nullptr;
      return true;
    }
    // Any other kind of field gets an error naming what it takes, such as "an integer from 0 to
    // 65535".
    return TypeError(Kind::kObject, Expected(*pending_));
  }
  bool key(string_t& name) override {
    // Keys inside a skipped value are neither looked up nor checked.
    if (skipping()) return true;
    const Section& section = *frames_.back().section;
    pending_ = FindField(section, name);
    // The mark now sits just after the key's closing quote. Example: in {"smtp":{"port":"25"}}
    // that is byte 15, the colon; Where skips the colon to byte 16 and reports column 17.
    MarkValueStart();
    // A comment's value, whatever its shape, is passed over.
    if (pending_ == nullptr && !name.starts_with('_')) {
      return UnknownKey(section, name);
    }
    return true;
  }
  bool end_object() override {
    if (skipping()) return Skip(-1);
    // Pops the section frame back to its parent; popping the root leaves frames_ empty.
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping()) return Skip(+1);
    if (frames_.empty()) return TypeError(Kind::kArray, "an object");
    Frame& top = frames_.back();
    if (top.list != nullptr) return TypeError(Kind::kArray, "a string");
    if (pending_ == nullptr) return Skip(+1);
    if (auto* l = std::get_if<std::vector<std::string>*>(&pending_->target)) {
      (*l)->clear();
      // The frame carries the field's key, so errors about elements name the list, as "mail.to".
      frames_.push_back({nullptr, *l, pending_->key});
      pending_ = nullptr;
      // Marks just past the bracket so a bad first element is located at that element.
      MarkValueStart();
      return true;
    }
    return TypeError(Kind::kArray, Expected(*pending_));
  }
  bool end_array() override {
    if (skipping()) return Skip(-1);
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_read,
                   const nlohmann::detail::exception& ex) override {
    // A position past the end means the text ran out inside the value, so the library's message
    // gives way to "unexpected EOF".
    if (position > doc_.size()) {
      error_ = "unexpected EOF";
      return false;
    }
    std::string what = ex.what();
    // Strips a leading "[json.exception...] " tag and keeps the rest. JsonHint then adds advice
    // based on that text and the last bytes read.
    if (size_t p = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && p != std::string::npos) {
      what.erase(0, p + 2);
    }
    error_ = what + JsonHint(what, last_read);
    return false;
  }

 private:
  // Each pushed frame has exactly one of section and list set. key is the schema key as declared,
  // so paths use that spelling even when the document wrote another case.
  struct Frame {
    const Section* section;          // filling an object, or
    std::vector<std::string>* list;  // filling a list of texts
    std::string_view key;
  };

  // skip_depth_ counts the objects and arrays open inside a passed-over value; at zero every token
  // is read normally.
  bool skipping() const { return skip_depth_ > 0; }

  // The next value starts after what the reader has taken so far, past
  // white space and a separator.
  void MarkValueStart() { value_from_ = *mark_; }
  bool Skip(int delta) {
    skip_depth_ += delta;
    return true;
  }

  // The pending field's target as T, or nullptr when no field is pending or it takes another kind.
  template <typename T>
  const T* Pending() {
    return pending_ == nullptr ? nullptr : std::get_if<T>(&pending_->target);
  }

  // What a field takes, in the words of an error message.
  static const char* Expected(const Field& f) {
    // One overload per Target alternative; std::visit needs all of them, so a new alternative must
    // get a description here to compile.
    struct Describe {
      const char* operator()(std::string*) const { return "a string"; }
      const char* operator()(bool*) const { return "true or false"; }
      const char* operator()(Port) const {
        return "an integer from 0 to 65535";
      }
      const char* operator()(Count) const { return "an integer of 0 or more"; }
      const char* operator()(std::vector<std::string>*) const {
        return "an array of strings";
      }
      const char* operator()(const Section*) const { return "an object"; }
    };
    return std::visit(Describe(), f.target);
  }

  // A scalar value arrives: checks that it fits the pending field.
  bool Scalar(Kind kind) {
    if (skipping()) return true;
    if (frames_.empty()) {
      // A top-level null is accepted and leaves the config as it was.
      if (kind == Kind::kNull) {
        started_ = true;
        return true;
      }
      return TypeError(kind, "an object");
    }
    if (frames_.back().list != nullptr) {
      if (kind == Kind::kNull) {
        // A null element becomes an empty string, so ["a",null] gives "a" and "".
        frames_.back().list->emplace_back();
        MarkValueStart();
        return true;
      }
      return TypeError(kind, "a string");
    }
    // With no pending field the value belongs to a "_" key and is accepted unread.
    if (pending_ == nullptr) return true;
    // Null is accepted for a field of any kind. It empties a list but leaves a text, flag, number
    // or section as it was.
    if (kind == Kind::kNull) {
      if (auto* l = Pending<std::vector<std::string>*>()) (*l)->clear();
      pending_ = nullptr;
      return true;
    }
    // A number never fits here: it reaches Scalar only for a field that is neither port nor count,
    // so it is a type error for any pending field.
    bool fits = (kind == Kind::kBool && Pending<bool*>() != nullptr) ||
                (kind == Kind::kString && Pending<std::string*>() != nullptr);
    if (!fits) return TypeError(kind, Expected(*pending_));
    return true;
  }

  // A number that is not a plain whole one (or any number for a field
  // that takes none).
  bool NumberNotWhole(Kind kind) {
    if (!skipping() &&
        (Pending<Port>() != nullptr || Pending<Count>() != nullptr)) {
      return NumberError("a number with a sign, fraction or exponent");
    }
    return Scalar(kind);
  }

  bool NumberError(const char* what) {
    // pending_ is set here, since both callers act only when a port or count is pending.
    error_ = fmt::format("{} must be {}, not {} ({})", Path(),
                         Expected(*pending_), what, Where());
    return false;
  }

  // A misspelt key would otherwise leave its setting empty without a word,
  // and an empty filter picks every file.
  bool UnknownKey(const Section& section, const std::string& name) {
    // The key is shown as written, after the declared section path, and located at its value.
    error_ = fmt::format("unknown key {} ({})", Quote(PathTo(name)), Where());
    // Advice goes in this order. First, "belongs in" when the alias, or else the name, is a key of
    // another section. Next, the alias itself. Last, the nearest key of this section, if
    // ClosestKey finds one.
    const std::string_view alias = KnownAlias(name);
    const std::string_view wanted = alias.empty() ? name : alias;
    // The home is looked up only when wanted is not a key here, so an alias naming a key of this
    // section falls through to the suggestion below.
    if (FindField(section, wanted) == nullptr) {
      if (const char* home = HomeOf(wanted)) {
        error_ += fmt::format("; \"{}\" belongs in {}", wanted, home);
        return false;
      }
    }
    if (!alias.empty()) {
      error_ += fmt::format("; did you mean \"{}\"?", alias);
      return false;
    }
    std::string_view close = ClosestKey(name, section.Keys());
    if (!close.empty()) error_ += fmt::format("; did you mean \"{}\"?", close);
    return false;
  }

  // Where a key that is not in the section being read belongs.
  const char* HomeOf(std::string_view key) const {
    // Searched in this order and the first hit wins. The "log" section is not listed, so no key is
    // said to belong there.
    const std::pair<const Section*, const char*> homes[] = {
        {&schema_.root, "the top level"},
        {&schema_.smtp, "the \"smtp\" section"},
        {&schema_.oauth2, "the \"smtp.oauth2\" section"},
        {&schema_.mail, "the \"mail\" section"},
        {&schema_.files, "the \"files\" section"},
    };
    for (const auto& [section, name] : homes) {
      if (FindField(*section, key) != nullptr) return name;
    }
    return nullptr;
  }

  bool TypeError(Kind kind, const char* expected) {
    error_ = fmt::format("{} must be {}, not {} ({})", Path(), expected,
                         KindName(kind), Where());
    return false;
  }

  // The dotted name of what is being filled, such as "smtp.port".
  std::string Path() const {
    // With no field pending, the path is the enclosing sections, as "mail.to" for a bad list
    // element. At the top with nothing pending it reads "the configuration".
    std::string path = PathTo(pending_ != nullptr ? pending_->key : "");
    if (path.empty()) return "the configuration";
    return fmt::format("\"{}\"", path);
  }

  // The dotted name of the member `key` of the object being filled.
  std::string PathTo(std::string_view key) const {
    std::string path;
    for (const Frame& f : frames_) {
      // Only the root frame has an empty key, and it adds nothing.
      if (f.key.empty()) continue;
      path += path.empty() ? "" : ".";
      path += f.key;
    }
    if (!key.empty()) {
      path += path.empty() ? "" : ".";
      path += key;
    }
    return path;
  }

  // Where the offending value starts.
  std::string Where() const {
    // value_from_ starts at the document's first byte, so a bad top-level value is located at its
    // first non-blank byte.
    size_t end = static_cast<size_t>(value_from_ - doc_.data());
    // Skipping separators makes the position the value's first byte, not the colon or comma before
    // it.
    while (end < doc_.size() && std::string_view(" \t\r\n:,").find(doc_[end]) !=
                                    std::string_view::npos) {
      ++end;
    }
    return LineAndColumn(doc_, end);
  }

  // schema_ points into the config handed to the constructor.
  Schema schema_;
  std::string_view doc_;
  // Shared with DecodeConfig's TrackingIterator; read on every MarkValueStart.
  const char** mark_;
  const char* value_from_;
  std::vector<Frame> frames_;
  // Points into schema_'s sections. It is null when the next value belongs to a "_" key or the
  // field has been filled.
  const Field* pending_ = nullptr;
  int skip_depth_ = 0;
  bool started_ = false;
  std::string error_;
};

}  // namespace

Error DecodeConfig(std::string_view document, appConfig* config) {
  if (document.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Error("the file is empty");
  }
  // A byte-order mark is refused with its own message before the reader sees it.
  if (document.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error(
        "line 1, column 1: the file starts with a UTF-8 byte-order mark; "
        "save it without one");
  }
  const char* mark = document.data();
  Decoder decoder(config, document, &mark);
  // Only this iterator publishes; the end iterator is never advanced.
  TrackingIterator first(document.data(), &mark);
  TrackingIterator last(document.data() + document.size(), nullptr);
  bool ok = false;
  try {
    // strict=false lets the reader stop after the first complete value; the check below deals with
    // what follows.
    ok = nlohmann::json::sax_parse(first, last, &decoder,
                                   nlohmann::json::input_format_t::json,
                                   /*strict=*/false);
  } catch (const std::exception& e) {
    // An exception thrown while reading, by the library or by a callback, becomes the returned
    // message.
    return Error(e.what());
  }
  if (!ok) return Error(decoder.error());
  // The reader stops after the first value; a second one, or a stray
  // brace, is a mistake in the file, not something to pass over.
  size_t end = static_cast<size_t>(mark - document.data());
  size_t rest = document.find_first_not_of(" \t\r\n", end);
  if (rest != std::string_view::npos) {
    return Error(fmt::format("unexpected text after the configuration ({})",
                             LineAndColumn(document, rest)));
  }
  return {};
}

}  // namespace parcelo::app
