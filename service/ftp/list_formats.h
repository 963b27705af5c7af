#pragma once

// The line of one listing entry: LIST's long line with its date column, the fact line of MLSD
// and MLST, and how a line is encoded for the wire. Lines are made without their line end.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "service/ftp/list_output.h"

namespace corvane {

// The moment a listing is formatted against: today's local date (for the recent/older date
// forms) and the current offset of local time from UTC (for fact lines). Tests set both.
struct TListClock {
  std::chrono::local_days Today{};
  std::chrono::seconds UtcOffset{0};

  static TListClock Now();
};

// How listing lines are encoded on the wire: 7-bit US-ASCII with "?" for every other
// character, UTF-8 with "?" for invalid sequences, or the names' bytes as they stand.
enum class TListingCharset { Ascii7, Utf8, Bytes };

// Formats the date column of long lines; the entries of a directory often share their times,
// so the text of the last time is kept.
class TListDateFormatter {
 public:
  // full_time is the "T" switch.
  TListDateFormatter(bool full_time, const TListClock& clock);
  void Append(std::string& out, std::chrono::local_seconds modified);

 private:
  void Format(std::string& out, std::chrono::local_seconds modified) const;

  bool full_time_;
  std::chrono::local_days recent_since_;
  bool last_ = false;
  std::chrono::local_seconds last_time_{};
  std::string last_text_;
};

// Appends the LIST line of an entry.
void AppendLongLine(std::string& out, const TListEntryView& entry, TListDateFormatter& dates);
// Appends the MLSD/MLST fact line of an entry; facts is a TMlsFact bit set. A directory that
// is the working directory has the type "cdir" whatever its name.
void AppendFactLine(std::string& out, const TListEntryView& entry, unsigned facts,
                    const TListClock& clock, bool working_directory = false);

// The same lines of one item, as a string.
std::string FormatLongLine(const TListOutputItem& item, bool full_time, const TListClock& clock);
std::string FormatFactLine(const TListOutputItem& item, unsigned facts, const TListClock& clock,
                           bool working_directory = false);

// Whether the text is printable ASCII only, which every charset sends as it stands.
bool IsPrintable(std::string_view text);
// A listing line as it goes on the wire in the given charset. Whatever the charset, CR and LF
// (and in ASCII every control character) become "?" so a file name cannot start a new line.
std::string EncodeListingLine(std::string line, TListingCharset charset);
// Encodes in place (EncodeListingLine) what was appended to text from start on.
void EncodeTail(std::string& text, std::size_t start, TListingCharset charset);
// A file name made safe for a reply line: CR and LF become "?".
std::string ReplySafeName(std::string name);

}  // namespace corvane
