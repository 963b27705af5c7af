#pragma once

// The wire text of a listing (LIST, NLST, MLSD, STAT with a path), made piece by piece while it
// goes out: every line encoded for the connection (EncodeListingLine) and ended by CR LF,
// formatted from the entries only when the piece that holds it is asked for. A listing holds
// its entries, the order of LIST and NLST (one index per entry) and about one piece of text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/ftp/list_formats.h"
#include "service/ftp/list_output.h"

namespace corvane {

// One piece of a listing's wire text.
struct TListingPiece {
  // The bytes; valid until the next call of Next. Empty when the text is all made.
  std::string_view bytes;
  // The piece holds a polling point: the end of line 1, 11, 21, ... (every tenth line from
  // the first) where that line is not the listing's last. A transfer polls its control
  // connection once after such a piece, however many points it holds.
  bool polls = false;
};

// The producer of a listing's wire text. Made in the listing command (LIST and NLST sort the
// entries there, before anything is sent), then asked for one piece after another until a
// piece comes back empty. Movable, not copyable; used by one thread at a time.
class TListingPieces {
 public:
  // LIST, STAT with a path, NLST with "l": the total line (when the listing exports it), then
  // the long line of each entry shown, in name order (NameOrder; "a" shows "." and "..").
  static TListingPieces Long(TListOutput listing, const TListClock& clock, TListingCharset charset);
  // NLST: the name of each entry shown, in name order, with the listing's NamePrefix before
  // it; with "l" in the switches, the lines of Long.
  static TListingPieces Names(TListOutput listing, const TListClock& clock,
                              TListingCharset charset);
  // MLSD: the fact line of every entry in reading order; facts is a TMlsFact bit set (none:
  // the bare names). Nothing is done before the first piece is asked for.
  static TListingPieces Facts(TListOutput listing, unsigned facts, const TListClock& clock,
                              TListingCharset charset);

  TListingPieces(TListingPieces&&) = default;
  TListingPieces& operator=(TListingPieces&&) = default;
  TListingPieces(const TListingPieces&) = delete;
  TListingPieces& operator=(const TListingPieces&) = delete;

  // The number of lines of the whole text.
  std::size_t LineCount() const { return line_count_; }
  // The next size bytes of the text (size > 0), fewer only in the last piece. A line that
  // does not fit is cut where the piece ends and goes on in the next, so the pieces are the
  // whole text cut every size bytes, whatever the lines.
  TListingPiece Next(std::size_t size);

 private:
  enum class Kind { Long, Names, Facts };
  TListingPieces(TListOutput listing, Kind kind, unsigned facts, const TListClock& clock,
                 TListingCharset charset);
  // Appends the line of that number (from 0), encoded and ended by CR LF, to text_.
  void AppendLine(std::size_t line);

  TListOutput listing_;
  Kind kind_;
  unsigned facts_;
  TListClock clock_;
  TListingCharset charset_;
  TListDateFormatter dates_;
  // Long and Names: the entries shown, in name order.
  std::vector<std::uint32_t> order_;
  bool total_line_ = false;
  std::uint64_t blocks_ = 0;  // for the total line
  std::size_t line_count_ = 0;
  std::size_t next_line_ = 0;  // the first line not yet in text_
  // Text made and not yet handed out, after the taken_ bytes of the last piece.
  std::string text_;
  std::size_t taken_ = 0;
  // Offsets in text_ just past polling lines that were made and not yet handed out.
  std::vector<std::size_t> poll_ends_;
};

}  // namespace corvane
