// CorvaneServer: the FTP service. Runs in the foreground until SIGTERM or SIGINT, as systemd
// runs services, and reads its TLS certificate again on SIGHUP; /install and /uninstall register or
// remove its systemd unit instead, and /hash prints a password hash for users.xml.
#include <unistd.h>

#include <clocale>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/descriptor_limit.h"
#include "platform/event_log.h"
#include "platform/password_prompt.h"
#include "platform/program_directory.h"
#include "platform/service_host.h"
#include "service/host/corvane_service.h"

int main(int argc, char** argv) {
  using namespace corvane;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // A tool for the operator: it starts nothing.
  if (ParseServiceSwitches(arguments).hash) {
    return RunPasswordHasher(STDIN_FILENO, std::cout, std::cerr);
  }
  // Listings order names by the system locale's collation.
  std::setlocale(LC_COLLATE, "");
  // Every session holds a descriptor: take all that the hard limit allows.
  RaiseDescriptorLimit();
  SystemEventLog events(StartedByServiceManager() ? nullptr : &std::cerr);
  try {
    TCorvaneService service(ProgramDirectory(), events);
    const ServiceHandlers handlers{[&] { service.ServiceStart(); }, [&] { service.ServiceStop(); },
                                   [&] { service.ServiceReload(); }};
    return RunServiceHost(arguments, events, handlers, std::cout, std::cerr);
  } catch (const std::exception& e) {
    events.Error(std::string("Service failed on execute: ") + e.what());
    return 1;
  }
}
