#pragma once

#include <chrono>
#include <optional>

#include "core/env.h"
#include "core/result.h"

namespace brimhaven::aws::client {

// The time one operation may take, every attempt and every wait between attempts included, so
// that an endpoint that accepts a request and never answers ends a command in bounded time. Each
// attempt is sent with at most the time that is left (never more than the transport's own
// limits, AWS_CONNECT_TIMEOUT and AWS_READ_TIMEOUT), and no retry starts once the rest would not
// cover its backoff. An operation that asks for a longer time itself (a long poll) gets that.
inline constexpr std::chrono::milliseconds kDefaultOperationTimeout{20000};

// AWS_OPERATION_TIMEOUT in seconds (decimals allowed, 0 turns the limit off), `fallback` when the
// variable is unset or empty. A value that is not a number of seconds from 0 to one day is an
// error naming the variable.
Result<std::chrono::milliseconds> OperationTimeoutFromEnvironment(
    const os::Env& env, std::chrono::milliseconds fallback = kDefaultOperationTimeout);

// The text of an operation that ran out of its time: the service, the operation, the limit and
// what the last attempt ended with ("dynamodb Query: no answer within 20s, retries included
// (AWS_OPERATION_TIMEOUT): ..."). The cause's kind and timeout mark stay.
Error OperationTimedOut(const Error& last, std::string_view service, std::string_view operation,
                        std::chrono::milliseconds limit);

}  // namespace brimhaven::aws::client
