/*
 * Holds ordered command tables and the per-line command object their handlers receive. A table
 * looks up a line by its leading word, case ignored, and the first matching entry wins; the caller
 * builds a TCommand from that entry and the text after the word, which splits it into parameters
 * and presets the reply and disconnect flag from the entry.
 */
#include "service/ftp/ftp_command.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "service/ftp/control_session.h"

namespace corvane {
namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b, std::size_t length) {
  return ::strncasecmp(a.c_str(), b.c_str(), length) == 0;
}

}  // namespace

// The returned reference points into the vector, so a later Add that grows it can leave it
// dangling.
TCommandHandler& TCommandTable::Add(TCommandHandler handler) {
  entries_.push_back(std::move(handler));
  return entries_.back();
}

TCommandHandler& TCommandTable::Replace(TCommandHandler handler) {
  const TCommandHandler* found = Find(handler.Command);
  if (!found) throw std::logic_error("No command " + handler.Command + " to replace");
  // The index comes from the pointer's distance to the vector's start, turning Find's const
  // pointer into a writable entry.
  TCommandHandler& entry = entries_[static_cast<std::size_t>(found - entries_.data())];
  entry = std::move(handler);
  return entry;
}

const TCommandHandler* TCommandTable::Match(const std::string& line,
                                            std::string* parameters) const {
  for (const TCommandHandler& entry : entries_) {
    const std::size_t length = entry.Command.size();
    // The word must be followed by the line's end or one space, so a "STO" entry never matches
    // "STOR x".
    if (line.size() < length || !EqualsIgnoringCase(line, entry.Command, length)) continue;
    if (line.size() == length) {
      parameters->clear();
      return &entry;
    }
    if (line[length] == ' ') {
      *parameters = line.substr(length + 1);
      return &entry;
    }
  }
  return nullptr;
}

const TCommandHandler* TCommandTable::Find(const std::string& name) const {
  for (const TCommandHandler& entry : entries_)
    if (entry.Command.size() == name.size() && EqualsIgnoringCase(entry.Command, name, name.size()))
      return &entry;
  return nullptr;
}

TCommand::TCommand(ControlSession& session, const TCommandHandler& handler, std::string raw_line,
                   std::string unparsed)
    : session_(session),
      handler_(handler),
      raw_line_(std::move(raw_line)),
      unparsed_(std::move(unparsed)) {
  // Empty parameters give no entries; otherwise each single space splits, so "a  b" gives "a", "",
  // "b".
  if (!unparsed_.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t space = unparsed_.find(' ', start);
      params_.push_back(unparsed_.substr(start, space - start));
      if (space == std::string::npos) break;
      start = space + 1;
    }
  }
  // The handler's normal reply stands unless the handler changes it.
  Reply.SetReply(handler.NormalReplyCode, handler.NormalReplyText);
  Disconnect = handler.Disconnect;
}

TFtpContext& TCommand::Context() const {
  return session_.Context();
}
TFtpEngine& TCommand::Engine() const {
  return session_.Engine();
}

std::string Substitute(const std::string& format, const std::string& value) {
  std::string text = format;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Each char goes through unsigned char before std::toupper, as passing a negative char would be
// undefined.
std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace corvane
