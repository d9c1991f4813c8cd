/*
 * Keeps finished connections in one list for all routes, oldest first, and hands them out newest
 * first. A request calls Take, uses the connection and returns it through Give; whoever opens one
 * ahead brackets the work with Opening and Opened. One mutex guards the list and the per-route
 * counts, and one condition variable wakes waiting requests when a connection arrives, an opening
 * ends or a context is cancelled.
 */
#include "aws/http/connection_pool.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace brimhaven::aws::http {

ConnectionPool::ConnectionPool(std::size_t max_idle, std::chrono::seconds idle_timeout)
    : max_idle_(max_idle), idle_timeout_(idle_timeout) {}

ConnectionPool::~ConnectionPool() = default;

// Age is judged only here, so an expired connection stays in the list, and in the count of idle(),
// until its route is next asked for or it is evicted.
std::unique_ptr<Stream> ConnectionPool::PopLocked(const std::string& route, Clock::time_point now) {
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if (it->route != route) continue;
    auto found = std::next(it).base();
    std::unique_ptr<Stream> connection = std::move(found->connection);
    bool stale = now - found->since > idle_timeout_;
    idle_.erase(found);
    if (stale) return PopLocked(route, now);  // the older ones are staler still
    return connection;
  }
  return nullptr;
}

void ConnectionPool::AddLocked(const std::string& route, std::unique_ptr<Stream> connection,
                               std::list<Idle>& dropped) {
  if (max_idle_ == 0) {
    dropped.push_back(Idle{route, std::move(connection), Clock::now()});
    return;
  }
  idle_.push_back(Idle{route, std::move(connection), Clock::now()});
  while (idle_.size() > max_idle_) dropped.splice(dropped.end(), idle_, EvictionLocked());
}

// With a limit of 3, a list a, b, b that gains another b counts a = 1 and b = 3, so the oldest b
// goes and a stays. On a tie, the route that comes first in the list loses its entry.
std::list<ConnectionPool::Idle>::iterator ConnectionPool::EvictionLocked() {
  // Counted per route, then the first (least recently used) of the route that holds the most.
  std::map<std::string_view, std::size_t> held;
  for (const Idle& idle : idle_) ++held[idle.route];
  std::size_t most = 0;
  for (const auto& [route, count] : held) most = std::max(most, count);
  auto it = idle_.begin();
  while (held[it->route] != most) ++it;
  return it;
}

std::unique_ptr<Stream> ConnectionPool::Take(const std::string& route, Clock::time_point until,
                                             const closer::Context* context) {
  std::uint64_t callback = 0;
  std::unique_ptr<Stream> taken;
  for (;;) {
    {
      MutexLock lock(mutex_);
      taken = PopLocked(route, Clock::now());
      // Each opening is promised to one waiter: with one opening and nobody waiting, 1 > 0 holds
      // and this request waits; a second request then finds 1 > 1 false and returns null without
      // waiting.
      while (!taken && opening_[route] > waiting_[route] && Clock::now() < until &&
             !(context && context->Done().IsGiven())) {
        if (context && callback == 0) {
          // The cancellation wakes this wait; the callback takes the lock, so it is added and
          // removed without it.
          lock.Unlock();
          callback = context->Done().AddCallback([this] {
            MutexLock wake(mutex_);
            changed_.NotifyAll();
          });
          lock.Lock();
          continue;
        }
        ++waiting_[route];
        changed_.WaitUntil(mutex_, until);
        --waiting_[route];
        taken = PopLocked(route, Clock::now());
      }
    }
    // Looked at outside the lock: a TLS connection may take in what its peer sent meanwhile.
    if (!taken || taken->Reusable()) break;
    taken.reset();
  }
  if (callback != 0) context->Done().RemoveCallback(callback);
  return taken;
}

void ConnectionPool::Give(const std::string& route, std::unique_ptr<Stream> connection) {
  // Declared before the lock, so it is destroyed after the lock is released.
  std::list<Idle> dropped;  // closed outside the lock
  MutexLock lock(mutex_);
  AddLocked(route, std::move(connection), dropped);
  changed_.NotifyAll();
}

void ConnectionPool::Opening(const std::string& route) {
  MutexLock lock(mutex_);
  ++opening_[route];
}

void ConnectionPool::Opened(const std::string& route, std::unique_ptr<Stream> connection) {
  std::list<Idle> dropped;
  MutexLock lock(mutex_);
  // Needs a matching Opening first, or the count would drop below zero. A failed opening lowers it
  // too, so a woken waiter can give up before its deadline.
  if (--opening_[route] == 0) opening_.erase(route);
  if (connection) AddLocked(route, std::move(connection), dropped);
  changed_.NotifyAll();
}

std::size_t ConnectionPool::idle() const {
  MutexLock lock(mutex_);
  return idle_.size();
}

std::size_t ConnectionPool::opening() const {
  MutexLock lock(mutex_);
  std::size_t count = 0;
  for (const auto& [route, n] : opening_) count += static_cast<std::size_t>(n);
  return count;
}

}  // namespace brimhaven::aws::http
