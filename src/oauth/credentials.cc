/*
 * Turns the configured OAuth settings into the credentials a client presents. LoadCredentials
 * picks by grant what to read, reads each named file through ReadSecretFile with the
 * kMaxSecretFile bound, and hands the key text to ParsePrivateKey and CertificateThumbprint. A
 * service account's JSON key is taken apart by ParseServiceAccount. Each failure gets the settings
 * key and the quoted path as context, so the message tells which file was at fault.
 */
#include "oauth/credentials.h"

#include <nlohmann/json.hpp>

#include "base/quote.h"
#include "base/read_file.h"

namespace parcelo::oauth {
namespace {

// On failure the error is prefixed with "smtp.oauth2.<key> <quoted path>"; on success `out` holds
// the file's contents.
Error Read(FileSystem& fs, const char* key, const std::string& path,
           std::string* out) {
  if (Error e = ReadSecretFile(fs, path, kMaxSecretFile, out)) {
    return e.Context(fmt::format("smtp.oauth2.{} {}", key, Quote(path)));
  }
  return {};
}

// A missing key and a non-string value both yield "", which callers treat as absent.
std::string Text(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

Error ParseServiceAccount(std::string_view json, Credentials* out) {
  // With allow_exceptions false, bad JSON comes back as a discarded value instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Error(
        "not a JSON key file; download the service account's key as JSON");
  }
  if (Text(doc, "type") != "service_account") {
    return Error(
        "\"type\" is not \"service_account\"; download the service "
        "account's key as JSON");
  }
  out->service_account_email = Text(doc, "client_email");
  out->service_account_key_id = Text(doc, "private_key_id");
  if (out->service_account_email.empty()) {
    return Error("\"client_email\" is missing");
  }
  std::string pem = Text(doc, "private_key");
  if (pem.empty()) return Error("\"private_key\" is missing");
  // `out->key` is written by ParsePrivateKey, so the email and key id may already be set when this
  // fails.
  if (Error e = ParsePrivateKey(pem, &out->key)) {
    return e.Context("\"private_key\"");
  }
  return {};
}

Error LoadCredentials(FileSystem& fs, const Settings& s, Credentials* out) {
  // A token-file grant needs no credentials, so `out` is left untouched.
  if (s.grant == Grant::kTokenFile) return {};
  if (s.grant == Grant::kServiceAccount) {
    std::string json;
    if (Error e =
            Read(fs, "service_account_file", s.service_account_file, &json)) {
      return e;
    }
    if (Error e = ParseServiceAccount(json, out)) {
      return e.Context(fmt::format("smtp.oauth2.service_account_file {}",
                                   Quote(s.service_account_file)));
    }
    return {};
  }
  // The inline secret is copied first; a secret file, when named, overwrites it.
  out->client_secret = s.client_secret;
  if (!s.client_secret_file.empty()) {
    if (Error e = Read(fs, "client_secret_file", s.client_secret_file,
                       &out->client_secret)) {
      return e;
    }
  }
  if (!s.client_key_file.empty()) {
    std::string pem;
    if (Error e = Read(fs, "client_key_file", s.client_key_file, &pem))
      return e;
    if (Error e = ParsePrivateKey(pem, &out->key)) {
      return e.Context(fmt::format("smtp.oauth2.client_key_file {}",
                                   Quote(s.client_key_file)));
    }
    // The key is parsed first because the thumbprint step checks that the certificate belongs to
    // it.
    if (Error e = Read(fs, "client_certificate_file", s.client_certificate_file,
                       &pem)) {
      return e;
    }
    if (Error e =
            CertificateThumbprint(pem, out->key.get(), &out->thumbprint)) {
      return e.Context(fmt::format("smtp.oauth2.client_certificate_file {}",
                                   Quote(s.client_certificate_file)));
    }
  }
  return {};
}

}  // namespace parcelo::oauth
