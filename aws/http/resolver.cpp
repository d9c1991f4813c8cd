/*
 * Turns a host and port into socket addresses without letting a slow name lookup outlast the
 * caller's limits. Resolve first tries the host as a literal address, then hands the name to a
 * detached thread and waits on an eventfd. The two threads share a Lookup, whose result is stored
 * under its mutex before the eventfd is signalled.
 */
#include "aws/http/resolver.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "aws/http/socket.h"
#include "core/format.h"
#include "core/thread_safety.h"
#include "core/unique_fd.h"

namespace brimhaven::aws::http {

namespace {

// Held by shared_ptr on both sides, so the mutex and the descriptor outlive a caller that gave up
// while the thread still runs.
struct Lookup {
  Mutex mutex;
  int status BRIMHAVEN_GUARDED_BY(mutex) = 0;
  std::vector<ResolvedAddress> addresses BRIMHAVEN_GUARDED_BY(mutex);
  UniqueFd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // readable once finished
};

int GetAddresses(const std::string& host, int port, int flags, std::vector<ResolvedAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) return status;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress address;
    address.family = entry->ai_family;
    std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    out.push_back(address);
  }
  ::freeaddrinfo(found);
  // Success therefore means at least one address, which Socket::Connect depends on.
  return out.empty() ? EAI_NONAME : 0;
}

Error LookupError(const std::string& host, int status) {
  return Error::Network(Sprintf("Could not resolve host: %s (%s)", host, ::gai_strerror(status)));
}

}  // namespace

Result<std::vector<ResolvedAddress>> Resolve(const std::string& host, int port,
                                             const IoLimits& limits) {
  std::vector<ResolvedAddress> addresses;
  if (GetAddresses(host, port, AI_NUMERICHOST, addresses) == 0) return addresses;
  addresses.clear();

  auto lookup = std::make_shared<Lookup>();
  // With no eventfd there is nothing to wait on, so the lookup runs on this thread and the limits
  // do not bound it.
  if (lookup->done.get() < 0) {
    int status = GetAddresses(host, port, AI_ADDRCONFIG, addresses);
    if (status != 0) return LookupError(host, status);
    return addresses;
  }
  // Host and port are captured by value, as the caller's string may be gone before the lookup
  // ends.
  std::thread([lookup, host, port] {
    std::vector<ResolvedAddress> found;
    int status = GetAddresses(host, port, AI_ADDRCONFIG, found);
    MutexLock lock(lookup->mutex);
    lookup->status = status;
    lookup->addresses = std::move(found);
    const std::uint64_t one = 1;
    (void)!::write(lookup->done.get(), &one, sizeof(one));
  }).detach();
  if (Error err = WaitFor(lookup->done.get(), POLLIN, limits, false); !err.ok()) return err;
  MutexLock lock(lookup->mutex);
  if (lookup->status != 0) return LookupError(host, lookup->status);
  return std::move(lookup->addresses);
}

}  // namespace brimhaven::aws::http
