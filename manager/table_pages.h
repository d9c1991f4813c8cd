#pragma once

#include <functional>
#include <utility>

#include "aws/services/dynamodb/attribute_value.h"
#include "core/error.h"

namespace brimhaven::manager {

// Sends `input` and every following page (LastEvaluatedKey -> ExclusiveStartKey) until an answer
// has no LastEvaluatedKey, handing each item to `onItem` in order. The first service error or
// item error ends the walk and is returned. `send` is called with each page's request and
// returns a Result of a Scan or Query answer.
template <typename Input, typename Send>
Error ForEachPage(Input input, const Send& send,
                  const std::function<Error(const aws::dynamodb::AttributeMap&)>& onItem) {
  for (;;) {
    auto page = send(input);
    if (!page.ok()) return page.error();
    for (const aws::dynamodb::AttributeMap& item : page->Items) {
      if (Error err = onItem(item); !err.ok()) return err;
    }
    if (page->LastEvaluatedKey.empty()) return Error();
    input.ExclusiveStartKey = std::move(page->LastEvaluatedKey);
  }
}

}  // namespace brimhaven::manager
