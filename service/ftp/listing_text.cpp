/*
 * Builds a whole listing's wire text in one buffer at once. Each writer formats a line straight
 * into bytes, and EndLine then encodes only that line, adds CR LF and records a polling point. The
 * *Lines helpers build a UTF-8 text and split it back into lines, without their ends.
 */
#include "service/ftp/listing_text.h"

#include "service/ftp/list_order.h"

namespace corvane {
namespace {

// A listing is polled for commands after its first line and then after every tenth.
constexpr std::size_t kLinesPerPoll = 10;

// The lines of a wire text, without their line ends.
std::vector<std::string> SplitLines(const TListingText& text) {
  std::vector<std::string> lines;
  // line_count is exact, so the vector is sized once.
  lines.reserve(text.line_count);
  std::size_t start = 0;
  // Every line goes through EndLine and so ends in CR LF, and each find starts just past the last
  // one.
  for (std::size_t end; (end = text.bytes.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    lines.push_back(text.bytes.substr(start, end - start));
  return lines;
}

}  // namespace

void TListingText::AppendLine(std::string_view line) {
  const std::size_t start = bytes.size();
  bytes += line;
  EndLine(start);
}

void TListingText::EndLine(std::size_t start) {
  EncodeTail(bytes, start, charset);
  bytes += "\r\n";
  if (line_count % kLinesPerPoll == 0) poll_offsets.push_back(bytes.size());
  ++line_count;
}

void WriteLongLines(const TListOutput& listing, const TListClock& clock, TListingText& text) {
  const std::vector<std::uint32_t> order = NameOrder(listing, listing.HasSwitch('a'));
  // The total is summed over the shown entries before any line is made, so it goes out first.
  if (listing.ExportTotalLine) {
    std::uint64_t blocks = 0;
    for (const std::uint32_t index : order) blocks += listing.ViewAt(index).blocks;
    text.AppendLine("total " + std::to_string(blocks));
  }
  TListDateFormatter dates(listing.HasSwitch('T'), clock);
  for (const std::uint32_t index : order) {
    const std::size_t start = text.bytes.size();
    // The long line is written into bytes directly; EndLine encodes from start, leaving earlier
    // lines untouched.
    AppendLongLine(text.bytes, listing.ViewAt(index), dates);
    text.EndLine(start);
  }
}

void WriteNameLines(const TListOutput& listing, const TListClock& clock, TListingText& text) {
  // With "l", NLST writes exactly the LIST lines.
  if (listing.HasSwitch('l')) return WriteLongLines(listing, clock, text);
  for (const std::uint32_t index : NameOrder(listing, listing.HasSwitch('a'))) {
    const std::size_t start = text.bytes.size();
    text.bytes += listing.NamePrefix;
    text.bytes += listing.NameAt(index);
    text.EndLine(start);
  }
}

void WriteFactLines(const TListOutput& listing, unsigned facts, const TListClock& clock,
                    TListingText& text) {
  // Every entry is listed in reading order, with none left out.
  for (std::size_t index = 0; index < listing.Count(); ++index) {
    const std::size_t start = text.bytes.size();
    AppendFactLine(text.bytes, listing.ViewAt(index), facts, clock);
    text.EndLine(start);
  }
}

std::vector<std::string> LongLines(const TListOutput& listing, const TListClock& clock) {
  // A UTF-8 text keeps non-ASCII names readable in the returned lines.
  TListingText text(TListingCharset::Utf8);
  WriteLongLines(listing, clock, text);
  return SplitLines(text);
}

std::vector<std::string> NameLines(const TListOutput& listing, const TListClock& clock) {
  TListingText text(TListingCharset::Utf8);
  WriteNameLines(listing, clock, text);
  return SplitLines(text);
}

std::vector<std::string> FactLines(const TListOutput& listing, unsigned facts,
                                   const TListClock& clock) {
  TListingText text(TListingCharset::Utf8);
  WriteFactLines(listing, facts, clock, text);
  return SplitLines(text);
}

}  // namespace corvane
