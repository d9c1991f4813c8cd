#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "aws/http/stream.h"
#include "closer/context.h"
#include "core/thread_safety.h"

namespace brimhaven::aws::http {

// The idle connections of one transport, for reuse per route (scheme, host, port and the proxy
// that carries them): at most `max_idle` in all, and none kept longer than `idle_timeout`. Past
// `max_idle`, the least recently used connection of the route that holds the most is closed: a
// burst of requests to one host does not push out the connection opened ahead for another. It also
// knows which routes have connections being opened ahead (Preconnector), so that a request waits
// for that connection instead of opening a second one. Thread-safe.
class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionPool(std::size_t max_idle, std::chrono::seconds idle_timeout);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The most recently used idle connection of `route` that can still serve (see
  // Stream::Reusable); null when there is none. When none is idle but one is being opened ahead
  // for `route` that no other request waits for, waits for it until `until` or `context` is
  // done.
  std::unique_ptr<Stream> Take(const std::string& route, Clock::time_point until,
                               const closer::Context* context);
  // Keeps `connection`, which finished a whole exchange, for the next request to `route`.
  void Give(const std::string& route, std::unique_ptr<Stream> connection);

  // A connection to `route` is being opened ahead.
  void Opening(const std::string& route);
  // It is open (into the pool) or failed (null).
  void Opened(const std::string& route, std::unique_ptr<Stream> connection);

  // Idle connections now; connections being opened ahead now.
  std::size_t idle() const;
  std::size_t opening() const;

 private:
  struct Idle {
    std::string route;
    std::unique_ptr<Stream> connection;
    Clock::time_point since;
  };
  // With mutex_ held: the most recent idle connection of `route`, taken out of the list.
  std::unique_ptr<Stream> PopLocked(const std::string& route, Clock::time_point now)
      BRIMHAVEN_REQUIRES(mutex_);
  // With mutex_ held: the idle connection to close when there are too many (idle_ not empty).
  std::list<Idle>::iterator EvictionLocked() BRIMHAVEN_REQUIRES(mutex_);
  // With mutex_ held: adds `connection`; what it pushes out goes to `dropped`.
  void AddLocked(const std::string& route, std::unique_ptr<Stream> connection,
                 std::list<Idle>& dropped) BRIMHAVEN_REQUIRES(mutex_);

  const std::size_t max_idle_;
  const std::chrono::seconds idle_timeout_;
  mutable Mutex mutex_;
  CondVar changed_;
  std::list<Idle> idle_ BRIMHAVEN_GUARDED_BY(mutex_);  // most recently used last
  std::map<std::string, int> opening_ BRIMHAVEN_GUARDED_BY(mutex_);
  // Requests waiting for the connections being opened.
  std::map<std::string, int> waiting_ BRIMHAVEN_GUARDED_BY(mutex_);
};

}  // namespace brimhaven::aws::http
