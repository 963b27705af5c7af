/*
 * Adapts TFTPServer to the ServiceServer interface that the service host drives. CreateFtpServer
 * builds an adapter that holds one TFTPServer by value, and each override passes its call
 * unchanged to the server method of the same name.
 */
#include "service/host/corvane_service.h"
#include "service/server/ftpserver.h"

namespace corvane {

namespace {

// Hands the service's calls to the real server object, which it owns.
class FtpServiceServer final : public ServiceServer {
 public:
  explicit FtpServiceServer(const std::string& program_directory) : server_(program_directory) {}

  void Configure(const ServerConfig& config) override { server_.Configure(config); }
  void SetAuditSink(EventSink& sink) override { server_.SetAuditSink(&sink); }
  void Activate() override { server_.Activate(); }
  void Drain() override { server_.Drain(); }
  std::chrono::seconds StopTimeLimit() const override { return server_.StopTimeLimit(); }
  void Deactivate() override { server_.Deactivate(); }
  void ReloadCertificates() override { server_.ReloadCertificates(); }

 private:
  // Held by value, so the server is built with the adapter and destroyed with it.
  TFTPServer server_;
};

}  // namespace

// Callers receive only the ServiceServer interface, because the adapter type stays in an anonymous
// namespace.
std::unique_ptr<ServiceServer> CreateFtpServer(const std::string& program_directory) {
  return std::make_unique<FtpServiceServer>(program_directory);
}

}  // namespace corvane
