#pragma once

// The CloudWatch shapes and client interface, under the short name the metrics code uses.

#include "aws/services/cloudwatch/client.h"
#include "aws/services/cloudwatch/types.h"

namespace brimhaven::stat {

namespace cw = ::brimhaven::aws::cloudwatch;

using CloudWatchPtr = std::shared_ptr<cw::API>;

}  // namespace brimhaven::stat
