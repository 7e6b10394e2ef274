// The XML reader: the tokens of well-formed documents, the refusal of malformed ones (judged
// by xmllint as well), and its limits.
#include "base/xml.h"

#include <gtest/gtest.h>

#include "../tempdir.h"
#include "base/process.h"

namespace zarvek::base {
namespace {

// The tokens of doc as text: "<name a=v ...>", "</name>", "'text'"; then "!" and the error
// when reading failed.
std::string tokens(std::string_view doc, size_t maxDepth = 256) {
  XmlReader r(doc, maxDepth);
  XmlToken t;
  std::string out;
  while (NextXml(r, t)) {
    if (t.kind == XmlKind::Start) {
      out += "<" + t.name;
      for (const XmlAttr& a : t.attrs) out += " " + a.name + "=" + a.value;
      out += ">";
    } else if (t.kind == XmlKind::End) {
      out += "</" + t.name + ">";
    } else {
      out += "'" + t.text + "'";
    }
  }
  if (!r.err.empty()) out += "!" + r.err;
  // The reader stays at its result.
  EXPECT_FALSE(NextXml(r, t));
  return out;
}

TEST(Xml, TokensOfWellFormedDocuments) {
  struct Case {
    std::string doc, want;
  } cases[] = {
      {"", ""},
      {"<?xml version='1.0'?><!-- nichts --> \n", ""},
      {"<a/>", "<a></a>"},
      {"\xEF\xBB\xBF<a></a>", "<a></a>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<svg:a xmlns:svg='u' x = \"1\"\ty='2'/>",
       "<svg:a xmlns:svg=u x=1 y=2></svg:a>"},
      {"<a>x<b/>y<c>z</c ></a>", "<a>'x'<b></b>'y'<c>'z'</c></a>"},
      // The five predefined entities and character references, in text and in values.
      {"<a v='&lt;&gt;&amp;&apos;&quot;&#65;&#x20AC;'>&lt;&#x1F600;&gt;</a>",
       "<a v=<>&'\"A€>'<😀>'</a>"},
      // Other entities are not expanded: they stay as written.
      {"<a v='&copy;'>&copy; Firma &nbsp;</a>", "<a v=&copy;>'&copy; Firma &nbsp;'</a>"},
      // Line ends become "\n"; in values every line end, tab and newline a blank, but not a
      // character reference to them.
      {"<a v='1\r\n2\r3\t4\n5&#10;6'>x\r\ny\rz</a>", "<a v=1 2 3 4 5\n6>'x\ny\nz'</a>"},
      {"<a><![CDATA[<b>&amp;]]\r\n]]></a>", "<a>'<b>&amp;]]\n'</a>"},
      {"<a>\"'></a>", "<a>'\"'>'</a>"},
      // Comments, instructions and a document type with an internal subset are skipped; the
      // subset's entities are not honoured.
      {"<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">"
       "<svg/>",
       "<svg></svg>"},
      {"<!DOCTYPE a [<!ENTITY e \"]>x\"><!-- ] > --><?p ]?>]><a>&e;</a>", "<a>'&e;'</a>"},
      {"<!DOCTYPE a SYSTEM 'a.dtd' [ ] ><a/>", "<a></a>"},
      {"<?xml-stylesheet href='a.css'?><a><?p x?><!-- <b> -- --></a><!--e--><?q?>", "<a></a>"},
      // Names beyond ASCII, and invalid bytes read as U+FFFD wherever they stand.
      {"<größe wert='ä\xff'>\xfe</größe>", "<größe wert=ä\xEF\xBF\xBD>'\xEF\xBF\xBD'</größe>"},
      // The same attribute twice: both are given, in order.
      {"<a x='1' x='2'/>", "<a x=1 x=2></a>"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.doc), c.want) << c.doc;
}

TEST(Xml, MalformedDocumentsAreRefusedWhereTheFaultIs) {
  struct Case {
    std::string doc;
    const char* err;
  } cases[] = {
      {"<a>", "unerwartetes Ende des Dokuments (Byte 3)"},
      // Offsets count the bytes as given, also after invalid ones (read as U+FFFD).
      {"<a>\xff\xfe</b>", "Start- und End-Tag passen nicht zusammen (Byte 5)"},
      {"<a x='\xff'>\xc3</a><b/>", "mehr als ein Wurzelelement (Byte 14)"},
      {"<a>\xff", "unerwartetes Ende des Dokuments (Byte 4)"},
      {"<a><b></a>", "Start- und End-Tag passen nicht zusammen (Byte 6)"},
      {"<a></b>", "Start- und End-Tag passen nicht zusammen (Byte 3)"},
      {"</a>", "End-Tag ohne Start-Tag (Byte 0)"},
      {"<a></a><b/>", "mehr als ein Wurzelelement (Byte 7)"},
      {"<a/>x", "Text außerhalb des Wurzelelements (Byte 4)"},
      {"x<a/>", "Text außerhalb des Wurzelelements (Byte 0)"},
      {"<a x=1/>", "fehlerhaftes Attribut (Wert ohne Anführungszeichen) (Byte 5)"},
      {"<a x/>", "fehlerhaftes Attribut (Byte 4)"},
      {"<a x='1'y='2'/>", "fehlerhaftes Start-Tag (Byte 8)"},
      {"<a <b/></a>", "fehlerhaftes Start-Tag (Byte 3)"},
      {"<a x='<'/>", "\"<\" in einem Attributwert (Byte 6)"},
      {"<a x='1/>", "Attributwert ohne Ende (Byte 5)"},
      {"<a>&</a>", "fehlerhafter Entitätsbezug (Byte 3)"},
      {"<a>& b</a>", "fehlerhafter Entitätsbezug (Byte 3)"},
      {"<a>&lt</a>", "fehlerhafter Entitätsbezug (Byte 3)"},
      {"<a x='&#;'/>", "fehlerhafter Zeichenbezug (Byte 6)"},
      {"<a>&#0;</a>", "fehlerhafter Zeichenbezug (Byte 3)"},
      {"<a>&#xD800;</a>", "fehlerhafter Zeichenbezug (Byte 3)"},
      {"<a>&#x110000;</a>", "fehlerhafter Zeichenbezug (Byte 3)"},
      {"<a>&#99999999999999999999;</a>", "fehlerhafter Zeichenbezug (Byte 3)"},
      {"<a>&#x41</a>", "fehlerhafter Zeichenbezug (Byte 3)"},
      {"<a>]]></a>", "\"]]>\" im Text (Byte 3)"},
      {"<a><!-- x </a>", "fehlerhafter Kommentar (Byte 3)"},
      {"<a><![CDATA[x</a>", "fehlerhafter CDATA-Abschnitt (Byte 3)"},
      {"<a><!ELEMENT a ANY></a>", "unbekannte Auszeichnung (Byte 3)"},
      {"<a><1/></a>", "unbekannte Auszeichnung (Byte 3)"},
      {"<a></ a>", "fehlerhaftes End-Tag (Byte 3)"},
      {"<a></a x='1'>", "fehlerhaftes End-Tag (Byte 3)"},
      {"<a><?p x</a>", "fehlerhafte Verarbeitungsanweisung (Byte 3)"},
      {" <?xml version='1.0'?><a/>", "XML-Deklaration nicht am Anfang des Dokuments (Byte 1)"},
      {"<a/><?xml version='1.0'?>", "XML-Deklaration nicht am Anfang des Dokuments (Byte 4)"},
      {"<?xml version='1.0'<a/>", "fehlerhafte XML-Deklaration (Byte 0)"},
      {"<a/><!DOCTYPE a>", "Dokumenttyp-Deklaration an falscher Stelle (Byte 4)"},
      {"<!DOCTYPE a><!DOCTYPE a><a/>", "Dokumenttyp-Deklaration an falscher Stelle (Byte 12)"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>", "fehlerhafte Dokumenttyp-Deklaration (Byte 0)"},
      {"<!DOCTYPE>", "fehlerhafte Dokumenttyp-Deklaration (Byte 0)"},
      {"<!DOCTYPE a <b>><a/>", "fehlerhafte Dokumenttyp-Deklaration (Byte 0)"},
      {"<!DOCTYPE a PUBLIC 'p'><a/>", "fehlerhafte Dokumenttyp-Deklaration (Byte 0)"},
      {"<!DOCTYPE a PUBLIC 'p<' 's'><a/>", "fehlerhafte Dokumenttyp-Deklaration (Byte 0)"},
      {"<!DOCTYPE a SYSTEM><a/>", "fehlerhafte Dokumenttyp-Deklaration (Byte 0)"},
      {"<!DOCTYPE a [] x><a/>", "fehlerhafte Dokumenttyp-Deklaration (Byte 0)"},
      {"<?xml?><a/>", "XML-Deklaration nicht am Anfang des Dokuments (Byte 0)"},
      {"<?xml encoding='UTF-8'?><a/>", "fehlerhafte XML-Deklaration (Byte 0)"},
      {"<?xml version='1.0?>' encoding='UTF-8'?><a/>", "fehlerhafte XML-Deklaration (Byte 0)"},
      {"<?xml version='1.0' standalone='no' encoding='UTF-8'?><a/>", "fehlerhafte XML-Deklaration (Byte 0)"},
      {"<?xml version='1.0' encoding='UTF 8'?><a/>", "fehlerhafte XML-Deklaration (Byte 0)"},
      {"<a>\x01</a>", "unzulässiges Zeichen (Byte 3)"},
      {"<a>\xEF\xBF\xBF</a>", "unzulässiges Zeichen (Byte 3)"},
      {std::string("<a x='\0'/>", 9), "unzulässiges Zeichen (Byte 6)"},
  };
  zarvek::testing::TempDir dir("xml");
  for (const Case& c : cases) {
    std::string got = tokens(c.doc);
    EXPECT_EQ(got.substr(got.find('!') + 1), c.err) << c.doc;
    // An independent parser agrees that the document is not well-formed.
    Exit ex;
    ASSERT_EQ(base::Run({{"xmllint", "--noout", "--nonet", dir.write("d.xml", c.doc)}}, ex), "")
        << "xmllint missing: scripts/setup installs libxml2-utils";
    EXPECT_NE(ex.code, 0) << "xmllint reads " << c.doc;
  }
}

TEST(Xml, OnlyUTF8MayBeDeclared) {
  EXPECT_EQ(tokens("<?xml version='1.0' encoding='utf-8'?><a/>"), "<a></a>");
  EXPECT_EQ(tokens("<?xml version='1.0' encoding='ISO-8859-1'?><a/>"),
            "!Zeichenkodierung \"ISO-8859-1\" wird nicht unterstützt (nur UTF-8)");
  EXPECT_EQ(tokens("<?xml version='1.0' encoding='UTF-16'?><a/>"),
            "!Zeichenkodierung \"UTF-16\" wird nicht unterstützt (nur UTF-8)");
}

TEST(Xml, DepthIsLimitedAndReadingNeverRecurses) {
  auto nested = [](size_t depth, bool close) {
    std::string s;
    for (size_t i = 0; i < depth; i++) s += "<g>";
    if (close)
      for (size_t i = 0; i < depth; i++) s += "</g>";
    return s;
  };
  EXPECT_EQ(tokens(nested(3, true), 3), "<g><g><g></g></g></g>");
  EXPECT_EQ(tokens(nested(4, true), 3), "<g><g><g>!zu tief verschachtelt (höchstens 3 Ebenen)");
  EXPECT_EQ(tokens("<g><g><g><x/></g></g></g>", 3), "<g><g><g>!zu tief verschachtelt (höchstens 3 Ebenen)");
  // Two hundred thousand levels: read in one loop, without a stack frame per level.
  std::string deep = nested(200000, true);
  XmlReader r(deep, SIZE_MAX);
  XmlToken t;
  size_t n = 0;
  while (NextXml(r, t)) n++;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(n, 400000u);
}

TEST(Xml, EntityDeclarationsCostNothing) {
  // The classic expansion bomb: its entities are never expanded, so it reads as written.
  std::string doc = "<!DOCTYPE a [<!ENTITY a0 'xxxxxxxxxx'>";
  for (int i = 1; i < 10; i++) {
    doc += "<!ENTITY a" + std::to_string(i) + " '";
    for (int k = 0; k < 10; k++) doc += "&a" + std::to_string(i - 1) + ";";
    doc += "'>";
  }
  doc += "]><a v='&a9;'>&a9;</a>";
  EXPECT_EQ(tokens(doc), "<a v=&a9;>'&a9;'</a>");
}

}  // namespace
}  // namespace zarvek::base
