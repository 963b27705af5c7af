/*
 * Tests the foreground service host and its unit installer. RunServiceInForeground calls the start
 * handler and sends READY=1 to the notify socket that NotifyListener captures. It then waits for
 * SIGTERM or SIGINT, sends STOPPING with an extended timeout and calls stop; each SIGHUP runs the
 * reload handler between a RELOADING and a READY message. A throwing handler becomes an error
 * event naming its phase: a failed start or stop gives status 1, while a failed reload lets the
 * service run on. RunServiceHost takes install and uninstall switches in any case, with "/" or
 * "-", and writes the unit into the directory named by CORVANE_UNIT_DIR.
 */
#include "platform/service_host.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/program_directory.h"
#include "platform/unit_installer.h"
#include "tests/platform/platform_test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::NotifyListener;
using testing::ScopedEnvironment;
using testing::TempDir;

// Records every event and every handler call in one sequence.
class Recorder : public EventSink {
 public:
  // Each kind of event gets its own prefix, so one vector shows both the order and the kind.
  void Information(const std::string& text) override { lines.push_back("info: " + text); }
  void Error(const std::string& text) override { lines.push_back("error: " + text); }
  void Audit(const std::string& text) override { lines.push_back("audit: " + text); }
  std::vector<std::string> lines;
};

// A null new set only reads the calling thread's mask and leaves it unchanged.
bool StopSignalBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGTERM) || sigismember(&mask, SIGINT);
}

// A stop signal still pending after the host returns would reach the test process later and, by
// default, end it.
bool StopSignalPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGTERM) || sigismember(&pending, SIGINT);
}

TEST(ServiceHostTest, RunsStartThenWaitsForTheStopSignalThenStops) {
  // Both stop signals take the same path.
  for (const int stop_signal : {SIGTERM, SIGINT}) {
    NotifyListener listener;
    Recorder recorder;
    const ServiceHandlers handlers{
        [&] {
          recorder.lines.push_back("start");
          EXPECT_EQ(listener.Next(), std::nullopt);  // READY only after start returns
          ::kill(::getpid(), stop_signal);
        },
        [&] {
          recorder.lines.push_back("stop");
          // Inside stop, READY has already been sent after start, and STOPPING was sent before
          // stop was called.
          EXPECT_EQ(listener.Next(), "READY=1");
          // EXTEND_TIMEOUT_USEC=5000000 asks the service manager for five more seconds to finish
          // stopping.
          EXPECT_EQ(listener.Next(), "STOPPING=1\nEXTEND_TIMEOUT_USEC=5000000");
          ::kill(::getpid(), SIGTERM);  // a second request while stopping is absorbed
        }};
    // Status 0 means start and stop both returned normally, and the SIGTERM raised inside stop did
    // not cause a second stop call.
    EXPECT_EQ(RunServiceInForeground(recorder, handlers), 0);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"start", "stop"}));
    // Neither stop signal is left blocked or pending, including the SIGTERM raised inside stop.
    EXPECT_FALSE(StopSignalBlocked());
    EXPECT_FALSE(StopSignalPending());
  }
}

// SIGHUP asks for a reload, reported to systemd around it; a failed reload is an error event
// and the service runs on until a stop signal.
TEST(ServiceHostTest, EachSighupReloadsAndTheServiceRunsOn) {
  NotifyListener listener;
  Recorder recorder;
  int reloads = 0;
  // Start raises SIGHUP at once. The first reload raises SIGHUP again and throws, and the second
  // raises SIGTERM, so exactly two reloads run before stop.
  const ServiceHandlers handlers{[] { ::kill(::getpid(), SIGHUP); },
                                 [&] { recorder.lines.push_back("stop"); },
                                 [&] {
                                   recorder.lines.push_back("reload");
                                   if (++reloads == 1) {
                                     ::kill(::getpid(), SIGHUP);
                                     throw std::runtime_error("no key");
                                   }
                                   ::kill(::getpid(), SIGTERM);
                                 }};
  EXPECT_EQ(RunServiceInForeground(recorder, handlers), 0);
  // The failed reload shows up as an error event naming the phase, and the service still handled
  // the next SIGHUP.
  EXPECT_EQ(recorder.lines,
            (std::vector<std::string>{"reload", "error: Service failed on reload: no key", "reload",
                                      "stop"}));
  EXPECT_EQ(listener.Next(), "READY=1");
  for (int round = 0; round < 2; ++round) {
    // The MONOTONIC_USEC value differs on every run, so only the prefix is checked. READY=1
    // follows each reload, even the failed one.
    const std::optional<std::string> reloading = listener.Next();
    ASSERT_TRUE(reloading.has_value());
    EXPECT_EQ(reloading->rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << *reloading;
    EXPECT_EQ(listener.Next(), "READY=1");
  }
  EXPECT_EQ(listener.Next(), "STOPPING=1\nEXTEND_TIMEOUT_USEC=5000000");
  EXPECT_FALSE(StopSignalPending());
}

TEST(ServiceHostTest, FailedStartIsAnErrorEventAndSkipsStop) {
  NotifyListener listener;
  Recorder recorder;
  // Start throws before any signal is sent, so stop never runs.
  const ServiceHandlers handlers{[] { throw std::runtime_error("Bad port value \"x\""); },
                                 [&] { recorder.lines.push_back("stop"); }};
  // Status 1 reports the failed start.
  EXPECT_EQ(RunServiceInForeground(recorder, handlers), 1);
  EXPECT_EQ(recorder.lines,
            (std::vector<std::string>{"error: Service failed on start: Bad port value \"x\""}));
  EXPECT_EQ(listener.Next(), std::nullopt);  // never reported ready
  EXPECT_FALSE(StopSignalBlocked());
}

TEST(ServiceHostTest, FailedStopIsAnErrorEvent) {
  Recorder recorder;
  // Start requests the stop at once; the stop that throws gives status 1 even though start
  // succeeded.
  const ServiceHandlers handlers{[] { ::kill(::getpid(), SIGTERM); },
                                 [] { throw std::runtime_error("stuck"); }};
  EXPECT_EQ(RunServiceInForeground(recorder, handlers), 1);
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"error: Service failed on stop: stuck"}));
}

TEST(ServiceHostTest, InstallAndUninstallReportOnTheRightStream) {
  TempDir units;
  // CORVANE_UNIT_DIR points the installer at a temporary directory for the length of this test.
  ScopedEnvironment unit_dir("CORVANE_UNIT_DIR", units.Path());
  Recorder recorder;
  // A null stop handler is enough here, because these arguments must never start the service.
  const ServiceHandlers never{[&] { ADD_FAILURE() << "service started"; }, nullptr};
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* out;
    const char* err;
    bool installed_after;
  } steps[] = {
      {{"/install"}, 0, "Service installed successfully\n", "", true},
      {{"-INSTALL", "/silent"},
       1,
       "",
       "Service \"CorvaneServer\" failed to install with error: \"File exists\"\n",
       true},
      {{"-UNINSTALL"}, 0, "Service uninstalled successfully\n", "", false},
      {{"/uninstall", "/SILENT"},
       1,
       "",
       "Service \"CorvaneServer\" failed to uninstall with error: \"No such file or directory\"\n",
       false},
      {{"/install", "/silent"}, 0, "", "", true},
      {{"/uninstall", "-silent"}, 0, "", "", false},
  };
  // The steps run in order on one directory. A second install fails with the text "File exists",
  // and uninstalling a missing unit fails with "No such file or directory". "/silent" hides only
  // the success messages.
  for (const auto& step : steps) {
    std::ostringstream out, err;
    EXPECT_EQ(RunServiceHost(step.arguments, recorder, never, out, err), step.status);
    const std::string label = ::testing::PrintToString(step.arguments);
    EXPECT_EQ(out.str(), step.out) << label;
    EXPECT_EQ(err.str(), step.err) << label;
    // Whether the unit file exists after each step shows whether the step really installed or
    // removed it.
    EXPECT_EQ(fs::exists(units.File(kServiceUnitName)), step.installed_after) << label;
  }
  // Installer results go only to the out and err streams, never to the event sink.
  EXPECT_TRUE(recorder.lines.empty());
}

TEST(ServiceHostTest, InstalledUnitStartsThisExecutable) {
  TempDir units;
  ScopedEnvironment unit_dir("CORVANE_UNIT_DIR", units.Path());
  std::ostringstream out, err;
  // The designated initializer sets only install; every other option keeps its default.
  ASSERT_EQ(RunServiceInstaller({.install = true}, out, err), 0) << err.str();
  // The written unit must equal ServiceUnitText for this test binary's own path, so the unit
  // starts the executable that installed it.
  EXPECT_EQ(testing::ReadFile(units.File(kServiceUnitName)), ServiceUnitText(ExecutablePath()));
}

}  // namespace
}  // namespace corvane
