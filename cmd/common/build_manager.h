#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "cmd/common/options.h"
#include "manager/config.h"
#include "resource/environment_disk_cache.h"

namespace brimhaven::manager {
class Manager;
}

namespace brimhaven::cli {

// One configured manager from the flag values: profile credentials (or the default chain), the
// role to act as, the acting user (the identity of the base credentials, never the role's), the
// service name "brimhaven-cli" and the environment. Everything else comes from the environment's
// defaults. Reports no error: an environment whose configuration cannot be loaded ends the
// process (with construction's message).
//
// What overlaps, to save round trips on a slow network (the requests, their contents, the
// messages and the written data stay exactly those of one request after the other):
// - TCP connections to the hosts the command will talk to (sts, twice when a document is read or
//   reports follow, for the two STS requests sent together below; dynamodb, kms, monitoring; s3 on
//   a configured endpoint when a document is read; the inventory once the document names it) are
//   opened at once, in parallel, before the first request (dynamodb and kms once per read sent at
//   once, `parallelReads`). Nothing is sent on them ahead: a request
//   that finds one skips its own connection set-up, and one that does not connects as usual
//   (aws/http/preconnector.h).
// - The identity lookup (GetCallerIdentity with the base credentials) runs on a task of its own
//   while the environment's document is read (AssumeRole of the document reader, GetObject).
//   Neither needs the other's answer: the document is read as its own role whoever the caller
//   is, and the lookup's answer only becomes the acting user. A lookup that fails still gives
//   the unknown user, and a document that cannot be read still ends the process with the same
//   message, once the lookup is done, so what the user sees does not depend on which finished
//   first. The document lands in the process's cache, where manager construction finds it: it
//   is not read twice.
// - With `reportsFollowRead` (get, export and exec, which send the metrics and the heartbeat
//   report right after their reads), once a read has found its secret, the credentials of the
//   metrics role and of the inventory role (AssumeRole each) are fetched while the secret is
//   decrypted, instead of after it (manager::Config::PrefetchReportCredentials): the reports sign
//   with them and then find them ready. A read that finds nothing sends neither report and fetches
//   nothing; only when the decryption itself fails are the two roles assumed for reports that
//   do not follow. For several reads (exec, export) the roles are fetched alongside the reads
//   still under way. The other commands send no reports and fetch nothing ahead.
//
// With `readsOnly` (get, export and exec without --restart, which read secrets and write
// nothing), two round trips more are saved:
// - The identity lookup is sent but not waited for: only writes record the acting user, so the
//   manager gets "unknown-user-arn" in its place, and the lookup's answer is dropped.
// - Unless `options.noCache`, the environment's document and the reader role's credentials are
//   kept on disk between runs (resource/environment_disk_cache.h: the document for 5 minutes in
//   ~/.cache/brimhaven). `document` receives where the document came from, for
//   RetryWithFreshDocument.
// With `handsOffReport` (exec, whose heartbeat report is sent by a process that outlives it),
// no connection is opened to the inventory.
// The admin tool, the agent and the writing commands keep the behaviour above.
struct ManagerUse {
  bool reportsFollowRead = false;
  bool readsOnly = false;
  bool handsOffReport = false;
  // Reads the command sends at once (exec's secrets, up to manager::GetMany's concurrency): that
  // many connections are opened ahead to DynamoDB and to KMS. 0 counts as 1.
  std::size_t parallelReads = 0;
};

std::shared_ptr<manager::Manager> BuildManager(const Options& options, bool reportsFollowRead);
std::shared_ptr<manager::Manager> BuildManager(const Options& options, const ManagerUse& use,
                                               resource::LoadedConfig* document);

// The configuration BuildManager hands to the manager, for `serviceName`. Programs over the same
// library build theirs here, so that every program reads the flags the same way.
// `reportsFollowRead` as for BuildManager.
manager::Config BuildManagerConfig(const Options& options, std::string serviceName,
                                   bool reportsFollowRead);
manager::Config BuildManagerConfig(const Options& options, std::string serviceName,
                                   const ManagerUse& use, resource::LoadedConfig* document);

// After a read failed with `error`: when the environment's document came from the disk cache
// and the failure says it may be out of date (resource::MayMeanStaleConfig), forgets the
// document (process and disk) and returns true; the caller then builds a new manager, which
// reads the document from S3, and reads once more. Otherwise false, and nothing changes.
bool ForgetStaleDocument(const Options& options, const resource::LoadedConfig& document,
                         const Error& error);

}  // namespace brimhaven::cli
