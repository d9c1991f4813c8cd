#pragma once

#include <string>

namespace brimhaven::aws::http {

// libcurl is loaded when the process first calls one of its functions, not when the process
// starts: it and the libraries it needs (TLS, compression, IDN, LDAP, Kerberos, ...) are most of
// what a process pays before main, and a command that sends no request (--version, --help, a
// usage error) never needs them. libcurl_on_demand.cpp defines the libcurl functions this program
// calls; each loads the library once (thread-safe) and forwards to it.
//
// Why libcurl could not be loaded ("" when it is loaded). Loads it when it is not yet. Without
// the library, handles cannot be created (curl_easy_init and the like return null,
// curl_global_init fails).
std::string LibcurlLoadError();

// Loads libcurl now. Called while the process still has one thread (a program about to send its
// first request), loading skips the set-up GnuTLS otherwise does as it is loaded: libcurl needs
// librtmp (for rtmp:// URLs) and librtmp needs GnuTLS, whose set-up costs about 0.7 MB of a
// short command's memory, for a library nothing here calls (the transport speaks http and https
// only, through OpenSSL). It is skipped through GnuTLS's GNUTLS_NO_IMPLICIT_INIT, set for the
// moment of loading and removed before anything else runs, so no child process inherits it.
// With more threads (the environment must not change under them) or with the variable already
// set, this only loads.
void LoadLibcurlWhileSingleThreaded();

// Makes the OpenSSL context `ssl_ctx` (an SSL_CTX* that libcurl made) take `x509_store` (an
// X509_STORE*) as its trust store, taking a reference to it; false when that is impossible. The
// function is libssl's, found through the loaded libcurl, whose TLS library made the context:
// so the programs need not load libssl before their first request either.
bool InstallCertStore(void* ssl_ctx, void* x509_store);

// SSL_CTX_set1_groups_list on the OpenSSL context `ssl_ctx`, found the same way; false when
// OpenSSL refuses the list or the function is missing.
bool SetTlsGroupsList(void* ssl_ctx, const char* groups);

}  // namespace brimhaven::aws::http
