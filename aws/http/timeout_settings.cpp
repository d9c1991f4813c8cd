/*
 * Overlays transport options with timeouts and TLS groups from the environment. The first invalid
 * value ends the work with an error, so the caller gets either complete options or none.
 */
#include "aws/http/timeout_settings.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

constexpr double kLongestSeconds = 24 * 60 * 60;

// Seconds as milliseconds; nullopt for text that is not a plain decimal in range.
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text) {
  double seconds = 0;
  auto [ptr, ec] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  // The whole text must be used up: in "1e3" the fixed format stops after the "1", so it is
  // rejected.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  // from_chars accepts "inf" and "nan", and a NaN would pass both comparisons.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongestSeconds) return std::nullopt;
  // Rounded up so that a tiny value does not become 0: 0.0001 s gives 1 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

Error Apply(const os::Env& env, const char* name, std::chrono::milliseconds& field) {
  std::optional<std::string> text = env.Variable(name);
  if (!text || text->empty()) return Error();
  auto value = ParseSeconds(*text);
  if (!value) {
    return Errorf("invalid %s %q: expected a number of seconds from 0 to 86400", name, *text);
  }
  // Reached only with a valid value, so the field otherwise keeps its default.
  field = *value;
  return Error();
}

}  // namespace

Result<TransportOptions> TransportOptionsFromEnvironment(const os::Env& env,
                                                         TransportOptions base) {
  if (Error err = Apply(env, "AWS_CONNECT_TIMEOUT", base.connect_timeout); !err.ok()) return err;
  if (Error err = Apply(env, "AWS_READ_TIMEOUT", base.stall_timeout); !err.ok()) return err;
  auto groups = TlsGroupsFromEnvironment(env);
  if (!groups.ok()) return groups.error();
  base.tls_groups = *std::move(groups);
  return base;
}

}  // namespace brimhaven::aws::http
