#include "rfc3339.h"

namespace orbia::update {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool digits(std::size_t n, int& out) {
    if (pos_ + n > s_.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos_ += n;
    return true;
  }
  bool one_of(std::string_view set, char& got) {
    if (pos_ >= s_.size() || set.find(s_[pos_]) == std::string_view::npos) return false;
    got = s_[pos_++];
    return true;
  }
  bool literal(char c) {
    char got;
    return one_of(std::string_view(&c, 1), got);
  }
  std::string take_digits() {
    std::string out;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') out += s_[pos_++];
    return out;
  }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::optional<DateTime> fail(std::string* error, const char* why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<DateTime> parse_rfc3339(std::string_view text, std::string* error) {
  Reader r(text);
  DateTime t;
  char sep;
  if (!r.digits(4, t.year) || !r.literal('-') || !r.digits(2, t.month) || !r.literal('-') ||
      !r.digits(2, t.day)) {
    return fail(error, "expected a date as YYYY-MM-DD");
  }
  if (t.month < 1 || t.month > 12) return fail(error, "month out of range");
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return fail(error, "day out of range");
  if (!r.one_of("Tt", sep)) return fail(error, "expected \"T\" between date and time");
  if (!r.digits(2, t.hour) || !r.literal(':') || !r.digits(2, t.minute) || !r.literal(':') ||
      !r.digits(2, t.second)) {
    return fail(error, "expected a time as hh:mm:ss");
  }
  if (t.hour > 23) return fail(error, "hour out of range");
  if (t.minute > 59) return fail(error, "minute out of range");
  if (t.second > 60) return fail(error, "second out of range");
  if (r.literal('.')) {
    t.fraction = r.take_digits();
    if (t.fraction.empty()) return fail(error, "expected digits after the decimal point");
  }
  char zone;
  if (r.one_of("Zz", zone)) {
    t.offset_minutes = 0;
  } else if (r.one_of("+-", zone)) {
    int hours, minutes;
    if (!r.digits(2, hours) || !r.literal(':') || !r.digits(2, minutes)) {
      return fail(error, "expected an offset as +hh:mm or -hh:mm");
    }
    if (hours > 23 || minutes > 59) return fail(error, "offset out of range");
    t.offset_minutes = (zone == '-' ? -1 : 1) * (hours * 60 + minutes);
  } else {
    return fail(error, "expected a time zone offset (\"Z\" or +hh:mm)");
  }
  if (!r.done()) return fail(error, "unexpected text after the offset");
  return t;
}

}  // namespace orbia::update
