#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "aws/auth/credentials.h"
#include "aws/http/transport.h"
#include "logging/logger.h"

namespace brimhaven::heartbeat::testing {

// A transport that records every request and answers as told. With `hold` set, each request
// waits until Release() before answering (a busy or slow inventory).
class FakeTransport : public aws::http::Transport {
 public:
  struct Sent {
    aws::http::Request request;
    std::chrono::steady_clock::time_point at;
  };

  Result<aws::http::Response> RoundTrip(const aws::http::Request& request) override {
    std::unique_lock<std::mutex> lock(mutex_);
    sent_.push_back({request, std::chrono::steady_clock::now()});
    cv_.notify_all();
    if (hold_) {
      cv_.wait(lock, [&] { return released_ > held_; });
      ++held_;
    }
    if (!error_.ok()) return error_;
    aws::http::Response response;
    response.status = status_;
    response.body = body_;
    return response;
  }

  void Answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  void Fail(Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::move(error);
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  // Lets one held request answer.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    cv_.notify_all();
  }
  // Lets every request, present and future, answer.
  void ReleaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    released_ = 1 << 30;
    cv_.notify_all();
  }
  // Waits until at least `count` requests arrived.
  bool WaitForRequests(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
  }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  int status_ = 200;
  std::string body_;
  Error error_;
  bool hold_ = false;
  int released_ = 0;
  int held_ = 0;
};

// Records every line, prefixed with its level ("DEBUG ", "INFO ", "WARN ", "ERROR ").
class RecordingLogger : public logging::Logger {
 public:
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Has(const std::string& line) {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

  void Debug(logging::Values v) override { Add("DEBUG ", logging::JoinPrint(v)); }
  void Debugf(std::string_view f, logging::Values v) override { Add("DEBUG ", Format(f, v)); }
  void Debugln(logging::Values v) override { Add("DEBUG ", logging::JoinPrintln(v)); }
  void Error(logging::Values v) override { Add("ERROR ", logging::JoinPrint(v)); }
  void Errorf(std::string_view f, logging::Values v) override { Add("ERROR ", Format(f, v)); }
  void Errorln(logging::Values v) override { Add("ERROR ", logging::JoinPrintln(v)); }
  void Fatal(logging::Values v) override { Add("FATAL ", logging::JoinPrint(v)); }
  void Fatalf(std::string_view f, logging::Values v) override { Add("FATAL ", Format(f, v)); }
  void Fatalln(logging::Values v) override { Add("FATAL ", logging::JoinPrintln(v)); }
  void Info(logging::Values v) override { Add("INFO ", logging::JoinPrint(v)); }
  void Infof(std::string_view f, logging::Values v) override { Add("INFO ", Format(f, v)); }
  void Infoln(logging::Values v) override { Add("INFO ", logging::JoinPrintln(v)); }
  void Panic(logging::Values v) override { Add("PANIC ", logging::JoinPrint(v)); }
  void Panicf(std::string_view f, logging::Values v) override { Add("PANIC ", Format(f, v)); }
  void Panicln(logging::Values v) override { Add("PANIC ", logging::JoinPrintln(v)); }
  void Print(logging::Values v) override { Add("INFO ", logging::JoinPrint(v)); }
  void Printf(std::string_view f, logging::Values v) override { Add("INFO ", Format(f, v)); }
  void Println(logging::Values v) override { Add("INFO ", logging::JoinPrintln(v)); }
  void Warn(logging::Values v) override { Add("WARN ", logging::JoinPrint(v)); }
  void Warnf(std::string_view f, logging::Values v) override { Add("WARN ", Format(f, v)); }
  void Warnln(logging::Values v) override { Add("WARN ", logging::JoinPrintln(v)); }

 private:
  void Add(const char* level, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(level + text);
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace brimhaven::heartbeat::testing
