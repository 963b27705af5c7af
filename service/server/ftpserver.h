#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_identity.h"
#include "service/logs/activity_log.h"

namespace corvane {

class EventSink;
class Ipv4NameCache;
class ServerConfig;
class ServerSettings;
class TCmdCommand;
class TCmdServer;
class TFileHandlers;
class TFtpContext;
class TFtpEngine;
class TLoginDefence;
class TMetricsEndpoint;
class TMyContext;
class TRulesProcessor;
class TServerMetrics;
class TStorageCheck;
class TTlsServerHandler;
class TAccountAccess;
class TSessionCount;
class TUserTable;
class TransferLog;
struct EnabledAccount;
struct TCertificateFacts;
struct THealthVerdict;
struct TTransferOutcome;
struct RefusedAccount;
struct TTransferRecord;
enum class TTransferKind;

// How long a management connection may stay silent before it is closed: logintimeout when it is
// set (above 0), otherwise 60 s (management.cpp).
int ManagementIdleLimitMs(const ServerSettings& settings);

// The throttle rate of a session's data connections in bits per second, from the server-wide
// limit and the user's own (units of 1024 bytes per second; 0 or less: none): the user's limit
// replaces the server's, and 0 means full speed.
std::int32_t DataBitsPerSecond(std::int32_t server_limit, std::int32_t user_limit);

// The service's one server object: owns the FTP engine, the TLS handler, the management server,
// the user table, the rule engine, the login defence, the file handlers and the logs, hands the
// settings in force down to them, and implements the handlers that tie them to the engine and the
// management server.
class TFTPServer {
 public:
  explicit TFTPServer(std::string program_directory);
  ~TFTPServer();
  TFTPServer(const TFTPServer&) = delete;
  TFTPServer& operator=(const TFTPServer&) = delete;

  // Takes every setting of gc.xml: the settings in force, the bindings of both listeners in
  // order, and the ports a listener without bindings falls back to. Failures go to the activity
  // log (the settings then stay at their defaults), except a runas account that cannot be used,
  // which throws before anything else is taken, and a metrics address that cannot be listened
  // on, which throws after everything else (monitoring.cpp).
  void Configure(const ServerConfig& config);
  // The system account whose identity users.xml sessions act as on files (runas, taken by
  // Configure); "" for the service's own. Throws std::runtime_error, changing nothing, when the
  // account does not exist, is root (uid 0), or is one this process cannot act as (identity.cpp).
  void SetRunAs(const std::string& account);
  // Receives the audit trail (refused logins, bans); null: none is kept. Must outlive the
  // server object.
  void SetAuditSink(EventSink* sink) { audit_ = sink; }

  // Each runs under one error guard: a failure is written to the activity log, never raised.
  void Activate();
  void Deactivate();
  // With drainseconds, the gentle first part of a stop (monitoring.cpp): /health says
  // "draining", the FTP listeners close, sessions end with 421 between commands, and running
  // transfers have drainseconds to finish; returns when the last session has ended or the time
  // is over. Without it, returns at once. Never raises.
  void Drain();
  // What /health answers now: draining, a closed FTP listener, or the storage check.
  THealthVerdict Health() const;
  // How long a stop may take: drainseconds and 30 s for the deactivation after it.
  std::chrono::seconds StopTimeLimit() const;
  // Reads the certificate, key, client CAs and revocation lists again (SIGHUP): new handshakes
  // use them, sessions already open keep theirs. A set that does not load, or a key that does
  // not match the certificate, leaves the one in use; main.log says which happened.
  void ReloadCertificates();

  // The activity-log writer; never raises.
  void Log(const std::string& text) { log_.Write(text); }
  std::string LogDir() const { return log_.Directory(); }

  TFtpEngine& Engine() { return *engine_; }
  TCmdServer& ManagementServer() { return *management_; }

 private:
  const ServerSettings& Settings() const { return *settings_; }
  void AttachEngineHandlers();
  void AddFtpBinding(const std::string& address, int port);
  void AddManagementBinding(const std::string& address, int port);

  // A file-system handler as an engine event: it runs under the session's identity
  // (TMyContext::Identity), taken back before the engine replies or anything is logged. Every
  // event that touches the file system is attached through it.
  template <class... Arguments, class Result>
  auto AsSession(Result (TFileHandlers::*handler)(TFtpContext&, Arguments...)) {
    return [this, handler](TFtpContext& context, Arguments... arguments) {
      const FileIdentityGuard identity(SessionIdentity(context), ThreadIdentity(context));
      return (files_.get()->*handler)(context, std::forward<Arguments>(arguments)...);
    };
  }
  static const std::optional<FileIdentity>& SessionIdentity(TFtpContext& context);
  // The identity of the session's own thread outside any switch (identity.cpp); null when the
  // session acts as the service itself (nothing to switch).
  static const FileIdentity* ThreadIdentity(TFtpContext& context);
  // The rules of the session's users.xml account; null for the written behaviour.
  static const TAccountAccess* SessionAccess(const TFtpContext& context);
  // Whether the identity can enter the home directory (identity.cpp).
  static bool CanEnterHome(const FileIdentity& identity, const std::string& home);

  // Login (login.cpp).
  bool OnUserLogin(TFtpContext& context, const std::string& user, const std::string& password);
  bool CheckXmlUser(TMyContext& context, const std::string& user, const std::string& password);
  // Whether the user name logs in to the enabled anonymous account ("anonymous" or "ftp", any
  // letter case, while users.xml has one).
  bool IsAnonymousLogin(const std::string& user) const;
  // Whether the account may log in from the client now (allowfrom, expires); main.log says why
  // not.
  bool MayLogIn(const TMyContext& context, const EnabledAccount& account);
  // The steps of every users.xml login once the client has proved who it is (password or
  // certificate): MayLogIn, the account's place among its sessions, identity, home, access and
  // rate. False (or TRefused for maxsessions) refuses the login; main.log says why.
  bool EnterAccount(TMyContext& context, const EnabledAccount& account, const std::string& user,
                    bool anonymous, const std::string& password);
  // Client certificates of accounts (certificate_login.cpp): the engine's OnCertificateLogin,
  // and whether a password login of an account with `certificate` `required` holds a verified
  // certificate naming the account (main.log says why not).
  bool OnCertificateLogin(TFtpContext& context, const std::string& user,
                          const TCertificateFacts& certificate);
  bool HoldsRequiredCertificate(const TMyContext& context, const EnabledAccount& account);
  bool CheckWindowsUser(TMyContext& context, const std::string& user, const std::string& password);
  void ReloadUsers();
  void WarnOfUnusableHash(const EnabledAccount& account);
  void LogRefusedAccount(const RefusedAccount& account);
  // The rate of the session's data connections (data_rate.cpp).
  void SetDataRate(TMyContext& context) const;

  // Admission of new connections by bans and the access rules (admission.cpp).
  void OnConnect(TFtpContext& context);
  // The address PASV announces behind NAT (passive_address.cpp).
  void OnPassiveAddress(TFtpContext& context, std::string& address);
  // The transfer log's line of each file transfer (transfer_end.cpp).
  void OnTransferEnd(TFtpContext& context, const TTransferRecord& transfer);
  void SetTransferLog(const std::string& path);

  // Metrics, health and the drain (monitoring.cpp).
  void AttachMetrics();
  // Starts the storage check and the metrics endpoint the settings ask for; throws when the
  // endpoint cannot listen.
  void StartMonitoring();
  void StopMonitoring();
  void CountTransfer(TTransferKind kind, const TTransferOutcome& outcome);
  // "listener <address:port>[, ...] closed": the FTP bindings, or the wildcard fallback.
  std::string ClosedListenerText() const;

  // Management commands (management.cpp).
  bool CheckManagementPassword(TCmdCommand& command);
  void OnUsersStatus(TCmdCommand& command);
  void OnUsersReload(TCmdCommand& command);
  void OnRulesReload(TCmdCommand& command);

  const std::string program_directory_;
  std::shared_ptr<const ServerSettings> settings_;
  ActivityLog log_;  // holds LogLock, the innermost lock
  EventSink* audit_ = nullptr;
  std::unique_ptr<TUserTable> users_;
  std::unique_ptr<TFileHandlers> files_;
  std::unique_ptr<TFtpEngine> engine_;
  std::unique_ptr<TCmdServer> management_;
  std::unique_ptr<TTlsServerHandler> tls_;
  std::unique_ptr<TRulesProcessor> rules_;
  // Made at activation, gone at deactivation; the metrics endpoint reads it under defence_lock_,
  // which guards the pointer only (sessions use it between the two without the lock).
  std::unique_ptr<TLoginDefence> defence_;
  mutable std::mutex defence_lock_;
  std::unique_ptr<TSessionCount> sessions_;  // users.xml sessions per account
  std::optional<FileIdentity> run_as_;       // users.xml sessions' identity
  // Anonymous sessions' identity: runas, else the account nobody; std::nullopt when neither can
  // be taken (anonymous logins are then refused).
  std::optional<FileIdentity> anonymous_as_;
  std::string anonymous_problem_;                   // why anonymous_as_ is missing
  std::unique_ptr<Ipv4NameCache> passive_address_;  // null: announce the local address
  std::unique_ptr<TransferLog> transfer_log_;       // null: no transfer log
  std::unique_ptr<TServerMetrics> metrics_;         // counts from construction on
  std::unique_ptr<TStorageCheck> storage_check_;    // null: no healthpath
  std::atomic<bool> ftp_listening_{false};          // the FTP listener is active
  std::atomic<bool> draining_{false};
  // Declared last, destroyed first: its threads read everything above.
  std::unique_ptr<TMetricsEndpoint> metrics_endpoint_;  // null: no metrics address
};

}  // namespace corvane
