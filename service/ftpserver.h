#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_log.h"
#include "platform/file_identity.h"
#include "platform/file_stream.h"
#include "service/activity_log.h"
#include "service/ban_table.h"

namespace corvane {

class Ipv4NameCache;
class ServerConfig;
class TFtpEngine;
class TFtpContext;
class TMyContext;
class TCmdServer;
class TCmdCommand;
class TTlsServerHandler;
class TRulesProcessor;
class TListOutput;
class FileStream;
struct EnabledAccount;
struct TFileInfo;
class TransferLog;
struct TTransferRecord;

// The throttle rate of a session's data connections in bits per second, from the server-wide
// limit and the user's own (units of 1024 bytes per second; 0 or less: none): the user's limit
// replaces the server's, and 0 means full speed.
std::int32_t DataBitsPerSecond(std::int32_t server_limit, std::int32_t user_limit);

// The service's one server object: owns the FTP engine, the TLS handler, the management
// server, the user table, the rule engine and the activity log, and implements every handler
// the engine and the management server call.
class TFTPServer {
 public:
  // One enabled account of users.xml: password, home directory, bandwidth text.
  using UserEntry = std::vector<std::string>;

  explicit TFTPServer(std::string program_directory);
  ~TFTPServer();
  TFTPServer(const TFTPServer&) = delete;
  TFTPServer& operator=(const TFTPServer&) = delete;

  void SetManagementPassword(const std::string& password) { management_password_ = password; }
  void SetAuthOption(const std::string& option) { auth_option_ = option; }
  void SetCertFile(const std::string& path) { cert_file_ = path; }
  void SetKeyFile(const std::string& path) { key_file_ = path; }
  void SetLogDir(const std::string& path) { log_.SetDirectory(path); }
  void SetRulesFile(const std::string& path) { rules_file_ = path; }
  void SetBandwidth(std::int32_t bandwidth) { bandwidth_ = bandwidth; }
  void SetMaxConnections(std::int32_t max_connections) { max_connections_ = max_connections; }
  // The system account whose identity users.xml sessions act as on files; "" for the
  // service's own. Throws std::runtime_error, changing nothing, when the account does not
  // exist, is root (uid 0), or is one this process cannot act as.
  void SetRunAs(const std::string& account);
  // The extensions modern clients expect (TFtpEngine::SetExtensions); off by default.
  void SetExtensions(bool on);
  // The file of the transfer log; empty: none is kept.
  void SetTransferLog(const std::string& path);

  // Login defence and TLS policy (ftpserver_defence.cpp). Each only stores its argument;
  // Activate applies them. The initial values give the behaviour without them.
  // Milliseconds between a refused password (FTP PASS or management) and its reply.
  void SetLoginDelay(std::int32_t milliseconds) { login_delay_ms_ = milliseconds; }
  // banfailures refused logins from one address within banwindow seconds refuse its new
  // connections for banduration seconds; 0 failures: no bans.
  void SetBanFailures(std::int32_t failures) { ban_policy_.failures = failures; }
  void SetBanWindow(std::int32_t seconds) { ban_policy_.window = std::chrono::seconds(seconds); }
  void SetBanDuration(std::int32_t seconds) {
    ban_policy_.duration = std::chrono::seconds(seconds);
  }
  // Most open FTP connections from one address; 0: no limit.
  void SetMaxPerAddress(std::int32_t connections) { max_per_address_ = connections; }
  // Seconds a connection may stay without a successful login; 0: no limit.
  void SetLoginTimeout(std::int32_t seconds) { login_timeout_s_ = seconds; }
  // 0: TLS offered; 1: required for USER and PASS; 2: also for every data connection.
  void SetRequireTls(std::int32_t level) { require_tls_ = level; }
  // The cipher list for TLS 1.2; empty: the written default.
  void SetCiphers(const std::string& ciphers) { ciphers_ = ciphers; }
  // Receives the audit trail (refused logins, bans); null: none is kept. Must outlive the
  // server object.
  void SetAuditSink(EventSink* sink) { audit_ = sink; }

  std::string LogDir() const { return log_.Directory(); }

  // Takes every setting of gc.xml: the values, the bindings of both listeners in order, and the
  // ports a listener without bindings falls back to. The one place where the configuration
  // reaches the server and its engine. Failures go to the activity log, except a runas account
  // that cannot be used (SetRunAs), which throws before anything else is taken.
  void Configure(const ServerConfig& config);

  void AddFtpBinding(const std::string& address, int port);
  void AddManagementBinding(const std::string& address, int port);
  // The ports the listeners fall back to, on the wildcard address, when no binding was added.
  void SetFallbackPorts(int ftp_port, int management_port);

  // Each runs under one error guard: a failure is written to the activity log, never raised.
  void Activate();
  void Deactivate();

  // The activity-log writer; never raises.
  void Log(const std::string& text) { log_.Write(text); }

  TFtpEngine& Engine() { return *engine_; }
  TCmdServer& ManagementServer() { return *management_; }

 private:
  void AttachEngineHandlers();
  // A file-system handler as an engine event: it runs under the session's identity
  // (TMyContext::Identity), taken back before the engine replies or anything is logged. Every
  // event that touches the file system is attached through it.
  template <class... Arguments, class Result>
  auto AsSession(Result (TFTPServer::*handler)(TFtpContext&, Arguments...)) {
    return [this, handler](TFtpContext& context, Arguments... arguments) {
      const FileIdentityGuard identity(SessionIdentity(context));
      return (this->*handler)(context, std::forward<Arguments>(arguments)...);
    };
  }
  static const std::optional<FileIdentity>& SessionIdentity(TFtpContext& context);
  // Whether the identity can enter the home directory (ftpserver_identity.cpp).
  static bool CanEnterHome(const FileIdentity& identity, const std::string& home);

  // Login (ftpserver_login.cpp).
  bool OnUserLogin(TFtpContext& context, const std::string& user, const std::string& password);
  bool CheckXmlUser(TFtpContext& context, const std::string& user, const std::string& password);
  bool CheckWindowsUser(TFtpContext& context, const std::string& user, const std::string& password);
  void LoadUsers();  // caller holds users_lock_
  void WarnOfUnusableHash(const EnabledAccount& account);
  void ReloadUsers();  // takes users_lock_

  // Admission by the access rules (ftpserver_rules.cpp).
  void OnConnect(TFtpContext& context);

  // Login defence (ftpserver_defence.cpp).
  void ConfigureDefence(const ServerConfig& config);  // part of Configure
  void ApplyDefence();                                // at activation
  void StopDefence();                                 // at deactivation; joins the ban watcher
  // A refused FTP login: its audit event, its count towards a ban, then the delay.
  void OnRefusedLogin(TFtpContext& context, const std::string& user);
  // A refused management password: the delay (the port is per request: it is the defence).
  void OnRefusedManagementPassword();
  // Closes a connection from a banned address (no reply, a main.log line); true if it did.
  bool RefusedByBan(TFtpContext& context);
  void Audit(const std::string& text);
  void WatchBanEnds();

  // Bandwidth (ftpserver_throttle.cpp): at login, the rate of the session's data connections.
  void SetDataRate(TMyContext& context) const;

  // Passive mode behind NAT (ftpserver_passive.cpp).
  void OnPassiveAddress(TFtpContext& context, std::string& address);

  // File system (ftpserver_files.cpp, ftpserver_listing.cpp).
  void OnChangeDirectory(TFtpContext& context, std::string& directory);
  void OnDeleteFile(TFtpContext& context, const std::string& path);
  void OnMakeDirectory(TFtpContext& context, const std::string& path);
  void OnRemoveDirectory(TFtpContext& context, const std::string& path);
  void OnRenameFile(TFtpContext& context, const std::string& old_path, const std::string& new_path);
  std::unique_ptr<FileStream> OnRetrieveFile(TFtpContext& context, const std::string& path);
  std::unique_ptr<FileStream> OnStoreFile(TFtpContext& context, const std::string& path,
                                          bool append);
  bool OnFileExists(TFtpContext& context, const std::string& path);
  void OnListDirectory(TFtpContext& context, const std::string& path, const std::string& options,
                       const std::string& command, TListOutput& listing);
  void ListDirectory(TFtpContext& context, const std::string& path, bool names_only,
                     TListOutput& listing);
  // With extensions: the one entry a path names, or the names its last component matches.
  void ListNamed(TFtpContext& context, const std::string& path, bool names_only,
                 TListOutput& listing);
  // SIZE, MDTM, MLST and MFMT with extensions (ftpserver_file_info.cpp).
  TFileInfo OnGetFileInfo(TFtpContext& context, const std::string& path);
  // True when name (one path component) is an atomic upload's file that clients must not see.
  bool HidesUpload(std::string_view name) const;
  void OnSetModifiedTime(TFtpContext& context, const std::string& path,
                         std::chrono::sys_seconds when);

  // Transfer log (ftpserver_xferlog.cpp).
  void OnTransferEnd(TFtpContext& context, const TTransferRecord& transfer);

  // Management commands (ftpserver_management.cpp).
  bool CheckManagementPassword(TCmdCommand& command);
  void OnUsersStatus(TCmdCommand& command);
  void OnUsersReload(TCmdCommand& command);
  void OnRulesReload(TCmdCommand& command);

  const std::string program_directory_;

  std::mutex users_lock_;  // UsersLock: guards user_table_
  ActivityLog log_;        // holds LogLock, the innermost lock
  std::unique_ptr<TFtpEngine> engine_;
  std::unique_ptr<TCmdServer> management_;
  std::unique_ptr<TTlsServerHandler> tls_;
  std::string management_password_;
  std::int32_t max_connections_ = 0;
  std::string auth_option_;
  std::string rules_file_;
  std::string cert_file_;
  std::string key_file_;
  std::int32_t bandwidth_ = 0;
  std::optional<FileIdentity> run_as_;  // users.xml sessions' identity; none: the service's
  std::map<std::string, UserEntry> user_table_;  // guarded by users_lock_
  std::unique_ptr<TRulesProcessor> rules_;
  std::unique_ptr<Ipv4NameCache> passive_address_;  // null: announce the local address
  bool passive_local_ = true;  // clients on local networks are announced the local address

  std::int32_t login_delay_ms_ = 0;
  BanPolicy ban_policy_{0, std::chrono::seconds(600), std::chrono::seconds(900)};
  std::int32_t max_per_address_ = 0;
  std::int32_t login_timeout_s_ = 0;
  std::int32_t require_tls_ = 0;
  std::string ciphers_;
  EventSink* audit_ = nullptr;
  std::unique_ptr<BanTable> bans_;  // made at activation; safe from any thread
  // The ban watcher reports each ban's end when it comes.
  std::thread ban_watcher_;
  std::mutex watch_lock_;
  std::condition_variable watch_wake_;
  bool watch_stop_ = false;     // guarded by watch_lock_
  bool ban_started_ = false;    // guarded by watch_lock_
  bool atomic_upload_ = false;  // a new upload replaces its target only when it is whole

  std::unique_ptr<TransferLog> transfer_log_;  // null: no transfer log
};

}  // namespace corvane
