/*
 * Parses XML text with pugixml and looks elements up by local name, so callers need not know which
 * namespace prefix a document uses. The node handles that the helpers return only point into the
 * tree, which an XmlDocument holds through a shared_ptr, so a copy of the document must outlive
 * them. A failed lookup gives a null node, which the helpers treat as one with no children.
 */
#include "aws/protocol/xml.h"

#include "core/format.h"

namespace brimhaven::aws::protocol {

Result<XmlDocument> XmlDocument::Parse(std::string_view text) {
  XmlDocument doc;
  doc.doc_ = std::make_shared<pugi::xml_document>();
  // Default flags minus DOCTYPE: pugixml never fetches or expands external entities.
  unsigned flags = pugi::parse_default & ~pugi::parse_doctype;
  // load_buffer parses its own copy of the bytes, so `text` need not outlive this call.
  pugi::xml_parse_result result =
      doc.doc_->load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  if (!result) {
    return Error::New(Sprintf("invalid XML at byte %d: %s", result.offset, result.description()));
  }
  if (!doc.root()) return Error::New("invalid XML: no document element");
  return doc;
}

namespace xml {

std::string_view LocalName(pugi::xml_node node) {
  std::string_view name = node.name();
  // "ns:Key" becomes "Key". The view still points at the node's own name.
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

pugi::xml_node Child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == name) return child;
  }
  return pugi::xml_node();
}

std::vector<pugi::xml_node> Children(pugi::xml_node node, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == name) out.push_back(child);
  }
  return out;
}

std::string Text(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Text inside child elements is left out: `<a>x<b>y</b>z</a>` gives "xz".
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
    }
  }
  return out;
}

std::string ChildText(pugi::xml_node node, std::string_view name) {
  pugi::xml_node child = Child(node, name);
  return child ? Text(child) : std::string();
}

}  // namespace xml

}  // namespace brimhaven::aws::protocol
