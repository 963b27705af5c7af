#include "platform/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/password_hash.h"
#include "platform/system_error.h"

namespace corvane {
namespace {

// More than any hash method takes; longer input is refused without being kept.
constexpr std::size_t kMaxPassword = 4096;

constexpr char kInterrupt = 0x03;
constexpr char kEndOfInput = 0x04;
constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7f;

// Reads one byte; std::nullopt at the end of input.
std::optional<char> ReadByte(int input) {
  char byte = 0;
  for (;;) {
    const ssize_t got = ::read(input, &byte, 1);
    if (got == 1) return byte;
    if (got == 0) return std::nullopt;
    if (errno != EINTR) throw std::runtime_error(SystemErrorText(errno));
  }
}

void Append(std::string& password, char byte) {
  if (password.size() >= kMaxPassword) throw std::runtime_error("The password is too long");
  password += byte;
}

// Puts the terminal back as it was found, whatever ends the reading.
class TerminalWithoutEcho {
 public:
  explicit TerminalWithoutEcho(int terminal) : terminal_(terminal) {
    if (::tcgetattr(terminal_, &saved_) != 0) throw std::runtime_error(SystemErrorText(errno));
    termios quiet = saved_;
    // Byte by byte, no echo, and Ctrl-C read as a byte, so the reader can restore the
    // terminal before it gives up.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    if (::tcsetattr(terminal_, TCSAFLUSH, &quiet) != 0) {
      throw std::runtime_error(SystemErrorText(errno));
    }
  }
  ~TerminalWithoutEcho() { ::tcsetattr(terminal_, TCSAFLUSH, &saved_); }
  TerminalWithoutEcho(const TerminalWithoutEcho&) = delete;
  TerminalWithoutEcho& operator=(const TerminalWithoutEcho&) = delete;

 private:
  int terminal_;
  termios saved_{};
};

// One password typed after the prompt; the terminal is already quiet.
std::string ReadTyped(int terminal, std::ostream& err, const char* prompt) {
  err << prompt << std::flush;
  std::string password;
  for (;;) {
    const std::optional<char> byte = ReadByte(terminal);
    if (!byte || *byte == '\r' || *byte == '\n' || *byte == kEndOfInput) break;
    if (*byte == kInterrupt) {
      err << std::endl;
      throw std::runtime_error("Cancelled");
    }
    if (*byte == kDelete || *byte == kBackspace) {
      if (!password.empty()) password.pop_back();
      continue;
    }
    Append(password, *byte);
  }
  err << std::endl;
  return password;
}

std::string ReadFromTerminal(int terminal, std::ostream& err) {
  const TerminalWithoutEcho quiet(terminal);
  std::string password = ReadTyped(terminal, err, "Password: ");
  if (ReadTyped(terminal, err, "Retype password: ") != password) {
    throw std::runtime_error("The passwords do not match");
  }
  return password;
}

std::string ReadLine(int input) {
  std::string password;
  while (const std::optional<char> byte = ReadByte(input)) {
    if (*byte == '\n') break;
    Append(password, *byte);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

}  // namespace

int RunPasswordHasher(int input, std::ostream& out, std::ostream& err) {
  try {
    std::string password;
    if (::isatty(input)) {
      password = ReadFromTerminal(input, err);
    } else {
      password = ReadLine(input);
    }
    if (password.empty()) throw std::runtime_error("No password given");
    out << HashPassword(password) << std::endl;
    return 0;
  } catch (const std::exception& error) {
    err << error.what() << std::endl;
    return 1;
  }
}

}  // namespace corvane
