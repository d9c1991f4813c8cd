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

}  // namespace brimhaven::aws::http
