#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_log.h"

namespace corvane {

class ServerConfig;

// The calls the service makes on its server object while it starts and stops. TFTPServer
// stands behind it in the program (CreateFtpServer); a test puts a recorder there.
class ServiceServer {
 public:
  virtual ~ServiceServer() = default;

  // Takes the whole configuration: every value, the bindings of both listeners in order, and the
  // ports a listener without bindings falls back to. Failures go to the activity log; a runas
  // account that cannot be used throws std::runtime_error, which fails the start.
  virtual void Configure(const ServerConfig& config) = 0;
  // Where the audit trail (refused logins, bans) goes; the sink outlives the server object.
  virtual void SetAuditSink(EventSink& /*sink*/) {}
  virtual void Activate() = 0;
  // The gentle first part of a stop: lets running transfers finish (drainseconds), and returns
  // when they have or the time is over; at once when gc.xml asks for no drain. Never raises.
  virtual void Drain() {}
  virtual void Deactivate() = 0;
  // How long the whole stop (drain and deactivation) may take before the process ends without
  // waiting any longer.
  virtual std::chrono::seconds StopTimeLimit() const { return std::chrono::seconds(30); }
  // Reads the TLS certificate and the files that belong to it again; failures go to the
  // activity log.
  virtual void ReloadCertificates() {}
};

// Creates the server object for a program directory.
using ServerFactory = std::function<std::unique_ptr<ServiceServer>(const std::string&)>;

// The real server object, TFTPServer, for the program directory.
std::unique_ptr<ServiceServer> CreateFtpServer(const std::string& program_directory);

// The service object: reads gc.xml from the program directory, configures and activates the
// server object on start, deactivates it on stop, and reports both to the event log.
class TCorvaneService {
 public:
  TCorvaneService(std::string program_directory, EventSink& events,
                  ServerFactory create_server = CreateFtpServer);
  TCorvaneService(const TCorvaneService&) = delete;
  TCorvaneService& operator=(const TCorvaneService&) = delete;

  // Creates the server object, reads gc.xml (the defaults and two loopback bindings without it),
  // configures the server object and activates it. Throws std::runtime_error when gc.xml is not
  // well-formed or holds a value that cannot be used; what was read before the failure is still
  // handed to the server object (steps done stay done), which is not activated. Failures of the
  // server object itself go to its activity log and do not throw.
  void ServiceStart();

  // Drains the server object created by ServiceStart (with drainseconds: running transfers may
  // finish), then deactivates it. When that has not ended within the server object's stop time
  // limit (a session thread stuck on a hung file system cannot be joined), the error event
  // "Service failed on stop: ..." is written and the process ends at once with status 1.
  void ServiceStop();

  // The reload request (SIGHUP): the server object reads its certificate again. Nothing happens
  // before ServiceStart.
  void ServiceReload();

  // The server object; null before ServiceStart.
  ServiceServer* Server() { return server_.get(); }

 private:
  const std::string program_directory_;
  EventSink& events_;
  const ServerFactory create_server_;
  std::unique_ptr<ServiceServer> server_;
};

}  // namespace corvane
