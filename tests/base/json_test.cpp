/*
 * Tests the JSON writer and reader on two record types whose fields templates name each member's
 * key, and optionally omitempty, for every visit. Writing is checked for number and string forms,
 * key order, indentation and the streaming Out buffer. Reading is checked for type mismatches
 * reported with the field path, null handling, reuse of existing list and map contents, and
 * syntax, depth and value-count limits. It is also checked that the one-pass reader agrees with
 * the tree built by Parse and read, and with Raw.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarvek::base::json {
namespace {

struct Inner {
  int64_t N = 0;
  std::string S;
  bool operator==(const Inner&) const = default;
};
// The order of the v calls is the order members are written; each call pairs a JSON key with the
// member it fills on reading.
template <class V> void fields(V& v, Inner& r) {
  v("n", r.N);
  v("s", r.S);
}

// Declared out of key order on purpose: records keep their declared order.
struct Rec {
  std::string Zeta;
  int64_t Alpha = 0;
  double F = 0;
  bool B = false;
  std::vector<int64_t> List;
  std::map<std::string, std::string> Map;
  std::optional<Inner> Opt;
  std::vector<Inner> Items;
  std::vector<std::string> Omit;
  std::optional<std::map<std::string, std::string>> Query;
};
template <class V> void fields(V& v, Rec& r) {
  v("zeta", r.Zeta);
  v("alpha", r.Alpha);
  v("f", r.F);
  v("b", r.B);
  v("list", r.List);
  v("map", r.Map);
  // Opt and Omit are the only members marked omitempty: when unset or empty they vanish from the
  // output, while an empty Items still writes [] and an unset Query writes null.
  v("opt", r.Opt, omitempty);
  v("items", r.Items);
  v("omit", r.Omit, omitempty);
  v("query", r.Query);
}

// Plain decimals are used from 1e-6 up to below 1e21 and exponent form outside that range (1e-7,
// 1e+21). The digits are the shortest that read back as the same double, so 1.0/3 gives sixteen
// threes.
TEST(JsonWrite, FloatsInGoForm) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {35, "35"},
      {0.00001, "0.00001"},
      {1e-7, "1e-7"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {0, "0"},
      {1e-6, "0.000001"},
      {123456.789, "123456.789"},
      {1.5e300, "1.5e+300"},
      {-2.5e-10, "-2.5e-10"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.v), c.want) << c.v;
  // NaN and infinity have no JSON form, so Marshal throws instead of returning text.
  EXPECT_THROW(Marshal(std::nan("")), UnsupportedValue);
  EXPECT_THROW(Marshal(std::numeric_limits<double>::infinity()), UnsupportedValue);
  // The int64 minimum is written digit for digit, not through a double.
  EXPECT_EQ(Marshal(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(JsonWrite, StringsEscapedAsGo) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"<&>", R"("\u003c\u0026\u003e")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("\0", 1), R"("\u0000")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"Grüße €", "\"Grüße €\""},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is three invalid bytes
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.in), c.want) << c.in;
}

TEST(JsonWrite, RecordsKeepDeclaredOrderMapsSortByBytes) {
  Rec r;
  r.Zeta = "z";
  r.Alpha = 7;
  r.F = 2.5;
  r.List = {1, 2};
  // Map keys come out in byte order, so uppercase "Z" precedes the lowercase keys and the two-byte
  // "ä" comes last.
  r.Map = {{"b", "2"}, {"a", "1"}, {"\xc3\xa4", "x"}, {"Z", "0"}};
  EXPECT_EQ(Marshal(r),
            R"({"zeta":"z","alpha":7,"f":2.5,"b":false,"list":[1,2],)"
            R"("map":{"Z":"0","a":"1","b":"2","ä":"x"},"items":[],"query":null})");
  r.Opt = Inner{3, "s"};
  r.Omit = {"o"};
  // An engaged but empty optional map is written as {} rather than null.
  r.Query = std::map<std::string, std::string>{};
  EXPECT_EQ(Marshal(r),
            R"({"zeta":"z","alpha":7,"f":2.5,"b":false,"list":[1,2],)"
            R"("map":{"Z":"0","a":"1","b":"2","ä":"x"},"opt":{"n":3,"s":"s"},"items":[],)"
            R"("omit":["o"],"query":{}})");
}

TEST(JsonWrite, IndentedAsGoMarshalIndent) {
  Rec r;
  r.List = {1};
  r.Items = {Inner{1, "a"}};
  // The indent string is repeated once per nesting level. The empty map stays {} on one line,
  // while each element of a non-empty list or object gets its own line.
  EXPECT_EQ(MarshalIndent(r, " "),
            "{\n"
            " \"zeta\": \"\",\n"
            " \"alpha\": 0,\n"
            " \"f\": 0,\n"
            " \"b\": false,\n"
            " \"list\": [\n"
            "  1\n"
            " ],\n"
            " \"map\": {},\n"
            " \"items\": [\n"
            "  {\n"
            "   \"n\": 1,\n"
            "   \"s\": \"a\"\n"
            "  }\n"
            " ],\n"
            " \"query\": null\n"
            "}");
}

// A text written into memory of its own (never filled beforehand) is the same text, whether
// its first room was too small, empty or more than enough, and with pieces written before.
TEST(JsonWrite, TextInMemoryOfItsOwnIsTheSameText) {
  Rec r;
  r.Zeta = "<Ä & \u2028>";
  for (int64_t i = 0; i < 2000; i++) r.Items.push_back(Inner{i, "Eintrag " + std::to_string(i)});
  const std::string want = Marshal(r);
  // Hints 0 and 1 force the buffer to grow many times, 300 grows it midway, and the exact and
  // doubled sizes need no growth; every run must give Marshal's text.
  for (size_t hint : {size_t(0), size_t(1), size_t(300), want.size(), want.size() * 2}) {
    Out o;
    o.reserveText(hint);
    write(o, r);
    Text t = o.takeText();
    EXPECT_EQ(t.view(), want) << hint;
    // takeText hands the bytes over and leaves the writer's count at zero.
    EXPECT_EQ(o.n, 0u);
  }
  Out o;
  // Text put before and after write must stay around the record in the same buffer.
  o.put("[");
  write(o, r);
  o.put("]");
  Text t = o.takeText();
  EXPECT_EQ(t.view(), "[" + want + "]");
}

TEST(JsonRead, RoundTripKeepsEveryValue) {
  Rec r;
  r.Zeta = "<z>\n";
  r.Alpha = -5;
  // 0.1+0.2 has no short decimal form, so getting the same double back shows the float text
  // round-trips exactly.
  r.F = 0.1 + 0.2;
  r.B = true;
  r.List = {3, 1};
  r.Map = {{"k", "v"}};
  r.Opt = Inner{9, "x"};
  r.Items = {Inner{1, "a"}, Inner{2, "b"}};
  r.Query = std::map<std::string, std::string>{{"q", "1"}};
  std::string text = Marshal(r);
  Rec back;
  EXPECT_EQ(Unmarshal(text, back), "");
  EXPECT_EQ(Marshal(back), text);
  EXPECT_EQ(back.F, 0.1 + 0.2);
}

TEST(JsonRead, IntegerFieldsTakeOnlyIntegerTokens) {
  struct Case {
    const char* text;
    int64_t want;
    bool ok;
  } cases[] = {
      {R"({"n":35})", 35, true},
      {R"({"n":-9223372036854775808})", std::numeric_limits<int64_t>::min(), true},
      {R"({"n":9223372036854775807})", std::numeric_limits<int64_t>::max(), true},
      {R"({"n":9223372036854775808})", 0, false},  // 2^63
      {R"({"n":1.0})", 0, false},
      {R"({"n":1e3})", 0, false},
      {R"({"n":"5"})", 0, false},
      {R"({"n":true})", 0, false},
      {R"({"n":null})", 0, true},
  };
  // Only integer tokens inside the int64 range are taken. 1.0 and 1e3 are refused though whole and
  // 2^63 overflows, while null is no error and leaves the zero.
  for (const auto& c : cases) {
    Inner r;
    std::string err = Unmarshal(c.text, r);
    EXPECT_EQ(err.empty(), c.ok) << c.text << ": " << err;
    EXPECT_EQ(r.N, c.want) << c.text;
  }
  Inner r;
  // The message quotes the number as written, 1.0, not a converted value.
  EXPECT_EQ(Unmarshal(R"({"n":1.0})", r), "Feld \"n\": ganze Zahl erwartet, erhalten: Zahl 1.0");
}

TEST(JsonRead, WrongTypeKeepsFieldAndReadingGoesOnFirstErrorWins) {
  Rec r;
  r.Alpha = 4;
  // An integer list with a text in it: the element stays zero, the rest is read.
  std::string err = Unmarshal(R"({"list":[1,"x",3],"alpha":"no","zeta":"read"})", r);
  // Only the first error is returned, although alpha's text value is wrong too, and alpha keeps
  // its earlier 4.
  EXPECT_EQ(err, "Feld \"list\": ganze Zahl erwartet, erhalten: Text");
  EXPECT_EQ(r.List, (std::vector<int64_t>{1, 0, 3}));
  EXPECT_EQ(r.Alpha, 4);
  EXPECT_EQ(r.Zeta, "read");
  // Nested field paths name the way down.
  Rec q;
  EXPECT_EQ(Unmarshal(R"({"opt":{"s":5}})", q), "Feld \"opt.s\": Text erwartet, erhalten: Zahl 5");
  std::vector<int64_t> top;
  // At top level the message carries no field path.
  EXPECT_EQ(Unmarshal(R"({"a":1})", top), "Liste erwartet, erhalten: Objekt");
}

TEST(JsonRead, NullEmptiesListsMapsAndOptionalsButLeavesScalars) {
  Rec r;
  r.Zeta = "keep";
  r.Alpha = 3;
  r.List = {1};
  r.Map = {{"a", "b"}};
  r.Opt = Inner{1, "x"};
  r.Query = std::map<std::string, std::string>{};
  // null empties lists, maps and optionals but leaves strings and integers as they were. A null
  // document is accepted and changes nothing.
  EXPECT_EQ(Unmarshal(R"({"zeta":null,"alpha":null,"list":null,"map":null,"opt":null,"query":null})", r), "");
  EXPECT_EQ(r.Zeta, "keep");
  EXPECT_EQ(r.Alpha, 3);
  EXPECT_TRUE(r.List.empty());
  EXPECT_TRUE(r.Map.empty());
  EXPECT_FALSE(r.Opt);
  EXPECT_FALSE(r.Query);
  EXPECT_EQ(Unmarshal("null", r), "");
  EXPECT_EQ(r.Zeta, "keep");
}

TEST(JsonRead, MembersCountInDocumentOrderWhateverTheirOrder) {
  // Declared order, out of order, repeated keys: a later repetition overwrites an earlier one,
  // and the first fault in the document is the one reported.
  struct Case {
    const char* text;
    int64_t n;
    const char* s;
    const char* err;
  } cases[] = {
      {R"({"n":1,"s":"a"})", 1, "a", ""},
      {R"({"s":"a","n":1})", 1, "a", ""},
      {R"({"n":1,"n":2,"s":"a"})", 2, "a", ""},
      {R"({"n":1,"s":"a","n":3})", 3, "a", ""},
      {R"({"s":5,"n":"x"})", 0, "", "Feld \"s\": Text erwartet, erhalten: Zahl 5"},
      {R"({"n":"x","s":5})", 0, "", "Feld \"n\": ganze Zahl erwartet, erhalten: Text"},
      {R"({"n":"x","n":4})", 4, "", "Feld \"n\": ganze Zahl erwartet, erhalten: Text"},
      {R"({"x":1,"s":"b","y":{"n":9}})", 0, "b", ""},
  };
  // Each case starts from a zero Inner. In the "n":"x","n":4 case the later 4 is kept, but the
  // earlier error is still the one reported.
  for (const auto& c : cases) {
    Inner r;
    EXPECT_EQ(Unmarshal(c.text, r), c.err) << c.text;
    EXPECT_EQ(r, (Inner{c.n, c.s})) << c.text;
  }
}

TEST(JsonRead, UnknownKeysSkippedKeysMatchExactly) {
  Inner r;
  // Keys match case-sensitively, so "N" is skipped like "x", nested value and all, and N stays
  // zero.
  EXPECT_EQ(Unmarshal(R"({"N":5,"x":{"deep":[1,2]},"s":"a"})", r), "");
  EXPECT_EQ(r.N, 0);
  EXPECT_EQ(r.S, "a");
}

TEST(JsonRead, ListElementsReadIntoExistingOnes) {
  Rec r;
  // A shorter list cuts the vector down, and the kept element is read in place, so s keeps "keep"
  // because the document leaves it out.
  r.Items = {Inner{1, "keep"}, Inner{2, "gone"}};
  EXPECT_EQ(Unmarshal(R"({"items":[{"n":5}]})", r), "");
  ASSERT_EQ(r.Items.size(), 1u);
  EXPECT_EQ(r.Items[0], (Inner{5, "keep"}));
}

TEST(JsonRead, MapsKeepOtherEntriesAndStartEachValueAtZero) {
  std::map<std::string, Inner> m{{"a", Inner{1, "x"}}, {"b", Inner{2, "y"}}};
  // Unlike list elements, a map value named in the document starts from a zero Inner, so b loses
  // "y". Keys absent from the document stay.
  EXPECT_EQ(Unmarshal(R"({"b":{"n":5}})", m), "");
  EXPECT_EQ(m["a"], (Inner{1, "x"}));
  EXPECT_EQ(m["b"], (Inner{5, ""}));
}

TEST(JsonRead, SyntaxErrorsLeaveTheValueUntouched) {
  // Every text here fails before anything is assigned: empty input, a leading zero, a dangling
  // comma, trailing text, and 1e400, which overflows a double.
  for (const char* bad : {"", "   ", "{", "[1,]", "{\"n\":01}", "nul", "{\"n\":1}x", "1e400"}) {
    Inner r{7, "x"};
    std::string err = Unmarshal(bad, r);
    EXPECT_EQ(err.rfind("kein gültiges JSON", 0), 0u) << bad << ": " << err;
    EXPECT_EQ(r, (Inner{7, "x"})) << bad;
  }
  Inner r;
  // Nesting deeper than 512 is refused, whether or not it is closed, while 512 balanced levels
  // read into Raw and keep all 1024 bytes.
  EXPECT_EQ(Unmarshal(std::string(20000, '['), r), "kein gültiges JSON (zu tief verschachtelt)");
  EXPECT_EQ(Unmarshal(std::string(513, '[') + std::string(513, ']'), r),
            "kein gültiges JSON (zu tief verschachtelt)");
  Raw deep;
  EXPECT_EQ(Unmarshal(std::string(512, '[') + std::string(512, ']'), deep), "");
  EXPECT_EQ(deep.text.size(), 1024u);
}

TEST(JsonRead, ValueCapBoundsTheTree) {
  // Every scalar, list and object counts; a document over the cap is refused whole, wherever
  // the values lie and whatever their kind.
  Raw r;
  // [{},{},{}] counts four values, the list and three objects, so a cap of 4 passes and 3 fails.
  // {"a":{"b":[]}} counts three, over a cap of 2.
  EXPECT_EQ(Unmarshal("[{},{},{}]", r, 4), "");
  EXPECT_EQ(r.text, "[{},{},{}]");
  struct {
    const char* doc;
    size_t max;
  } over[] = {
      {"[{},{},{}]", 3}, {"[1,2,3]", 3},        {R"({"a":"x","b":"y","c":"z"})", 3},
      {"[true,null]", 2}, {"[1.5,2.5]", 2}, {R"({"a":{"b":[]}})", 2},
  };
  for (const auto& c : over) {
    Inner untouched{7, "x"};
    EXPECT_EQ(Unmarshal(c.doc, untouched, c.max),
              "kein gültiges JSON (mehr als " + std::to_string(c.max) + " Werte)")
        << c.doc;
    EXPECT_EQ(untouched, (Inner{7, "x"}));
  }
  // Without a cap, as many as the document holds.
  std::string many = "[";
  // 100000 objects plus the enclosing list make 100001 values: exactly that cap passes, and one
  // less fails.
  for (int i = 0; i < 100000; i++) many += i ? ",{}" : "{}";
  many += "]";
  EXPECT_EQ(Unmarshal(many, r), "");
  EXPECT_EQ(Unmarshal(many, r, 100001), "");
  EXPECT_NE(Unmarshal(many, r, 100000), "");
}

TEST(JsonRead, InvalidUtf8ReadsAsReplacementCharacter) {
  Inner r;
  // The invalid byte is stored as the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(Unmarshal("{\"s\":\"a\xff" "b\"}", r), "");
  EXPECT_EQ(r.S, "a\xef\xbf\xbd" "b");
}

// The one-pass reader and the tree reader give the same value and the same first error for
// every text; where the one-pass reader gives up, Unmarshal's answer is the tree's.
TEST(JsonRead, OnePassReaderAgreesWithTheTree) {
  struct Case {
    std::string text;
    bool onePass;  // read without the tree
  } cases[] = {
      {R"({"zeta":"a\"b\\c\/d\b\f\n\r\t","alpha":-0,"f":-0.0,"b":true})", true},
      {R"({"zeta":"\u00e9\u20ac\ud83d\ude00 \u0000x","f":1e-7,"list":[1,2,3]})", true},
      {" \t\r\n{ \"alpha\" : 5 , \"list\" : [ ] , \"map\" : { } } \n", true},
      {R"({"alpha":18446744073709551615,"f":18446744073709551616})", true},
      {R"({"alpha":-9223372036854775809,"list":[1.5,"x",null,true,{},[]]})", true},
      {R"({"items":[{"n":1,"s":"a","n":2},{"x":[{"y":null}],"s":7}],"opt":{"n":"t"}})", true},
      {R"({"map":{"k":"v","k":"w","":"e"},"query":{"a":"b"},"opt":null,"b":"no"})", true},
      {R"({"zeta":{"a":1},"alpha":[1],"f":"1","b":0,"list":{},"map":[],"items":5})", true},
      {"{\"zeta\":\"B\xc3\xbcro \xe2\x80\xa8 \xf0\x9f\x98\x80\"}", true},
      {std::string(300, '[') + std::string(300, ']'), true},
      {"\xef\xbb\xbf{\"alpha\":1}", false},         // byte order mark
      {"{\"zeta\":\"a\xff\"}", false},                // invalid UTF-8
      {"{\"zeta\":\"\xed\xa0\x80\"}", false},         // an encoded surrogate
      {R"({"zeta":"\ud800"})", false},                // unpaired surrogates
      {R"({"zeta":"\udc00x"})", false},
      {R"({"zeta":"\ud800\u0041"})", false},
      {"{\"zeta\":\"a\tb\"}", false},                 // a raw control character
      {R"({"zeta":"\x"})", false},
      {R"({"f":1e400})", false},
      {R"({"f":1e-400})", false},
      {R"({"alpha":01})", false},
      {R"({"alpha":1.})", false},
      {R"({"alpha":-})", false},
      {R"({"list":[1,]})", false},
      {R"({,"alpha":1})", false},
      {R"({"alpha":1,})", false},
      {R"({"alpha" 1})", false},
      {R"({"alpha":tru})", false},
      {R"({"alpha":1} x)", false},
      {"", false},
      {std::string(600, '[') + std::string(600, ']'), false},
  };
  for (const Case& c : cases) {
    Rec tree, one;
    // The pre-filled list and map make both paths show the same reuse and truncation of existing
    // contents.
    tree.Items = {Inner{1, "keep"}, Inner{2, "x"}, Inner{3, "y"}};
    tree.Map = {{"old", "1"}};
    one = tree;
    std::string treeErr;
    Document doc;
    // Only when Parse succeeds is read run on Root(doc), with In keeping the first error. That
    // error and the result must equal Unmarshal's on an identical record.
    if (Parse(c.text, doc, treeErr)) {
      In in;
      read(in, Root(doc), tree);
      treeErr = in.err;
    }
    EXPECT_EQ(Unmarshal(c.text, one), treeErr) << c.text;
    EXPECT_EQ(Marshal(one), Marshal(tree)) << c.text;
    Raw rawTree, rawOne;
    std::string rawErr;
    Document d2;
    if (Parse(c.text, d2, rawErr)) {
      In in;
      read(in, Root(d2), rawTree);
    }
    EXPECT_EQ(Unmarshal(c.text, rawOne), rawErr) << c.text;
    EXPECT_EQ(rawOne.text, rawTree.text) << c.text;
    Rec probe;
    std::string probeErr;
    // PullInto reports whether the one-pass reader finished the text on its own. The false cases,
    // such as a byte order mark, invalid UTF-8, surrogate escapes, bad numbers or 600-deep
    // nesting, are those it gives up on.
    EXPECT_EQ(PullInto(c.text, probe, probeErr), c.onePass) << c.text;
  }
}

TEST(JsonRaw, HoldsTheValueWithNonIntegerNumbersAsWritten) {
  Raw raw;
  EXPECT_EQ(Unmarshal(R"({"b":[1,1.0,1e3,-2,"<"],"a":null})", raw), "");
  EXPECT_EQ(raw.text, R"({"b":[1,1.0,1e3,-2,"\u003c"],"a":null})");
  Raw one;
  EXPECT_EQ(Unmarshal(R"({"n":1.0})", one), "");
  Inner r;
  EXPECT_NE(Unmarshal(one.text, r), "");  // still refused where an integer is wanted
  Raw n;
  EXPECT_EQ(Unmarshal("null", n), "");
  EXPECT_EQ(n.text, "null");
  // On writing, a Raw's text appears unchanged inside the enclosing list.
  EXPECT_EQ(Marshal(std::vector<Raw>{Raw{"{\"x\":1}"}}), "[{\"x\":1}]");
}

}  // namespace
}  // namespace zarvek::base::json
