// A plain free-format reader over a whole file held in a string, written straight from
// the reading rules and kept small, to compare the library's read statements with. It
// has none of the library's shortcuts (the one-pass scan of common tokens, the buffer
// that grows as records get longer, reads in pieces); it uses the library's token
// converters, which fuzz_convert checks against exact values on their own.
// A failure is thrown as the message number it would end the run with.
#pragma once

#include <cstdint>
#include <string>

#include "textio/convert.h"

namespace reference {

struct Failure {
  int message;
};

class Reader {
 public:
  explicit Reader(std::string bytes) : file_(std::move(bytes)) {}

  void begin() {
    repeat_left_ = 0;
    repeat_ = Value{};
    stopped_ = comma_seen_ = false;
    next_record();
    new_record_ = true;
  }

  template <typename Item>
  void item(Item& item) {
    if (stopped_) return;
    if (repeat_left_ > 0) {
      --repeat_left_;
      assign(repeat_, item);
    } else {
      comma_seen_ = false;
      assign(scan(), item);
    }
    new_record_ = false;
  }

 private:
  struct Value {
    enum Kind { null, numeric, logical, quoted } kind = null;
    std::string token;
    bool truth = false;
  };

  static bool blank(char c) { return c == ' ' || c == '\t'; }
  static bool ends_value(char c) { return blank(c) || c == ',' || c == '/' || c == ')'; }
  static bool logical_letter(char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }
  bool at_end() const { return at_ >= record_.size(); }

  // The next line, without its LF and a CR just before it; the last bytes of the file
  // count as a line without an LF. A line of the single byte 0x1A ends the file too.
  void next_record() {
    if (read_ >= file_.size()) throw Failure{24};
    size_t lf = file_.find('\n', read_);
    size_t end = lf == std::string::npos ? file_.size() : lf;
    record_ = file_.substr(read_, end - read_);
    read_ = lf == std::string::npos ? file_.size() : lf + 1;
    if (!record_.empty() && record_.back() == '\r') record_.pop_back();
    at_ = 0;
    if (record_ == "\x1A") throw Failure{24};
  }

  Value scan() {
    for (;;) {
      while (!at_end() && blank(record_[at_])) ++at_;
      if (at_end()) {
        next_record();
        new_record_ = true;
        continue;
      }
      if (record_[at_] != ',') break;
      size_t before = at_;
      while (before > 0 && blank(record_[before - 1])) --before;
      bool null = new_record_ || comma_seen_ || (before > 0 && record_[before - 1] == ',');
      ++at_;
      if (null) return Value{};
      comma_seen_ = true;
    }
    bool repeat = false;
    Value v = value_here(repeat);
    if (!repeat) return v;
    // r*value: a numeric token that must be an integer, the asterisk, then the value,
    // null when a blank, tab, comma or the end of the line follows the asterisk.
    textio::TokenKind kind;
    int32_t count = 0;
    if (v.token.empty() || classify(v.token, kind) != textio::ConvStatus::ok) throw Failure{59};
    if (textio::integer_from_integer_token(v.token.data(), v.token.data() + v.token.size(),
                                           count) != textio::ConvStatus::ok) {
      throw Failure{64};
    }
    ++at_;
    Value value;
    if (!at_end() && !blank(record_[at_]) && record_[at_] != ',') {
      bool nested = false;
      value = value_here(nested);
      // "2*3*4" gives 3; the "*4" is left for the next item, which rejects it.
      if (nested && (value.token.empty() || classify(value.token, kind) != textio::ConvStatus::ok))
        throw Failure{59};
    } else if (!at_end()) {
      ++at_;
    }
    if (count > 1) {
      repeat_left_ = count - 1;
      repeat_ = value;
    }
    return value;
  }

  // The value starting at the current character, which is no blank, tab or comma.
  Value value_here(bool& repeat) {
    Value v;
    char c = record_[at_];
    if (c == '/') {
      stopped_ = true;
      return v;
    }
    if (c == '\'' || c == '"') {
      ++at_;
      for (;;) {
        if (at_end()) {
          next_record();
          continue;
        }
        if (record_[at_++] != c) continue;
        if (!at_end() && record_[at_] == c) {
          ++at_;
          continue;
        }
        break;
      }
      v.kind = Value::quoted;
      return v;
    }
    if (logical_letter(c) ||
        (c == '.' && at_ + 1 < record_.size() && logical_letter(record_[at_ + 1]))) {
      char letter = c == '.' ? record_[at_ + 1] : c;
      v.kind = Value::logical;
      v.truth = letter == 'T' || letter == 't';
      while (!at_end() && !ends_value(record_[at_])) ++at_;
      return v;
    }
    if (c == ')') throw Failure{59};
    size_t begin = at_;
    while (!at_end() && !ends_value(record_[at_]) && record_[at_] != '*') ++at_;
    v.kind = Value::numeric;
    v.token = record_.substr(begin, at_ - begin);
    if (!at_end() && record_[at_] == '*') {
      repeat = true;
      return v;
    }
    textio::TokenKind kind;
    if (classify(v.token, kind) != textio::ConvStatus::ok) throw Failure{59};
    return v;
  }

  static textio::ConvStatus classify(const std::string& token, textio::TokenKind& kind) {
    return textio::classify_numeric_token(token.data(), token.data() + token.size(), kind);
  }

  static void check(textio::ConvStatus status) {
    if (status == textio::ConvStatus::syntax_error) throw Failure{59};
    if (status == textio::ConvStatus::conversion_error) throw Failure{64};
  }

  static void assign(const Value& v, int32_t& item) {
    if (v.kind == Value::null) return;
    if (v.kind == Value::logical) {
      item = v.truth ? -1 : 0;
      return;
    }
    if (v.kind == Value::quoted) throw Failure{64};
    textio::TokenKind kind;
    const char* b = v.token.data();
    const char* e = b + v.token.size();
    check(classify(v.token, kind));
    int32_t value = item;
    check(kind == textio::TokenKind::integer ? textio::integer_from_integer_token(b, e, value)
                                             : textio::integer_from_real_token(b, e, value));
    item = value;
  }

  static void assign(const Value& v, float& item) {
    if (v.kind == Value::null) return;
    if (v.kind == Value::logical) {
      item = v.truth ? -1.0f : 0.0f;
      return;
    }
    if (v.kind == Value::quoted) throw Failure{64};
    float value = item;
    check(textio::real_from_token(v.token.data(), v.token.data() + v.token.size(), value));
    item = value;
  }

  std::string file_;
  size_t read_ = 0;  // start of the next line in file_
  std::string record_;
  size_t at_ = 0;
  int64_t repeat_left_ = 0;
  Value repeat_;
  bool stopped_ = false, new_record_ = false, comma_seen_ = false;
};

}  // namespace reference
