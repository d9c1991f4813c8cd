#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "aws/http/transport.h"
#include "core/error.h"
#include "core/result.h"

namespace brimhaven::cli {

// The time limit of the heartbeat's last report, which a detached sender keeps too.
constexpr std::chrono::milliseconds kLastReportLimit{10000};

// An HTTP request sent by a process of its own that outlives this one: for a process about to
// become another program (exec), whose last report must not hold the program back.
//
// The sender is this program again (/proc/self/exe) in a mode of its own, started through an
// intermediate process that the caller reaps before it returns, so that the sender is nobody's
// child here: a program this process becomes never sees it exit, wait for it or signal it. The
// sender runs in a session of its own (no terminal, no process group shared with the caller),
// from "/", with default signal handling, standard input the socket it reads the request from,
// standard output and error on /dev/null and no other descriptor; its environment is the
// caller's without the AWS credential variables it has no use for. The request (its signature
// and any session token included) crosses that socket only: never the command line, the
// environment or a file. The sender gives up after `limit`, its own time limit, and ends.
//
// Returns once the request is handed over (not sent); an error means nothing will be sent.
Error SendDetached(const aws::http::Request& request, std::chrono::milliseconds limit);
// SendDetached, or, when no sender can be started, the request sent from this process within
// `limit` (waited for). What comes of it is not told: reports are best effort.
void SendDetachedOrHere(const aws::http::Request& request, std::chrono::milliseconds limit);

// The sender's side: when `argv` starts one of its stages, runs that stage and returns the
// process's exit status; otherwise nothing (the program goes on as usual). First thing in main.
std::optional<int> RunDetachedSenderStage(int argc, char** argv);

// The form in which the request crosses the socket (each field a length, ':' and its bytes).
struct DetachedRequest {
  aws::http::Request request;
  std::chrono::milliseconds limit{0};
};
std::string EncodeDetachedRequest(const DetachedRequest& detached);
Result<DetachedRequest> DecodeDetachedRequest(std::string_view text);

}  // namespace brimhaven::cli
