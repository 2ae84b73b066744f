// Records read and written in bulk: plain_reals reads a record the same whether it finds
// its tokens all at once (a short record with text readable after it) or one after the
// other (near the end of what was read), and a token's own text, where it is used as the
// field, is the field its value gives.
#include "textio/plain_reals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "textio/fields.h"
#include "textio/record_layout.h"

namespace {

constexpr size_t kItems = 4;

struct Read {
  const char* next = nullptr;
  textio::PlainReal items[kItems] = {};
};

// The record alone, so that nothing after it can be read, or followed by more text.
Read read_record(const std::string& record, size_t count, bool text_after) {
  std::string text = record + (text_after ? std::string(80, '7') : "");
  std::vector<char> bytes(text.begin(), text.end());
  Read r;
  r.next = textio::plain_reals(bytes.data(), bytes.data() + bytes.size(), r.items, count);
  if (r.next != nullptr) r.next = record.data() + (r.next - bytes.data());
  return r;
}

void expect_same_reading(const std::string& record, size_t count) {
  SCOPED_TRACE(testing::PrintToString(record));
  Read alone = read_record(record, count, false);
  Read followed = read_record(record, count, true);
  ASSERT_EQ(alone.next, followed.next);
  if (alone.next == nullptr) return;
  for (size_t k = 0; k < count; ++k) {
    const textio::PlainReal& a = alone.items[k];
    const textio::PlainReal& b = followed.items[k];
    EXPECT_EQ(memcmp(&a.value, &b.value, sizeof a.value), 0) << "item " << k;
    EXPECT_EQ(a.token.digits, b.token.digits) << "item " << k;
    EXPECT_EQ(a.token.fraction_digits, b.token.fraction_digits) << "item " << k;
    EXPECT_EQ(a.token.negative, b.token.negative) << "item " << k;
    for (const textio::PlainReal* item : {&a, &b}) {
      if (item->shown == 0) continue;
      char field[8];
      textio::format_real_field(item->value, 8, item->token.fraction_digits, field);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&item->shown), 8), std::string(field, 8))
          << "item " << k;
    }
  }
}

TEST(PlainReals, EveryFormReadsTheSameWithTextAfterItOrNot) {
  const char* const records[] = {
      "1959.66 1848.84 55.17 127.73\n",
      "1959.66 1848.84 55.17 127.73\r\n",
      "  \t1.5\t\t2.25 3 4.  \n",
      "1 2 3 4 and the rest\n",
      "1 2 3 4,5\n",
      "1 2 3\n",
      "1 2 3 \r\n",
      "-0.00 -12.50 0.50 .50\n",
      "00.50 -0.5 -.5 5.\n",
      "+1.25 1 2 3\n",
      "1e5 1 2 3\n",
      "1,2 3 4 5\n",
      "12345678.5 1 2 3\n",
      "1234567.8 1 2 3\n",
      "123456789012345 1 2 3\n",
      "1234567890123456 1 2 3\n",
      "1.2.3 1 2 3\n",
      "--1 1 2 3\n",
      "- 1 2 3\n",
      ". 1 2 3\n",
      "1-2 1 2 3\n",
      "1 2\r3 4\n",
      "1 2 3 4\rx\n",
      "1 2 3 4\r\r\n",
      "1 2 3                                                            4\n",
      "1 2 3                                                    4\n",
      "0.01 0.10 1.00 10.00\n",
      "9999.99 -999.99 99999.9 -9999.9\n",
  };
  for (const char* record : records) {
    for (size_t count : {size_t{1}, size_t{2}, kItems}) expect_same_reading(record, count);
  }
  expect_same_reading(std::string("1 2 \0 3 4\n", 10), kItems);
}

TEST(PlainReals, RandomRecordsReadTheSameWithTextAfterItOrNot) {
  std::mt19937 random(20261214);
  const std::string alphabet = "0123456789012345678901234567890123456789..--  \t,+\re";
  for (int n = 0; n < 20000; ++n) {
    std::string record;
    size_t length = random() % 70;
    for (size_t i = 0; i < length; ++i) record += alphabet[random() % alphabet.size()];
    record += '\n';
    expect_same_reading(record, kItems);
    if (HasFatalFailure()) return;
  }
}

// The common record is read by the quick way, with every token shown as it stands.
TEST(PlainReals, CommonTokensAreFieldsAsTheyStand) {
  Read r = read_record("1959.66 -48.84 0.17 127.7\n", kItems, true);
  ASSERT_NE(r.next, nullptr);
  const char* const shown[] = {" 1959.66", "  -48.84", "    0.17", "   127.7"};
  for (size_t k = 0; k < kItems; ++k) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.items[k].shown), 8), shown[k]);
  }
}

// A layout record of reals read the quick way is the record their values give, in fields
// of the tokens' decimals and others, as wide as the text or wider.
TEST(LayoutRecord, OfTokensAsTheyStandEqualsOfTheirValues) {
  using Kind = textio::LayoutField::Kind;
  const textio::LayoutField fields[] = {{Kind::real, 8, 2}, {Kind::blank, 1},   {Kind::real, 12, 2},
                                        {Kind::integer, 5}, {Kind::real, 8, 1}, {Kind::real, 9, 1},
                                        {Kind::integer, 4}, {Kind::integer, 8}, {Kind::integer, 3}};
  const textio::Layout layout{fields, sizeof fields / sizeof fields[0]};
  Read r = read_record("1959.66 -48.84 0.17 127.7\n", kItems, true);
  ASSERT_NE(r.next, nullptr);
  const int32_t z[] = {-12, 9999, 0, 345};
  std::string got(textio::layout_record_size(layout), '#');
  textio::format_layout_record(layout, r.items, z, got.data());
  std::string want(got.size(), '#');
  char* out = want.data();
  for (size_t f = 0, item = 0, integer = 0; f < layout.count; out += fields[f++].width) {
    if (fields[f].kind == Kind::real) {
      textio::format_real_field(r.items[item++].value, fields[f].width, fields[f].decimals, out);
    } else if (fields[f].kind == Kind::integer) {
      textio::format_integer_field(z[integer++], fields[f].width, out);
    } else {
      *out = ' ';
    }
  }
  memcpy(out, "\r\n", 2);
  EXPECT_EQ(got, want);
}

}  // namespace
