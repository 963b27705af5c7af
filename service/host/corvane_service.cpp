#include "service/host/corvane_service.h"

#include <filesystem>
#include <utility>

#include "formats/server_config.h"
#include "platform/exit_watchdog.h"
#include "platform/ip_address.h"

namespace corvane {

namespace {

constexpr const char* kLoopbackAddress = "127.0.0.1";

// gc.xml counts as missing when nothing, or a directory, stands at its path.
bool ConfigurationFileExists(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// What the start does while gc.xml is read, in the file's order: each FTP section makes the log
// directory then in force, each IP binding is an event.
class StartSteps : public ConfigReadObserver {
 public:
  explicit StartSteps(EventSink& events) : events_(events) {}

  void SectionRead(ConfigSection section, const ServerConfig& config) override {
    if (section != ConfigSection::kFtp) return;
    implicit_port_ = config.Number(ConfigKey::kImplicitPort);
    // Only the last component is made: a missing parent makes this fail, and the start goes on.
    std::error_code ignored;
    const std::string log_dir = config.TextOr(ConfigKey::kLogDir);
    if (!std::filesystem::is_directory(log_dir, ignored)) {
      std::filesystem::create_directory(log_dir, ignored);
    }
  }

  void BindingRead(ConfigSection section, const ConfigBinding& binding) override {
    const char* service =
        section == ConfigSection::kFtp ? "Corvane Service" : "Corvane Management Service";
    events_.Information(std::string("Configuring ") + service +
                        " on IP: " + EndpointText(binding.address, binding.port));
    if (section == ConfigSection::kFtp && implicit_port_) {
      events_.Information("Configuring Corvane implicit FTPS on IP: " +
                          EndpointText(binding.address, *implicit_port_));
    }
  }

 private:
  EventSink& events_;
  std::optional<std::int32_t> implicit_port_;  // of the FTP section being read
};

}  // namespace

TCorvaneService::TCorvaneService(std::string program_directory, EventSink& events,
                                 ServerFactory create_server)
    : program_directory_(std::move(program_directory)),
      events_(events),
      create_server_(std::move(create_server)) {}

void TCorvaneService::ServiceStart() {
  events_.Information("Starting Corvane service");
  server_ = create_server_(program_directory_);
  server_->SetAuditSink(events_);

  ServerConfig config(program_directory_);
  const std::string config_path = program_directory_ + "/gc.xml";
  if (!ConfigurationFileExists(config_path)) {
    config.ftp_bindings.push_back({kLoopbackAddress, *config.Number(ConfigKey::kFtpPort)});
    config.management_bindings.push_back(
        {kLoopbackAddress, *config.Number(ConfigKey::kManagementPort)});
  } else {
    StartSteps steps(events_);
    try {
      ReadServerConfig(config_path, config, ConfigReading::kService, &steps);
    } catch (const std::runtime_error&) {
      // What was read stays applied; the reading's own error is the one reported.
      try {
        server_->Configure(config);
      } catch (const std::runtime_error&) {
      }
      throw;
    }
  }
  server_->Configure(config);
  server_->Activate();
  events_.Information("Corvane Service started");
}

void TCorvaneService::ServiceReload() {
  if (server_) server_->ReloadCertificates();
}

void TCorvaneService::ServiceStop() {
  events_.Information("Stoping Corvane service");
  if (server_) {
    const std::chrono::seconds limit = server_->StopTimeLimit();
    // A stop never hangs for good on a thread the kernel holds.
    const ExitWatchdog watchdog(limit, [this, limit] {
      events_.Error("Service failed on stop: sessions did not end within " +
                    std::to_string(limit.count()) + " s; the process ends without them");
    });
    server_->Drain();
    server_->Deactivate();
  }
  events_.Information("Corvane service is stoped");
}

}  // namespace corvane
