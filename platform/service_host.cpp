/*
 * Dispatches the command line either to installing or removing the systemd unit, or to running the
 * service in the foreground. The foreground run blocks the stop signals and then calls start. It
 * then loops on Wait: each SIGHUP runs reload between the reloading and ready reports, and any
 * other stop signal ends the loop so that stop runs. RunHandler catches exceptions from the
 * handlers, writes them to the EventSink as error events, and turns them into exit status 1. The
 * installer writes its result to the given streams instead.
 */
#include "platform/service_host.h"

#include <signal.h>

#include <exception>
#include <ostream>

#include "platform/program_directory.h"
#include "platform/stop_signals.h"
#include "platform/systemd_notify.h"
#include "platform/unit_installer.h"

namespace corvane {

namespace {

constexpr const char* kDisplayName = "CorvaneServer";

// Rethrows the captured exception only to learn its type: a std::exception yields what(), anything
// else a fixed text.
std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Runs one handler; on an exception writes "Service failed on <stage>: <message>".
bool RunHandler(EventSink& events, const std::function<void()>& handler, const char* stage) {
  try {
    // An empty std::function, such as an unset reload, counts as success instead of throwing
    // bad_function_call.
    if (handler) handler();
    return true;
  } catch (...) {
    events.Error(std::string("Service failed on ") + stage + ": " +
                 MessageOf(std::current_exception()));
    return false;
  }
}

}  // namespace

int RunServiceHost(const std::vector<std::string>& arguments, EventSink& events,
                   const ServiceHandlers& handlers, std::ostream& out, std::ostream& err) {
  const ServiceSwitches switches = ParseServiceSwitches(arguments);
  if (switches.install || switches.uninstall) return RunServiceInstaller(switches, out, err);
  return RunServiceInForeground(events, handlers);
}

int RunServiceInstaller(const ServiceSwitches& switches, std::ostream& out, std::ostream& err) {
  const bool install = switches.install;
  try {
    const UnitLocation location = ServiceUnitLocation();
    if (install) {
      InstallServiceUnit(location, ExecutablePath());
    } else {
      UninstallServiceUnit(location);
    }
  } catch (const std::exception& e) {
    err << "Service \"" << kDisplayName << "\" failed to " << (install ? "install" : "uninstall")
        << " with error: \"" << e.what() << "\"" << std::endl;
    return 1;
  }
  if (!switches.silent) {
    out << (install ? "Service installed successfully" : "Service uninstalled successfully")
        << std::endl;
  }
  return 0;
}

int RunServiceInForeground(EventSink& events, const ServiceHandlers& handlers) {
  // A peer that closes its end mid-reply must fail that write, not end the service.
  ::signal(SIGPIPE, SIG_IGN);
  // Made before start so threads that start spawns inherit the blocked mask; destroyed on return,
  // after stop.
  StopSignals stop_signals;
  if (!RunHandler(events, handlers.start, "start")) return 1;
  NotifyServiceReady();
  const auto wait_for_stop = [&] {
    // SIGTERM or SIGINT ends the loop; the result of a failed reload is ignored, so the service
    // keeps running.
    while (stop_signals.Wait() == SIGHUP) {
      NotifyServiceReloading();
      RunHandler(events, handlers.reload, "reload");
      NotifyServiceReady();
    }
  };
  // A failure of Wait itself surfaces here as "Service failed on execute: <message>".
  if (!RunHandler(events, wait_for_stop, "execute")) return 1;
  NotifyServiceStopping();
  if (!RunHandler(events, handlers.stop, "stop")) return 1;
  return 0;
}

}  // namespace corvane
