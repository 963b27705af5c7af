// The /hash tool: a password from a pipe or typed on a terminal without echo, and its hash.
#include "platform/password_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "platform/password_hash.h"
#include "platform/unique_fd.h"

namespace corvane {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome HashFromPipe(const std::string& input) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe");
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  // Written by another thread: the input may be larger than the pipe holds.
  std::thread writer([&] {
    // A reader that stops early makes the write fail (EPIPE) instead of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t written = ::write(write_end.Get(), input.data() + done, input.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    write_end.Reset();
  });
  std::ostringstream out, err;
  const int status = RunPasswordHasher(read_end.Get(), out, err);
  read_end.Reset();  // a writer still blocked gets EPIPE
  writer.join();
  return {status, out.str(), err.str()};
}

TEST(PasswordPromptTest, PipedPasswordsAreHashed) {
  const struct {
    std::string input;
    std::string password;
  } cases[] = {
      {"Pw#1\n", "Pw#1"},
      {"Pw#1", "Pw#1"},
      {"Pw#1\r\n", "Pw#1"},
      {" spaced pw \nsecond line\n", " spaced pw "},
  };
  for (const auto& c : cases) {
    const Outcome outcome = HashFromPipe(c.input);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_EQ(outcome.out.back(), '\n');
    const std::string hash = outcome.out.substr(0, outcome.out.size() - 1);
    EXPECT_EQ(hash.rfind("$y$", 0), 0u) << hash;
    EXPECT_TRUE(PasswordMatches(hash, c.password)) << c.input;
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(PasswordPromptTest, NothingToHashIsRefused) {
  const struct {
    std::string input;
    const char* error;
  } cases[] = {
      {"", "No password given\n"},
      {"\n", "No password given\n"},
      {std::string(600, 'p') + "\n", "A password to hash must be shorter than 512 bytes\n"},
      {std::string(100 * 1024, 'p'), "The password is too long\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = HashFromPipe(c.input);
    EXPECT_EQ(outcome.status, 1) << c.error;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.error);
  }
}

// A pseudo-terminal: the tool reads from its slave side, the test types on the master side.
class Terminal {
 public:
  Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!master_ || ::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave_.Reset(::open(::ptsname(master_.Get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_) throw std::runtime_error("no pseudo-terminal slave");
  }
  int Slave() const { return slave_.Get(); }
  void Type(const std::string& keys) const {
    if (::write(master_.Get(), keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      throw std::runtime_error("cannot type");
  }
  // What the terminal showed (its echo) and is waiting on the master side.
  std::string Shown() const {
    std::string shown;
    pollfd ready{master_.Get(), POLLIN, 0};
    char buffer[256];
    while (::poll(&ready, 1, 100) == 1) {
      const ssize_t got = ::read(master_.Get(), buffer, sizeof buffer);
      if (got <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    return shown;
  }
  bool Echoes() const {
    termios settings{};
    ::tcgetattr(slave_.Get(), &settings);
    return (settings.c_lflag & ECHO) != 0;
  }

 private:
  UniqueFd master_;
  UniqueFd slave_;
};

TEST(PasswordPromptTest, TypedPasswordIsReadTwiceWithoutEcho) {
  const struct {
    std::string keys;
    int status;
    std::string password;  // or the error's text
  } cases[] = {
      {"Pw#1\rPw#1\r", 0, "Pw#1"},
      {"Pw#2x\x7f\rPw#2\r", 0, "Pw#2"},
      {"Pw#1\rPw#2\r", 1, "The passwords do not match"},
      {"Pw\x03", 1, "Cancelled"},
      {"\r\r", 1, "No password given"},
  };
  for (const auto& c : cases) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.Echoes());
    std::ostringstream out, err;
    int status = -1;
    std::thread tool([&] { status = RunPasswordHasher(terminal.Slave(), out, err); });
    // Typed once the tool has turned the echo off, as a person would after the prompt.
    for (int wait = 0; wait < 500 && terminal.Echoes(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    terminal.Type(c.keys);
    tool.join();
    EXPECT_EQ(status, c.status) << err.str();
    // Nothing typed was shown, and the terminal echoes again afterwards.
    EXPECT_EQ(terminal.Shown(), "");
    EXPECT_TRUE(terminal.Echoes());
    EXPECT_EQ(err.str().rfind("Password: ", 0), 0u) << err.str();
    if (c.status == 0) {
      EXPECT_TRUE(PasswordMatches(out.str().substr(0, out.str().size() - 1), c.password));
    } else {
      EXPECT_NE(err.str().find(c.password + "\n"), std::string::npos) << err.str();
      EXPECT_EQ(out.str(), "");
    }
  }
}

}  // namespace
}  // namespace corvane
