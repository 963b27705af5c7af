// gc.xml over arbitrary bytes, read by the service as it starts: the XML reader, the value
// readers of formats/server_config.h and the service's own walk over the sections.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/server_config.h"
#include "fuzz/fuzz_check.h"
#include "service/host/corvane_service.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Stands where the server object would: records what the service configures.
class Recorder : public ServiceServer {
 public:
  void Configure(const ServerConfig& config) override {
    FUZZ_CHECK(!config.TextOr(ConfigKey::kLogDir).empty());
    problem_free = !FindConfigProblem(config);
    bindings = config.ftp_bindings;
    bindings.insert(bindings.end(), config.management_bindings.begin(),
                    config.management_bindings.end());
  }
  void Activate() override { activated = true; }
  void Deactivate() override {}

  std::vector<ConfigBinding> bindings;
  bool problem_free = false;
  bool activated = false;
};

class Events : public EventSink {
 public:
  void Information(const std::string&) override {}
  void Error(const std::string&) override {}
  void Audit(const std::string&) override {}
};

// The failures the service documents for a gc.xml it cannot use.
bool DocumentedFailure(const std::string& message, const std::string& path) {
  return StartsWith(message, "XML file " + path + " is not well-formed: ") ||
         message == "XML document has no document element" ||
         (StartsWith(message, "Element ") && message.find("\", which ") != std::string::npos) ||
         StartsWith(message, "A passive port range needs both ") ||
         StartsWith(message, "The passive port range ") ||
         (StartsWith(message, "Element ") && message.ends_with(" holds no address")) ||
         (StartsWith(message, "XML element ") &&
          message.ends_with(" holds other elements instead of a text"));
}

}  // namespace
}  // namespace corvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  static const testing::TempDir directory;
  const std::string config = directory.File("gc.xml");
  testing::WriteFile(config, std::string(reinterpret_cast<const char*>(data), size));

  Recorder* recorder = nullptr;
  Events events;
  TCorvaneService service(directory.Path(), events, [&](const std::string&) {
    auto server = std::make_unique<Recorder>();
    recorder = server.get();
    return server;
  });
  try {
    service.ServiceStart();
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(DocumentedFailure(error.what(), config));
    return 0;
  }
  // A start that succeeds hands over only values the server can use.
  FUZZ_CHECK(recorder != nullptr && recorder->activated && recorder->problem_free);
  // Every IP element named an address; the defaults apply only without gc.xml.
  for (const ConfigBinding& binding : recorder->bindings) FUZZ_CHECK(!binding.address.empty());
  return 0;
}
