/*
 * Hands out access tokens for one of four grants. With a token file it only reads and checks that
 * file; otherwise Token() locks the state file, reads it, and drops it when its owner digest
 * (grant, endpoint, client, scope, mailbox) differs from this provider's. A cached token with more
 * than kMinLifetimeLeft seconds left is reused; otherwise Fetch() builds the form through
 * ChooseRefreshToken(), BuildForm() and ClientAssertion(), posts it, parses the answer and writes
 * the new state through Keep() before the token is returned. Endpoint errors get a hint from Fix()
 * and pass through Redact(). Refused() clears a rejected cached token under the same lock.
 */
#include "oauth/token_provider.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/bearer_token.h"
#include "base/quote.h"
#include "base/random_source.h"
#include "base/read_file.h"
#include "oauth/form.h"
#include "oauth/jwt.h"
#include "oauth/token_response.h"

namespace parcelo::oauth {
namespace {

// Grant type for a signed JWT assertion, as used by the service account grant.
constexpr const char* kJwtBearerGrant =
    "urn:ietf:params:oauth:grant-type:jwt-bearer";
// Client assertion type for a client that proves itself with a signed JWT instead of a secret.
constexpr const char* kJwtBearerClient =
    "urn:ietf:params:oauth:client-assertion-type:jwt-bearer";
// Lifetimes of the assertions we sign: the endpoints take up to 10 minutes
// for a client assertion and an hour for a service account's.
constexpr int64_t kClientAssertionLifetime = 5 * 60;
constexpr int64_t kServiceAssertionLifetime = 60 * 60;

}  // namespace

TokenProvider::TokenProvider(Settings settings, Credentials credentials,
                             const Env& env, HttpClient* http, log::Logger* log)
    : settings_(std::move(settings)),
      credentials_(std::move(credentials)),
      env_(env),
      http_(http),
      log_(log),
      run_start_(static_cast<int64_t>(env_.clock())) {
  // One line per setting, joined by newlines; a change to any of the five makes a stored state
  // belong to other settings.
  owner_ = Sha256Hex(fmt::format(
      "{}\n{}\n{}\n{}\n{}", GrantName(settings_.grant), settings_.token_url,
      settings_.client_id, settings_.scope, settings_.mailbox));
}

Error TokenProvider::Token(std::string* token, bool* cached) {
  *cached = false;
  token->clear();
  // A token file needs neither the lock nor the state file.
  if (settings_.grant == Grant::kTokenFile) return FromTokenFile(token);

  const std::string& path = settings_.state_file;
  UniqueFd lock;
  // The lock is held in `lock` until this function returns, so reading, fetching and writing the
  // state all happen under it.
  if (Error e = LockState(env_, path, lock_wait_, &lock)) {
    return StateFileError(e, "Could not get an OAuth access token");
  }
  State state;
  if (Error e = ReadState(*env_.fs, path, &state)) {
    return e.Context("Could not get an OAuth access token: state_file");
  }
  // Only a non-empty owner is logged, since a missing or empty state file also reads with an empty
  // owner.
  if (state.owner != owner_) {
    // Another client, endpoint, scope or mailbox: nothing in it is ours.
    if (!state.owner.empty()) {
      log_->Debugf(
              "main.oauth: The state file {} belongs to other settings; "
              "starting anew",
              Quote(path))
          .Ignore();
    }
    state = State();
    state.owner = owner_;
  }
  // Example: expires_at 1700003600 and clock 1700003000 give 600 s left, which is not more than
  // kMinLifetimeLeft (600), so a new token is fetched.
  int64_t left = state.expires_at - static_cast<int64_t>(env_.clock());
  if (!state.access_token.empty() && left > kMinLifetimeLeft) {
    log_->Debugf("main.oauth: Using the cached access token ({} s left)", left)
        .Ignore();
    *token = state.access_token;
    *cached = true;
    return {};
  }
  // Fetch() has written the new state to disk by the time it returns success.
  if (Error e = Fetch(&state)) return e;
  *token = state.access_token;
  return {};
}

Error TokenProvider::FromTokenFile(std::string* token) {
  std::string text;
  Error e =
      ReadSecretFile(*env_.fs, settings_.token_file, kMaxSecretFile, &text);
  // The check runs only after a good read; both failures get the same context naming the file.
  if (!e && !IsBearerToken(text)) {
    e = Error(fmt::format("it holds characters a bearer token cannot (only {})",
                          kBearerTokenCharacters));
  }
  if (e) {
    return e.Context(fmt::format(
        "Could not read the OAuth access token: smtp.oauth2.token_file {}",
        Quote(settings_.token_file)));
  }
  log_->Debugf("main.oauth: Using the access token in {}",
               Quote(settings_.token_file))
      .Ignore();
  *token = std::move(text);
  return {};
}

// The seed file wins when it holds a token other than the one last read
// from it: the operator authorised again. Otherwise the kept one, which
// the endpoint may have rotated since.
Error TokenProvider::ChooseRefreshToken(State* state) {
  std::string seed;
  if (Error e = ReadSecretFile(*env_.fs, settings_.refresh_token_file,
                               kMaxSecretFile, &seed)) {
    return e.Context(
        fmt::format("Could not get an OAuth access token: "
                    "smtp.oauth2.refresh_token_file {}",
                    Quote(settings_.refresh_token_file)));
  }
  // Compared by content: a systemd credential is a new file at every
  // start, but only a new refresh token means the operator authorised
  // again.
  std::string seed_sha256 = Sha256Hex(seed);
  // The seed file is taken when nothing is kept, as after a change of owner, or when its digest
  // differs from the one stored with the kept token; an unchanged seed file leaves a rotated kept
  // token in use.
  if (state->refresh_token.empty() || state->seed_sha256 != seed_sha256) {
    log_->Debugf("main.oauth: Using the refresh token in {}",
                 Quote(settings_.refresh_token_file))
        .Ignore();
    state->refresh_token = std::move(seed);
    state->seed_sha256 = seed_sha256;
  } else {
    log_->Debugf("main.oauth: Using the refresh token kept in {}",
                 Quote(settings_.state_file))
        .Ignore();
  }
  return {};
}

Error TokenProvider::Fetch(State* state) {
  std::string refresh_token;
  // Only the refresh token grant sends a refresh token; for the other grants it stays empty, which
  // also leaves nothing for Redact() to hide.
  if (settings_.grant == Grant::kRefreshToken) {
    if (Error e = ChooseRefreshToken(state)) return e;
    refresh_token = state->refresh_token;
  }

  std::string form, assertion;
  if (Error e = BuildForm(refresh_token, &form, &assertion)) {
    return e.Context("Could not get an OAuth access token");
  }
  log_->Debugf("main.oauth: Asking {} for an access token (grant {})",
               settings_.token_url, GrantName(settings_.grant))
      .Ignore();
  HttpResponse response;
  TokenAnswer answer;
  std::string error_code;
  Error e = http_->PostForm(settings_.token_url, form, &response);
  // An interruption is passed on as it is, with no endpoint text or hint.
  if (e.Is(ErrorCode::kInterrupted)) return e;
  // The answer is parsed only after a good post; parsing fills `error_code`, which Fix() uses.
  if (!e) e = ParseTokenAnswer(response, &answer, &error_code);
  if (e) {
    std::string fix = Fix(error_code, response.status);
    // The client secret, the assertion and the refresh token are blotted out of the whole message,
    // including what the endpoint echoed back.
    return Error(Redact(
        fmt::format("Could not get an OAuth access token from {}: {}{}{}",
                    settings_.token_url, e, fix.empty() ? "" : ": ", fix),
        assertion, refresh_token));
  }

  int64_t now = static_cast<int64_t>(env_.clock());
  state->access_token = answer.access_token;
  // Stored as an absolute time: now 1700000000 and expires_in 3599 give 1700003599.
  state->expires_at = now + answer.expires_in;
  // Rotated means the answer carries a refresh token other than the one kept.
  bool rotated = !answer.refresh_token.empty() &&
                 answer.refresh_token != state->refresh_token;
  // An answer with no refresh token leaves the kept one in place.
  if (!answer.refresh_token.empty())
    state->refresh_token = answer.refresh_token;
  // If the state cannot be written, no token is handed out, so a refresh token the endpoint
  // rotated is never in use without being on disk.
  if (Error w = Keep(*state)) {
    return StateFileError(
        w, fmt::format(
               "Could not keep the OAuth {} in state_file {}",
               rotated ? "refresh token the endpoint rotated" : "access token",
               Quote(settings_.state_file)));
  }
  log_->Debugf(
          "main.oauth: Got an access token for {} s{}", answer.expires_in,
          rotated ? "; the new refresh token is kept in the state file" : "")
      .Ignore();
  return {};
}

Error TokenProvider::BuildForm(const std::string& refresh_token,
                               std::string* form, std::string* assertion) {
  using Fields = std::vector<std::pair<std::string_view, std::string_view>>;
  Fields fields;
  int64_t now = static_cast<int64_t>(env_.clock());
  switch (settings_.grant) {
    // The service account sends only its signed assertion, with no client_id, scope field or
    // secret, and returns before the shared fields below.
    case Grant::kServiceAccount: {
      nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
      // The key id goes in the header only when one is known.
      if (!credentials_.service_account_key_id.empty()) {
        header["kid"] = credentials_.service_account_key_id;
      }
      nlohmann::json claims = {
          {"iss", credentials_.service_account_email},
          {"sub", settings_.mailbox},
          {"scope", settings_.scope},
          {"aud", settings_.token_url},
          {"iat", now},
          {"exp", now + kServiceAssertionLifetime},
      };
      if (Error e = SignRs256(header.dump(), claims.dump(),
                              credentials_.key.get(), assertion)) {
        return e;
      }
      *form = EncodeForm(
          {{"grant_type", kJwtBearerGrant}, {"assertion", *assertion}});
      return {};
    }
    case Grant::kClientCredentials:
      fields.emplace_back("grant_type", "client_credentials");
      break;
    case Grant::kRefreshToken:
      fields.emplace_back("grant_type", "refresh_token");
      fields.emplace_back("refresh_token", refresh_token);
      break;
    case Grant::kTokenFile:
      return Error("a token file is not fetched");
  }
  // client_id is always sent; scope only when set.
  fields.emplace_back("client_id", settings_.client_id);
  if (!settings_.scope.empty()) fields.emplace_back("scope", settings_.scope);
  // A key wins over a client secret; `assertion` is set only here, so for secret-based clients
  // Redact() gets an empty assertion and skips it.
  if (credentials_.key) {
    if (Error e = ClientAssertion(assertion)) return e;
    fields.emplace_back("client_assertion_type", kJwtBearerClient);
    fields.emplace_back("client_assertion", *assertion);
  } else if (!credentials_.client_secret.empty()) {
    fields.emplace_back("client_secret", credentials_.client_secret);
  }
  *form = EncodeForm(fields);
  return {};
}

Error TokenProvider::ClientAssertion(std::string* assertion) {
  int64_t now = static_cast<int64_t>(env_.clock());
  std::string jti;
  // A new random jti for each assertion.
  if (Error e = RandomHex(*env_.random, 16, &jti)) return e;
  nlohmann::json header = {
      {"alg", "RS256"}, {"typ", "JWT"}, {"x5t#S256", credentials_.thumbprint}};
  nlohmann::json claims = {
      {"aud", settings_.token_url},
      {"iss", settings_.client_id},
      {"sub", settings_.client_id},
      {"jti", jti},
      {"nbf", now},
      {"iat", now},
      {"exp", now + kClientAssertionLifetime},
  };
  return SignRs256(header.dump(), claims.dump(), credentials_.key.get(),
                   assertion);
}

// The OAuth error code is checked first, with advice that depends on the grant; only when no known
// code matched do the HTTP status 429 and the 5xx range give a hint. An empty result adds nothing
// to the message in Fetch().
std::string TokenProvider::Fix(const std::string& code, long status) const {
  Grant g = settings_.grant;
  if (code == "invalid_grant") {
    if (g == Grant::kRefreshToken) {
      return "the refresh token has expired or was revoked: authorise again";
    }
    if (g == Grant::kServiceAccount) {
      return "the service account key is not valid, or smtp.username is not "
             "a user of the domain";
    }
    return "the grant was refused: check client_id and the token endpoint";
  }
  if (code == "invalid_client") {
    // A key with any grant but the service account's means a client certificate.
    if (credentials_.key && g != Grant::kServiceAccount) {
      return "the client certificate is not registered for this app or has "
             "expired";
    }
    if (g == Grant::kServiceAccount) {
      return "the service account key was deleted or disabled";
    }
    return "the client secret is wrong or has expired";
  }
  if (code == "unauthorized_client") {
    if (g == Grant::kServiceAccount) {
      return "domain-wide delegation is missing for this client";
    }
    return "the app may not use this grant: check its registration";
  }
  if (code == "invalid_scope") {
    return "the scope is not granted to this app: check smtp.oauth2.scope "
           "and the app's permissions";
  }
  if (status == 429) {
    return "the token endpoint is limiting requests: try again later";
  }
  if (status >= 500 && status < 600) {
    return "the token endpoint failed: try again later";
  }
  return "";
}

namespace {
constexpr size_t kShortestRedacted = 8;
}  // namespace

std::string TokenProvider::Redact(std::string text,
                                  const std::string& assertion,
                                  const std::string& refresh_token) const {
  // Every occurrence of each of the three secrets is replaced, so a secret repeated in the
  // endpoint's answer is hidden each time.
  for (const std::string* secret :
       {&credentials_.client_secret, &assertion, &refresh_token}) {
    // A shorter one is a word, not a secret: replacing it would garble the
    // message while hiding nothing worth hiding.
    if (secret->size() < kShortestRedacted) continue;
    for (size_t at = text.find(*secret); at != std::string::npos;
         at = text.find(*secret, at)) {
      text.replace(at, secret->size(), "[secret]");
    }
  }
  return text;
}

Error TokenProvider::Keep(const State& state) {
  // Only a failed write is an error; a failed sweep is logged and Keep() still succeeds.
  if (Error e = WriteState(env_, settings_.state_file, state)) return e;
  std::vector<std::string> removed;
  // Only temporaries last changed before this provider was built are removed.
  Error e = RemoveStaleTemporaries(*env_.fs, settings_.state_file, run_start_,
                                   &removed);
  for (const std::string& name : removed) {
    log_->Debugf(
            "main.oauth: Removed {}, which a run killed while it wrote the "
            "state file left behind",
            Quote(name))
        .Ignore();
  }
  if (e) {
    log_->Debugf(
            "main.oauth: Could not look for what killed runs left "
            "beside the state file: {}",
            e)
        .Ignore();
  }
  return {};
}

// The lock or the state file could not be made or replaced: most often the
// service's folder is not writable, which the error alone does not say.
Error TokenProvider::StateFileError(Error e, std::string_view what) const {
  // Busy and interrupted are not permission troubles, so they get no StateFileFix advice.
  if (e.Is(ErrorCode::kBusy) || e.Is(ErrorCode::kInterrupted)) {
    return e.Context(what);
  }
  return Error(
      fmt::format("{}: {}; {}", what, e, StateFileFix(settings_.state_file)));
}

void TokenProvider::Refused(const std::string& token) {
  // A token file is not kept in the state file, so there is nothing to forget.
  if (settings_.grant == Grant::kTokenFile) return;
  UniqueFd lock;
  State state;
  Error e = LockState(env_, settings_.state_file, lock_wait_, &lock);
  if (!e) e = ReadState(*env_.fs, settings_.state_file, &state);
  // Cleared only if the stored token is the refused one and not empty, so a newer token fetched
  // since is kept.
  if (!e && state.access_token == token && !token.empty()) {
    state.access_token.clear();
    // The refresh token stays, so the next Token() can fetch a new access token with it.
    state.expires_at = 0;
    e = Keep(state);
  }
  // Failures are only logged; the caller gets no error.
  if (e) {
    log_->Warningf("Could not forget the refused OAuth access token: {}", e)
        .Ignore();
  }
}

}  // namespace parcelo::oauth
