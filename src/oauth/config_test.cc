/*
 * Table-driven tests of Resolve's defaults, state file placement and error sentences, of
 * CheckEndpointURL's loopback rule, of Config::Empty, and of the consistency of kKeys with Config.
 * Most cases start from the valid Microsoft() section and change one thing, so the expected
 * message is that of the first check that then fails. A result counts as success when the returned
 * Error is false.
 */
#include "oauth/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace parcelo::oauth {
namespace {

// A section that resolves without error; the error cases edit a copy of it.
Config Microsoft() {
  Config c;
  c.Provider = "microsoft";
  c.Tenant = "contoso.onmicrosoft.com";
  c.Grant = "client_credentials";
  c.ClientID = "app";
  c.ClientSecretFile = "secret";
  return c;
}

TEST(ResolveTest, ProviderDefaults) {
  struct Case {
    const char* name;
    Config config;
    Grant grant;
    std::string token_url, scope;
  };
  Config ms_delegated = Microsoft();
  // The mixed case checks that grant names are lowercased before matching.
  ms_delegated.Grant = "Refresh_Token";
  ms_delegated.RefreshTokenFile = "rt";
  Config google_sa;
  google_sa.Provider = "Google";
  google_sa.Grant = "service_account";
  google_sa.ServiceAccountFile = "sa.json";
  Config google_rt;
  google_rt.Provider = "google";
  google_rt.Grant = "refresh_token";
  google_rt.ClientID = "id";
  google_rt.RefreshTokenFile = "rt";
  Config other;
  other.Grant = "client_credentials";
  // With no provider, there is no default scope, so the expected scope is "", and http passes
  // because the host is loopback.
  other.TokenURL = "http://127.0.0.1:8080/token";
  other.ClientID = "id";
  other.ClientSecret = "s";
  Config overridden = Microsoft();
  // The provider and tenant stay set, but this URL replaces the one built from the tenant, and the
  // scope replaces the default.
  overridden.TokenURL = "https://[::1]:9/t";
  overridden.Scope = "x y";
  Config token_file;
  token_file.Grant = "token_file";
  token_file.TokenFile = "t";
  Case cases[] = {
      {"microsoft app", Microsoft(), Grant::kClientCredentials,
       "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/"
       "token",
       "https://outlook.office365.com/.default"},
      {"microsoft delegated", ms_delegated, Grant::kRefreshToken,
       "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/"
       "token",
       "https://outlook.office.com/SMTP.Send offline_access"},
      {"google service account", google_sa, Grant::kServiceAccount,
       "https://oauth2.googleapis.com/token", "https://mail.google.com/"},
      {"google delegated", google_rt, Grant::kRefreshToken,
       "https://oauth2.googleapis.com/token", "https://mail.google.com/"},
      {"any server over loopback http", other, Grant::kClientCredentials,
       "http://127.0.0.1:8080/token", ""},
      {"token_url and scope win", overridden, Grant::kClientCredentials,
       "https://[::1]:9/t", "x y"},
      {"token file", token_file, Grant::kTokenFile, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    ASSERT_FALSE(Resolve(c.config, "box@example.com", &s));
    EXPECT_EQ(s.grant, c.grant);
    EXPECT_EQ(s.token_url, c.token_url);
    EXPECT_EQ(s.scope, c.scope);
    // No state folder is passed, so the default name lands in the working folder.
    EXPECT_EQ(s.state_file, "parcelo-oauth2.json");
    EXPECT_EQ(s.mailbox, "box@example.com");
  }
}

TEST(ResolveTest, StateFileGoesInTheServicesStateFolder) {
  Config c;
  c.Grant = "token_file";
  c.TokenFile = "t";
  // Each case gives the configured state file, the folder argument, and the expected path. A
  // configured name, relative or absolute, is kept as given.
  struct {
    std::string state_file, state_directory, result;
  } cases[] = {
      {"", "", "parcelo-oauth2.json"},
      {"", "/var/lib/parcelo", "/var/lib/parcelo/parcelo-oauth2.json"},
      {"", "/var/lib/parcelo/a:/var/lib/other",
       "/var/lib/parcelo/a/parcelo-oauth2.json"},
      {"/etc/p/s.json", "/var/lib/parcelo", "/etc/p/s.json"},
      {"s.json", "/var/lib/parcelo", "s.json"},
  };
  for (const auto& t : cases) {
    c.StateFile = t.state_file;
    Settings s;
    ASSERT_FALSE(Resolve(c, "box@example.com", &s, t.state_directory));
    EXPECT_EQ(s.state_file, t.result) << t.state_directory;
  }
}

// Each case must produce exactly this whole sentence, not just an error.
TEST(ResolveTest, MistakesNameTheKeyAndTheFix) {
  struct Case {
    const char* name;
    void (*edit)(Config*);
    std::string mailbox;
    std::string error;
  } cases[] = {
      {"no grant", [](Config* c) { c->Grant = ""; }, "m",
       "smtp.oauth2.grant is empty; set it to client_credentials, "
       "refresh_token, service_account or token_file"},
      {"unknown grant", [](Config* c) { c->Grant = "password"; }, "m",
       "smtp.oauth2.grant \"password\" is unknown; set it to "
       "client_credentials, refresh_token, service_account or token_file"},
      {"unknown provider", [](Config* c) { c->Provider = "yahoo"; }, "m",
       "smtp.oauth2.provider \"yahoo\" is unknown; set it to microsoft or "
       "google, or leave it empty and set token_url"},
      {"no client id", [](Config* c) { c->ClientID = ""; }, "m",
       "smtp.oauth2.client_id is empty; grant client_credentials needs the "
       "app's client id"},
      {"no secret", [](Config* c) { c->ClientSecretFile = ""; }, "m",
       "smtp.oauth2.client_secret_file is empty; grant client_credentials "
       "needs a client secret (client_secret_file or client_secret) or a "
       "certificate (client_certificate_file and client_key_file)"},
      {"both secrets", [](Config* c) { c->ClientSecret = "s"; }, "m",
       "smtp.oauth2.client_secret is set as well as client_secret_file; set "
       "only one of the two"},
      {"certificate without key",
       [](Config* c) {
         // Clearing the secret file leaves only the certificate, so the rule that certificate and
         // key go together fires first.
         c->ClientSecretFile = "";
         c->ClientCertificateFile = "c.pem";
       },
       "m",
       "smtp.oauth2.client_certificate_file and client_key_file go together; "
       "set both or neither"},
      {"secret and certificate",
       [](Config* c) {
         // Microsoft() already has a secret file, so a full certificate pair trips the rule
         // against having both.
         c->ClientCertificateFile = "c.pem";
         c->ClientKeyFile = "k.pem";
       },
       "m",
       "smtp.oauth2.client_certificate_file is set as well as a client "
       "secret; set only one of the two"},
      {"no tenant", [](Config* c) { c->Tenant = ""; }, "m",
       "smtp.oauth2.tenant is empty; provider microsoft needs the tenant's id "
       "or domain name"},
      {"tenant that changes the path", [](Config* c) { c->Tenant = "a/../b"; },
       "m",
       "smtp.oauth2.tenant \"a/../b\" is not a tenant id or domain name; set "
       "it to one"},
      {"no endpoint", [](Config* c) { c->Provider = ""; }, "m",
       "smtp.oauth2.token_url is empty; set provider to microsoft or google, "
       "or token_url to the token endpoint"},
      {"http to another machine",
       [](Config* c) { c->TokenURL = "http://login.example.com/token"; }, "m",
       "smtp.oauth2.token_url \"http://login.example.com/token\" is http to "
       "another machine; use https (plain http is only for a server on this "
       "machine)"},
      {"http to a name that only starts like loopback",
       [](Config* c) { c->TokenURL = "http://127.0.0.1.example.com/t"; }, "m",
       "smtp.oauth2.token_url \"http://127.0.0.1.example.com/t\" is http to "
       "another machine; use https (plain http is only for a server on this "
       "machine)"},
      {"not http", [](Config* c) { c->TokenURL = "ftp://127.0.0.1/t"; }, "m",
       "smtp.oauth2.token_url \"ftp://127.0.0.1/t\" is not an http(s) "
       "address; set it to the token endpoint's https address"},
      {"not a URL", [](Config* c) { c->TokenURL = "login server"; }, "m",
       "smtp.oauth2.token_url \"login server\" is not a URL; set it to the "
       "token endpoint's https address"},
      {"refresh without its file",
       [](Config* c) { c->Grant = "refresh_token"; }, "m",
       "smtp.oauth2.refresh_token_file is empty; grant refresh_token needs "
       "the file that holds the first refresh token"},
      {"service account at microsoft",
       [](Config* c) { c->Grant = "service_account"; }, "m",
       "smtp.oauth2.grant service_account is not offered by microsoft; use "
       "client_credentials"},
      {"client credentials at google",
       [](Config* c) { c->Provider = "google"; }, "m",
       "smtp.oauth2.grant client_credentials is not offered by google; use "
       "service_account"},
      {"service account without a mailbox",
       [](Config* c) {
         // The provider is switched to google because microsoft rejects service_account before the
         // mailbox check.
         c->Provider = "google";
         c->Grant = "service_account";
         c->ServiceAccountFile = "sa.json";
       },
       "",
       "smtp.username is empty; grant service_account signs in as that "
       "mailbox: set it"},
      {"token file without its file",
       [](Config* c) { c->Grant = "token_file"; }, "m",
       "smtp.oauth2.token_file is empty; grant token_file needs the file "
       "that holds the current access token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = Microsoft();
    c.edit(&config);
    Settings s;
    // Each case passes its own mailbox, so only the service-account case sends "".
    EXPECT_EQ(Resolve(config, c.mailbox, &s).message(), c.error);
  }
}

TEST(CheckEndpointURLTest, LoopbackHostsMayUseHttp) {
  for (const char* url :
       {"http://localhost:1/t", "http://LOCALHOST/t", "http://127.0.0.1/t",
        "http://127.200.3.4:80/t", "http://[::1]:8/t", "https://a.example/t",
        "HTTPS://a.example/t"}) {
    EXPECT_FALSE(CheckEndpointURL(url)) << url;
  }
  for (const char* url : {"http://128.0.0.1/t", "http://[::2]/t",
                          "http://localhost.example/t", "http://10.0.0.1/t"}) {
    EXPECT_TRUE(CheckEndpointURL(url)) << url;
  }
}

// Every field starts empty, and any single set key, even proxy, makes the section non-empty.
TEST(ConfigTest, EmptyOnlyWithoutAnyKey) {
  Config c;
  EXPECT_TRUE(c.Empty());
  c.Proxy = "http://proxy:3128";
  EXPECT_FALSE(c.Empty());
}

}  // namespace
}  // namespace parcelo::oauth

namespace parcelo::oauth {
namespace {

// A key whose name says it holds a file must never be mailed: whatever the
// table calls it, its file is in the own-files list.
TEST(KeysTest, EveryFileKeyIsAnOwnFile) {
  // Every field gets a distinct path such as "/folder/token_file". The refresh_token grant makes
  // OwnFiles list the state file and its lock, and the settings' state file equals the configured
  // one.
  Config config;
  int file_keys = 0;
  for (const Key& key : kKeys) {
    config.*key.field = fmt::format("/folder/{}", key.name);
  }
  Settings settings;
  settings.grant = Grant::kRefreshToken;
  settings.state_file = config.StateFile;
  auto own = OwnFiles(config, settings);
  for (const Key& key : kKeys) {
    // Seven key names end in "_file": the client secret, certificate and key files, plus the
    // service account, refresh token, token and state files.
    if (!key.name.ends_with("_file")) continue;
    ++file_keys;
    std::string path = config.*key.field;
    EXPECT_TRUE(std::any_of(
        own.begin(), own.end(),
        [&](const auto& f) { return f.second == path && !f.first.empty(); }))
        << key.name << " is not in the own-files list";
    EXPECT_NE(key.kind, KeyKind::kSetting) << key.name;
  }
  EXPECT_EQ(file_keys, 7);
  EXPECT_TRUE(std::any_of(own.begin(), own.end(), [&](const auto& f) {
    return f.second == config.StateFile + ".lock";
  }));
}

TEST(KeysTest, EachKeyOnceForEachField) {
  // The section holds texts only: one key each, none left out.
  EXPECT_EQ(std::size(kKeys) * sizeof(std::string), sizeof(Config));
  std::set<std::string_view> names;
  for (const Key& key : kKeys) {
    // Key names must be unique, and no two keys may point at the same field.
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    for (const Key& other : kKeys) {
      if (&other != &key) {
        EXPECT_NE(other.field, key.field) << key.name;
      }
    }
    Config config;
    EXPECT_TRUE(config.Empty());
    // Setting this one field alone must make Empty false, which proves Empty reads every key.
    config.*key.field = "x";
    EXPECT_FALSE(config.Empty()) << key.name;
  }
}

}  // namespace
}  // namespace parcelo::oauth
