// The libcurl functions this program calls, each loading libcurl on its first call and forwarding
// to it (see libcurl_on_demand.h). They are hidden: neither the programs nor libbrimhaven export
// them, so a program that links libcurl itself keeps its own.
#define CURL_DISABLE_TYPECHECK
#include "aws/http/libcurl_on_demand.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <iterator>

namespace brimhaven::aws::http {

namespace {

// The soname the programs were built against.
constexpr const char* kLibcurl = "libcurl.so.4";

struct Library {
  void* handle = nullptr;
  std::string error;
};

const Library& Loaded() {
  // Loaded once for the process and never unloaded: connections may outlive every transport.
  static const Library* library = [] {
    auto* loaded = new Library;
    loaded->handle = dlopen(kLibcurl, RTLD_NOW | RTLD_LOCAL);
    if (!loaded->handle) {
      const char* why = dlerror();
      loaded->error = std::string("cannot load ") + kLibcurl + ": " + (why ? why : "unknown error");
    }
    return loaded;
  }();
  return *library;
}

// The library's own function named `name`, of the type of our declaration of it; null when the
// library or the function is missing.
template <typename Function>
Function Resolve(const char* name) {
  const Library& library = Loaded();
  if (!library.handle) return nullptr;
  return reinterpret_cast<Function>(dlsym(library.handle, name));
}

}  // namespace

std::string LibcurlLoadError() {
  const Library& library = Loaded();
  if (library.handle && !Resolve<void (*)()>("curl_easy_init")) {
    return std::string(kLibcurl) + " has no curl_easy_init";
  }
  return library.error;
}

namespace {

bool OnlyThread() {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/self/task", error);
  if (error) return false;
  return std::distance(tasks, std::filesystem::directory_iterator()) == 1;
}

}  // namespace

void LoadLibcurlWhileSingleThreaded() {
  constexpr const char* kSkipGnutlsSetUp = "GNUTLS_NO_IMPLICIT_INIT";
  const bool set =
      !std::getenv(kSkipGnutlsSetUp) && OnlyThread() && ::setenv(kSkipGnutlsSetUp, "1", 0) == 0;
  (void)Loaded();
  if (set) ::unsetenv(kSkipGnutlsSetUp);
}

bool InstallCertStore(void* ssl_ctx, void* x509_store) {
  // SSL_CTX_set1_cert_store(SSL_CTX*, X509_STORE*), spelled without OpenSSL's headers.
  using SetCertStore = void (*)(void*, void*);
  static const auto set_cert_store = Resolve<SetCertStore>("SSL_CTX_set1_cert_store");
  if (!set_cert_store || !ssl_ctx || !x509_store) return false;
  set_cert_store(ssl_ctx, x509_store);
  return true;
}

bool SetTlsGroupsList(void* ssl_ctx, const char* groups) {
  // SSL_CTX_set1_groups_list is a macro over SSL_CTX_ctrl with SSL_CTRL_SET_GROUPS_LIST (92),
  // a number fixed by OpenSSL's ABI.
  using Ctrl = long (*)(void*, int, long, void*);
  constexpr int kSetGroupsList = 92;
  static const auto ctrl = Resolve<Ctrl>("SSL_CTX_ctrl");
  if (!ctrl || !ssl_ctx || !groups) return false;
  return ctrl(ssl_ctx, kSetGroupsList, 0, const_cast<char*>(groups)) == 1;
}

}  // namespace brimhaven::aws::http

using brimhaven::aws::http::Resolve;

// The real function, resolved on the first call of its forwarder.
#define BH_LIBCURL(name) static const auto real = Resolve<decltype(&::name)>(#name)

// Every option of the *_setopt and curl_easy_getinfo functions takes exactly one argument: a
// long, a curl_off_t, an object pointer or a function pointer. On the LP64 ABIs these programs
// are built for, each of them travels as one 64-bit integer-class value, so the forwarders take
// it as a pointer and pass it on unchanged.
static_assert(sizeof(long) == sizeof(void*) && sizeof(curl_off_t) == sizeof(void*) &&
                  sizeof(void (*)()) == sizeof(void*),
              "setopt arguments are forwarded as one pointer-sized value");

// The last named parameter is one of libcurl's option enums, as in libcurl's own declarations.
// Its values fit an int, which it is promoted to and passed as; clang cannot know that of a C++
// enum and warns (-Wvarargs), so the warning is silenced here only.
#define BH_ONE_ARGUMENT(last)                      \
  va_list arguments;                               \
  _Pragma("GCC diagnostic push");                  \
  _Pragma("GCC diagnostic ignored \"-Wvarargs\""); \
  va_start(arguments, last);                       \
  _Pragma("GCC diagnostic pop");                   \
  void* value = va_arg(arguments, void*);          \
  va_end(arguments)

#define BH_HIDDEN extern "C" __attribute__((visibility("hidden")))

BH_HIDDEN CURLcode curl_global_init(long flags) {
  BH_LIBCURL(curl_global_init);
  return real ? real(flags) : CURLE_FAILED_INIT;
}

BH_HIDDEN CURL* curl_easy_init(void) {
  BH_LIBCURL(curl_easy_init);
  return real ? real() : nullptr;
}

BH_HIDDEN CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  BH_LIBCURL(curl_easy_setopt);
  BH_ONE_ARGUMENT(option);
  return real ? real(curl, option, value) : CURLE_FAILED_INIT;
}

BH_HIDDEN CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  BH_LIBCURL(curl_easy_getinfo);
  BH_ONE_ARGUMENT(info);
  return real ? real(curl, info, value) : CURLE_FAILED_INIT;
}

BH_HIDDEN CURLcode curl_easy_perform(CURL* curl) {
  BH_LIBCURL(curl_easy_perform);
  return real ? real(curl) : CURLE_FAILED_INIT;
}

BH_HIDDEN void curl_easy_reset(CURL* curl) {
  BH_LIBCURL(curl_easy_reset);
  if (real) real(curl);
}

BH_HIDDEN void curl_easy_cleanup(CURL* curl) {
  BH_LIBCURL(curl_easy_cleanup);
  if (real) real(curl);
}

BH_HIDDEN const char* curl_easy_strerror(CURLcode code) {
  BH_LIBCURL(curl_easy_strerror);
  return real ? real(code) : "libcurl is not loaded";
}

BH_HIDDEN CURLM* curl_multi_init(void) {
  BH_LIBCURL(curl_multi_init);
  return real ? real() : nullptr;
}

BH_HIDDEN CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  BH_LIBCURL(curl_multi_setopt);
  BH_ONE_ARGUMENT(option);
  return real ? real(multi, option, value) : CURLM_INTERNAL_ERROR;
}

BH_HIDDEN CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  BH_LIBCURL(curl_multi_add_handle);
  return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

BH_HIDDEN CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  BH_LIBCURL(curl_multi_remove_handle);
  return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

BH_HIDDEN CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  BH_LIBCURL(curl_multi_perform);
  return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

BH_HIDDEN CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[],
                                    unsigned int extra_nfds, int timeout_ms, int* ret) {
  BH_LIBCURL(curl_multi_poll);
  return real ? real(multi, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

BH_HIDDEN CURLMcode curl_multi_wakeup(CURLM* multi) {
  BH_LIBCURL(curl_multi_wakeup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

BH_HIDDEN CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  BH_LIBCURL(curl_multi_info_read);
  return real ? real(multi, queued) : nullptr;
}

BH_HIDDEN CURLMcode curl_multi_cleanup(CURLM* multi) {
  BH_LIBCURL(curl_multi_cleanup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

BH_HIDDEN CURLSH* curl_share_init(void) {
  BH_LIBCURL(curl_share_init);
  return real ? real() : nullptr;
}

BH_HIDDEN CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  BH_LIBCURL(curl_share_setopt);
  BH_ONE_ARGUMENT(option);
  return real ? real(share, option, value) : CURLSHE_NOT_BUILT_IN;
}

BH_HIDDEN CURLSHcode curl_share_cleanup(CURLSH* share) {
  BH_LIBCURL(curl_share_cleanup);
  return real ? real(share) : CURLSHE_INVALID;
}

BH_HIDDEN struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  BH_LIBCURL(curl_slist_append);
  return real ? real(list, data) : nullptr;
}

BH_HIDDEN void curl_slist_free_all(struct curl_slist* list) {
  BH_LIBCURL(curl_slist_free_all);
  if (real) real(list);
}

BH_HIDDEN CURLU* curl_url(void) {
  BH_LIBCURL(curl_url);
  return real ? real() : nullptr;
}

BH_HIDDEN CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  BH_LIBCURL(curl_url_set);
  return real ? real(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

BH_HIDDEN CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  BH_LIBCURL(curl_url_get);
  return real ? real(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

BH_HIDDEN const char* curl_url_strerror(CURLUcode code) {
  BH_LIBCURL(curl_url_strerror);
  return real ? real(code) : "libcurl is not loaded";
}

BH_HIDDEN void curl_url_cleanup(CURLU* url) {
  BH_LIBCURL(curl_url_cleanup);
  if (real) real(url);
}

BH_HIDDEN void curl_free(void* pointer) {
  BH_LIBCURL(curl_free);
  if (real) real(pointer);
}
