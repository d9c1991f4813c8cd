#include "tests/integration/agent/agent_client.h"

#include <curl/curl.h>
#include <sys/stat.h>

namespace brimhaven::testing {

namespace {

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

std::string AgentPath() { return (BinaryDir() / "cmd/brimhaven-agent/brimhaven-agent").string(); }

HttpAnswer Call(const std::string& base, const std::string& path,
                const std::map<std::string, std::string>& headers, const std::string& method) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  std::string url = base + path;
  if (base.rfind("unix:", 0) == 0) {
    curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, base.substr(5).c_str());
    url = "http://localhost" + path;
  }
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // "Name;" is how curl is told to send a header with an empty value.
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (CURLcode rc = curl_easy_perform(curl); rc != CURLE_OK) {
    answer.error = curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

Agent::Agent(std::vector<std::string> args) {
  const auto token = dir_.WriteFile("token", std::string(kToken) + "\n");
  ::chmod(token.c_str(), 0600);
  std::vector<std::string> argv = {AgentPath(), "--token-file", token.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<ChildProcess>(argv);
  if (auto line = process_->ReadLine(std::chrono::seconds(60))) {
    const std::string prefix = "listening on ";
    if (line->rfind(prefix, 0) == 0) url_ = line->substr(prefix.size());
  }
}

HttpAnswer Agent::Get(const std::string& path) const {
  return Call(url_, path, {{"X-Brimhaven-Token", kToken}});
}

}  // namespace brimhaven::testing
