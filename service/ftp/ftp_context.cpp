#include "service/ftp/ftp_context.h"

#include "service/ftp/control_session.h"
#include "service/ftp/data_channel.h"
#include "service/net/tcp_socket.h"

namespace corvane {

TFtpContext::TFtpContext() = default;
TFtpContext::~TFtpContext() = default;

Endpoint TFtpContext::PeerEndpoint() const {
  if (!session_) return Endpoint{};
  return proxied_peer_ ? *proxied_peer_ : session_->Socket().PeerEndpoint();
}
Endpoint TFtpContext::LocalEndpoint() const {
  if (!session_) return Endpoint{};
  return proxied_local_ ? *proxied_local_ : session_->Socket().LocalEndpoint();
}
Endpoint TFtpContext::SocketLocalEndpoint() const {
  return session_ ? session_->Socket().LocalEndpoint() : Endpoint{};
}
void TFtpContext::Disconnect() {
  session_->Disconnect();
}

void TFtpContext::Reinitialize() {
  UserType = TUserType::utNone;
  Authenticated = false;
  Username.clear();
  Password.clear();
  CurrentDir = "/";
  HomeDir.clear();
  RNFR.clear();
  RESTPos = 0;
  ALLOSize = 0;
  NLSTUtf8 = false;
  DataType = TDataType::ftASCII;
  DataStruct = TDataStruct::dsFile;
  DataMode = TDataMode::dmStream;
  DataProtection = TDataProtection::Clear;
  PBSZGiven = false;
  PBSZ = 0;
  CCCGiven = false;
  DataPort = 0;
  PASV = false;
  FEPSVAll = false;
  Encoding = TTextEncoding::Latin1;
}

}  // namespace corvane
