#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "core/result.h"

namespace brimhaven::aws::sharedconfig {

// Property names are kept in lower case; look-ups lower-case the name too.
using Properties = std::map<std::string, std::string>;

// One section of a shared config or credentials file. A property whose value is empty and that is
// followed by indented `key = value` lines (as `s3 =` in a services section) has those lines as
// its sub-properties.
struct Section {
  std::string name;  // "default", "dev" ("[profile dev]" in the config file), a services name
  Properties properties;
  std::map<std::string, Properties> sub_properties;

  std::optional<std::string> Get(std::string_view key) const;
  std::optional<std::string> GetSub(std::string_view key, std::string_view sub_key) const;
};

// A profile as the SDKs see it: the config file's section merged with the credentials file's
// section of the same name (credentials file values win).
class Profile {
 public:
  Profile() = default;
  Profile(std::string name, const Section* config, const Section* credentials);

  const std::string& name() const { return name_; }
  // The merged value of `key`.
  std::optional<std::string> Get(std::string_view key) const;
  // Static keys as each file holds them (the credential chain treats them differently).
  const Properties& config_properties() const { return config_; }
  const Properties& credentials_properties() const { return credentials_; }
  const std::map<std::string, Properties>& sub_properties() const { return sub_properties_; }

  std::optional<std::string> region() const { return Get("region"); }
  std::optional<std::string> endpoint_url() const { return Get("endpoint_url"); }
  std::optional<std::string> services() const { return Get("services"); }
  std::optional<std::string> retry_mode() const { return Get("retry_mode"); }
  std::optional<std::string> max_attempts() const { return Get("max_attempts"); }
  std::optional<std::string> role_arn() const { return Get("role_arn"); }
  std::optional<std::string> source_profile() const { return Get("source_profile"); }
  std::optional<std::string> credential_source() const { return Get("credential_source"); }
  std::optional<std::string> role_session_name() const { return Get("role_session_name"); }
  std::optional<std::string> external_id() const { return Get("external_id"); }
  std::optional<std::string> duration_seconds() const { return Get("duration_seconds"); }
  std::optional<std::string> credential_process() const { return Get("credential_process"); }
  std::optional<std::string> web_identity_token_file() const {
    return Get("web_identity_token_file");
  }
  std::optional<std::string> mfa_serial() const { return Get("mfa_serial"); }
  // IAM Identity Center: `sso_session` names an [sso-session] section; legacy profiles carry
  // sso_start_url and sso_region themselves.
  std::optional<std::string> sso_session() const { return Get("sso_session"); }
  std::optional<std::string> sso_start_url() const { return Get("sso_start_url"); }
  std::optional<std::string> sso_region() const { return Get("sso_region"); }
  std::optional<std::string> sso_account_id() const { return Get("sso_account_id"); }
  std::optional<std::string> sso_role_name() const { return Get("sso_role_name"); }

 private:
  std::string name_;
  Properties config_;
  Properties credentials_;
  std::map<std::string, Properties> sub_properties_;
};

// The contents of the shared config file (~/.aws/config) and credentials file
// (~/.aws/credentials). Immutable once loaded; safe to share between threads.
class SharedConfig {
 public:
  // Reads the files named by AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE, else the defaults
  // under the home directory (variables of `env`). A missing file counts as empty; an unreadable
  // or malformed one is an error naming the file and line.
  static Result<SharedConfig> Load(const os::Env& env = *os::RealEnv());
  static Result<SharedConfig> LoadFiles(const std::filesystem::path& config_file,
                                        const std::filesystem::path& credentials_file);
  // Parses texts directly; `*_origin` names them in errors.
  static Result<SharedConfig> Parse(std::string_view config_text, std::string_view credentials_text,
                                    const std::string& config_origin = "config",
                                    const std::string& credentials_origin = "credentials");

  // The named profile from either file; nullopt when neither file has it.
  std::optional<Profile> GetProfile(std::string_view name) const;
  bool HasProfile(std::string_view name) const { return GetProfile(name).has_value(); }
  // A `[services name]` section of the config file.
  const Section* GetServices(std::string_view name) const;
  // An `[sso-session name]` section of the config file (sso_start_url, sso_region,
  // sso_registration_scopes).
  const Section* GetSsoSession(std::string_view name) const;
  // The value of `key` for `service` (e.g. "s3", "endpoint_url") in the services section that
  // profile `profile` names, if any.
  std::optional<std::string> ServiceProperty(std::string_view profile, std::string_view service,
                                             std::string_view key) const;

  std::vector<std::string> ProfileNames() const;

 private:
  std::map<std::string, Section> config_profiles_;
  std::map<std::string, Section> credentials_profiles_;
  std::map<std::string, Section> services_;
  std::map<std::string, Section> sso_sessions_;
};

// The variables below are `env`'s.
// HOME, else the user database's home directory (empty when neither is known).
std::filesystem::path HomeDirectory(const os::Env& env = *os::RealEnv());
// AWS_PROFILE, else "default".
std::string ActiveProfileName(const os::Env& env = *os::RealEnv());
// AWS_CONFIG_FILE, else ~/.aws/config.
std::filesystem::path ConfigFilePath(const os::Env& env = *os::RealEnv());
// AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials.
std::filesystem::path CredentialsFilePath(const os::Env& env = *os::RealEnv());

}  // namespace brimhaven::aws::sharedconfig
