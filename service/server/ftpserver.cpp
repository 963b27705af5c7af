/*
 * Builds the FTP service and drives its life cycle: the constructor wires the FTP engine, the TLS
 * handler and the management command server to this object's callbacks, Configure applies a parsed
 * configuration (settings, log directory, bindings, default ports, monitoring), Activate loads the
 * access rules, the TLS file options and the login defence and then turns the listeners on, and
 * Deactivate and the destructor stop them again. Most steps catch std::exception and log its text,
 * so one failing step leaves the others to run. Exceptions escape only where a comment says the
 * error is raised. Configure replaces the settings the constructor read, and Activate reads the
 * current ones, so configured values apply to an activation only after Configure.
 */
#include "service/server/ftpserver.h"

#include <stdexcept>

#include "formats/server_settings.h"
#include "platform/event_log.h"
#include "platform/file_stream.h"
#include "service/accounts/session_count.h"
#include "service/accounts/user_table.h"
#include "service/defence/login_defence.h"
#include "service/files/file_handlers.h"
#include "service/ftp/ftp_engine.h"
#include "service/logs/transfer_log.h"
#include "service/metrics/health.h"
#include "service/metrics/metrics_endpoint.h"
#include "service/metrics/server_metrics.h"
#include "service/metrics/storage_check.h"
#include "service/net/cmd_server.h"
#include "service/net/host_name_cache.h"
#include "service/net/tls_server_handler.h"
#include "service/rules/rulesprocessor.h"
#include "service/server/mycontext.h"

namespace corvane {
namespace {

// The range check comes before the narrowing cast, so 70000 throws instead of wrapping to 4464
// (70000 - 65536).
std::uint16_t ToPort(int port) {
  if (port < 0 || port > 65535) throw std::runtime_error("Invalid port " + std::to_string(port));
  return static_cast<std::uint16_t>(port);
}

}  // namespace

// The settings are first read from the program directory, and files_ shares that same settings
// pointer until Configure replaces both.
TFTPServer::TFTPServer(std::string program_directory)
    : program_directory_(std::move(program_directory)),
      settings_(std::make_shared<const ServerSettings>(ServerConfig(program_directory_))),
      log_(program_directory_ + "/logs"),
      users_(std::make_unique<TUserTable>()),
      files_(std::make_unique<TFileHandlers>(settings_, SessionAccess)),
      sessions_(std::make_unique<TSessionCount>()),
      metrics_(std::make_unique<TServerMetrics>()) {
  // An error in the wiring below is logged and construction still completes; the destructor checks
  // engine_ and management_ for null for this reason.
  try {
    SetRunAs("");  // anonymous sessions' identity until gc.xml names a runas
    engine_ = std::make_unique<TFtpEngine>();
    tls_ = std::make_unique<TTlsServerHandler>();
    // The engine prepares TLS through this hook, so it loads the file options that Activate writes
    // into tls_->Options().
    engine_->PrepareIoHandler = [this] { tls_->Prepare(); };
    engine_->TlsHandler = tls_.get();
    engine_->UseTLS = TUseTLS::utUseExplicitTLS;
    // The greeting goes out as 220: clients refuse a connection greeted with 200.
    engine_->Greeting.Clear();
    engine_->Greeting.SetReply(220, std::string("Corvane Server (") + kVendorWebAddress + ")");
    engine_->DirFormat = TDirFormat::ftpdfUnix;
    engine_->PathProcessing = TPathProcessing::ftppDOS;
    AttachEngineHandlers();
    AttachMetrics();
    // Every connection gets a TMyContext; the login and certificate handlers rely on this when
    // they static_cast the engine's context to it.
    engine_->ContextClass = [] { return std::make_unique<TMyContext>(); };

    management_ = std::make_unique<TCmdServer>();
    management_->AddCommandHandler("USERSSTATUS", [this](TCmdCommand& c) { OnUsersStatus(c); });
    management_->AddCommandHandler("USERSRELOAD", [this](TCmdCommand& c) { OnUsersReload(c); });
    management_->AddCommandHandler("RULESRELOAD", [this](TCmdCommand& c) { OnRulesReload(c); });
    Log("Initializing FTP server");
    // This is only a placeholder. Configure replaces it with the last binding's port or the ftp
    // port setting.
    engine_->SetDefaultPort(0);
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

TFTPServer::~TFTPServer() {
  // Stop every thread before the handlers' state goes away: the sessions first (the defence they
  // use reads the storage check), then the monitoring, as a deactivation does.
  if (engine_) engine_->SetActive(false);
  if (management_) management_->SetActive(false);
  StopMonitoring();
  // The defence is reset under defence_lock_, as in Activate and Deactivate, and only after the
  // sessions and monitoring that use it have stopped.
  std::lock_guard lock(defence_lock_);
  defence_.reset();
}

// Each handler captures this, so the engine must stop before the server goes away, which the
// destructor does first.
void TFTPServer::AttachEngineHandlers() {
  TFtpEngine& engine = *engine_;
  engine.OnUserLogin = [this](TFtpContext& c, const std::string& u, const std::string& p) {
    return OnUserLogin(c, u, p);
  };
  engine.OnConnect = [this](TFtpContext& c) { OnConnect(c); };
  engine.OnProxyHeaderRefused = [this](const std::string& balancer, const std::string& reason) {
    metrics_->ProxyHeaderRejected();
    Log(balancer + " Refused: no valid PROXY protocol header (" + reason + ")");
  };
  engine.OnTlsHandshakeFailed = [this](TFtpContext& c, bool implicit, const std::string& reason) {
    metrics_->TlsHandshakeFailed();
    Log(c.Client().address + (implicit ? " Implicit FTPS" : " AUTH") +
        " TLS handshake failed: " + reason);
  };
  engine.OnPassiveAddress = [this](TFtpContext& c, std::string& a) { OnPassiveAddress(c, a); };
  // Every file-system event acts as the session's account.
  engine.OnChangeDirectory = AsSession(&TFileHandlers::OnChangeDirectory);
  engine.OnListDirectory = AsSession(&TFileHandlers::OnListDirectory);
  engine.OnRetrieveFile = AsSession(&TFileHandlers::OnRetrieveFile);
  engine.OnStoreFile = AsSession(&TFileHandlers::OnStoreFile);
  engine.OnFileExists = AsSession(&TFileHandlers::OnFileExists);
  engine.OnDeleteFile = AsSession(&TFileHandlers::OnDeleteFile);
  engine.OnRenameFile = AsSession(&TFileHandlers::OnRenameFile);
  engine.OnRenameFrom = AsSession(&TFileHandlers::OnRenameFrom);
  engine.OnAnonymousUser = [this](TFtpContext&, const std::string& user) {
    return IsAnonymousLogin(user);
  };
  engine.OnMakeDirectory = AsSession(&TFileHandlers::OnMakeDirectory);
  engine.OnRemoveDirectory = AsSession(&TFileHandlers::OnRemoveDirectory);
  engine.OnGetFileInfo = AsSession(&TFileHandlers::OnGetFileInfo);
  engine.OnSetModifiedTime = AsSession(&TFileHandlers::OnSetModifiedTime);
  engine.OnTransferEnd = [this](TFtpContext& c, const TTransferRecord& t) { OnTransferEnd(c, t); };
}

void TFTPServer::Configure(const ServerConfig& config) {
  // Raised, not logged: a runas account that cannot be used fails the start, so no session
  // acts as the service in its place.
  SetRunAs(config.TextOr(ConfigKey::kRunAs));
  try {
    // A new settings object is built rather than changed in place; files_ and the engine are then
    // pointed at it.
    settings_ = std::make_shared<const ServerSettings>(config);
    const ServerSettings& settings = Settings();
    log_.SetDirectory(settings.TextOr<ConfigKey::kLogDir>());
    files_ = std::make_unique<TFileHandlers>(settings_, SessionAccess);
    engine_->SetSettings(settings_);
    management_->SetWildcardIpv6(settings.Flag<ConfigKey::kIpv6>());
    management_->SetIdleLimit(ManagementIdleLimitMs(settings));
    if (const auto& address = settings.Text<ConfigKey::kPasvAddress>()) {
      // The cache is replaced only when a passive address is set; with none, the one from an
      // earlier Configure stays.
      passive_address_ = std::make_unique<Ipv4NameCache>(*address);
    }
    SetTransferLog(settings.TextOr<ConfigKey::kTransferLog>());
  } catch (const std::exception& error) {
    Log(error.what());
  }
  // These loops lie outside the try because each AddFtpBinding and AddManagementBinding catches
  // its own error, so one bad binding does not skip the rest.
  for (const ConfigBinding& binding : config.ftp_bindings) {
    AddFtpBinding(binding.address, binding.port);
  }
  for (const ConfigBinding& binding : config.management_bindings) {
    AddManagementBinding(binding.address, binding.port);
  }
  try {
    // The ports a listener without bindings falls back to, on the wildcard address.
    if (engine_->BindingCount() == 0) {
      engine_->SetDefaultPort(ToPort(Settings().Number<ConfigKey::kFtpPort>().value_or(0)));
    }
    if (!management_->HasBindings()) {
      management_->SetDefaultPort(Settings().Number<ConfigKey::kManagementPort>().value_or(0));
    }
  } catch (const std::exception& error) {
    Log(error.what());
  }
  // Raised, not logged: a metrics address that cannot be listened on fails the start.
  StartMonitoring();
}

void TFTPServer::AddFtpBinding(const std::string& address, int port) {
  // This is logged before the attempt, so a binding that then fails still shows which endpoint was
  // tried.
  Log(EndpointText(address, port) + " Loading ip bindings");
  try {
    engine_->AddBinding(address, ToPort(port));
    // Each successful binding overwrites the default port, so the last one wins.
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

void TFTPServer::Activate() {
  try {
    const ServerSettings& settings = Settings();
    // A fresh processor starts with an empty policy. A rules.txt without a POLICY line therefore
    // means default allow (Admit treats every policy but REJECT as allow), and Load's result is
    // not checked.
    rules_ = std::make_unique<TRulesProcessor>(program_directory_ + "/rules.txt");
    rules_->Load();
    tls_->Options().cert_file = settings.TextOr<ConfigKey::kCertFile>();
    tls_->Options().key_file = settings.TextOr<ConfigKey::kKeyFile>();
    tls_->Options().client_ca_file = settings.TextOr<ConfigKey::kClientCa>();
    tls_->Options().client_crl_file = settings.TextOr<ConfigKey::kClientCrl>();
    if (const auto& ciphers = settings.Text<ConfigKey::kCiphers>()) {
      tls_->Options().cipher_list = *ciphers;
    }
    {
      // The defence is built without the lock. The lock is held only for the swap below.
      auto defence = std::make_unique<TLoginDefence>(settings, log_, audit_);
      if (storage_check_) {
        // The ban directory lies on the shared volume the storage check watches.
        defence->WatchStorage([check = storage_check_.get()] {
          const TStorageCheck::Status status = check->Current();
          // The watcher yields an empty text while the check is healthy or not yet settled, and
          // the check's reason only once it has settled as unhealthy.
          return status.settled && !status.verdict.healthy ? status.verdict.reason : std::string();
        });
      }
      std::lock_guard lock(defence_lock_);
      defence_ = std::move(defence);
    }
    engine_->SetActive(true);
    ftp_listening_ = true;
    Log("FTP Service activated");
    management_->SetActive(true);
    Log("Management Service activated");
    // The users are loaded only after both listeners are active.
    ReloadUsers();
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

void TFTPServer::Deactivate() {
  try {
    // The flag is cleared before the engine stops.
    ftp_listening_ = false;
    engine_->SetActive(false);
    management_->SetActive(false);
    StopMonitoring();
    {
      std::lock_guard lock(defence_lock_);
      // The defence is dropped last, after the sessions that consult it and the monitoring it
      // watches have stopped, in the same order as the destructor.
      defence_.reset();
    }
    Log(" FTP Server stoped.");
  } catch (const std::exception& error) {
    Log(error.what());
  }
}

}  // namespace corvane
