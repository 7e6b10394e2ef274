// The XML reader on any bytes: it must never crash, every start tag it gives is closed by an
// end tag of the same name in order, and every name, value and text it gives is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "base/xml.h"

using namespace zarvek::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  XmlReader r(s, 64);
  XmlToken t;
  std::vector<std::string> open;
  size_t tokens = 0;
  while (NextXml(r, t)) {
    if (++tokens > 2 * size + 2) __builtin_trap();
    switch (t.kind) {
      case XmlKind::Start:
        if (t.name.empty() || !ValidUTF8(t.name)) __builtin_trap();
        for (const XmlAttr& a : t.attrs)
          if (a.name.empty() || !ValidUTF8(a.name) || !ValidUTF8(a.value)) __builtin_trap();
        open.push_back(t.name);
        if (open.size() > 64) __builtin_trap();
        break;
      case XmlKind::End:
        if (open.empty() || open.back() != t.name) __builtin_trap();
        open.pop_back();
        break;
      case XmlKind::Text:
        if (!ValidUTF8(t.text)) __builtin_trap();
        break;
    }
  }
  // A document read to its end closed every element it opened.
  if (r.err.empty() && !open.empty()) __builtin_trap();
  if (NextXml(r, t)) __builtin_trap();
  return 0;
}
