/*
 * Converts between std::chrono seconds and the fourteen-digit UTC form YYYYMMDDHHMMSS.
 * FormatFactTime clamps the time into years 0 to 9999 so the year always fits four digits, then
 * writes each field zero-padded; ParseFactTime strips an optional fraction, checks the digits and
 * the calendar, and rejects years before 1970.
 */
#include "service/ftp/fact_time.h"

#include <algorithm>

namespace corvane {
namespace {

using namespace std::chrono;

// Writes value right-aligned in width digits padded with '0', e.g. 7 at width 2 gives "07"; a zero
// or negative value leaves all zeros, and digits beyond width are dropped.
void AppendDigits(std::string& out, long long value, int width) {
  std::string digits(static_cast<std::size_t>(width), '0');
  for (int at = width - 1; at >= 0 && value > 0; --at, value /= 10)
    digits[static_cast<std::size_t>(at)] = static_cast<char>('0' + value % 10);
  out += digits;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has no overflow check; the callers pass at most four digits.
int Number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::string FormatFactTime(sys_seconds when) {
  constexpr sys_days kFirst = sys_days{year{0} / January / 1};
  constexpr sys_days kLast = sys_days{year{9999} / December / 31};
  // The upper bound is the last second of year 9999, so an out-of-range time still yields exactly
  // fourteen digits.
  when = std::clamp(when, sys_seconds{kFirst},
                    sys_seconds{kLast} + hours{23} + minutes{59} + seconds{59});
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{when - day};
  std::string out;
  out.reserve(14);
  AppendDigits(out, static_cast<int>(date.year()), 4);
  AppendDigits(out, static_cast<unsigned>(date.month()), 2);
  AppendDigits(out, static_cast<unsigned>(date.day()), 2);
  AppendDigits(out, time.hours().count(), 2);
  AppendDigits(out, time.minutes().count(), 2);
  AppendDigits(out, time.seconds().count(), 2);
  return out;
}

std::optional<sys_seconds> ParseFactTime(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    // An empty fraction (a trailing ".") fails AllDigits, and more than nine digits is refused; a
    // valid fraction is dropped, so "…35.250" parses as second 35.
    if (!AllDigits(fraction) || fraction.size() > 9) return std::nullopt;
    text = text.substr(0, dot);
  }
  if (text.size() != 14 || !AllDigits(text)) return std::nullopt;
  const year_month_day date{year{Number(text.substr(0, 4))},
                            month{static_cast<unsigned>(Number(text.substr(4, 2)))},
                            day{static_cast<unsigned>(Number(text.substr(6, 2)))}};
  const int hour = Number(text.substr(8, 2));
  const int minute = Number(text.substr(10, 2));
  const int second = Number(text.substr(12, 2));
  // date.ok() rejects month 13 and days a month lacks, such as day 31 of a thirty-day month.
  if (!date.ok() || date.year() < year{1970} || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  return sys_seconds{sys_days{date}} + hours{hour} + minutes{minute} + seconds{second};
}

}  // namespace corvane
