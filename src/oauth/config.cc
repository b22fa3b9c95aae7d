/*
 * Checks the "smtp.oauth2" section and turns it into Settings for one of four grants. Resolve
 * parses the grant and provider, copies the keys, and picks the state file path. For every grant
 * but token_file it then checks how the client proves itself, what the grant needs, and the token
 * endpoint, and fills in a default scope. Each mistake stops at the first failing check with one
 * sentence naming the key and the fix, and `out` is written only when every check passes. The
 * kKeys table drives Empty and OwnFiles, and CheckEndpointURL parses an address with the loaded
 * curl URL parser.
 */
#include "oauth/config.h"

#include <arpa/inet.h>

#include <memory>

#include "base/ascii.h"
#include "base/paths.h"
#include "oauth/curl_library.h"

namespace parcelo::oauth {
namespace {

// The "{}" is filled with the tenant, which must pass IsTenant first, so it cannot add path
// segments.
constexpr const char* kMicrosoftTokenURL =
    "https://login.microsoftonline.com/{}/oauth2/v2.0/token";
constexpr const char* kGoogleTokenURL = "https://oauth2.googleapis.com/token";
constexpr const char* kGoogleScope = "https://mail.google.com/";
constexpr const char* kMicrosoftAppScope =
    "https://outlook.office365.com/.default";
constexpr const char* kMicrosoftDelegatedScope =
    "https://outlook.office.com/SMTP.Send offline_access";

bool IsLoopback(std::string host) {
  host = AsciiLower(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost") return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  // Only the address ::1 matches; for example, ::2 differs in the last byte.
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static const unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(v6, v6 + 16, kOne);
  }
  return false;
}

// A tenant is a name or an id; anything else could change the path.
bool IsTenant(const std::string& tenant) {
  // Each character must be a letter, digit, '-', '.' or '_'. For example, "a/../b" stops at '/'.
  if (tenant.empty()) return false;
  for (char c : tenant) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// These deleters let unique_ptr hand curl's URL handles and strings back through the same loaded
// library that made them.
struct UrlDeleter {
  const CurlLibrary* curl;
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
struct CurlFree {
  const CurlLibrary* curl;
  void operator()(char* p) const { curl->free(p); }
};

}  // namespace

// Reads each field through its member pointer in kKeys, so a Config field counts here only when
// the table lists it.
bool Config::Empty() const {
  for (const Key& key : kKeys) {
    if (!(this->*key.field).empty()) return false;
  }
  return true;
}

// Lists the set file and key-file paths with their log names, skipping empty ones. The state_file
// key is left out here because the state file comes from the resolved settings, which may hold a
// defaulted path.
std::vector<std::pair<std::string, std::string>> OwnFiles(
    const Config& config, const Settings& settings) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const Key& key : kKeys) {
    const std::string& path = config.*key.field;
    if (key.kind == KeyKind::kSecretFile || key.kind == KeyKind::kFile) {
      if (!path.empty()) files.emplace_back(key.what, path);
    }
  }
  // A state path of "/s.json" adds both "/s.json" and "/s.json.lock". With the token_file grant,
  // neither is listed.
  if (settings.grant != Grant::kTokenFile) {
    files.emplace_back("OAuth state file", settings.state_file);
    files.emplace_back("OAuth state lock file", settings.state_file + ".lock");
  }
  return files;
}

const char* GrantName(Grant grant) {
  switch (grant) {
    case Grant::kClientCredentials:
      return "client_credentials";
    case Grant::kRefreshToken:
      return "refresh_token";
    case Grant::kServiceAccount:
      return "service_account";
    case Grant::kTokenFile:
      return "token_file";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

// Parses the URL, rejects any user part, then allows https to any host but http only to a loopback
// host.
Error CheckEndpointURL(const std::string& url) {
  // Parsed the way the request will read it.
  const CurlLibrary* curl = nullptr;
  if (Error e = Curl(&curl)) return e;
  std::unique_ptr<CURLU, UrlDeleter> u(curl->url(), {curl});
  if (!u) return Error("out of memory");
  // With no flags, the parser needs a scheme, so "login server" fails here.
  if (curl->url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Error(
        fmt::format("smtp.oauth2.token_url \"{}\" is not a URL; "
                    "set it to the token endpoint's https address",
                    url));
  }
  char* raw = nullptr;
  std::string scheme, host;
  if (curl->url_get(u.get(), CURLUPART_SCHEME, &raw, 0) == CURLUE_OK) {
    scheme = AsciiLower(std::unique_ptr<char, CurlFree>(raw, {curl}).get());
  }
  raw = nullptr;
  if (curl->url_get(u.get(), CURLUPART_HOST, &raw, 0) == CURLUE_OK) {
    host = std::unique_ptr<char, CurlFree>(raw, {curl}).get();
  }
  raw = nullptr;
  // Getting the user part succeeds only when the URL has one. Any string it returns is freed
  // whether or not a user is present.
  bool has_user = curl->url_get(u.get(), CURLUPART_USER, &raw, 0) == CURLUE_OK;
  if (raw != nullptr) curl->free(raw);
  if (has_user) {
    return Error(
        fmt::format("smtp.oauth2.token_url holds a user name or password; "
                    "remove it from the address"));
  }
  // The order of checks is https first, then http to a loopback host, then an error for http
  // elsewhere, then an error for any other scheme such as ftp.
  if (scheme == "https") return {};
  if (scheme == "http" && IsLoopback(host)) return {};
  if (scheme == "http") {
    return Error(fmt::format(
        "smtp.oauth2.token_url \"{}\" is http to another machine; "
        "use https (plain http is only for a server on this machine)",
        url));
  }
  return Error(
      fmt::format("smtp.oauth2.token_url \"{}\" is not an http(s) "
                  "address; set it to the token endpoint's https "
                  "address",
                  url));
}

namespace {

// Compares the lowercased text with each grant name, so "Refresh_Token" matches. An empty value
// gets its own message, and an unknown one is quoted as written.
Error ParseGrant(const std::string& text, Grant* grant) {
  std::string name = AsciiLower(text);
  for (Grant g : {Grant::kClientCredentials, Grant::kRefreshToken,
                  Grant::kServiceAccount, Grant::kTokenFile}) {
    if (name == GrantName(g)) {
      *grant = g;
      return {};
    }
  }
  if (name.empty()) {
    return Error(
        "smtp.oauth2.grant is empty; set it to client_credentials, "
        "refresh_token, service_account or token_file");
  }
  return Error(fmt::format(
      "smtp.oauth2.grant \"{}\" is unknown; set it to client_credentials, "
      "refresh_token, service_account or token_file",
      text));
}

// Builds a message such as "smtp.oauth2.client_id is empty; grant client_credentials needs the
// app's client id".
Error Need(const std::string& value, const char* key, Grant grant,
           const char* what) {
  if (!value.empty()) return {};
  return Error(fmt::format("smtp.oauth2.{} is empty; grant {} needs {}", key,
                           GrantName(grant), what));
}

// A client proves itself with a secret or a certificate, not both.
Error CheckClientProof(const Config& c) {
  // A secret may be given inline or as a file, but not both.
  if (!c.ClientSecret.empty() && !c.ClientSecretFile.empty()) {
    return Error(
        "smtp.oauth2.client_secret is set as well as client_secret_file; set "
        "only one of the two");
  }
  // The != is true when exactly one of the certificate and the key is set.
  if (c.ClientCertificateFile.empty() != c.ClientKeyFile.empty()) {
    return Error(
        "smtp.oauth2.client_certificate_file and client_key_file go "
        "together; set both or neither");
  }
  bool has_secret = !c.ClientSecret.empty() || !c.ClientSecretFile.empty();
  // After the check above, a set certificate means the key is set too.
  if (has_secret && !c.ClientCertificateFile.empty()) {
    return Error(
        "smtp.oauth2.client_certificate_file is set as well as a client "
        "secret; set only one of the two");
  }
  return {};
}

// What each grant needs besides the token endpoint.
Error CheckGrantNeeds(const Config& c, Grant grant, const std::string& provider,
                      const std::string& mailbox) {
  // Checks that depend on the provider come before the key checks. An empty provider is allowed
  // with every grant.
  switch (grant) {
    case Grant::kClientCredentials:
      if (provider == "google") {
        return Error(
            "smtp.oauth2.grant client_credentials is not offered by google; "
            "use service_account");
      }
      if (Error e =
              Need(c.ClientID, "client_id", grant, "the app's client id")) {
        return e;
      }
      // A certificate alone is enough here because CheckClientProof has already required its key.
      if (c.ClientSecret.empty() && c.ClientSecretFile.empty() &&
          c.ClientCertificateFile.empty()) {
        return Error(
            "smtp.oauth2.client_secret_file is empty; grant "
            "client_credentials needs a client secret (client_secret_file "
            "or client_secret) or a certificate (client_certificate_file "
            "and client_key_file)");
      }
      return {};
    case Grant::kRefreshToken:
      if (Error e =
              Need(c.ClientID, "client_id", grant, "the app's client id")) {
        return e;
      }
      return Need(c.RefreshTokenFile, "refresh_token_file", grant,
                  "the file that holds the first refresh token");
    case Grant::kServiceAccount:
      if (provider == "microsoft") {
        return Error(
            "smtp.oauth2.grant service_account is not offered by microsoft; "
            "use client_credentials");
      }
      if (Error e = Need(c.ServiceAccountFile, "service_account_file", grant,
                         "the service account's JSON key file")) {
        return e;
      }
      // The mailbox is smtp.username, passed in separately from the section.
      if (mailbox.empty()) {
        return Error(
            "smtp.username is empty; grant service_account signs in as that "
            "mailbox: set it");
      }
      return {};
    case Grant::kTokenFile:
      return Need(c.TokenFile, "token_file", grant,
                  "the file that holds the current access token");
  }
  // Reached only for a value outside the four enumerators.
  return {};
}

Error ResolveTokenURL(const Config& c, const std::string& provider,
                      std::string* url) {
  if (!c.TokenURL.empty()) {
    if (Error e = CheckEndpointURL(c.TokenURL)) return e;
    *url = c.TokenURL;
    return {};
  }
  if (provider == "google") {
    *url = kGoogleTokenURL;
    return {};
  }
  if (provider != "microsoft") {
    return Error(
        "smtp.oauth2.token_url is empty; set provider to microsoft or "
        "google, or token_url to the token endpoint");
  }
  if (c.Tenant.empty()) {
    return Error(
        "smtp.oauth2.tenant is empty; provider microsoft needs the tenant's "
        "id or domain name");
  }
  if (!IsTenant(c.Tenant)) {
    return Error(
        fmt::format("smtp.oauth2.tenant \"{}\" is not a tenant id or domain "
                    "name; set it to one",
                    c.Tenant));
  }
  *url = fmt::format(kMicrosoftTokenURL, c.Tenant);
  return {};
}

// service_account always gets the google scope, since microsoft has already rejected that grant.
// microsoft gets its app scope for client_credentials and its delegated scope otherwise. An empty
// provider gets "", so no scope is sent.
std::string DefaultScope(Grant grant, const std::string& provider) {
  if (grant == Grant::kServiceAccount || provider == "google") {
    return kGoogleScope;
  }
  if (provider == "microsoft") {
    return grant == Grant::kClientCredentials ? kMicrosoftAppScope
                                              : kMicrosoftDelegatedScope;
  }
  return "";
}

}  // namespace

Error Resolve(const Config& c, const std::string& mailbox, Settings* out,
              std::string_view state_directory) {
  Settings s;
  if (Error e = ParseGrant(c.Grant, &s.grant)) return e;
  // Lowercased, so "Google" is accepted.
  std::string provider = AsciiLower(c.Provider);
  if (provider != "" && provider != "microsoft" && provider != "google") {
    return Error(fmt::format(
        "smtp.oauth2.provider \"{}\" is unknown; set it to microsoft or "
        "google, or leave it empty and set token_url",
        c.Provider));
  }
  s.mailbox = mailbox;
  s.client_id = c.ClientID;
  s.client_secret = c.ClientSecret;
  s.client_secret_file = c.ClientSecretFile;
  s.client_certificate_file = c.ClientCertificateFile;
  s.client_key_file = c.ClientKeyFile;
  s.service_account_file = c.ServiceAccountFile;
  s.refresh_token_file = c.RefreshTokenFile;
  s.token_file = c.TokenFile;
  s.proxy = c.Proxy;
  // Keeps the text before the first ':'; for example, "/var/lib/parcelo/a:/var/lib/other" becomes
  // "/var/lib/parcelo/a". With no colon, find gives npos and the whole text is kept.
  state_directory = state_directory.substr(0, state_directory.find(':'));
  // The state path is set before the grant branch, so the token_file grant gets one as well.
  if (!c.StateFile.empty()) {
    s.state_file = c.StateFile;
  } else if (!state_directory.empty()) {
    s.state_file = JoinPath(state_directory, kDefaultStateFile);
  } else {
    s.state_file = kDefaultStateFile;
  }
  // The token_file grant skips the client proof, endpoint and scope checks, leaving token_url and
  // scope empty.
  if (s.grant == Grant::kTokenFile) {
    if (Error e = CheckGrantNeeds(c, s.grant, provider, mailbox)) return e;
    *out = std::move(s);
    return {};
  }
  // The order of checks decides which single error is reported. The client proof check comes
  // before the grant's needs, and both come before endpoint errors.
  if (Error e = CheckClientProof(c)) return e;
  if (Error e = CheckGrantNeeds(c, s.grant, provider, mailbox)) return e;
  if (Error e = ResolveTokenURL(c, provider, &s.token_url)) return e;
  // A configured scope is used verbatim, even for a provider that has a default.
  s.scope = c.Scope.empty() ? DefaultScope(s.grant, provider) : c.Scope;
  *out = std::move(s);
  return {};
}

}  // namespace parcelo::oauth
