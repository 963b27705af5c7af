/*
 * Holds one FTP session's login and transfer settings and reaches its control session for the
 * client identity and disconnecting. LogOut drops only the login state, keeping the user name and
 * transfer settings; Reinitialize returns every listed setting to its starting value.
 */
#include "service/ftp/ftp_context.h"

#include "service/ftp/control_session.h"
#include "service/ftp/data_channel.h"

namespace corvane {

TFtpContext::TFtpContext() = default;
TFtpContext::~TFtpContext() = default;

const TClientIdentity& TFtpContext::Client() const {
  // Without a session the caller gets an empty identity rather than a null reference.
  static const TClientIdentity kNoClient;  // a context without a connection
  return session_ ? session_->Client() : kNoClient;
}
// Needs a session attached; session_ is dereferenced unchecked.
void TFtpContext::Disconnect() {
  session_->Disconnect();
}

void TFtpContext::LogOut() {
  Authenticated = false;
  ByCertificate = false;
  UserType = TUserType::utNone;
}

void TFtpContext::Reinitialize() {
  UserType = TUserType::utNone;
  Authenticated = false;
  ByCertificate = false;
  Username.clear();
  Password.clear();
  // The current directory starts at the root while the home directory is left empty.
  CurrentDir = "/";
  HomeDir.clear();
  RNFR.clear();
  RESTPos = 0;
  ALLOSize = 0;
  NLSTUtf8 = false;
  DataType = TDataType::ftASCII;
  DataStruct = TDataStruct::dsFile;
  DataMode = TDataMode::dmStream;
  DataBitsPerSecond = 0;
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
