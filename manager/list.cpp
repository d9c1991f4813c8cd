// Whole-table listings: every secret, every namespace, every secret of one namespace. Each
// follows DynamoDB's paging to the end and returns all or nothing.
#include "core/format.h"
#include "manager/dynamo_secret.h"
#include "manager/manager_impl.h"
#include "manager/table_pages.h"
#include "manager/table_requests.h"

namespace brimhaven::manager {

namespace {

using aws::dynamodb::AttributeMap;
using aws::dynamodb::QueryInput;
using aws::dynamodb::ScanInput;

// Appends each item converted into a sealed record; a conversion failure (a tombstone
// included) ends the listing, naming the item when asked to.
std::function<Error(const AttributeMap&)> AppendSecret(std::vector<Secret>& secrets,
                                                       ManagerImpl::ItemFailures failures) {
  // Keeps a reference to the caller's vector, so the returned function must not outlive it;
  // `failures` is copied.
  return [&secrets, failures](const AttributeMap& item) -> Error {
    auto secret = unmarshalSecret(item);
    if (secret.ok()) {
      secrets.push_back(std::move(*secret));
      return Error();
    }
    // Hands back the bare error, with no item name added to its text.
    if (failures == ManagerImpl::ItemFailures::kAsIs) return secret.error();
    auto name = item.find("name");
    // Stays null when the name is absent or not text, since the item being reported may be damaged
    // in that very column.
    const std::string* text = name == item.end() ? nullptr : name->second.GetS();
    return Wrapf(secret.error(), "secret %s cannot be read: %s", text ? *text : "(no name)",
                 secret.error());
  };
}

}  // namespace

Result<std::vector<Secret>> ManagerImpl::List(ItemFailures failures) {
  std::vector<Secret> secrets;
  // The client is obtained inside the measured call, so a failure to get one passes through it
  // just as a failed scan does.
  Error err = measured("secret.list", {}, [&]() -> Error {
    auto db = dynamoDB();
    if (!db.ok()) return db.error();
    return ForEachPage(
        inputForList(RequestTarget::From(config_)),
        [&](const ScanInput& page) { return (*db)->Scan(page, closer_); },
        AppendSecret(secrets, failures));
  });
  // `secrets` may already hold items from before the failure; returning the error drops them, so a
  // caller cannot take a partial list for a full one.
  if (!err.ok()) return err;
  return secrets;
}

Result<std::vector<std::string>> ManagerImpl::ListNamespaces() {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  std::vector<std::string> namespaces;
  Error err = ForEachPage(
      inputForListNamespaces(RequestTarget::From(config_)),
      [&](const ScanInput& page) { return (*db)->Scan(page, closer_); },
      [&](const AttributeMap& item) -> Error {
        auto it = item.find("namespace");
        const std::string* text = it == item.end() ? nullptr : it->second.GetS();
        // One item without a text namespace fails the whole listing instead of being skipped. This
        // is stricter than ReadText, which accepts an absent attribute as empty.
        if (text == nullptr) return Error::New("namespace item has no text \"namespace\"");
        // Added in scan order, with no sorting and no removal of duplicates.
        namespaces.push_back(*text);
        return Error();
      });
  if (!err.ok()) return err;
  return namespaces;
}

Result<std::vector<Secret>> ManagerImpl::ListNamespace(const std::string& secretNamespace,
                                                       ItemFailures failures) {
  // A namespace that matches no item gives an empty list; nothing here turns that into an error.
  return querySecrets(inputForListNamespace(RequestTarget::From(config_), secretNamespace),
                      failures);
}

// Runs any prepared query whose items are full secret records and gathers every page. The items go
// through unmarshalSecret, so the query has to return the columns that validate requires, and a
// single tombstone among them ends the listing with an error.
Result<std::vector<Secret>> ManagerImpl::querySecrets(const QueryInput& input,
                                                      ItemFailures failures) {
  auto db = dynamoDB();
  if (!db.ok()) return db.error();
  std::vector<Secret> secrets;
  Error err = ForEachPage(
      input, [&](const QueryInput& page) { return (*db)->Query(page, closer_); },
      AppendSecret(secrets, failures));
  // As in List, whatever was gathered before the failure is discarded.
  if (!err.ok()) return err;
  return secrets;
}

}  // namespace brimhaven::manager
