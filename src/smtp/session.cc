#include "smtp/session.h"

#include <cstring>
#include <optional>

#include "net/wait.h"
#include "smtp/base64.h"
#include "smtp/known_refusals.h"

namespace parcelo::smtp {
namespace {

constexpr char kClientName[] = "localhost";
// Far beyond what RFC 5321 allows (512 bytes a line), and small enough that
// no error text that quotes a reply grows with what a server sends.
constexpr size_t kMaxReplyLine = 2048;
constexpr size_t kMaxReply = 64 * 1024;
// Replies are short: one read takes a whole one, or several pipelined.
constexpr size_t kReadPiece = 4096;
// A command line with its CR LF (RFC 5321 section 4.5.3.1.4).
constexpr size_t kMaxCommandLine = 512;

// The reply, and what to do about it when it is a known refusal.
Error ReplyError(int code, std::string_view text, std::string_view mechanism) {
  bool bearer = mechanism == "XOAUTH2" || mechanism == "OAUTHBEARER";
  std::string_view fix = KnownFix(code, text, bearer);
  if (fix.empty()) return Error(fmt::format("{:03d} {}", code, text));
  return Error(fmt::format("{:03d} {} ({})", code, text, fix));
}

bool CodeMatches(int expect, int code) {
  if (expect >= 1 && expect < 10) return code / 100 == expect;
  if (expect >= 10 && expect < 100) return code / 10 == expect;
  if (expect >= 100 && expect < 1000) return code == expect;
  return true;
}

// Splits a reply line into code, continuation flag and text.
Error ParseLine(std::string_view line, int* code, bool* more,
                std::string_view* text) {
  // A bare code is a whole reply with no text (RFC 5321 section 4.2).
  bool bare = line.size() == 3;
  if (!bare && (line.size() < 4 || (line[3] != ' ' && line[3] != '-'))) {
    return Error(fmt::format("short response: {}", line));
  }
  int c = 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') {
      return Error(fmt::format("invalid response code: {}", line));
    }
    c = c * 10 + (line[i] - '0');
  }
  if (c < 100) return Error(fmt::format("invalid response code: {}", line));
  *code = c;
  *more = !bare && line[3] == '-';
  *text = bare ? std::string_view() : line.substr(4);
  return {};
}

// The domain that opens a reply to EHLO or HELO.
std::string FirstWord(std::string_view text) {
  return std::string(text.substr(0, text.find_first_of(" \n")));
}

Error ValidateLine(const std::string& s) {
  if (s.find_first_of("\r\n") != std::string::npos) {
    return Error("smtp: A line must not contain CR or LF");
  }
  return {};
}

}  // namespace

Session::Session(std::unique_ptr<net::Connection> conn, std::string server_name,
                 bool tls_active, const SessionOptions& options)
    : conn_(std::move(conn)),
      server_name_(std::move(server_name)),
      tls_active_(tls_active),
      options_(options) {}

// However the session ended, a connection still open is ended in order.
Session::~Session() { conn_->Shutdown(); }

void Session::Close() {
  over_ = true;
  conn_->Close();
}

bool Session::InputWaiting() {
  return in_pos_ < in_.size() || conn_->HasInput();
}

Error Session::Broken(Error e) {
  broken_ = true;
  Close();
  return e;
}

Error Session::Greet(const std::function<void()>& still_waiting) {
  int code;
  std::string text;
  const auto warn_after = options_.greeting_warning;
  const auto whole = options_.timeouts.read;
  if (!still_waiting || warn_after >= whole) {
    return ReadReply(220, &code, &text);
  }
  // A first read bounded by the warning's delay; whatever it brings is
  // kept for the reply.
  conn_->SetReadTimeout(warn_after);
  char buf[kReadPiece];
  size_t n = 0;
  if (Error e = conn_->Read(buf, sizeof buf, &n)) {
    if (!e.Is(ErrorCode::kTimedOut)) return Broken(e);
    still_waiting();
  } else {
    in_.append(buf, n);
  }
  Error e = ReadReplyWithin(whole - warn_after, 220, &code, &text);
  // The wait that ran out is the whole one.
  if (e.Is(ErrorCode::kTimedOut)) {
    return Error(
        fmt::format("read: i/o timeout after {}", net::DurationText(whole)),
        ErrorCode::kTimedOut);
  }
  return e;
}

Error Session::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    const char* begin = in_.data() + in_pos_;
    size_t avail = in_.size() - in_pos_;
    if (const void* lf = std::memchr(begin, '\n', avail)) {
      size_t len = static_cast<size_t>(static_cast<const char*>(lf) - begin);
      line->append(begin, len);
      in_pos_ += len + 1;
      if (!line->empty() && line->back() == '\r') line->pop_back();
      if (line->size() > kMaxReplyLine) {
        return Error("smtp: reply line too long");
      }
      return {};
    }
    line->append(begin, avail);
    in_.clear();
    in_pos_ = 0;
    if (line->size() > kMaxReplyLine + 1) {
      return Error("smtp: reply line too long");
    }
    char buf[kReadPiece];
    size_t n = 0;
    if (Error e = conn_->Read(buf, sizeof buf, &n)) {
      // A line cut off by the end of the stream is not a line.
      if (e.Is(ErrorCode::kEndOfStream) && !line->empty()) {
        return Error("unexpected EOF");
      }
      return e;
    }
    in_.assign(buf, n);
  }
}

Error Session::ReadReply(int expect, int* code, std::string* text) {
  return ReadReplyWithin(options_.timeouts.read, expect, code, text);
}

Error Session::ReadReplyWithin(std::chrono::milliseconds timeout, int expect,
                               int* code, std::string* text) {
  conn_->SetReadTimeout(timeout);
  std::string line;
  // A reply that cannot be read leaves nothing worth waiting for.
  if (Error e = ReadLine(&line)) return Broken(e);
  bool more = false;
  std::string_view t;
  if (Error e = ParseLine(line, code, &more, &t)) return e;
  *text = std::string(t);
  // Continuation lines that do not parse, or carry another code, are kept
  // whole as text.
  while (more) {
    if (Error e = ReadLine(&line)) return Broken(e);
    if (text->size() + line.size() > kMaxReply) {
      return Broken(Error("smtp: reply too long"));
    }
    int code2 = 0;
    bool more2 = false;
    std::string_view t2;
    if (ParseLine(line, &code2, &more2, &t2) || code2 != *code) {
      *text += "\n" + line;
      continue;
    }
    *text += "\n";
    text->append(t2);
    more = more2;
  }
  if (!CodeMatches(expect, *code)) return ReplyError(*code, *text, mechanism_);
  return {};
}

Error Session::Send(std::string_view line) {
  std::string out(line);
  out += "\r\n";
  if (Error e = conn_->Write(out)) return Broken(e);
  return {};
}

Error Session::Cmd(int expect, std::string_view line, int* code,
                   std::string* text) {
  if (Error e = Send(line)) return e;
  return ReadReply(expect, code, text);
}

Error Session::Ehlo() {
  int code;
  std::string text;
  if (Error e = Cmd(250, fmt::format("EHLO {}", kClientName), &code, &text)) {
    return e;
  }
  extensions_.clear();
  announced_name_ = FirstWord(text);
  size_t start = text.find('\n');
  while (start != std::string::npos) {
    size_t end = text.find('\n', start + 1);
    std::string_view ext(
        text.data() + start + 1,
        (end == std::string::npos ? text.size() : end) - start - 1);
    size_t space = ext.find(' ');
    if (space == std::string_view::npos) {
      extensions_[std::string(ext)] = "";
    } else {
      extensions_[std::string(ext.substr(0, space))] =
          std::string(ext.substr(space + 1));
    }
    start = end;
  }
  if (auto it = extensions_.find("AUTH"); it != extensions_.end()) {
    mechanisms_.clear();
    const std::string& list = it->second;
    size_t pos = 0;
    for (;;) {
      size_t sp = list.find(' ', pos);
      mechanisms_.push_back(list.substr(pos, sp - pos));
      if (sp == std::string::npos) break;
      pos = sp + 1;
    }
  }
  return {};
}

Error Session::Hello() {
  if (did_hello_) return hello_error_;
  did_hello_ = true;
  if (Error e = Ehlo()) {
    extensions_.clear();
    // Over a connection that broke, HELO would only hide why.
    if (broken_) return hello_error_ = e;
    int code;
    std::string text;
    hello_error_ = Cmd(250, fmt::format("HELO {}", kClientName), &code, &text);
    if (!hello_error_) announced_name_ = FirstWord(text);
  }
  return hello_error_;
}

Error Session::StartTLS(const net::TlsClientConfig& config) {
  if (Error e = Hello()) return e;
  int code;
  std::string text;
  if (Error e = Cmd(220, "STARTTLS", &code, &text)) return e;
  // Whatever the server sent after its 220 was sent in the clear and may
  // have been injected: it must never be read as a reply after the upgrade.
  in_.clear();
  in_pos_ = 0;
  // A failed handshake leaves nothing that either side could read.
  if (Error e = conn_->StartTls(config)) return Broken(e);
  tls_active_ = true;
  // Nothing learnt before the upgrade is trusted after it.
  extensions_.clear();
  mechanisms_.clear();
  return Ehlo();
}

Error Session::Auth(AuthMechanism& mechanism) {
  if (Error e = Hello()) return e;
  AuthServerInfo info{server_name_, tls_active_, mechanisms_};
  std::string name;
  AuthResponse response;
  if (Error e = mechanism.Start(info, &name, &response)) return e;
  mechanism_ = name;
  std::string line = name.empty() ? "AUTH" : "AUTH " + name;
  // An initial response that would make the command longer than a command
  // line may be (RFC 4954 section 4) waits for the server's empty challenge.
  std::optional<std::string> deferred;
  if (response && !response->empty()) {
    std::string encoded = Base64Encode(*response);
    if (line.size() + 1 + encoded.size() + 2 <= kMaxCommandLine) {
      line += " " + encoded;
    } else {
      deferred = std::move(encoded);
    }
  }

  int code = 0;
  std::string text;
  if (Error e = Cmd(0, line, &code, &text)) return e;
  if (deferred && code == 334) {
    if (Error e = Cmd(0, *deferred, &code, &text)) return e;
  }
  for (;;) {
    // Any reply but a challenge ends the exchange: the server waits for no
    // answer to it.
    if (code != 334 && code != 235) {
      return Error(ReplyError(code, text, mechanism_).message(),
                   ErrorCode::kRefused);
    }
    std::string challenge;
    Error failed;
    if (code == 334) {
      failed = Base64Decode(text, &challenge);
    } else {
      challenge = text;
    }
    if (!failed) failed = mechanism.Next(challenge, code == 334, &response);
    if (!failed && code == 334 && !response) {
      failed = Error("unexpected server challenge");
    }
    if (failed) {
      if (code == 334) {
        // Cancels the exchange the server still holds open.
        int c;
        std::string t;
        Cmd(501, "*", &c, &t).Ignore();
      }
      return failed;
    }
    if (code == 235) return {};
    if (Error e = Cmd(0, Base64Encode(*response), &code, &text)) return e;
  }
}

std::string Session::MailLine(const std::string& from,
                              std::optional<uint64_t> size) const {
  std::string line = fmt::format("MAIL FROM:<{}>", from);
  if (size) line += fmt::format(" SIZE={}", *size);
  if (Extension("8BITMIME")) line += " BODY=8BITMIME";
  return line;
}

Error Session::Mail(const std::string& from, std::optional<uint64_t> size) {
  if (Error e = ValidateLine(from)) return e;
  if (Error e = Hello()) return e;
  int code;
  std::string text;
  return Cmd(250, MailLine(from, size), &code, &text);
}

Error Session::Rcpt(const std::string& to) {
  if (Error e = ValidateLine(to)) return e;
  int code;
  std::string text;
  return Cmd(25, fmt::format("RCPT TO:<{}>", to), &code, &text);
}

DataWriter* Session::OpenData() {
  data_ = std::make_unique<DataWriter>(this);
  return data_.get();
}

Error Session::Data(DataWriter** writer) {
  int code;
  std::string text;
  if (Error e = Cmd(354, "DATA", &code, &text)) return e;
  *writer = OpenData();
  return {};
}

Error Session::PipelinedTransaction(const std::string& from,
                                    std::optional<uint64_t> size,
                                    const std::vector<std::string>& recipients,
                                    Step* step, DataWriter** writer) {
  *step = Step::kMail;
  if (Error e = ValidateLine(from)) return e;
  if (Error e = Hello()) return e;
  std::string group = MailLine(from, size) + "\r\n";
  for (const std::string& to : recipients) {
    *step = Step::kRcpt;
    if (Error e = ValidateLine(to)) return e;
    group += fmt::format("RCPT TO:<{}>\r\n", to);
  }
  group += "DATA\r\n";
  if (Error e = conn_->Write(group)) {
    *step = Step::kMail;
    return Broken(e);
  }
  // Every reply is read, in order: the first failure is the one that
  // counts, and DATA's reply tells whether the server waits for the data.
  Error failed;
  Step failed_step = Step::kMail;
  auto take = [&](Step s, int expect) -> bool {
    int code;
    std::string text;
    Error e = ReadReply(expect, &code, &text);
    if (e && !failed) {
      failed = e;
      failed_step = s;
    }
    return !broken_;
  };
  if (take(Step::kMail, 250)) {
    for (size_t i = 0; i < recipients.size(); ++i) {
      if (!take(Step::kRcpt, 25)) break;
    }
  }
  if (!broken_) {
    int code = 0;
    std::string text;
    Error e = ReadReply(354, &code, &text);
    if (!failed && e) {
      failed = e;
      failed_step = Step::kData;
    } else if (failed && !e) {
      // The server waits for a message that must not go: only a dropped
      // connection ends the transaction without delivering it.
      Close();
    }
  }
  *step = failed_step;
  if (failed) return failed;
  *writer = OpenData();
  return {};
}

Error Session::SendData(std::string_view text) {
  if (Error e = conn_->Write(text)) return Broken(e);
  return {};
}

Error Session::EndData(std::string rest, bool last) {
  int code;
  std::string text;
  if (InputWaiting()) {
    Error e = ReadReply(0, &code, &text);
    Close();
    return Error(
        fmt::format("server replied before the end of the data: {}",
                    e ? e.message() : fmt::format("{:03d} {}", code, text)));
  }
  bool quit = last && Pipelining();
  if (quit) rest += "QUIT\r\n";
  if (Error e = SendData(rest)) return e;
  quit_sent_ = quit;
  return ReadReplyWithin(options_.data_end_timeout, 250, &code, &text);
}

Error Session::Quit() {
  int code;
  std::string text;
  if (quit_sent_) {
    if (Error e = ReadReply(221, &code, &text)) return e;
  } else {
    if (Error e = Hello()) return e;
    if (Error e = Cmd(221, "QUIT", &code, &text)) return e;
  }
  conn_->Shutdown();
  return {};
}

}  // namespace parcelo::smtp
