#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brimhaven::aws::protocol {

// A parsed XML document. Only elements and text are read: no DTD, no entities beyond XML's
// five, no external references.
class XmlDocument {
 public:
  static Result<XmlDocument> Parse(std::string_view text);
  // The document element (a null node for a default-constructed document).
  pugi::xml_node root() const { return doc_ ? doc_->document_element() : pugi::xml_node(); }

 private:
  std::shared_ptr<pugi::xml_document> doc_;
};

namespace xml {
// The element's name without a namespace prefix.
std::string_view LocalName(pugi::xml_node node);
// The first child element with this local name (null node when none).
pugi::xml_node Child(pugi::xml_node node, std::string_view name);
// Every child element with this local name, in order.
std::vector<pugi::xml_node> Children(pugi::xml_node node, std::string_view name);
// The text content of a child element (concatenated text and CDATA); empty when absent.
std::string ChildText(pugi::xml_node node, std::string_view name);
std::string Text(pugi::xml_node node);
}  // namespace xml

}  // namespace brimhaven::aws::protocol
