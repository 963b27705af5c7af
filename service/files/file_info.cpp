// The file-information handlers of the extensions: one entry's size, type and time (SIZE, MDTM,
// MLST) and setting a file's time (MFMT). Every path is a canonical virtual path resolved
// beneath the user's home directory or a folder's source (platform/beneath.h), links included.
#include "service/files/file_handlers.h"

#include <cerrno>
#include <stdexcept>

#include "platform/beneath.h"
#include "service/files/session_files.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"

namespace corvane {
namespace {

std::runtime_error EntryError(const std::string& path, const std::string& text) {
  return std::runtime_error("\"" + path + "\": " + text);
}

}  // namespace

TFileInfo TFileHandlers::OnGetFileInfo(TFtpContext& context, const std::string& path) {
  const TSessionFiles files = Files(context);
  const TFilePlace place = files.Place(path);
  files.Require(place, kPermitList);
  struct stat status {};
  try {
    // An atomic upload's file is not there for clients until it is whole and renamed, nor is
    // the home's quota record ever.
    if (HidesUpload(path.substr(path.rfind('/') + 1)) || place.quota_record)
      throw FileSystemError(ENOENT);
    status = BeneathDirectory(place.root).Stat(place.path);
  } catch (const FileSystemError& error) {
    throw EntryError(path, error.what());
  }
  TFileInfo info;
  if (S_ISREG(status.st_mode)) {
    info.Kind = TFileInfo::TKind::File;
    info.Size = static_cast<std::uint64_t>(status.st_size);
  } else {
    info.Kind = S_ISDIR(status.st_mode) ? TFileInfo::TKind::Directory : TFileInfo::TKind::Other;
  }
  info.Modified = std::chrono::sys_seconds{std::chrono::seconds{status.st_mtim.tv_sec}};
  return info;
}

void TFileHandlers::OnSetModifiedTime(TFtpContext& context, const std::string& path,
                                      std::chrono::sys_seconds when) {
  const TSessionFiles files = Files(context);
  const TFilePlace place = files.Place(path);
  files.Require(place, kPermitSettime);
  try {
    if (place.quota_record) throw FileSystemError(ENOENT);
    // A file that a transfer holds is refused (its lock is taken), as any other open of it is.
    BeneathDirectory(place.root).SetModifiedTime(place.path, when);
  } catch (const FileSystemError& error) {
    switch (error.Error()) {
      case EWOULDBLOCK:
        throw EntryError(path, "File in use.");
      case EINVAL:
        throw EntryError(path, "Not a regular file or directory.");
      case ERANGE:
        throw EntryError(path, "The file system cannot hold that time.");
      default:
        throw EntryError(path, error.what());
    }
  }
}

}  // namespace corvane
