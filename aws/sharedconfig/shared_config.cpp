/*
 * Reads the AWS config and credentials files into sections and answers lookups on them. Load finds
 * the two paths from the environment, LoadFiles reads the texts, and Parse runs ParseFile on each
 * and keeps the resulting maps in a SharedConfig. Profiles from the two files stay apart until
 * GetProfile joins them into a Profile, where the credentials file wins. Property names are
 * lower-cased both when stored and when looked up, so they match in any case; section names must
 * match exactly.
 */
#include "aws/sharedconfig/shared_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/format.h"
#include "core/os.h"

namespace brimhaven::aws::sharedconfig {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Also drops a carriage return, so files with CRLF line ends parse like the others.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// In a property value a comment starts at "#" or ";" after whitespace; elsewhere the characters
// belong to the value (credential_process commands, URLs with fragments).
std::string_view StripValueComment(std::string_view value) {
  // Starts at 1 because the character before the marker is examined. In "us-east-1 # home" the
  // marker is at 10 after a blank at 9, which leaves "us-east-1"; "a#b" stays whole.
  for (std::size_t i = 1; i < value.size(); ++i) {
    if ((value[i] == '#' || value[i] == ';') && IsBlank(value[i - 1])) {
      return Trim(value.substr(0, i));
    }
  }
  if (!value.empty() && (value[0] == '#' || value[0] == ';')) return {};
  return value;
}

enum class FileKind { kConfig, kCredentials };

struct ParsedFile {
  std::map<std::string, Section> profiles;
  std::map<std::string, Section> services;
  std::map<std::string, Section> sso_sessions;
  bool has_prefixed_default = false;
};

// Parses one file. Sections of unknown kinds are read and dropped, as the SDKs do.
Result<ParsedFile> ParseFile(std::string_view text, FileKind kind, const std::string& origin) {
  ParsedFile parsed;
  std::map<std::string, Section> plain_default;  // [default] in the config file
  // Points into one of the maps, whose elements stay in place as others are added, or at
  // `ignored`. Null until the first header.
  Section* section = nullptr;
  Section ignored;
  std::string property;         // the property that indented lines continue
  bool property_empty = false;  // its value was empty: indented lines are sub-properties
  // Left in place, it would hide the '[' of a first header, which would then fail as a property
  // outside a section.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark
  std::vector<std::string_view> lines;
  // Splits into views of `text`. Empty lines are kept so that line numbers stay right, and a last
  // line without a newline runs to the end.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  int line_number = 0;
  for (std::string_view raw : lines) {
    ++line_number;
    auto fail = [&](std::string_view why) {
      return Errorf("%s: line %d: %s", origin, line_number, std::string(why));
    };
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      continue;
    }

    if (line.front() == '[') {
      auto close = line.find(']');
      if (close == std::string_view::npos) return fail("a section name must end with ']'");
      std::string_view rest = Trim(line.substr(close + 1));
      if (!rest.empty() && rest.front() != '#' && rest.front() != ';') {
        return fail("unexpected text after the section name");
      }
      std::string_view name = Trim(line.substr(1, close - 1));
      if (name.empty()) return fail("empty section name");
      // Keeps an indented line right after a header from continuing a property of the section
      // before.
      property.clear();
      // Until a known kind is recognised, properties go to a fresh throwaway section; their syntax
      // is still checked.
      section = &ignored;
      ignored = Section();
      // "profile dev" splits at 7 into the prefix "profile" and the suffix "dev".
      auto split = name.find_first_of(" \t");
      std::string_view prefix = name.substr(0, split);
      std::string_view suffix =
          split == std::string_view::npos ? std::string_view() : Trim(name.substr(split));
      if (kind == FileKind::kCredentials) {
        // Credentials sections are bare profile names; one with a blank inside, such as [profile
        // dev], stays ignored.
        if (split == std::string_view::npos) {
          section = &parsed.profiles[std::string(name)];
          section->name = std::string(name);
        }
      } else if (name == "default") {
        section = &plain_default["default"];
        section->name = "default";
      } else if (prefix == "profile" && !suffix.empty()) {
        if (suffix == "default") parsed.has_prefixed_default = true;
        // A repeated header finds the same map entry, so its properties merge and later values
        // win.
        section = &parsed.profiles[std::string(suffix)];
        section->name = std::string(suffix);
      } else if (prefix == "services" && !suffix.empty()) {
        section = &parsed.services[std::string(suffix)];
        section->name = std::string(suffix);
      } else if (prefix == "sso-session" && !suffix.empty()) {
        section = &parsed.sso_sessions[std::string(suffix)];
        section->name = std::string(suffix);
      }
      continue;
    }

    if (IsBlank(raw.front())) {
      // A continuation of the previous property.
      if (section == nullptr || property.empty()) {
        return fail("an indented line must continue a property");
      }
      // After "s3 =", an indented "region = x" becomes the sub-property region of s3. After "s3 =
      // a", the same line is appended to the value as text, behind a newline.
      if (property_empty) {
        auto eq = line.find('=');
        if (eq == std::string_view::npos) return fail("expected 'name = value' in a sub-property");
        std::string key = Lower(Trim(line.substr(0, eq)));
        if (key.empty()) return fail("empty sub-property name");
        section->sub_properties[property][key] =
            std::string(StripValueComment(Trim(line.substr(eq + 1))));
      } else {
        section->properties[property] += "\n" + std::string(StripValueComment(line));
      }
      continue;
    }

    if (section == nullptr) return fail("a property must follow a section name");
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected 'name = value'");
    std::string key = Lower(Trim(line.substr(0, eq)));
    if (key.empty()) return fail("empty property name");
    std::string value(StripValueComment(Trim(line.substr(eq + 1))));
    property = key;
    property_empty = value.empty();
    section->properties[key] = value;
    // A repeated empty property starts its sub-properties afresh instead of adding to the earlier
    // ones.
    if (property_empty) section->sub_properties.erase(key);
  }
  // [profile default] wins over [default] when a file has both.
  if (kind == FileKind::kConfig && !parsed.has_prefixed_default && plain_default.count("default")) {
    parsed.profiles["default"] = plain_default["default"];
  }
  return parsed;
}

std::optional<std::string> Find(const Properties& properties, std::string_view key) {
  auto it = properties.find(Lower(key));
  if (it == properties.end()) return std::nullopt;
  return it->second;
}

// `env`'s variable `name` when it is set and not empty.
std::optional<std::string> NonEmptyVariable(const os::Env& env, const char* name) {
  auto value = env.Variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Tries HOME, then the user's passwd entry; with neither, the path is empty.
std::filesystem::path HomeDir(const os::Env& env) {
  if (auto home = NonEmptyVariable(env, "HOME")) return *home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::filesystem::path ExpandHome(const std::string& path, const os::Env& env) {
  if (path == "~") return HomeDirectory(env);
  // substr(2) removes the slash too: joining with "/x" would replace the home directory instead of
  // extending it. Forms such as "~user/x" are left as they are.
  if (path.starts_with("~/")) return HomeDirectory(env) / path.substr(2);
  return path;
}

// The file's text; empty when it does not exist.
Result<std::string> ReadOptional(const std::filesystem::path& path) {
  std::error_code ec;
  // An absent file reads as empty text, which parses to no sections, so neither file is required.
  if (!std::filesystem::exists(path, ec)) return std::string();
  if (!std::filesystem::is_regular_file(path, ec)) return Errorf("%s is not a file", path.string());
  return os::ReadWholeFile(path);
}

}  // namespace

std::optional<std::string> Section::Get(std::string_view key) const {
  return Find(properties, key);
}

std::optional<std::string> Section::GetSub(std::string_view key, std::string_view sub_key) const {
  auto it = sub_properties.find(Lower(key));
  if (it == sub_properties.end()) return std::nullopt;
  return Find(it->second, sub_key);
}

// Copies from the sections; a pointer is null when that file lacks the profile. Sub-properties are
// replaced per parent property, so an s3 group in the credentials file hides the config's s3 group
// entirely.
Profile::Profile(std::string name, const Section* config, const Section* credentials)
    : name_(std::move(name)) {
  if (config) {
    config_ = config->properties;
    sub_properties_ = config->sub_properties;
  }
  if (credentials) {
    credentials_ = credentials->properties;
    for (const auto& [key, values] : credentials->sub_properties) sub_properties_[key] = values;
  }
}

std::optional<std::string> Profile::Get(std::string_view key) const {
  // Presence decides, not content: an empty value in the credentials file still hides the
  // config's.
  if (auto value = Find(credentials_, key)) return value;
  return Find(config_, key);
}

Result<SharedConfig> SharedConfig::Parse(std::string_view config_text,
                                         std::string_view credentials_text,
                                         const std::string& config_origin,
                                         const std::string& credentials_origin) {
  // Config is parsed first, so its error is the one reported when both files are malformed.
  auto config = ParseFile(config_text, FileKind::kConfig, config_origin);
  if (!config.ok()) return config.error();
  auto credentials = ParseFile(credentials_text, FileKind::kCredentials, credentials_origin);
  if (!credentials.ok()) return credentials.error();
  SharedConfig shared;
  shared.config_profiles_ = std::move(config->profiles);
  shared.services_ = std::move(config->services);
  shared.sso_sessions_ = std::move(config->sso_sessions);
  // Only profiles are taken: for this kind ParseFile fills neither services nor sso_sessions.
  shared.credentials_profiles_ = std::move(credentials->profiles);
  return shared;
}

Result<SharedConfig> SharedConfig::LoadFiles(const std::filesystem::path& config_file,
                                             const std::filesystem::path& credentials_file) {
  auto config = ReadOptional(config_file);
  if (!config.ok()) return config.error();
  auto credentials = ReadOptional(credentials_file);
  if (!credentials.ok()) return credentials.error();
  return Parse(*config, *credentials, config_file.string(), credentials_file.string());
}

Result<SharedConfig> SharedConfig::Load(const os::Env& env) {
  return LoadFiles(ConfigFilePath(env), CredentialsFilePath(env));
}

std::optional<Profile> SharedConfig::GetProfile(std::string_view name) const {
  auto config = config_profiles_.find(std::string(name));
  auto credentials = credentials_profiles_.find(std::string(name));
  if (config == config_profiles_.end() && credentials == credentials_profiles_.end()) {
    return std::nullopt;
  }
  return Profile(std::string(name), config == config_profiles_.end() ? nullptr : &config->second,
                 credentials == credentials_profiles_.end() ? nullptr : &credentials->second);
}

// The pointer leads into this object's own map and must not outlive it; null for an unknown name.
const Section* SharedConfig::GetServices(std::string_view name) const {
  auto it = services_.find(std::string(name));
  return it == services_.end() ? nullptr : &it->second;
}

const Section* SharedConfig::GetSsoSession(std::string_view name) const {
  auto it = sso_sessions_.find(std::string(name));
  return it == sso_sessions_.end() ? nullptr : &it->second;
}

// Follows the profile's services() name to a services section, then looks up `key` under
// `service`. A missing link at any step gives nullopt.
std::optional<std::string> SharedConfig::ServiceProperty(std::string_view profile,
                                                         std::string_view service,
                                                         std::string_view key) const {
  auto found = GetProfile(profile);
  if (!found) return std::nullopt;
  auto services_name = found->services();
  if (!services_name) return std::nullopt;
  const Section* services = GetServices(*services_name);
  if (!services) return std::nullopt;
  return services->GetSub(service, key);
}

// Config names come first, then those found only in the credentials file, so a profile in both is
// listed once.
std::vector<std::string> SharedConfig::ProfileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, section] : config_profiles_) names.push_back(name);
  for (const auto& [name, section] : credentials_profiles_) {
    if (!config_profiles_.count(name)) names.push_back(name);
  }
  return names;
}

std::filesystem::path HomeDirectory(const os::Env& env) { return HomeDir(env); }

std::string ActiveProfileName(const os::Env& env) {
  if (auto profile = NonEmptyVariable(env, "AWS_PROFILE")) return *profile;
  return "default";
}

std::filesystem::path ConfigFilePath(const os::Env& env) {
  // An empty variable counts as unset. A path from it is used as given apart from a leading ~, so
  // a relative one stays relative.
  if (auto path = NonEmptyVariable(env, "AWS_CONFIG_FILE")) return ExpandHome(*path, env);
  return HomeDirectory(env) / ".aws" / "config";
}

std::filesystem::path CredentialsFilePath(const os::Env& env) {
  if (auto path = NonEmptyVariable(env, "AWS_SHARED_CREDENTIALS_FILE")) {
    return ExpandHome(*path, env);
  }
  return HomeDirectory(env) / ".aws" / "credentials";
}

}  // namespace brimhaven::aws::sharedconfig
