/*
 * Makes a listing's wire text on demand. The constructor fixes the order, the line count and the
 * block total up front. Each Next first drops the bytes the last piece handed out, then formats
 * only as many lines as it needs to fill the piece. Polling points are kept as offsets into text_
 * and shifted as bytes are dropped, and a piece reports polls when it reaches any of them.
 */
#include "service/ftp/listing_pieces.h"

#include <algorithm>
#include <utility>

#include "service/ftp/list_order.h"

namespace corvane {
namespace {

// A listing is polled for commands after its first line and then after every tenth.
constexpr std::size_t kLinesPerPoll = 10;

}  // namespace

TListingPieces TListingPieces::Long(TListOutput listing, const TListClock& clock,
                                    TListingCharset charset) {
  return TListingPieces(std::move(listing), Kind::Long, 0, clock, charset);
}

TListingPieces TListingPieces::Names(TListOutput listing, const TListClock& clock,
                                     TListingCharset charset) {
  // With "l", NLST takes the Long kind, so the constructor also adds the total line.
  const Kind kind = listing.HasSwitch('l') ? Kind::Long : Kind::Names;
  return TListingPieces(std::move(listing), kind, 0, clock, charset);
}

TListingPieces TListingPieces::Facts(TListOutput listing, unsigned facts, const TListClock& clock,
                                     TListingCharset charset) {
  return TListingPieces(std::move(listing), Kind::Facts, facts, clock, charset);
}

TListingPieces::TListingPieces(TListOutput listing, Kind kind, unsigned facts,
                               const TListClock& clock, TListingCharset charset)
    : listing_(std::move(listing)),
      kind_(kind),
      facts_(facts),
      clock_(clock),
      charset_(charset),
      dates_(listing_.HasSwitch('T'), clock) {
  if (kind_ == Kind::Facts) {
    // Fact lines follow reading order, so the line number is the entry index and no order is
    // built.
    line_count_ = listing_.Count();
    return;
  }
  order_ = NameOrder(listing_, listing_.HasSwitch('a'));
  if (kind_ == Kind::Long && listing_.ExportTotalLine) {
    total_line_ = true;
    // Only shown entries are summed, so "." and ".." count only under "a"; table rows add 0
    // blocks.
    for (const std::uint32_t index : order_) blocks_ += listing_.ViewAt(index).blocks;
  }
  line_count_ = order_.size() + (total_line_ ? 1 : 0);
}

void TListingPieces::AppendLine(std::size_t line) {
  const std::size_t start = text_.size();
  if (kind_ == Kind::Facts) {
    AppendFactLine(text_, listing_.ViewAt(line), facts_, clock_);
  } else if (total_line_ && line == 0) {
    text_ += "total " + std::to_string(blocks_);
  } else {
    const std::uint32_t index = order_[line - (total_line_ ? 1 : 0)];
    if (kind_ == Kind::Long) {
      AppendLongLine(text_, listing_.ViewAt(index), dates_);
    } else {
      text_ += listing_.NamePrefix;
      text_ += listing_.NameAt(index);
    }
  }
  // Only the text from start on, the line just made, is encoded.
  EncodeTail(text_, start, charset_);
  text_ += "\r\n";
  if (line % kLinesPerPoll == 0 && line + 1 != line_count_) poll_ends_.push_back(text_.size());
}

TListingPiece TListingPieces::Next(std::size_t size) {
  // What the last piece handed out goes; what was made beyond it moves to the front.
  text_.erase(0, taken_);
  for (std::size_t& end : poll_ends_) end -= taken_;
  while (text_.size() < size && next_line_ < line_count_) AppendLine(next_line_++);
  // With size 100 and 130 bytes made, the piece has 100 bytes and 30 wait. Once every line is made
  // and handed out, the piece is empty.
  taken_ = std::min(size, text_.size());
  // The points are ascending; a point exactly at the piece's end belongs to this piece.
  const auto passed = std::find_if(poll_ends_.begin(), poll_ends_.end(),
                                   [this](std::size_t end) { return end > taken_; });
  const bool polls = passed != poll_ends_.begin();
  poll_ends_.erase(poll_ends_.begin(), passed);
  return {std::string_view(text_).substr(0, taken_), polls};
}

}  // namespace corvane
