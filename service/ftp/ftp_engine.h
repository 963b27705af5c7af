#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/server_settings.h"
#include "platform/ephemeral_ports.h"
#include "platform/ip_address.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/transfer_record.h"
#include "service/net/certificate_facts.h"
#include "service/net/tcp_server.h"

namespace corvane {

class FileStream;
class TListOutput;
class TTlsServerHandler;
struct TTransferOutcome;

enum class TUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };
enum class TDirFormat { ftpdfDOS, ftpdfUnix, ftpdfEPLF, ftpdfCustom, ftpdfOSDependent };
enum class TPathProcessing { ftppDOS, ftppUnix, ftppCustom };
// What must be protected by TLS: nothing (the default), the login (USER and PASS only after
// AUTH), or the login and every data connection (transfers only after PROT P).
enum class TTlsRequirement { None, Login, LoginAndData };

// What the file-information event tells of one entry (SIZE, MDTM, MLST).
struct TFileInfo {
  enum class TKind { File, Directory, Other } Kind = TKind::File;
  std::uint64_t Size = 0;
  std::chrono::sys_seconds Modified{};  // last write, UTC, to the second
};

// The vendor's web address, shown in the greeting.
inline constexpr const char* kVendorWebAddress = "https://www.corvane.example";

// The FTP protocol engine: the FTP listener, the command tables and the events through which
// the program decides logins and does every file-system operation.
class TFtpEngine {
 public:
  TFtpEngine();
  ~TFtpEngine();
  TFtpEngine(const TFtpEngine&) = delete;
  TFtpEngine& operator=(const TFtpEngine&) = delete;

  // The gc.xml settings in force, handed down read-only by the server object before activation;
  // every value absent until then. The engine reads the extensions, the passive port range, the
  // connection limits, the login time limit, the TLS requirement and the load balancers there.
  void SetSettings(std::shared_ptr<const ServerSettings> settings);
  const ServerSettings& Settings() const { return *settings_; }

  // The extensions modern clients expect (SIZE, MDTM, MFMT, MLST of one entry, UTF-8 names
  // from the first command, LIST and NLST of a file or a pattern, MKD naming the directory,
  // file times to the second). Off, every command keeps its classic answer.
  bool Extensions() const;
  // What must be protected by TLS (requiretls).
  TTlsRequirement RequireTls() const;
  // How long a connection may stay without a login (logintimeout); 0: no limit.
  int LoginTimeoutMs() const;
  // The load balancers whose connections (control and passive data) begin with a PROXY protocol
  // header (proxyfrom); empty: no header is read from anyone.
  const TIpNetworkList& ProxyFrom() const;
  // The port at which every binding also takes implicit FTPS (implicitport); 0: none.
  std::uint16_t ImplicitTlsPort() const;
  // Whether a control connection came in at the implicit FTPS port: TLS from its first byte.
  bool ImplicitTls(const TcpSocket& socket) const { return listener_.OnTwinPort(socket); }
  // How long the handshake of an implicit FTPS connection may take: the login time limit, or
  // 60 s without one.
  int ImplicitHandshakeTimeoutMs() const;
  // Gives a connection the encoding it starts with (at connection and REIN): ISO-8859-1, or
  // with extensions UTF-8 as the bytes stand.
  void ResetEncoding(TFtpContext& context) const;

  TFtpReply Greeting{220, "Service ready."};
  TUseTLS UseTLS = TUseTLS::utNoTLSSupport;
  TDirFormat DirFormat = TDirFormat::ftpdfDOS;
  TPathProcessing PathProcessing = TPathProcessing::ftppDOS;
  TSecurityOptions FTPSecurityOptions;
  TFtpReply ReplyUnknownSITCommand{500, "Invalid SITE command."};
  TFtpReply ExceptionReply{500, "Unknown Internal Error"};
  std::uint16_t DefaultDataPort = 20;
  // How long a passive data connection waits for the client.
  int PassiveAcceptTimeoutMs = 60000;
  // The system's range of ports of its choice, read when the engine was made; null when unknown.
  const EphemeralPorts* SystemPorts() const { return system_ports_ ? &*system_ports_ : nullptr; }
  // A data connection that moves no byte for this long fails its transfer (426).
  int DataProgressTimeoutMs = 300000;
  // How long a balancer's connection may take to send its whole PROXY protocol header.
  int ProxyHeaderTimeoutMs = 5000;
  std::function<std::unique_ptr<TFtpContext>()> ContextClass;

  // Events; each holds one handler.
  std::function<void(TFtpContext&)> OnConnect;
  // Raised when a connection from a ProxyFrom source brings no valid PROXY protocol header,
  // before it is closed without a reply: the source's address and what was wrong.
  std::function<void(const std::string& balancer, const std::string& reason)> OnProxyHeaderRefused;
  // Raised when the TLS handshake of a control connection fails (on the implicit FTPS port, or
  // after AUTH), before the connection closes: whether it was implicit, and the reason.
  std::function<void(TFtpContext&, bool implicit, const std::string& reason)> OnTlsHandshakeFailed;
  std::function<bool(TFtpContext&, const std::string& user, const std::string& password)>
      OnUserLogin;
  // Raised by USER on a control connection that presented a verified client certificate: true
  // logs the user in by the certificate alone (232). Unset: USER asks for the password.
  std::function<bool(TFtpContext&, const std::string& user, const TCertificateFacts& certificate)>
      OnCertificateLogin;
  std::function<void(TFtpContext&, std::string& directory)> OnChangeDirectory;
  // Raised once for each data socket right after its bind, before it listens or connects.
  std::function<void(TFtpContext&)> OnDataPortAfterBind;
  // Raised before PASV, P@SW or CPSV on an IPv4 control connection announce their listener, with
  // the address they would announce (the control connection's local address); the handler may
  // replace it with another IPv4 address (a NAT router's public one).
  std::function<void(TFtpContext&, std::string& address)> OnPassiveAddress;
  std::function<void(TFtpContext&, const std::string& path)> OnDeleteFile;
  std::function<void(TFtpContext&, const std::string& path)> OnMakeDirectory;
  std::function<void(TFtpContext&, const std::string& path)> OnRemoveDirectory;
  std::function<void(TFtpContext&, const std::string& old_path, const std::string& new_path)>
      OnRenameFile;
  // Raised by RNFR with the source's virtual path before it is kept; raises an error (TRefused)
  // to refuse it, and RNFR then keeps nothing.
  std::function<void(TFtpContext&, const std::string& path)> OnRenameFrom;
  // Whether a USER name logs in to an account that has no secret (anonymous access): the TLS
  // requirement of logins does not apply to it.
  std::function<bool(TFtpContext&, const std::string& user)> OnAnonymousUser;
  std::function<std::unique_ptr<FileStream>(TFtpContext&, const std::string& path)> OnRetrieveFile;
  std::function<std::unique_ptr<FileStream>(TFtpContext&, const std::string& path, bool append)>
      OnStoreFile;
  // Raised once for every RETR, STOR, STOU and APPE that got its file from the handler, when the
  // transfer has ended (completed or not), before its final reply. Runs on the connection's
  // thread; it must not throw.
  std::function<void(TFtpContext&, const TTransferRecord&)> OnTransferEnd;
  // Raised once for every transfer that ran (RunTransfer: a file or a listing over a data
  // connection), when it has ended, with what it moved and how it ended. Runs on the
  // connection's thread; it must not throw.
  std::function<void(TTransferKind, const TTransferOutcome&)> OnTransferOutcome;
  // Raised when the TLS handshake of a protected data connection fails. Must not throw.
  std::function<void()> OnDataTlsHandshakeFailed;
  // Raised when a connection is turned away before its session starts: over maxcon or maxperip,
  // or no descriptor or thread left for it (on the accepting thread, or the connection's own for
  // a balancer's client). Must not throw.
  std::function<void()> OnClientRefused;
  // Whether a file of that virtual path exists (STOU picks a name that does not).
  std::function<bool(TFtpContext&, const std::string& path)> OnFileExists;
  std::function<void(TFtpContext&, const std::string& path, const std::string& options,
                     const std::string& command, TListOutput& listing)>
      OnListDirectory;
  // The entry a virtual path names, links followed; raises an error with a message when there
  // is none (SIZE, MDTM, MLST with extensions).
  std::function<TFileInfo(TFtpContext&, const std::string& path)> OnGetFileInfo;
  // Sets the modification time of the entry a virtual path names; raises an error with a
  // message when it cannot (MFMT with extensions).
  std::function<void(TFtpContext&, const std::string& path, std::chrono::sys_seconds when)>
      OnSetModifiedTime;
  // Prepares the I/O handler (builds the TLS context) when the listener is activated.
  std::function<void()> PrepareIoHandler;
  // The TLS context holder shared by the control and data connections; null: no TLS.
  const TTlsServerHandler* TlsHandler = nullptr;

  // The four command tables, filled by the constructor.
  TCommandTable& CommandHandlers() { return main_table_; }
  TCommandTable& SiteCommands() { return site_table_; }
  TCommandTable& OptsCommands() { return opts_table_; }
  TCommandTable& TransferCommands() { return transfer_table_; }
  const TCommandTable& CommandHandlers() const { return main_table_; }
  const TCommandTable& SiteCommands() const { return site_table_; }
  const TCommandTable& OptsCommands() const { return opts_table_; }
  const TCommandTable& TransferCommands() const { return transfer_table_; }

  // The listener.
  void AddBinding(const std::string& address, std::uint16_t port) {
    listener_.AddBinding(address, port);
  }
  std::size_t BindingCount() const { return listener_.BindingCount(); }
  void SetDefaultPort(std::uint16_t port) { listener_.SetDefaultPort(port); }
  std::uint16_t DefaultPort() const { return listener_.DefaultPort(); }
  // A connection from a load balancer is counted per address under the client its PROXY
  // protocol header names (its TClientIdentity::key); false when that client is at its limit.
  bool CountClientAddress(const TcpSocket& socket, const std::string& key) {
    return listener_.CountClientAddress(socket, key);
  }
  // Raised while the listener is being deactivated; waits inside handlers watch it.
  const StopSignal& Stopping() const { return listener_.Stopping(); }
  void SetActive(bool active);
  bool Active() const { return listener_.Active(); }
  std::vector<Endpoint> ListeningEndpoints() const { return listener_.ListeningEndpoints(); }
  // Open control connections, logged in or not, counted under the connection list's lock.
  std::size_t ConnectionCount() const { return listener_.ConnectionCount(); }

  // Begins to stop gently (a drain): the listeners close, so a balancer's next connection goes
  // elsewhere, and every session ends with 421 between two commands: at once when it waits for
  // one, after the command it runs otherwise (a transfer runs to its end). Returns at once;
  // deactivation still ends what is left.
  void Drain();
  bool Draining() const { return draining_.Raised(); }
  // Raised by Drain; sessions waiting for a command watch it.
  const StopSignal& DrainSignal() const { return draining_; }
  // Waits until no session is left, or until the deadline; true when none is left.
  bool WaitSessionsEnded(std::chrono::steady_clock::time_point deadline) const {
    return listener_.WaitConnectionsEnded(deadline);
  }

  // Answers a client that cannot be served with 421 and raises OnClientRefused.
  void RefuseClient(TcpSocket& socket) const;

 private:
  void ServeConnection(TcpSocket& socket, const TClientIdentity& client);

  std::shared_ptr<const ServerSettings> settings_;
  const std::optional<EphemeralPorts> system_ports_ = EphemeralPorts::OfThisSystem();
  TCommandTable main_table_;
  TCommandTable site_table_;
  TCommandTable opts_table_;
  TCommandTable transfer_table_;
  StopSignal draining_;
  TcpServer listener_;
};

}  // namespace corvane
