#include "pkgpath/import_path.h"

#include <vector>

namespace brimhaven::pkgpath {

std::string ImportPath(std::string_view file) {
  if (!file.starts_with('/')) {
    const size_t slash = file.rfind('/');
    return slash == std::string_view::npos ? "." : std::string(file.substr(0, slash));
  }
  // Elements from the end towards the root, until the nearest "src".
  std::vector<std::string_view> collected;
  std::string_view rest = file;
  for (;;) {
    const size_t slash = rest.rfind('/');
    const std::string_view element =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty()) return "main";  // the root was reached without a "src"
    if (element == "src") break;
    collected.push_back(element);
    rest = rest.substr(0, slash);
  }
  // collected[0] is the file name; the others, in path order, make the import path.
  std::string path;
  for (size_t i = collected.size(); i-- > 1;) {
    if (!path.empty()) path += '/';
    path += collected[i];
  }
  return path;
}

std::string FunctionPath(std::string_view qualified_name) {
  const size_t separator = qualified_name.find_last_of("/\\");
  const size_t tail_start = separator == std::string_view::npos ? 0 : separator + 1;
  std::string_view tail = qualified_name.substr(tail_start);
  if (const size_t dot = tail.find('.'); dot != std::string_view::npos) tail = tail.substr(0, dot);
  std::string path(qualified_name.substr(0, tail_start));
  path += tail;
  constexpr std::string_view kVendor = "/vendor/";
  if (const size_t vendor = path.rfind(kVendor); vendor != std::string::npos) {
    path.erase(0, vendor + kVendor.size());
  }
  return path;
}

}  // namespace brimhaven::pkgpath
