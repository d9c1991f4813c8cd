/*
 * Turns a named profile into a provider, often one wrapped around others, and delegates to it. The
 * first successful Retrieve loads the config, resolves the profile and keeps the result under the
 * mutex; Retrieve and Expire then call it through a copied pointer, outside the lock. Resolver
 * makes the choice: the first kind of credentials the profile has, in a fixed order, decides the
 * provider, and half-filled settings of that kind are an error rather than a reason to try the
 * next. A role's source profile leads back into Resolve, so a chain of roles becomes nested
 * providers.
 */
#include "aws/auth/profile_provider.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "aws/auth/assume_role_provider.h"
#include "aws/auth/caching_provider.h"
#include "aws/auth/container_provider.h"
#include "aws/auth/environment_provider.h"
#include "aws/auth/imds_provider.h"
#include "aws/auth/process_provider.h"
#include "aws/auth/provider_util.h"
#include "aws/auth/role_disk_cache.h"
#include "aws/auth/sso_provider.h"
#include "aws/auth/sso_token_provider.h"
#include "aws/auth/static_provider.h"
#include "aws/auth/web_identity_provider.h"
#include "aws/http/http_transport.h"
#include "aws/sharedconfig/shared_config.h"
#include "core/format.h"

namespace brimhaven::aws::auth {

namespace {

using sharedconfig::Profile;
using sharedconfig::Properties;
using sharedconfig::SharedConfig;

// An empty value counts as missing, so "aws_access_key_id =" with nothing after it is the same as
// no such line.
std::optional<std::string> Find(const Properties& properties, const char* key) {
  auto it = properties.find(key);
  if (it == properties.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Static keys from one file's section: nullopt when it names none, an error when half.
Result<std::optional<Credentials>> StaticKeys(const Properties& properties,
                                              const std::string& profile) {
  auto key = Find(properties, "aws_access_key_id");
  auto secret = Find(properties, "aws_secret_access_key");
  // Neither key is a normal case that lets the caller look elsewhere; exactly one is an error, so
  // a half-written section is not passed over in silence.
  if (!key && !secret) return std::optional<Credentials>();
  if (!key) return Errorf("profile %q has aws_secret_access_key but no aws_access_key_id", profile);
  if (!secret) {
    return Errorf("profile %q has aws_access_key_id but no aws_secret_access_key", profile);
  }
  Credentials credentials;
  credentials.access_key_id = *key;
  credentials.secret_access_key = *secret;
  credentials.session_token = Find(properties, "aws_session_token").value_or("");
  credentials.provider_name = "ProfileProvider";
  return std::optional<Credentials>(std::move(credentials));
}

// The merged static keys of a profile (credentials file first).
Result<std::optional<Credentials>> MergedStaticKeys(const Profile& profile) {
  auto from_credentials = StaticKeys(profile.credentials_properties(), profile.name());
  // An error in the credentials file is returned too, not just keys: half a pair there must not be
  // hidden by a full pair in the config file. The two files' keys are never mixed into one pair.
  if (!from_credentials.ok() || from_credentials->has_value()) return from_credentials;
  return StaticKeys(profile.config_properties(), profile.name());
}

// An absent or empty setting gives nullopt, which leaves the duration unset in the options of the
// role providers.
Result<std::optional<std::chrono::seconds>> DurationSeconds(const Profile& profile) {
  auto text = profile.duration_seconds();
  if (!text || text->empty()) return std::optional<std::chrono::seconds>();
  long long seconds = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  // The whole text must be consumed: "3600" passes, while "3600s" stops at the "s" and is refused,
  // as are "0", negative numbers and values too large for long long.
  if (ec != std::errc() || end != text->data() + text->size() || seconds <= 0) {
    return Errorf("profile %q: duration_seconds %q is not a positive whole number", profile.name(),
                  *text);
  }
  return std::optional<std::chrono::seconds>(std::chrono::seconds(seconds));
}

// Resolves one starting profile. It keeps references to the config and options, so it must not
// outlive them, and visited_ grows with each step and is never cleared, so each resolution needs a
// fresh Resolver.
class Resolver {
 public:
  Resolver(const SharedConfig& config, const ProfileProviderOptions& options)
      : config_(config), options_(options) {}

  Result<CredentialsProviderPtr> Resolve(const std::string& name) {
    // With a naming b and b naming a, visited_ is {a, b} when a comes up again, and the error
    // reads "a -> b -> a". The test comes before the profile is looked up, so the recursion
    // through AssumeRole always ends.
    if (std::find(visited_.begin(), visited_.end(), name) != visited_.end()) {
      std::string path;
      for (const auto& step : visited_) path += step + " -> ";
      return Errorf("source_profile cycle: %s%s", path, name);
    }
    visited_.push_back(name);
    auto profile = config_.GetProfile(name);
    if (!profile) {
      return Errorf("profile %q not found in %s or %s", name,
                    sharedconfig::ConfigFilePath().string(),
                    sharedconfig::CredentialsFilePath().string());
    }
    // The role comes before any static keys: a profile with both may be its own source, and taking
    // the keys first would skip the role.
    if (profile->role_arn() && !profile->role_arn()->empty()) return AssumeRole(*profile);

    // The two files are asked separately here, not through MergedStaticKeys, because SSO and
    // credential_process rank between them.
    auto credentials_keys = StaticKeys(profile->credentials_properties(), name);
    if (!credentials_keys.ok()) return credentials_keys.error();
    if (credentials_keys->has_value()) {
      return CredentialsProviderPtr(std::make_shared<StaticProvider>(**credentials_keys));
    }
    if (IsSsoProfile(*profile)) return Sso(*profile);
    if (auto command = profile->credential_process(); command && !command->empty()) {
      // The cache sits outside the process provider, so requests reach the command only through
      // it.
      return CredentialsProviderPtr(
          std::make_shared<CachingProvider>(std::make_shared<ProcessProvider>(*command)));
    }
    auto config_keys = StaticKeys(profile->config_properties(), name);
    if (!config_keys.ok()) return config_keys.error();
    if (config_keys->has_value()) {
      return CredentialsProviderPtr(std::make_shared<StaticProvider>(**config_keys));
    }
    return Errorf("profile %q has no credentials", name);
  }

 private:
  // The profile's own region wins; the configured region, the environment and the fixed default
  // come after it.
  std::string Region(const Profile& profile) const {
    if (auto region = profile.region(); region && !region->empty()) return *region;
    return internal::StsRegion(options_.region, *options_.env);
  }

  // One of these keys in either file is enough to make this an SSO profile. An incomplete one
  // therefore ends in Sso's error about missing settings, instead of falling through to
  // credential_process or the config file's keys.
  static bool IsSsoProfile(const Profile& profile) {
    for (const char* key :
         {"sso_session", "sso_start_url", "sso_region", "sso_account_id", "sso_role_name"}) {
      if (Find(profile.config_properties(), key) || Find(profile.credentials_properties(), key)) {
        return true;
      }
    }
    return false;
  }

  // Where an sso-session profile's own sso_start_url or sso_region disagrees with its session,
  // the SDKs refuse the profile rather than guess.
  Result<std::string> SessionValue(const Profile& profile, const sharedconfig::Section& session,
                                   const char* key) {
    std::string value = session.Get(key).value_or("");
    auto own = profile.Get(key);
    // Only two non-empty, different values conflict. If the session says "eu-west-1" and the
    // profile says nothing or the same, the result is "eu-west-1"; if only the profile has a
    // value, that one is used.
    if (own && !own->empty() && !value.empty() && *own != value) {
      return Errorf("profile %q: its %s %q differs from the %s %q of sso-session %q",
                    profile.name(), key, *own, key, value, session.name);
    }
    if (value.empty() && own) value = *own;
    return value;
  }

  // Collects the settings, checks that they are complete, and only then calls the client
  // factories, so the factories get a region that is not empty.
  Result<CredentialsProviderPtr> Sso(const Profile& profile) {
    const std::string& name = profile.name();
    SsoTokenOptions token;
    token.profile = name;
    token.session_name = profile.sso_session().value_or("");
    if (!token.session_name.empty()) {
      const sharedconfig::Section* session = config_.GetSsoSession(token.session_name);
      if (!session) {
        return Errorf("profile %q names sso_session %q, but %s has no [sso-session %s] section",
                      name, token.session_name,
                      sharedconfig::ConfigFilePath(*options_.env).string(), token.session_name);
      }
      auto start_url = SessionValue(profile, *session, "sso_start_url");
      if (!start_url.ok()) return start_url.error();
      auto region = SessionValue(profile, *session, "sso_region");
      if (!region.ok()) return region.error();
      token.start_url = *start_url;
      token.region = *region;
    } else {
      // Without a session name the profile itself must hold the start URL and region.
      token.start_url = profile.sso_start_url().value_or("");
      token.region = profile.sso_region().value_or("");
    }
    SsoProviderOptions sso;
    sso.profile = name;
    sso.account_id = profile.sso_account_id().value_or("");
    sso.role_name = profile.sso_role_name().value_or("");
    std::string missing;
    // Gathers every missing setting before failing, so one error names them all, for example
    // "sso_region, sso_role_name". The pointers refer to the fields of token and sso, which must
    // stay in place until the loop ends.
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string*>{"sso_start_url", &token.start_url},
          {"sso_region", &token.region},
          {"sso_account_id", &sso.account_id},
          {"sso_role_name", &sso.role_name}}) {
      if (value->empty()) missing += missing.empty() ? key : std::string(", ") + key;
    }
    if (!missing.empty()) {
      return Errorf("profile %q is an SSO profile without %s", name, missing);
    }
    if (!options_.sso_portal_factory) {
      return Errorf("profile %q uses SSO but no SSO portal client is available", name);
    }
    // Only a profile with an sso_session gets an OIDC client; for the legacy form token.oidc stays
    // unset even when a factory is there.
    if (!token.session_name.empty() && options_.sso_oidc_factory) {
      token.oidc = options_.sso_oidc_factory(token.region);
    }
    sso.portal = options_.sso_portal_factory(token.region);
    token.env = options_.env;
    // token is moved from here, so its region must already have been handed to both factories.
    sso.token = std::make_shared<SsoTokenProvider>(std::move(token));
    return CredentialsProviderPtr(
        std::make_shared<CachingProvider>(std::make_shared<SsoProvider>(std::move(sso))));
  }

  // Called only by the branches that need HTTP, so the default transport is not asked for
  // otherwise.
  http::TransportPtr Transport() const {
    return options_.transport ? options_.transport : http::DefaultTransport();
  }

  // Builds the provider for a profile with a role_arn: first the source of the credentials that
  // call STS, then the assumer on top of it. The caller has checked that role_arn is present and
  // not empty.
  Result<CredentialsProviderPtr> AssumeRole(const Profile& profile) {
    const std::string& name = profile.name();
    std::string role_arn = *profile.role_arn();
    auto source_profile = profile.source_profile().value_or("");
    auto credential_source = profile.credential_source().value_or("");
    auto token_file = profile.web_identity_token_file().value_or("");
    auto duration = DurationSeconds(profile);
    if (!duration.ok()) return duration.error();
    if (!options_.role_assumer_factory) {
      return Errorf("profile %q assumes role %s but no STS client is available", name, role_arn);
    }

    // The token file counts only when neither kind of source is set; with a source_profile or
    // credential_source it is ignored.
    if (source_profile.empty() && credential_source.empty() && !token_file.empty()) {
      WebIdentityOptions web;
      web.role_arn = role_arn;
      web.token_file = token_file;
      web.role_session_name = profile.role_session_name().value_or("");
      web.duration = *duration;
      // The web identity token itself proves who is calling, so the assumer gets no source
      // credentials.
      auto assumer = options_.role_assumer_factory(nullptr, Region(profile));
      return CredentialsProviderPtr(std::make_shared<CachingProvider>(
          std::make_shared<WebIdentityProvider>(std::move(web), std::move(assumer))));
    }
    if (!source_profile.empty() && !credential_source.empty()) {
      return Errorf("profile %q sets both source_profile and credential_source", name);
    }

    CredentialsProviderPtr source;
    if (!source_profile.empty()) {
      // This must be tested before calling Resolve: the name is already in visited_, so resolving
      // it again would be reported as a cycle.
      if (source_profile == name) {
        // A profile that names itself uses its own keys to assume its role.
        auto keys = MergedStaticKeys(profile);
        if (!keys.ok()) return keys.error();
        if (!keys->has_value()) {
          return Errorf("profile %q is its own source_profile but has no keys", name);
        }
        source = std::make_shared<StaticProvider>(**keys);
      } else {
        // The source may have a role of its own. For a -> b -> c, where c has keys, c's static
        // provider feeds b's role provider, which feeds a's. An error anywhere in the chain fails
        // the whole resolution.
        auto resolved = Resolve(source_profile);
        if (!resolved.ok()) return resolved.error();
        source = *resolved;
      }
    } else if (credential_source == "Environment") {
      source = std::make_shared<EnvironmentProvider>(options_.env);
    } else if (credential_source == "Ec2InstanceMetadata") {
      source = std::make_shared<CachingProvider>(std::make_shared<InstanceMetadataProvider>(
          Transport(), std::chrono::seconds(1), options_.env));
    } else if (credential_source == "EcsContainer") {
      source = std::make_shared<CachingProvider>(
          std::make_shared<ContainerProvider>(Transport(), std::chrono::seconds(2), options_.env));
    } else if (!credential_source.empty()) {
      // Reached for a spelling that matches none of the names above; the comparison is exact, so
      // "environment" is refused too.
      return Errorf(
          "profile %q: unsupported credential_source %q (use Environment, Ec2InstanceMetadata or "
          "EcsContainer)",
          name, credential_source);
    } else {
      return Errorf("profile %q has role_arn but neither source_profile nor credential_source",
                    name);
    }

    AssumeRoleOptions assume;
    assume.role_arn = role_arn;
    assume.role_session_name = profile.role_session_name().value_or("");
    assume.external_id = profile.external_id().value_or("");
    assume.duration = *duration;
    // Without an mfa_serial neither the code reader nor the disk cache file is set.
    if (auto serial = profile.mfa_serial(); serial && !serial->empty()) {
      assume.mfa_serial = *serial;
      assume.mfa_code_reader = options_.mfa_code_reader;
      // Shared with the AWS CLI, so one code serves every run until the session ends.
      RoleCacheKeyArgs key;
      key.role_arn = role_arn;
      // The key takes these as optionals, unlike the value_or("") above, so a setting that is
      // absent stays distinct from one that is empty.
      key.role_session_name = profile.role_session_name();
      key.external_id = profile.external_id();
      key.serial_number = serial;
      // The outer optional is empty when the profile sets no duration, and then the key carries
      // none either.
      if (*duration) key.duration_seconds = (*duration)->count();
      assume.disk_cache_file = RoleCacheFile(RoleCacheKey(key), *options_.env);
    }
    // The source is passed to the factory and not stored in the options: the assumer is what ties
    // this role to the credentials beneath it.
    auto assumer = options_.role_assumer_factory(source, Region(profile));
    return CredentialsProviderPtr(
        std::make_shared<AssumeRoleProvider>(std::move(assume), std::move(assumer)));
  }

  const SharedConfig& config_;
  const ProfileProviderOptions& options_;
  std::vector<std::string> visited_;
};

}  // namespace

ProfileProvider::ProfileProvider(ProfileProviderOptions options) : options_(std::move(options)) {
  // Both Retrieve and the Resolver dereference env without a null test, so it has to be filled in
  // here.
  options_.env = os::EnvOrReal(std::move(options_.env));
}

void ProfileProvider::Expire(const Credentials& refused) {
  CredentialsProviderPtr provider;
  {
    MutexLock lock(mutex_);
    provider = resolved_;
  }
  // Passes the refusal on to the resolved provider and keeps that provider, so the files are not
  // read again. Before the first successful Retrieve there is nothing to expire.
  if (provider) provider->Expire(refused);
}

Result<Credentials> ProfileProvider::Retrieve(const closer::ContextPtr& context) {
  CredentialsProviderPtr provider;
  {
    // Held through loading and resolving, so concurrent first calls wait and then share one
    // provider. resolved_ is set only at the very end, so an error on the way leaves it null.
    MutexLock lock(mutex_);
    if (!resolved_) {
      auto config = SharedConfig::Load(*options_.env);
      if (!config.ok()) return config.error();
      std::string name = options_.profile.empty() ? sharedconfig::ActiveProfileName(*options_.env)
                                                  : options_.profile;
      auto resolved = Resolver(*config, options_).Resolve(name);
      if (!resolved.ok()) return resolved.error();
      resolved_ = *resolved;
    }
    provider = resolved_;
  }
  // Called without the lock, since fetching can be slow or wait for a person to type a code; other
  // callers and Expire are not held up by it here.
  return provider->Retrieve(context);
}

}  // namespace brimhaven::aws::auth
