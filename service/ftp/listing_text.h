#pragma once

// The wire text of a whole listing: LIST, NLST and MLSD lines in the order they go out.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "service/ftp/list_formats.h"
#include "service/ftp/list_output.h"

namespace corvane {

// The bytes of a listing as they go on the wire, in one buffer: every line encoded for the
// connection (EncodeListingLine) and ended by CR LF, and the points after which a transfer
// polls its control connection: the end of line 1, then of every tenth line (11, 21, ...).
struct TListingText {
  std::string bytes;
  std::vector<std::size_t> poll_offsets;  // offsets in bytes just past those lines
  std::size_t line_count = 0;
  TListingCharset charset = TListingCharset::Ascii7;  // how lines are encoded

  explicit TListingText(TListingCharset line_charset = TListingCharset::Ascii7)
      : charset(line_charset) {}
  void AppendLine(std::string_view line);
  // Ends the line that was appended to bytes from start on: encodes it in place when it holds
  // anything but printable ASCII, then adds CR LF and the polling point.
  void EndLine(std::size_t start);
};

// LIST, STAT with a path and NLST with "l": the total line, then one long line per selected
// entry in name order (list_order.h).
void WriteLongLines(const TListOutput& listing, const TListClock& clock, TListingText& text);
// NLST: bare names in name order; the long lines when the switches hold "l".
void WriteNameLines(const TListOutput& listing, const TListClock& clock, TListingText& text);
// MLSD: one fact line per entry, every entry in reading order. facts is a TMlsFact bit set.
void WriteFactLines(const TListOutput& listing, unsigned facts, const TListClock& clock,
                    TListingText& text);

// The same lines as a UTF-8 wire text holds them, without line ends.
std::vector<std::string> LongLines(const TListOutput& listing, const TListClock& clock);
std::vector<std::string> NameLines(const TListOutput& listing, const TListClock& clock);
std::vector<std::string> FactLines(const TListOutput& listing, unsigned facts,
                                   const TListClock& clock);

}  // namespace corvane
