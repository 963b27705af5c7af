/*
 * Builds the text of listing lines: LIST's long line, the MLSD/MLST fact line, and their encoding
 * for the wire. TListClock::Now captures today's local date and UTC offset once; a
 * TListDateFormatter derives its six-month cutoff from that date and caches the last date text it
 * made, so one formatter should serve a whole listing. AppendFactLine uses the clock's offset to
 * turn local times into UTC when an entry has no UTC time of its own. EncodeListingLine and
 * EncodeTail then leave printable ASCII as it is and re-encode anything else in the chosen
 * charset.
 */
#include "service/ftp/list_formats.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "service/ftp/ftp_context.h"
#include "service/ftp/text_encoding.h"

namespace corvane {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::local_days;
using std::chrono::local_seconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// The system's separator between hours, minutes and seconds.
constexpr char kTimeSeparator = ':';
// Every ditDirectory entry is listed with this size, whatever its own size is.
constexpr std::uint64_t kDirectoryListedSize = 512;

// Indexed by (month + 11) % 12, so month 1 gives 0 ("Jan") and month 12 gives 11 ("Dec").
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilTime {
  int year;
  unsigned month;  // 1..12
  unsigned day;
  long hour, minute, second;
};

// Works for both sys_seconds and local_seconds. floor rounds toward minus infinity, so one second
// before the epoch gives day -1 (1969-12-31) at 23:59:59, not a negative time of day.
template <class Clock>
CivilTime ToCivil(std::chrono::time_point<Clock, seconds> when) {
  const auto day = floor<days>(when);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<seconds> time{when - day};
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<long>(time.hours().count()),
          static_cast<long>(time.minutes().count()),
          static_cast<long>(time.seconds().count())};
}

// The same day of the month six months before today, or the last day of that month when it
// is shorter (31 August gives 28 or 29 February).
local_days SixMonthsBefore(local_days today) {
  const std::chrono::year_month_day date{today};
  // year_month arithmetic carries into the year: March 2024 minus 6 months is September 2023, and
  // day 31 is then clamped to 30.
  const std::chrono::year_month month = date.year() / date.month() - std::chrono::months{6};
  const std::chrono::day last = (month / std::chrono::last).day();
  return local_days{month / std::min(date.day(), last)};
}

bool IsDirectoryType(TDirItemType type) {
  return type == TDirItemType::ditDirectory || type == TDirItemType::ditSymbolicLinkDir;
}

bool IsLinkType(TDirItemType type) {
  return type == TDirItemType::ditSymbolicLink || type == TDirItemType::ditSymbolicLinkDir;
}

// Appends an unsigned number in decimal, right-aligned in width (wider numbers are not cut).
void AppendNumber(std::string& out, std::uint64_t value, std::size_t width = 0, char fill = ' ') {
  // 24 bytes hold the 20 digits of the largest uint64. Digits are written backwards from the end,
  // and the do-while writes "0" for zero.
  char digits[24];
  char* end = digits + sizeof digits;
  char* begin = end;
  do {
    *--begin = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const auto count = static_cast<std::size_t>(end - begin);
  // For example, value 7 with width 3 gives "  7", while 12345 with width 3 stays "12345".
  if (count < width) out.append(width - count, fill);
  out.append(begin, count);
}

void AppendTwoDigits(std::string& out, long value) {
  AppendNumber(out, static_cast<std::uint64_t>(value), 2, '0');
}

// Keeps at most three characters and pads with '-': "rw" gives "rw-", "" gives "---" and "rwxs"
// gives "rwx".
void AppendPermission3(std::string& out, std::string_view text) {
  const std::size_t kept = std::min<std::size_t>(text.size(), 3);
  out.append(text, 0, kept);
  out.append(3 - kept, '-');
}

// Left-aligns the text; text longer than width is not cut, so later columns shift.
void AppendPadded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

TListClock TListClock::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  TListClock clock;
  clock.Today =
      local_days{std::chrono::year{local.tm_year + 1900} / static_cast<unsigned>(local.tm_mon + 1) /
                 static_cast<unsigned>(local.tm_mday)};
  // tm_gmtoff is the local offset east of UTC in seconds, e.g. 3600 for UTC+1.
  clock.UtcOffset = seconds{local.tm_gmtoff};
  return clock;
}

TListDateFormatter::TListDateFormatter(bool full_time, const TListClock& clock)
    : full_time_(full_time), recent_since_(SixMonthsBefore(clock.Today)) {}

void TListDateFormatter::Append(std::string& out, local_seconds modified) {
  // last_ tells a cached time of local_seconds{0} apart from an empty cache.
  if (!last_ || modified != last_time_) {
    last_text_.clear();
    Format(last_text_, modified);
    last_time_ = modified;
    last_ = true;
  }
  out += last_text_;
}

// There are three forms: full time gives "Mar 05 14:07:09 2024", an entry from the cutoff on gives
// "Mar 05 14:07", and an older one gives "Mar 05  2023". The last two are both six characters
// after the day, so columns line up. Only a lower bound is checked, so future dates get the recent
// form.
void TListDateFormatter::Format(std::string& out, local_seconds modified) const {
  const CivilTime t = ToCivil(modified);
  out += kMonthNames[(t.month + 11) % 12];
  out += ' ';
  AppendTwoDigits(out, t.day);
  if (full_time_) {
    out += ' ';
    AppendTwoDigits(out, t.hour);
    out += kTimeSeparator;
    AppendTwoDigits(out, t.minute);
    out += kTimeSeparator;
    AppendTwoDigits(out, t.second);
    out += ' ';
    AppendNumber(out, static_cast<std::uint64_t>(t.year), 4, '0');
  } else if (floor<days>(modified) >= recent_since_) {
    out += ' ';
    AppendTwoDigits(out, t.hour);
    out += kTimeSeparator;
    AppendTwoDigits(out, t.minute);
  } else {
    out += "  ";
    AppendNumber(out, static_cast<std::uint64_t>(t.year), 4, '0');
  }
}

void AppendLongLine(std::string& out, const TListEntryView& item, TListDateFormatter& dates) {
  char type = '-';
  if (item.type == TDirItemType::ditDirectory) type = 'd';
  // Running after the directory test, this makes ditSymbolicLinkDir show 'l'. Such an entry keeps
  // item.size, because only ditDirectory takes the fixed size.
  if (IsLinkType(item.type)) type = 'l';
  const std::uint64_t size =
      item.type == TDirItemType::ditDirectory ? kDirectoryListedSize : item.size;
  out += type;
  AppendPermission3(out, item.owner_permissions);
  AppendPermission3(out, item.group_permissions);
  AppendPermission3(out, item.other_permissions);
  out += ' ';
  // A link count of 0 is shown as 1.
  AppendNumber(out, item.link_count == 0 ? 1u : item.link_count, 3);
  out += ' ';
  AppendPadded(out, item.owner, 8);
  out += ' ';
  AppendPadded(out, item.group, 8);
  out += ' ';
  AppendNumber(out, size, 8);
  out += ' ';
  dates.Append(out, item.modified);
  out += ' ';
  out += item.name;
  if (IsLinkType(item.type) && !item.linked.empty()) {
    out += " -> ";
    out += item.linked;
  }
}

void AppendFactLine(std::string& out, const TListEntryView& item, unsigned facts,
                    const TListClock& clock, bool working_directory) {
  const std::size_t start = out.size();
  // Facts are case-insensitive; "Size" is written with a capital because lftp drops every
  // MLSD line that begins with a lower-case "s", and the size fact comes first.
  if ((facts & mlsSize) && item.size_avail) {
    out += "Size=";
    AppendNumber(out, item.size);
    out += ';';
  }
  if (facts & mlsType) {
    const char* type = "file";
    // The working directory or "." is "cdir", ".." is "pdir", and any other directory or directory
    // link is "dir".
    if (IsDirectoryType(item.type)) {
      type = (working_directory || item.name == ".") ? "cdir" : item.name == ".." ? "pdir" : "dir";
    }
    out += "type=";
    out += type;
    out += ';';
  }
  if ((facts & mlsModify) && item.modified_avail) {
    const sys_seconds utc = item.modified_gmt
                                ? *item.modified_gmt
                                : sys_seconds{item.modified.time_since_epoch() - clock.UtcOffset};
    const CivilTime t = ToCivil(utc);
    out += "modify=";
    // The result has the form YYYYMMDDHHMMSS, for example modify=20240305140709.
    AppendNumber(out, static_cast<std::uint64_t>(t.year), 4, '0');
    AppendTwoDigits(out, t.month);
    AppendTwoDigits(out, t.day);
    AppendTwoDigits(out, t.hour);
    AppendTwoDigits(out, t.minute);
    AppendTwoDigits(out, t.second);
    out += ';';
  }
  // The space goes in only when at least one fact was written, so a line with no facts is just the
  // name.
  if (out.size() != start) out += ' ';
  out += item.name;
}

std::string FormatLongLine(const TListOutputItem& item, bool full_time, const TListClock& clock) {
  std::string line;
  line.reserve(64 + item.FileName.size());
  // A new formatter is made for each call, so its cache never spans items.
  TListDateFormatter dates(full_time, clock);
  AppendLongLine(line, ViewOf(item), dates);
  return line;
}

std::string FormatFactLine(const TListOutputItem& item, unsigned facts, const TListClock& clock,
                           bool working_directory) {
  std::string line;
  line.reserve(64 + item.FileName.size());
  AppendFactLine(line, ViewOf(item), facts, clock, working_directory);
  return line;
}

bool IsPrintable(std::string_view text) {
  // char may be signed, so a byte of 0x80 or more is negative, fails the test and makes the text
  // count as not printable.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

void EncodeTail(std::string& text, std::size_t start, TListingCharset charset) {
  if (IsPrintable(std::string_view(text).substr(start))) return;
  // Only the part from start on is re-encoded, and only when it holds a non-printable byte.
  std::string line = EncodeListingLine(text.substr(start), charset);
  text.resize(start);
  text += line;
}

std::string EncodeListingLine(std::string line, TListingCharset charset) {
  // Most lines are printable ASCII already and go out as they are.
  if (IsPrintable(line)) return line;
  const bool ascii = charset == TListingCharset::Ascii7;
  std::string out = ascii                              ? ToAscii7(line)
                    : charset == TListingCharset::Utf8 ? DecodeText(line, TTextEncoding::Utf8)
                                                       : std::move(line);
  // After the charset conversion, CR and LF become '?' in every charset, and in Ascii7 so do the
  // other control bytes and DEL.
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n' || (ascii && (byte < 0x20 || byte == 0x7F))) c = '?';
  }
  return out;
}

std::string ReplySafeName(std::string name) {
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, '?');
  return name;
}

}  // namespace corvane
