// A strict, non-recursive reader for the XML of SVG files: elements, attributes, character
// data with the five predefined entity references and numeric character references, CDATA,
// comments; the XML declaration, processing instructions and a document type declaration are
// skipped. Nothing is ever fetched or expanded beyond that: entities declared in a DTD are not
// honoured, and a reference to any other entity stays in the text as it was written.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarvek::base {

struct XmlAttr {
  std::string name;   // as written, with its prefix
  std::string value;  // references replaced, white space and line ends normalised
};

enum class XmlKind { Start, End, Text };

// One piece of the document. An empty-element tag gives a Start and then an End.
struct XmlToken {
  XmlKind kind = XmlKind::Start;
  std::string name;             // Start and End: the element name as written, with its prefix
  std::vector<XmlAttr> attrs;   // Start: the attributes in document order
  std::string text;             // Text: character data or a CDATA section, line ends as "\n"
};

// The reader's state over one document. The document must outlive the reader; invalid UTF-8
// in it reads as U+FFFD, one per invalid byte. Not copyable: it may view its own copy.
struct XmlReader {
  XmlReader(std::string_view doc, size_t maxDepth);
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  std::string err;  // after NextXml returned false: "" at the end of the document, else why

  std::string valid_;  // the document with invalid bytes replaced, when it had any
  std::vector<size_t> replaced_;  // where in valid_ each replacement (3 bytes for 1) begins
  std::string_view in_;
  size_t pos_ = 0;
  size_t maxDepth_;
  std::vector<std::string> open_;  // names of the elements entered and not yet left
  bool rootSeen_ = false, doctypeSeen_ = false, pendingEnd_ = false;
};

// Reads the next token into t. Returns false at the end of the document (r.err empty) or when
// the document is not well-formed, declares an encoding other than UTF-8 or nests elements
// deeper than maxDepth (r.err holds a German text, with the byte offset where it applies);
// the reader then stays at that result. A document without any element is not an error.
bool NextXml(XmlReader& r, XmlToken& t);

}  // namespace zarvek::base
