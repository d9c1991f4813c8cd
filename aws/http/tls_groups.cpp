#include "aws/http/tls_groups.h"

#include <cctype>

#include <openssl/ssl.h>

#include "core/format.h"

namespace brimhaven::aws::http {

namespace {

// Group names as OpenSSL spells them: letters, digits, '-' and '_' (and '?' in front of a name
// that OpenSSL should skip when it does not know it).
bool IsGroupList(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = text.substr(start, end - start);
    if (!name.empty() && name.front() == '?') name.remove_prefix(1);
    if (name.empty()) return false;
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

Result<std::string> TlsGroupsFromEnvironment(const os::Env& env) {
  std::optional<std::string> text = env.Variable("BRIMHAVEN_TLS_GROUPS");
  if (!text || text->empty()) return std::string(kDefaultTlsGroups);
  if (!IsGroupList(*text)) {
    return Errorf(
        "invalid BRIMHAVEN_TLS_GROUPS %q: expected key exchange group names separated by ':' "
        "(for example %s)",
        *text, kDefaultTlsGroups);
  }
  return *text;
}

bool InstallTlsGroups(void* ssl_ctx, const std::string& groups) {
  return SSL_CTX_set1_groups_list(static_cast<SSL_CTX*>(ssl_ctx), groups.c_str()) == 1;
}

}  // namespace brimhaven::aws::http
