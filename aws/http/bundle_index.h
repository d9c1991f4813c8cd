#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"

typedef struct x509_store_st X509_STORE;

namespace brimhaven::aws::http {

// The certificates of a PEM bundle, indexed by subject and parsed only when a chain asks for
// them. Parsing a whole bundle costs far more than verifying a peer (OpenSSL decodes every
// public key), and a chain needs one or two of its certificates; so loading only decodes the
// base64 and reads each subject name, and an OpenSSL lookup attached to a store parses a
// certificate when verification first looks its subject up, then leaves it in the store.
class BundleIndex {
 public:
  // Fails naming the file when a block is not a well-formed certificate or there is none.
  static Result<std::unique_ptr<BundleIndex>> Read(const std::string& path, const std::string& pem);

  // Makes `store` look subjects up in this index. The index must outlive the store.
  void AttachTo(X509_STORE* store);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    unsigned long subject_hash;
    std::vector<unsigned char> der;
    bool loaded = false;  // guarded by mutex_
  };
  friend struct BundleLookup;
  // Adds the certificates named `name` (an X509_NAME) to `store`; sets `result` (an X509_OBJECT)
  // to one of them. False when the bundle has none.
  bool Load(X509_STORE* store, const void* name, void* result);

  std::vector<Entry> entries_;
  std::mutex mutex_;
};

}  // namespace brimhaven::aws::http
