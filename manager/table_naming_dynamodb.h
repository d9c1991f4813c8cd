#pragma once

#include <memory>

#include "aws/services/dynamodb/client.h"

namespace brimhaven::manager {

// Wraps the manager's DynamoDB client so that a request to a table that does not exist fails
// with an error naming that table and the way to create it:
//   "table brimhaven-dev not found (brimhaven-admin create-tables creates the environment's
//    tables): ResourceNotFoundException: ..."
// DynamoDB's own text does not say which table is missing, and an environment whose tables were
// never created (or only partly) otherwise reports a bare ResourceNotFoundException. The error
// keeps the service error's kind and code; every other answer passes through unchanged.
std::shared_ptr<aws::dynamodb::API> NameMissingTables(std::shared_ptr<aws::dynamodb::API> inner);

}  // namespace brimhaven::manager
