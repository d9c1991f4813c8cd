/*
 * Gives the credential providers shared parsing, environment lookup and private file writing.
 * Credential documents become credentials through one parser whose errors name the source and the
 * field but not the content. A file is written in full under a temporary name and takes its final
 * name only after every earlier step has succeeded; each failure after the temporary file exists
 * removes it.
 */
#include "aws/auth/provider_util.h"

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "aws/protocol/timestamps.h"
#include "closer/context.h"
#include "core/errno_text.h"
#include "core/format.h"

namespace brimhaven::aws::auth::internal {

std::optional<std::string> GetEnv(const char* name, const os::Env& env) {
  auto value = env.Variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

Result<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text) {
  // The AWS CLI's caches write the zone as Python's strftime("%Z") does; the rest is RFC 3339.
  std::string rfc3339(text);
  // "2026-12-16T07:00:00UTC" becomes "2026-12-16T07:00:00Z"; other endings go to the parser
  // unchanged.
  if (text.ends_with("UTC")) rfc3339.replace(rfc3339.size() - 3, 3, "Z");
  auto parsed = protocol::ParseISO8601(rfc3339);
  if (!parsed.ok()) return Errorf("invalid timestamp %q", std::string(text));
  return *parsed;
}

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  // Rounds down, so 07:00:00.9 is written as 07:00:00 and a stored expiry is never later than the
  // real one.
  return protocol::FormatISO8601(std::chrono::floor<std::chrono::seconds>(time));
}

Result<Credentials> ParseCredentialsDocument(std::string_view body, const char* token_field,
                                             const std::string& source) {
  // Parse errors would quote the input, which holds secrets: report them without detail.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Errorf("%s: the credentials document is not a JSON object", source);
  }
  // A value of the wrong type counts as missing: a numeric AccessKeyId gives the "has no
  // AccessKeyId" error.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Credentials credentials;
  auto key = text("AccessKeyId");
  auto secret = text("SecretAccessKey");
  if (!key || key->empty())
    return Errorf("%s: the credentials document has no AccessKeyId", source);
  if (!secret || secret->empty()) {
    return Errorf("%s: the credentials document has no SecretAccessKey", source);
  }
  credentials.access_key_id = *key;
  credentials.secret_access_key = *secret;
  // The caller names this field because documents differ in what they call the token; it is
  // optional, and its absence is no error.
  if (auto token = text(token_field)) credentials.session_token = *token;
  // A missing or null Expiration leaves the field at its default, but one that is present and
  // unreadable fails the whole document.
  if (auto it = doc.find("Expiration"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return Errorf("%s: Expiration is not a timestamp", source);
    auto expiration = ParseTimestamp(it->get<std::string>());
    if (!expiration.ok())
      return Wrapf(expiration.error(), "%s: %s", source, expiration.error().message());
    credentials.expiration = *expiration;
  }
  return credentials;
}

namespace {

// Creates each missing folder of `folder`, outermost first, as 0700 whatever the umask: the mode
// is given to mkdir (so no folder is ever more open than that, even for an instant) and set
// again afterwards (a umask could have taken the owner's own bits away). Existing folders are
// left as they are.
Error CreatePrivateFolders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // For /home/u/.aws/cli/cache with only /home/u present, this collects cache, cli and .aws; the
  // loop below walks the list backwards, because mkdir needs the parent first. A relative path
  // ends when its parent is empty.
  for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, ec);
       at = at.parent_path()) {
    missing.push_back(at);
    // The root is its own parent, so without this the loop could go on forever.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have created the folder since the check
    // above.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return Errorf("cannot create %s: %s", it->string(), ErrnoText(errno));
    }
    if (::chmod(it->c_str(), 0700) != 0) {
      return Errorf("cannot create %s: %s", it->string(), ErrnoText(errno));
    }
  }
  return Error();
}

}  // namespace

Error WritePrivateFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    if (Error err = CreatePrivateFolders(folder); !err.ok()) return err;
  }
  // The temporary file sits in the target's folder because rename cannot cross file systems.
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the X's in place, so from here on temporary holds the real name that unlink
  // and rename need.
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return Errorf("cannot write %s: %s", path.string(), ErrnoText(errno));
  // mkstemp's 0600 passes through the umask; the file must be the owner's to read and write.
  if (::fchmod(fd, 0600) != 0) {
    // close and unlink may change errno, so it is saved before the cleanup.
    int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return Errorf("cannot write %s: chmod: %s", path.string(), ErrnoText(saved));
  }
  // For failures while fd is still open; the steps from close onwards clean up by themselves, so
  // that fd is not closed twice.
  auto fail = [&](const char* step) {
    int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return Errorf("cannot write %s: %s: %s", path.string(), step, ErrnoText(saved));
  };
  // write may take only part: of 1000 bytes it may accept 600, and the next round sends the
  // remaining 400.
  for (std::size_t written = 0; written < contents.size();) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that after a crash the final name does not point at data that
  // never reached the disk.
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return Errorf("cannot write %s: close: %s", path.string(), ErrnoText(saved));
  }
  // Replaces an existing file in one step; until then the old contents stay in place, also when
  // something above has failed.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return Errorf("cannot write %s: rename: %s", path.string(), ErrnoText(saved));
  }
  return Error();
}

std::string StsRegion(const std::string& configured, const os::Env& env) {
  if (!configured.empty()) return configured;
  if (auto region = GetEnv("AWS_REGION", env)) return *region;
  if (auto region = GetEnv("AWS_DEFAULT_REGION", env)) return *region;
  return "us-east-1";
}

bool IsContextError(const Error& error) {
  // A cancellation and a passed deadline are separate errors, so both have to be tested.
  return error.IsCanceled() || error == closer::DeadlineExceeded();
}

}  // namespace brimhaven::aws::auth::internal
