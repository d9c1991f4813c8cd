#include "aws/http/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/env.h"
#include "core/errno_text.h"
#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

// The text of OpenSSL's most recent error, and the queue emptied.
std::string TakeOpenSSLError() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

X509_STORE* NewStore() {
  X509_STORE* store = X509_STORE_new();
  // An intermediate certificate that the store holds may end a chain, as the common TLS clients
  // allow.
  if (store) X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  return store;
}

// The variable's value when it is set and not empty (OpenSSL's own variables, which every
// process-wide store reads from the real environment).
std::string NonEmptyVariable(const char* name) {
  return os::RealEnv()->Variable(name).value_or("");
}

}  // namespace

TrustStore::TrustStore(X509_STORE* store, std::string description,
                       std::unique_ptr<BundleIndex> index)
    : index_(std::move(index)), store_(store), description_(std::move(description)) {}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

TrustStore::Ptr TrustStore::System() {
  // Built once for the process and never destroyed: connections of background threads may still
  // verify peers while the process exits.
  static const Ptr* system = [] {
    X509_STORE* store = NewStore();
    std::string dir = NonEmptyVariable(X509_get_default_cert_dir_env());
    if (dir.empty()) dir = X509_get_default_cert_dir();
    std::error_code ec;
    bool have_dir = std::filesystem::is_directory(dir, ec);
    if (have_dir) {
      X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
      if (!lookup || !X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM)) {
        have_dir = false;
      }
    }
    std::string file = NonEmptyVariable(X509_get_default_cert_file_env());
    if (!have_dir && file.empty()) file = X509_get_default_cert_file();
    // A bundle that fails to load leaves verification to fail with a clear peer error later.
    if (!file.empty()) X509_STORE_load_file(store, file.c_str());
    ERR_clear_error();
    return new Ptr(new TrustStore(store, have_dir ? dir : file));
  }();
  return *system;
}

Result<TrustStore::Ptr> TrustStore::FromBundle(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot read CA bundle %s: %s", path, ErrnoText(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Errorf("cannot read CA bundle %s: %s", path, ErrnoText(errno));
  std::string pem = std::move(text).str();

  auto index = BundleIndex::Read(path, pem);
  if (!index.ok()) return index.error();
  X509_STORE* store = NewStore();
  if (!store) return Errorf("cannot load CA bundle %s: %s", path, TakeOpenSSLError());
  (*index)->AttachTo(store);
  return Ptr(new TrustStore(store, path, std::move(index).value()));
}

bool TrustStore::InstallInto(void* ssl_ctx) const {
  if (!ssl_ctx || !store_) return false;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store_);
  return true;
}

}  // namespace brimhaven::aws::http
