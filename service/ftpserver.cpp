/*
 * Builds and runs the service's server object. The constructor makes the FTP engine, its TLS
 * handler and the management server and wires their callbacks to this object. Configure copies the
 * settings and bindings into them. Activate loads the rules and users and starts both listeners,
 * which Deactivate and the destructor stop. Activate reads fields that Configure sets, such as
 * rules_file_, cert_file_ and max_connections_. Each step logs its failures instead of raising
 * them, except an unusable runas account, and a failure skips only the rest of its own try block.
 */
#include "service/ftpserver.h"

#include <stdexcept>

#include "formats/server_config.h"
#include "platform/ip_address.h"
#include "service/ftp/ftp_engine.h"
#include "service/mycontext.h"
#include "service/net/cmd_server.h"
#include "service/net/host_name_cache.h"
#include "service/net/tls_server_handler.h"
#include "service/rulesprocessor.h"
#include "service/transfer_log.h"

namespace corvane {
namespace {

// Narrows a configured port to 16 bits: anything outside 0 to 65535, such as -1 or 65536, throws
// with the number in its message, and the callers' guards log it.
std::uint16_t ToPort(int port) {
  if (port < 0 || port > 65535) throw std::runtime_error("Invalid port " + std::to_string(port));
  return static_cast<std::uint16_t>(port);
}

}  // namespace

TFTPServer::TFTPServer(std::string program_directory)
    : program_directory_(std::move(program_directory)), log_(program_directory_ + "/logs") {
  try {
    engine_ = std::make_unique<TFtpEngine>();
    tls_ = std::make_unique<TTlsServerHandler>();
    engine_->PrepareIoHandler = [this] { tls_->Prepare(); };
    engine_->TlsHandler = tls_.get();
    engine_->UseTLS = TUseTLS::utUseExplicitTLS;
    // The greeting goes out as 220: clients refuse a connection greeted with 200.
    engine_->Greeting.Clear();
    engine_->Greeting.SetReply(220, std::string("Corvane Server (") + kVendorWebAddress + ")");
    engine_->DirFormat = TDirFormat::ftpdfUnix;
    engine_->PathProcessing = TPathProcessing::ftppDOS;
    AttachEngineHandlers();
    engine_->ContextClass = [] { return std::make_unique<TMyContext>(); };

    management_ = std::make_unique<TCmdServer>();
    management_->AddCommandHandler("USERSSTATUS", [this](TCmdCommand& c) { OnUsersStatus(c); });
    management_->AddCommandHandler("USERSRELOAD", [this](TCmdCommand& c) { OnUsersReload(c); });
    management_->AddCommandHandler("RULESRELOAD", [this](TCmdCommand& c) { OnRulesReload(c); });
    Log("Initializing FTP server");
    engine_->SetDefaultPort(0);
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

TFTPServer::~TFTPServer() {
  // Stop every thread before the handlers' state goes away.
  if (engine_) engine_->SetActive(false);
  if (management_) management_->SetActive(false);
  // StopDefence joins the ban watcher, so that thread has ended before the members are destroyed.
  StopDefence();
}

void TFTPServer::AttachEngineHandlers() {
  TFtpEngine& engine = *engine_;
  // Each handler captures this, so the engine may call into this object only while it exists; the
  // destructor deactivates the engine first.
  engine.OnUserLogin = [this](TFtpContext& c, const std::string& u, const std::string& p) {
    return OnUserLogin(c, u, p);
  };
  engine.OnConnect = [this](TFtpContext& c) { OnConnect(c); };
  engine.OnProxyHeaderRefused = [this](const std::string& balancer, const std::string& reason) {
    Log(balancer + " Refused: no valid PROXY protocol header (" + reason + ")");
  };
  engine.OnPassiveAddress = [this](TFtpContext& c, std::string& a) { OnPassiveAddress(c, a); };
  // Every file-system event acts as the session's account.
  engine.OnChangeDirectory = AsSession(&TFTPServer::OnChangeDirectory);
  engine.OnListDirectory = AsSession(&TFTPServer::OnListDirectory);
  engine.OnRetrieveFile = AsSession(&TFTPServer::OnRetrieveFile);
  engine.OnStoreFile = AsSession(&TFTPServer::OnStoreFile);
  engine.OnFileExists = AsSession(&TFTPServer::OnFileExists);
  engine.OnDeleteFile = AsSession(&TFTPServer::OnDeleteFile);
  engine.OnRenameFile = AsSession(&TFTPServer::OnRenameFile);
  engine.OnMakeDirectory = AsSession(&TFTPServer::OnMakeDirectory);
  engine.OnRemoveDirectory = AsSession(&TFTPServer::OnRemoveDirectory);
  engine.OnGetFileInfo = AsSession(&TFTPServer::OnGetFileInfo);
  engine.OnSetModifiedTime = AsSession(&TFTPServer::OnSetModifiedTime);
  engine.OnTransferEnd = [this](TFtpContext& c, const TTransferRecord& t) { OnTransferEnd(c, t); };
}

void TFTPServer::Configure(const ServerConfig& config) {
  // Raised, not logged: a runas account that cannot be used fails the start, so no session
  // acts as the service in its place.
  SetRunAs(config.TextOr(ConfigKey::kRunAs));
  // A throw from any setting below skips the rest of this block, e.g. an invalid passive port
  // leaves atomic_upload_ unchanged, but the bindings and fallback ports that follow still run.
  try {
    SetManagementPassword(config.TextOr(ConfigKey::kManagementPassword));
    SetAuthOption(config.TextOr(ConfigKey::kAuthOption));
    SetCertFile(config.TextOr(ConfigKey::kCertFile));
    SetKeyFile(config.TextOr(ConfigKey::kKeyFile));
    SetLogDir(config.TextOr(ConfigKey::kLogDir));
    SetRulesFile(program_directory_ + "/rules.txt");
    SetBandwidth(config.Number(ConfigKey::kBandwidth).value_or(0));
    if (const auto max_connections = config.Number(ConfigKey::kMaxConnections)) {
      SetMaxConnections(*max_connections);
    }

    // The passive range is taken only when both ends are given; the minimum is converted and
    // stored first, so a bad maximum throws after the minimum was already set.
    const auto port_min = config.Number(ConfigKey::kPasvPortMin);
    const auto port_max = config.Number(ConfigKey::kPasvPortMax);
    if (port_min && port_max) {
      engine_->PASVBoundPortMin = ToPort(*port_min);
      engine_->PASVBoundPortMax = ToPort(*port_max);
    }
    if (const auto& address = config.Text(ConfigKey::kPasvAddress)) {
      passive_address_ = std::make_unique<Ipv4NameCache>(*address);
    }
    passive_local_ = config.Flag(ConfigKey::kPasvLocal);
    engine_->SetWildcardIpv6(config.Flag(ConfigKey::kIpv6));
    management_->SetWildcardIpv6(config.Flag(ConfigKey::kIpv6));
    ConfigureDefence(config);
    SetExtensions(config.Flag(ConfigKey::kExtensions));
    SetTransferLog(config.TextOr(ConfigKey::kTransferLog));
    engine_->ProxyFrom = TIpNetworkList::Parse(config.TextOr(ConfigKey::kProxyFrom));
    atomic_upload_ = config.Flag(ConfigKey::kAtomicUpload);
  } catch (const std::exception& error) {
    Log(error.what());
  }
  // Bindings are added in config order; AddFtpBinding also makes each port the default, so the
  // last binding's port is the one that stays.
  for (const ConfigBinding& binding : config.ftp_bindings) {
    AddFtpBinding(binding.address, binding.port);
  }
  for (const ConfigBinding& binding : config.management_bindings) {
    AddManagementBinding(binding.address, binding.port);
  }
  try {
    // 21 and 1010 apply only when the config gives no port, and SetFallbackPorts uses them only
    // for a listener with no binding.
    SetFallbackPorts(config.Number(ConfigKey::kFtpPort).value_or(21),
                     config.Number(ConfigKey::kManagementPort).value_or(1010));
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

void TFTPServer::SetExtensions(bool on) {
  engine_->SetExtensions(on);
}

void TFTPServer::AddFtpBinding(const std::string& address, int port) {
  Log(EndpointText(address, port) + " Loading ip bindings");
  try {
    // A binding whose port or address fails is logged and skipped, so later bindings are still
    // added.
    engine_->AddBinding(address, ToPort(port));
    engine_->SetDefaultPort(ToPort(port));
    Log(EndpointText(address, port) + " Initialized");
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

void TFTPServer::AddManagementBinding(const std::string& address, int port) {
  try {
    management_->AddBinding(address, port);
    management_->SetDefaultPort(port);
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

void TFTPServer::SetFallbackPorts(int ftp_port, int management_port) {
  try {
    // Because of the binding checks, the fallback ports change nothing once any binding was added.
    if (engine_->BindingCount() == 0) engine_->SetDefaultPort(ToPort(ftp_port));
    if (!management_->HasBindings()) management_->SetDefaultPort(management_port);
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

void TFTPServer::Activate() {
  try {
    // A new rules processor is made and loaded from rules_file_ at each activation; if loading
    // throws, nothing below runs, so neither listener starts.
    rules_ = std::make_unique<TRulesProcessor>(rules_file_);
    rules_->Load();
    // The certificate and key reach the TLS handler before the engine goes active, so its first
    // connection already has them.
    tls_->Options().cert_file = cert_file_;
    tls_->Options().key_file = key_file_;
    engine_->SetMaxConnections(max_connections_);
    ApplyDefence();
    engine_->SetActive(true);
    Log("FTP Service activated");
    management_->SetActive(true);
    Log("Management Service activated");
    // LoadUsers requires users_lock_ to be held. The lock lives only inside the try block, so a
    // throw from LoadUsers releases it before the catch logs.
    std::lock_guard lock(users_lock_);
    LoadUsers();
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

void TFTPServer::Deactivate() {
  try {
    engine_->SetActive(false);
    management_->SetActive(false);
    StopDefence();
    Log(" FTP Server stoped.");
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

}  // namespace corvane
