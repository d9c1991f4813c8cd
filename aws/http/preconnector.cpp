/*
 * Resolves and connects sockets on background threads, parks them in opened_, and hands them to
 * libcurl by exact peer address. A socket moves from Connect to opened_, then through Take into
 * handed_, where SockOpt finds it and tells libcurl to skip its own connect. The two callbacks
 * therefore belong together on a handle, with the same object as data. mutex_ guards the shared
 * containers, while name resolution and connecting run outside it.
 */
#include "aws/http/preconnector.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace brimhaven::aws::http {

namespace {

// Connected, and neither closed by the peer nor carrying anything unasked for.
bool StillFresh(int fd) {
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  pollfd check{fd, POLLIN | POLLRDHUP, 0};
  // With a zero timeout, poll returns 0 only when nothing has happened on the socket; data, a
  // close by the peer, a hang-up or a failure of poll itself all give another value.
  return ::poll(&check, 1, 0) == 0;
}

}  // namespace

Preconnector::Preconnector(std::chrono::milliseconds connect_timeout)
    : connect_timeout_(connect_timeout) {}

Preconnector::~Preconnector() {
  std::vector<std::thread> openers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    openers.swap(openers_);
  }
  // Joined without the lock, because an opener needs mutex_ to store its result and would
  // otherwise deadlock. Closing comes after the joins, since until then an opener can still add to
  // opened_.
  for (auto& opener : openers) opener.join();
  for (const auto& opened : opened_) ::close(opened.fd);
}

void Preconnector::Open(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  openers_.emplace_back([this, host, port] { Connect(host, port); });
}

void Preconnector::Connect(std::string host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  // libcurl tries the first address first; that is the one worth opening.
  const addrinfo& first = *found;
  int fd = ::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    first.ai_protocol);
  if (fd < 0) return;
  if (::connect(fd, first.ai_addr, first.ai_addrlen) != 0) {
    pollfd wait{fd, POLLOUT, 0};
    // errno is read before poll can change it. poll also returns 1 for a refused connection, so
    // StillFresh reads the socket's error to tell the two apart.
    if (errno != EINPROGRESS || ::poll(&wait, 1, static_cast<int>(connect_timeout_.count())) != 1 ||
        !StillFresh(fd)) {
      ::close(fd);
      return;
    }
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(first.ai_addr);
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.push_back(Opened{fd, std::vector<unsigned char>(bytes, bytes + first.ai_addrlen)});
}

std::size_t Preconnector::ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_.size();
}

int Preconnector::Take(const curl_sockaddr& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* wanted = reinterpret_cast<const unsigned char*>(&address.addr);
  for (auto it = opened_.begin(); it != opened_.end(); ++it) {
    if (it->peer.size() != address.addrlen ||
        std::memcmp(it->peer.data(), wanted, address.addrlen) != 0) {
      continue;
    }
    int fd = it->fd;
    opened_.erase(it);
    if (!StillFresh(fd)) {
      ::close(fd);
      return -1;
    }
    handed_.insert(fd);
    return fd;
  }
  return -1;
}

curl_socket_t Preconnector::OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int fd = static_cast<Preconnector*>(self)->Take(*address);
    if (fd >= 0) return fd;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int Preconnector::SockOpt(void* self, curl_socket_t fd, curlsocktype) {
  auto* preconnector = static_cast<Preconnector*>(self);
  std::lock_guard<std::mutex> lock(preconnector->mutex_);
  // Removing the number matters: the system reuses descriptors, and a leftover entry would make
  // libcurl treat a later, unconnected socket as connected.
  if (preconnector->handed_.erase(fd) == 1) return CURL_SOCKOPT_ALREADY_CONNECTED;
  return CURL_SOCKOPT_OK;
}

}  // namespace brimhaven::aws::http
