#include "aws/http/bundle_index.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>

#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

// One DER element: where its contents start and how long they are.
struct Element {
  unsigned char tag = 0;
  const unsigned char* start = nullptr;  // the whole element, header included
  const unsigned char* contents = nullptr;
  std::size_t length = 0;
  const unsigned char* end() const { return contents + length; }
};

bool ReadElement(const unsigned char* at, const unsigned char* limit, Element& element) {
  if (limit - at < 2) return false;
  element.start = at;
  element.tag = *at++;
  std::size_t length = *at++;
  if (length & 0x80) {
    std::size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 4 || static_cast<std::size_t>(limit - at) < bytes) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | *at++;
  }
  if (static_cast<std::size_t>(limit - at) < length) return false;
  element.contents = at;
  element.length = length;
  return true;
}

// The subject name of a DER certificate, parsed as a name (nothing else of it is decoded).
X509_NAME* SubjectOf(const std::vector<unsigned char>& der) {
  constexpr unsigned char kSequence = 0x30, kVersion = 0xa0;
  Element certificate, tbs, field;
  if (!ReadElement(der.data(), der.data() + der.size(), certificate) ||
      certificate.tag != kSequence || !ReadElement(certificate.contents, certificate.end(), tbs) ||
      tbs.tag != kSequence) {
    return nullptr;
  }
  const unsigned char* at = tbs.contents;
  // [0] version, serial number, signature algorithm, issuer, validity, then the subject.
  int index = 0;
  for (;;) {
    if (!ReadElement(at, tbs.end(), field)) return nullptr;
    if (index == 0 && field.tag != kVersion) index = 1;
    if (index == 5) break;
    at = field.end();
    ++index;
  }
  if (field.tag != kSequence) return nullptr;
  const unsigned char* name = field.start;
  return d2i_X509_NAME(nullptr, &name, field.end() - field.start);
}

}  // namespace

// The OpenSSL lookup method over a BundleIndex (its method data).
struct BundleLookup {
  static int BySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                       X509_OBJECT* result) {
    if (type != X509_LU_X509) return 0;
    auto* index = static_cast<BundleIndex*>(X509_LOOKUP_get_method_data(lookup));
    return index && index->Load(X509_LOOKUP_get_store(lookup), name, result) ? 1 : 0;
  }

  static X509_LOOKUP_METHOD* Method() {
    // One method for the process, never freed: stores of every transport use it.
    static X509_LOOKUP_METHOD* method = [] {
      X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("brimhaven CA bundle index");
      if (m) X509_LOOKUP_meth_set_get_by_subject(m, &BySubject);
      return m;
    }();
    return method;
  }
};

Result<std::unique_ptr<BundleIndex>> BundleIndex::Read(const std::string& path,
                                                       const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return Errorf("cannot read CA bundle %s: out of memory", path);
  std::unique_ptr<BundleIndex> index(new BundleIndex());
  for (int block = 1;; ++block) {
    char* type = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &type, &header, &data, &length) != 1) {
      unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      // The end of the text, or text that holds no further PEM block.
      if (ERR_GET_REASON(error) == PEM_R_NO_START_LINE) break;
      char text[256];
      ERR_error_string_n(error, text, sizeof(text));
      return Errorf("CA bundle %s is not a PEM certificate bundle: block %d: %s", path, block,
                    text);
    }
    std::string kind = type;
    std::vector<unsigned char> der(data, data + length);
    OPENSSL_free(type);
    OPENSSL_free(header);
    OPENSSL_free(data);
    // As OpenSSL's own bundle loading: other blocks (keys, CRLs) are skipped.
    if (kind != "CERTIFICATE" && kind != "X509 CERTIFICATE" && kind != "TRUSTED CERTIFICATE") {
      continue;
    }
    X509_NAME* subject = SubjectOf(der);
    if (!subject) {
      ERR_clear_error();
      return Errorf("CA bundle %s is not a PEM certificate bundle: block %d is not a certificate",
                    path, block);
    }
    int ok = 0;
    unsigned long hash = X509_NAME_hash_ex(subject, nullptr, nullptr, &ok);
    X509_NAME_free(subject);
    if (!ok) {
      ERR_clear_error();
      return Errorf("CA bundle %s is not a PEM certificate bundle: block %d has no usable subject",
                    path, block);
    }
    index->entries_.push_back(Entry{hash, std::move(der)});
  }
  if (index->entries_.empty()) return Errorf("CA bundle %s holds no PEM certificate", path);
  return index;
}

void BundleIndex::AttachTo(X509_STORE* store) {
  X509_LOOKUP_METHOD* method = BundleLookup::Method();
  X509_LOOKUP* lookup = method ? X509_STORE_add_lookup(store, method) : nullptr;
  if (lookup) X509_LOOKUP_set_method_data(lookup, this);
}

bool BundleIndex::Load(X509_STORE* store, const void* wanted, void* result) {
  const auto* name = static_cast<const X509_NAME*>(wanted);
  int ok = 0;
  unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (!ok) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : entries_) {
      if (entry.subject_hash != hash || entry.loaded) continue;
      const unsigned char* der = entry.der.data();
      X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry.der.size()));
      if (!certificate) continue;
      if (X509_NAME_cmp(X509_get_subject_name(certificate), name) == 0) {
        entry.loaded = true;
        X509_STORE_add_cert(store, certificate);
      }
      X509_free(certificate);
    }
  }
  ERR_clear_error();
  // Also when another thread loaded the certificate between the store's own search and this
  // lookup. As OpenSSL's own lookups answer: the result points at the store's certificate without a
  // reference of its own (the caller takes one, and never releases the result's), so the
  // certificate lives as long as the store holds it.
  if (!X509_STORE_lock(store)) return false;
  X509_OBJECT* held =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* stored = held ? X509_OBJECT_get0_X509(held) : nullptr;
  if (stored && X509_OBJECT_set1_X509(static_cast<X509_OBJECT*>(result), stored) == 1) {
    X509_free(stored);
  } else {
    stored = nullptr;
  }
  X509_STORE_unlock(store);
  return stored != nullptr;
}

}  // namespace brimhaven::aws::http
