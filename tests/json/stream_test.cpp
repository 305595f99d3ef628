#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/record_fixture.h"
#include "json/stream.h"

namespace vel::json {
namespace {

using fixture::Membership;

struct Outcome {
  bool ok = false;
  bool isList = false;
  std::string error;
  std::vector<std::string> seen;  // what stands once the void ones are dropped
};

void Expect(const Outcome& got, const Outcome& want) {
  ASSERT_EQ(got.ok, want.ok) << (got.ok ? want.error : got.error);
  if (want.ok) {
    EXPECT_EQ(got.isList, want.isList);
    EXPECT_EQ(got.seen, want.seen);
  } else {
    EXPECT_EQ(got.error, want.error);
    EXPECT_TRUE(got.seen.empty());
  }
}

// The reference: the whole answer in memory, read in one pass.
Outcome Whole(std::string_view text) {
  Outcome o;
  auto r = ReadEach<Membership>(
      text, [&](Membership& m) { o.seen.push_back(Marshal(m, {.indent = 0})); }, [&] { o.seen.clear(); });
  o.ok = r.has_value();
  if (r) o.isList = *r;
  if (!r) o.error = r.error().Message();
  return o;
}

Outcome Streamed(std::string_view text, std::size_t chunk, std::size_t window) {
  Outcome o;
  ListStream<Membership> stream([&](Membership& m) { o.seen.push_back(Marshal(m, {.indent = 0})); },
                                [&] { o.seen.clear(); }, window);
  for (std::size_t at = 0; at < text.size(); at += chunk) stream.Feed(text.substr(at, chunk));
  auto r = stream.Finish();
  o.ok = r.has_value();
  if (r) o.isList = *r;
  if (!r) o.error = r.error().Message();
  return o;
}

// Enough elements that the first ones are dropped before the tail is read,
// some on lines of their own.
std::string LongHead(bool lines = true, int count = 1200) {
  std::string text = lines ? "\n [" : " [";
  for (int k = 0; k < count; ++k) {
    text += k == 0 ? "" : ",";
    text += lines && k % 7 == 0 ? "\n  " : "";
    text += R"({"role":"r)" + std::to_string(k) + R"(","other":{"list":[1,2.5,"x\"y"],"t":true}})";
  }
  return text;
}

TEST(ListStream, AsTheWholeAnswerReadInOnePass) {
  const std::string head = LongHead();
  const std::string flat = LongHead(false);
  const std::string head1 = LongHead() + "\n,{\"role\":\"on a line\"}";  // the last line is not the head's
  const std::string deep = std::string(kMaxNestingDepth - 1, '[') + std::string(kMaxNestingDepth - 1, ']');
  const std::string tooDeep = std::string(kMaxNestingDepth, '[') + std::string(kMaxNestingDepth, ']');
  const std::string cases[] = {
      // Small answers.
      R"([{"role":"a"},{"role":"b","admin":true},{"ROLE":"c"},{"role":"d","role":"e"},null,{}])",
      R"([{"role":"a"},{"role":1}])", R"([{"role":"a"},"x"])", R"([{"role":"a"},])", "null", " [ ] ", "{}",
      R"([{"role":"a"}] x)", R"([{"role":"a","zzz":{"q":[1,{"w":null}]}}])", "[{\"role\":\"\xff\"}]", "  \n ",
      "<html><body>busy</body></html>", "[", "[,]", "[{\"role\":\"a\"}", "[nul]", "[null]", "[nullx]", "[1,2]",
      "[{\"role\":\"a\"} {\"role\":\"b\"}]", "[{\"role\":\"a\"}]]", "[{\"role\":\"a\"}],",
      "[{\"x\":" + deep + "}]", "[{\"x\":" + tooDeep + "}]",
      // Faults after the first elements have been dropped: the lines and columns stay the whole answer's.
      head + "]", head + "\n]\n", head + ",{\"role\":\"a\",}]", head + ",\n  {\"role\":\"a\nb\"}]",
      head + ",{\"role\":7}]", head + ",{\"role\":\"a\"}", head + ",", head + "] x", head1 + ",{\"role\":[}]",
      head1 + "]", head1 + ",]", head + ",{\"Role\":\"folded\"},{\"role\":\"a\",\"role\":\"b\"},null]",
      head + ",{\"role\":\"" + std::string(100000, 'w') + "\"}]", head + ",{\"role\":\"" + std::string(100000, 'w'),
      head + ",{\"x\":" + tooDeep + "}]", head + "\n ,{\"role\":\"a\"}\n]",
      // On one line: the columns count from the start.
      flat + ",{\"role\":\"a\",}]", flat + ",{\"role\":7}]", flat + ",", flat + "]",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size() > 200 ? text.substr(text.size() - 120) : text);
    const Outcome want = Whole(text);
    // Long answers in chunks that still cut every kind of token somewhere.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{997}, std::size_t{4096}, text.size() + 1}) {
      if (chunk < 997 && text.size() > 50000) continue;
      SCOPED_TRACE(chunk);
      // Read at every chunk, so that the long answers drop their first elements.
      Expect(Streamed(text, chunk, 0), want);
    }
    {
      SCOPED_TRACE("in windows");
      Expect(Streamed(text, 4096, ListStream<Membership>::kWindow), want);
    }
  }
}

TEST(ListStream, KeepsOnlyTheElementUnderWay) {
  const std::string text = LongHead(true, 20000) + "]";
  ListStream<Membership> stream([](Membership&) {}, [] {});
  std::size_t most = 0;
  for (std::size_t at = 0; at < text.size(); at += 16384) {
    stream.Feed(std::string_view(text).substr(at, 16384));
    most = std::max(most, stream.Text().size());
  }
  ASSERT_TRUE(stream.Finish());
  EXPECT_GT(text.size(), 1000000u);
  EXPECT_LT(most, 2 * ListStream<Membership>::kWindow + 16384);
}

TEST(ListStream, NothingArrived) {
  ListStream<Membership> stream([](Membership&) {}, [] {});
  stream.Feed("");
  EXPECT_TRUE(stream.Empty());
}

}  // namespace
}  // namespace vel::json
