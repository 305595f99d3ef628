/*
 * Tests the JSON library through its public calls. Parse turns text into a Value tree or into an
 * error whose message gives a line, a column and what was expected. Write renders a tree on one
 * line or indented. SortKeys, NumbersToDouble and FindOverflowingNumber walk a tree in place, and
 * Value's own members build, look up, compare and convert nodes. Most tests run a table of cases
 * through one call and compare exact text, so any change to a message or an output form shows up
 * here. Compact, a one-line Write, is the usual way to inspect a tree.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace vel::json {
namespace {

// Indent zero gives the one-line form that every case table below compares against.
std::string Compact(const Value& v) { return Write(v, {.indent = 0}); }

TEST(Parse, RoundTripsCompactText) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"({"b":1,"a":[true,false,null,"x"],"c":{},"d":[]})", R"({"b":1,"a":[true,false,null,"x"],"c":{},"d":[]})"},
      {" \t\r\n [ 1 , { \"k\" : \"v\" } ] \n", R"([1,{"k":"v"}])"},
      // Number literals come back with their exact text.
      {"[0,-0,1.50,1E5,2e-3,-12]", "[0,-0,1.50,1E5,2e-3,-12]"},
      {"12345678901234567890123456789", "12345678901234567890123456789"},
      {"[18446744073709551615,18446744073709551616,-9223372036854775809]",
       "[18446744073709551615,18446744073709551616,-9223372036854775809]"},
      {R"("\"\\\/\b\f\n\r\t\u0041\u00e9")", R"("\"\\/\b\f\n\r\tAé")"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\u0000")", R"("\u0000")"},
      // A repeated name keeps its first place and its last value.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
  };
  // ASSERT_TRUE returns from the test on the first input that fails to parse, so v.error() is only
  // read when there is no value.
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().Message();
    EXPECT_EQ(Compact(*v), c.want) << c.in;
  }
}

// Bad byte sequences and unpaired surrogate escapes inside strings are replaced rather than
// rejected. The wanted value is the decoded string, not the written text.
TEST(Parse, RepairsTextInsideStringsAsGoDoes) {
  struct Case {
    std::string in, want;  // want: the decoded string
  };
  const Case cases[] = {
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // truncated sequence: one per byte
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong
      {R"("x\ud800y")", "x\xEF\xBF\xBDy"},                      // lone high surrogate
      {R"("\udc00")", "\xEF\xBF\xBD"},                          // lone low surrogate
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().Message();
    // IsString is checked first because AsString on another kind gives an empty string (see
    // OneKindPerNode), which would hide a wrong kind.
    ASSERT_TRUE(v->IsString());
    EXPECT_EQ(v->AsString(), c.want) << c.in;
  }
}

// Each error says where the text breaks the grammar and what was expected there.
TEST(Parse, ErrorsNameThePlaceAndWhatWasExpected) {
  struct Case {
    std::string in, want;
  };
  // Columns count from 1 and point at the offending character: in "[1,]" the ']' is the fourth
  // character, so column 4. Cut-short text points one past its end: "[1," has three characters, so
  // column 4. A bad first token gets no position, only its first character ("trux" starts with
  // 't'), while the same word inside "[trux]" is placed exactly. A lead byte that forms no
  // character is shown as a hex escape.
  const Case cases[] = {
      {"", "no JSON: the text is empty"},
      {"   ", "no JSON: the text is empty"},
      {"{\"a\":", "JSON cut short at line 1, column 6: the document is not complete"},
      {"[1,", "JSON cut short at line 1, column 4: the document is not complete"},
      {"\"abc", "JSON cut short at line 1, column 5: the document is not complete"},
      {"tru", "JSON cut short at line 1, column 4: the document is not complete"},
      {"-", "JSON cut short at line 1, column 2: the document is not complete"},
      {"x", "not JSON: it starts with 'x'"},
      {"\n  <html>", "not JSON: it starts with '<'"},
      {"[1,]", "invalid JSON at line 1, column 4: ']' where a value should begin"},
      {"{\"a\" 1}", "invalid JSON at line 1, column 6: '1' after a member name, where ':' should follow"},
      {"{\"a\":1 \"b\":2}", "invalid JSON at line 1, column 8: '\"' after a member, where ',' or '}' should follow"},
      {"{\"a\":1,}", "invalid JSON at line 1, column 8: '}' where a member name in double quotes should begin"},
      {"{1:2}", "invalid JSON at line 1, column 2: '1' where a member name in double quotes should begin"},
      {"[1 2]", "invalid JSON at line 1, column 4: '2' after an element, where ',' or ']' should follow"},
      {"1 2", "invalid JSON at line 1, column 3: '2' after the end of the document"},
      {"01", "invalid JSON at line 1, column 2: '1' after the end of the document"},
      {"trux", "not JSON: it starts with 't'"},
      {"name: x", "not JSON: it starts with 'n'"},
      {"[trux]", "invalid JSON at line 1, column 5: 'x' in true, where 'e' should be"},
      {"{\"a\": nul!}", "invalid JSON at line 1, column 10: '!' in null, where 'l' should be"},
      {"1.x", "invalid JSON at line 1, column 3: 'x' after the decimal point of a number, where a digit should be"},
      {"-x", "invalid JSON at line 1, column 2: 'x' in a number, where a digit should be"},
      {"1ex", "invalid JSON at line 1, column 3: 'x' in the exponent of a number, where a digit should be"},
      {"\"a\nb\"", "invalid JSON at line 1, column 3: '\\n' inside a text, where a control character must be escaped"},
      {"\"\\q\"", "invalid JSON at line 1, column 3: 'q' after a backslash in a text"},
      {"\"\\u12x4\"", "invalid JSON at line 1, column 6: 'x' in a \\u escape, where a hexadecimal digit should be"},
      {"'a'", "not JSON: it starts with '\\''"},
      {"\xC3\xA9", "not JSON: it starts with '\xC3\xA9'"},
      {"\xC3(", "not JSON: it starts with '\\xc3'"},
      {"{\n  \"a\": 1,\n  \"b\": }", "invalid JSON at line 3, column 8: '}' where a value should begin"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().Message(), c.want) << c.in;
  }
}

// Each shape is parsed at exactly kMaxNestingDepth levels, where it must be accepted, and above
// it, where it must be rejected.
TEST(Parse, LimitsNestingDepth) {
  auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  auto objects = [](std::size_t n) {
    std::string s;
    // Each opener "{\"a\":" is five characters long, so the nth '{' sits at column 5(n-1)+1. For n
    // = 1001 that gives the 5001 asserted below.
    for (std::size_t k = 0; k < n; ++k) s += "{\"a\":";
    return s + "1" + std::string(n, '}');
  };
  // Levels alternate and close early so the count is of open levels, not of brackets.
  auto mixed = [](std::size_t n) {
    // The outer array is level 1, and each k from 1 to n-1 adds one level, so the document is n
    // deep. The leading empty array and object make the depth fall back after a close. Odd k opens
    // an object and even k opens an array.
    std::string s = "[[],{},";
    for (std::size_t k = 1; k < n; ++k) s += k % 2 ? "{\"k\":" : "[0,";
    s += "1";
    // Closes in the reverse order of opening with the same parity test, so each closer matches its
    // opener.
    for (std::size_t k = n - 1; k >= 1; --k) s += k % 2 ? "}" : "]";
    return s + "]";
  };
  struct Case {
    const char* name;
    std::function<std::string(std::size_t)> doc;
  };
  const Case cases[] = {{"arrays", arrays}, {"objects", objects}, {"mixed", mixed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto atLimit = Parse(c.doc(kMaxNestingDepth));
    ASSERT_TRUE(atLimit.has_value()) << atLimit.error().Message();
    // Every walk of a tree this deep runs on a thread of its own, as in a tool call.
    std::thread([&] {
      // Copy, equality, SortKeys, NumbersToDouble, FindOverflowingNumber and Write each walk the
      // whole tree. The compact output must equal the generated text exactly, so no level was
      // dropped or reordered. The small integers 0 and 1 still write the same after conversion to
      // double.
      Value copy = *atLimit;
      EXPECT_TRUE(copy == *atLimit);
      SortKeys(copy);
      NumbersToDouble(copy);
      EXPECT_EQ(FindOverflowingNumber(copy), nullptr);
      EXPECT_EQ(Write(copy, {.indent = 0}), c.doc(kMaxNestingDepth));
      EXPECT_FALSE(Write(copy).empty());
    }).join();
    // One level over and ten times over must both fail with the same ending of the depth message.
    for (std::size_t depth : {kMaxNestingDepth + 1, kMaxNestingDepth * 10}) {
      auto over = Parse(c.doc(depth));
      ASSERT_FALSE(over.has_value()) << depth;
      EXPECT_TRUE(over.error().Message().ends_with("nested deeper than 1000 levels")) << over.error().Message();
    }
  }
  // The 1001st '[' is character 1001, which puts the error at column 1001.
  EXPECT_EQ(Parse(arrays(kMaxNestingDepth + 1)).error().Message(),
            "invalid JSON at line 1, column 1001: '[' nested deeper than 1000 levels");
  EXPECT_EQ(Parse(objects(kMaxNestingDepth + 1)).error().Message(),
            "invalid JSON at line 1, column 5001: '{' nested deeper than 1000 levels");
}

TEST(Write, EscapesTexts) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a<b&c", R"("a\u003cb\u0026c")"},
      {"<>&", R"("\u003c\u003e\u0026")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xE2\x80\xA7", "\"\xE2\x80\xA7\""},  // U+2027 stays
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  // Value(c.in) builds a string node, so the whole escape path of Write is exercised.
  for (const auto& c : cases) EXPECT_EQ(Compact(Value(c.in)), c.want) << c.in;
  // Member names are escaped the same way.
  Value o = Value::Object();
  o.Set("<k>", Value(1));
  EXPECT_EQ(Compact(o), R"({"\u003ck\u003e":1})");
}

// A double is written with the fewest digits that read back the same (0.1 gives "0.1"). From 1e-6
// up to below 1e21 it is written plainly, padded with zeros as 1.2345678901234568e20 shows.
// Outside that range it uses an exponent with no padding, with '+' only on positive exponents. NaN
// and infinity have no JSON form and are written as null.
TEST(Write, NumbersInGoForm) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {1, "1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compact(Value(c.in)), c.want) << c.want;
  // The integer constructors keep exact values, including the most negative int64 and the largest
  // uint64, which a double cannot hold.
  EXPECT_EQ(Compact(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(Compact(Value::NumberLiteral("12345678901234567890123")), "12345678901234567890123");
  EXPECT_EQ(Compact(Value(std::size_t{3})), "3");
  EXPECT_EQ(Compact(Value(18446744073709551615ULL)), "18446744073709551615");
}

// Empty containers stay "{}" or "[]" on one line. Each nested level indents two more spaces, and a
// member is written as name, colon, one space, value. No newline follows the last brace unless
// finalNewline is set.
TEST(Write, IndentsTwoSpacesPerLevelAndKeepsEmptyContainersShort) {
  auto v = Parse(R"({"a":{},"b":[],"c":[1,{"d":[]},[]],"e":{"f":{"g":null}},"h":"x"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(Write(*v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [],\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": []\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"e\": {\n"
            "    \"f\": {\n"
            "      \"g\": null\n"
            "    }\n"
            "  },\n"
            "  \"h\": \"x\"\n"
            "}");
  // finalNewline adds one newline after the value, for scalars as well as containers.
  EXPECT_EQ(Write(Value::Object(), {.finalNewline = true}), "{}\n");
  EXPECT_EQ(Write(Value("x"), {.finalNewline = true}), "\"x\"\n");
}

// 1e400 is found as overflowing before conversion, and after NumbersToDouble it is still written
// as its literal text. Meanwhile 2.50 becomes 2.5 and "user" turns into a Double. SortKeys orders
// names at every level, including objects inside arrays.
TEST(Value, SortKeysAndNumbersToDouble) {
  auto v = Parse(R"({"user":1,"backendUrl":2.50,"organization":{"z":[{"b":1,"a":2}],"a":1e400}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_NE(FindOverflowingNumber(*v), nullptr);
  SortKeys(*v);
  NumbersToDouble(*v);
  EXPECT_EQ(Compact(*v), R"({"backendUrl":2.5,"organization":{"a":1e400,"z":[{"a":2,"b":1}]},"user":1})");
  EXPECT_EQ(v->Find("user")->GetKind(), Value::Kind::Double);
}

TEST(Value, MembersAndEquality) {
  // Setting an existing name replaces its value at its first position. Find matches names exactly,
  // FindLenient ignores letter case, and Erase reports whether a member was removed.
  Value o = Value::Object();
  o.Set("id", Value("a"));
  o.Set("Name", Value("n"));
  o.Set("id", Value("b"));  // replaced in place
  EXPECT_EQ(Compact(o), R"({"id":"b","Name":"n"})");
  EXPECT_EQ(o.FindLenient("NAME")->AsString(), "n");
  EXPECT_EQ(o.Find("name"), nullptr);
  EXPECT_TRUE(o.Erase("id"));
  EXPECT_FALSE(o.Erase("id"));

  struct Case {
    std::string a, b;
    bool equal;
  };
  // Numbers compare by value, not by text (1 equals 1.0, 100 equals 1e2, -0 equals 0). Objects
  // compare regardless of member order, arrays compare in order, and values of different kinds are
  // never equal.
  const Case cases[] = {
      {"1", "1.0", true},
      {"100", "1e2", true},
      {"-0", "0", true},
      {"1", "2", false},
      {R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"([1,2])", R"([2,1])", false},
      {"null", "false", false},
      {R"("1")", "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*Parse(c.a) == *Parse(c.b), c.equal) << c.a << " vs " << c.b;
  }
  EXPECT_TRUE(Value(std::int64_t{5}) == Value(5.0));
}

// One node holds one kind at a time: copies are deep, a node can take a
// value from inside itself, and a node read as another kind gives zero values.
TEST(Value, OneKindPerNode) {
  // Fails the test if Value grows past 40 bytes.
  EXPECT_LE(sizeof(Value), 40u);
  Value o = Value::Object();
  // Set returns a reference to the stored member, so Push appends to the array inside o.
  o.Set("a", Value::Array()).Push(1);
  // The copy is deep: the later push into o does not show in copy.
  Value copy = o;
  o.Find("a")->Push("<");
  EXPECT_EQ(Compact(copy), R"({"a":[1]})");
  EXPECT_EQ(Compact(o), R"({"a":[1,"\u003c"]})");

  Value nested = *Parse(R"([{"x":[1,{"y":"z"}]}])");
  // A node takes over one of its own children. The expected results show the subtree survives
  // being assigned into the node that held it, by move and by copy.
  nested = std::move(nested.Items()[0]);
  EXPECT_EQ(Compact(nested), R"({"x":[1,{"y":"z"}]})");
  nested = nested.Find("x")->Items()[1];
  EXPECT_EQ(Compact(nested), R"({"y":"z"})");
  Value moved = std::move(nested);
  EXPECT_EQ(Compact(moved), R"({"y":"z"})");

  // Non-const Items() on a default node and Set on a string node turn them into an array and an
  // object, and the old text is dropped.
  Value items;
  items.Items().push_back(Value(true));
  EXPECT_EQ(Compact(items), "[true]");
  Value members("text");
  members.Set("k", Value(nullptr));
  EXPECT_EQ(Compact(members), R"({"k":null})");
  // The largest uint64 keeps the Number kind rather than Double, so it is written exactly.
  Value big(std::uint64_t{18446744073709551615u});
  EXPECT_EQ(Compact(big), "18446744073709551615");
  EXPECT_EQ(big.GetKind(), Value::Kind::Number);

  // Through const, an accessor for another kind gives a zero value: an empty string, 0, false,
  // size 0, empty containers and a null pointer.
  const Value flag(true), text("x"), number(1.5);
  EXPECT_EQ(flag.AsString(), "");
  EXPECT_EQ(text.AsInt(), 0);
  EXPECT_FALSE(number.AsBool());
  EXPECT_EQ(number.Size(), 0u);
  EXPECT_TRUE(text.Items().empty());
  EXPECT_TRUE(flag.Members().empty());
  EXPECT_EQ(text.Find("x"), nullptr);
}

TEST(Value, NumberConversions) {
  struct Case {
    std::string literal;
    std::optional<std::int64_t> i;
    std::optional<double> d;
  };
  const Case cases[] = {
      {"42", 42, 42.0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"1.5", std::nullopt, 1.5},
      {"1e2", std::nullopt, 100.0},
      {"1e400", std::nullopt, std::nullopt},
      {"-1e400", std::nullopt, std::nullopt},
      {"1e-400", std::nullopt, 0.0},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    Value v = Value::NumberLiteral(c.literal);
    EXPECT_EQ(ToInt64(v), c.i) << c.literal;
    EXPECT_EQ(ToDouble(v), c.d) << c.literal;
  }
  // ToUint64 covers the full unsigned range and refuses negative literals.
  EXPECT_EQ(ToUint64(Value::NumberLiteral("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ToUint64(Value::NumberLiteral("-1")), std::nullopt);
  EXPECT_EQ(ToInt64(Value(3.0)), 3);
  EXPECT_EQ(ToInt64(Value(1e21)), std::nullopt);
  EXPECT_EQ(ToInt64(Value("3")), std::nullopt);
}

}  // namespace
}  // namespace vel::json
