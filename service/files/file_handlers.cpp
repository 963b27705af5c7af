// The handlers of directories and files.
#include "service/files/file_handlers.h"

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "formats/server_settings.h"
#include "platform/beneath.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"

namespace corvane {
namespace {

// The local path shown in messages: the home directory followed by the virtual path.
std::string ToLocal(const TFtpContext& context, const std::string& path) {
  return context.HomeDir + path;
}

std::runtime_error OpenError(const TFtpContext& context, const std::string& path,
                             const std::exception& error) {
  return std::runtime_error("Cannot open file \"" + ToLocal(context, path) + "\". " + error.what());
}

std::runtime_error CreateError(const TFtpContext& context, const std::string& path,
                               const std::exception& error) {
  return std::runtime_error("Cannot create file \"" + ToLocal(context, path) + "\". " +
                            error.what());
}

// Opens the file with the exclusive lock a transfer holds, to prove no transfer has it; an
// empty descriptor when the lock cannot be tested (no read access), a throw when it is taken.
UniqueFd LockAgainstTransfers(const BeneathDirectory& home, const std::string& path) {
  try {
    return home.OpenLocked(path, FileOpenMode::Read);
  } catch (const FileSystemError& error) {
    if (error.Error() == EWOULDBLOCK) throw;
    return UniqueFd();
  }
}

// Holds the target's transfer lock (when there is a target) for as long as the upload that will
// replace it runs, then puts the new file in its place.
class LockedReplacement final : public FileCompletion {
 public:
  LockedReplacement(UniqueFd target_lock, std::unique_ptr<FileCompletion> replacement)
      : target_lock_(std::move(target_lock)), replacement_(std::move(replacement)) {}
  void Complete(int fd) override { replacement_->Complete(fd); }

 private:
  UniqueFd target_lock_;
  std::unique_ptr<FileCompletion> replacement_;
};

// An atomic upload: a hidden file beside the target, renamed over it when the upload is whole.
std::unique_ptr<FileStream> StoreAside(const TFtpContext& context, const BeneathDirectory& home,
                                       const std::string& path) {
  try {
    const FileKind kind = home.Kind(path);
    if (kind == FileKind::Directory) throw FileSystemError(EISDIR);
    if (kind == FileKind::Other) throw FileSystemError(EINVAL);
    // A target in transfer is refused, as an upload in place would be.
    UniqueFd target_lock;
    if (kind == FileKind::Regular) target_lock = LockAgainstTransfers(home, path);
    BeneathDirectory::Replacement replacement = home.CreateReplacement(path);
    return std::make_unique<FileStream>(
        std::move(replacement.file),
        std::make_unique<LockedReplacement>(std::move(target_lock),
                                            std::move(replacement.completion)),
        0);
  } catch (const std::runtime_error& error) {
    throw CreateError(context, path, error);
  }
}

// A file opened beneath the home with its lock, as a stream that knows the file's size.
std::unique_ptr<FileStream> OpenStream(const BeneathDirectory& home, const std::string& path,
                                       FileOpenMode mode, FileLock lock = FileLock::Exclusive) {
  long long size = -1;
  UniqueFd fd = home.OpenLocked(path, mode, lock, &size);
  return std::make_unique<FileStream>(std::move(fd), nullptr, size);
}

}  // namespace

TFileHandlers::TFileHandlers(std::shared_ptr<const ServerSettings> settings)
    : settings_(std::move(settings)) {}

bool TFileHandlers::AtomicUploads() const {
  return settings_->Flag<ConfigKey::kAtomicUpload>();
}

bool TFileHandlers::Extensions() const {
  return settings_->Flag<ConfigKey::kExtensions>();
}

void TFileHandlers::OnChangeDirectory(TFtpContext& context, std::string& directory) {
  // Only an existing directory beneath the home (links resolved beneath it) can be entered.
  FileKind kind = FileKind::Missing;
  try {
    kind = BeneathDirectory(context.HomeDir).Kind(directory);
  } catch (const FileSystemError&) {
  }
  if (kind != FileKind::Directory)
    throw std::runtime_error("\"" + directory + "\": No such directory.");
}

void TFileHandlers::OnDeleteFile(TFtpContext& context, const std::string& path) {
  std::optional<BeneathDirectory> home;
  try {
    home.emplace(context.HomeDir);
  } catch (const FileSystemError&) {
    throw std::runtime_error("File dont exist");
  }
  if (home->Kind(path) != FileKind::Regular) throw std::runtime_error("File dont exist");
  try {
    // A file under transfer is held by its stream's lock; keep it held over the unlink so no
    // transfer starts on the file meanwhile.
    const UniqueFd lock = LockAgainstTransfers(*home, path);
    home->Unlink(path);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to delete");
  }
}

void TFileHandlers::OnMakeDirectory(TFtpContext& context, const std::string& path) {
  try {
    BeneathDirectory(context.HomeDir).MakeDirectory(path);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to create dir");
  }
}

void TFileHandlers::OnRemoveDirectory(TFtpContext& context, const std::string& path) {
  try {
    BeneathDirectory(context.HomeDir).RemoveDirectory(path);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to remove dir");
  }
}

void TFileHandlers::OnRenameFile(TFtpContext& context, const std::string& old_path,
                                 const std::string& new_path) {
  // No RNFR on this connection yet.
  if (old_path.empty()) throw std::runtime_error("Failed to rename");
  try {
    const BeneathDirectory home(context.HomeDir);
    UniqueFd lock;
    if (home.Kind(old_path) == FileKind::Regular) lock = LockAgainstTransfers(home, old_path);
    home.Rename(old_path, new_path);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to rename");
  }
}

bool TFileHandlers::OnFileExists(TFtpContext& context, const std::string& path) {
  try {
    return BeneathDirectory(context.HomeDir).Exists(path);
  } catch (const FileSystemError&) {
    return false;
  }
}

std::unique_ptr<FileStream> TFileHandlers::OnRetrieveFile(TFtpContext& context,
                                                          const std::string& path) {
  // With extensions downloads share a file, so a client may fetch parts of it on several
  // connections at once; an upload, a delete or a rename still excludes them all.
  const FileLock lock = Extensions() ? FileLock::Shared : FileLock::Exclusive;
  try {
    const BeneathDirectory home(context.HomeDir);
    return OpenStream(home, path, FileOpenMode::Read, lock);
  } catch (const FileSystemError& error) {
    throw OpenError(context, path, error);
  }
}

std::unique_ptr<FileStream> TFileHandlers::OnStoreFile(TFtpContext& context,
                                                       const std::string& path, bool append) {
  std::optional<BeneathDirectory> home;
  try {
    home.emplace(context.HomeDir);
  } catch (const FileSystemError& error) {
    throw CreateError(context, path, error);
  }
  if (append) {
    // An existing file is opened (its failure is the open error); a missing one is created.
    try {
      return OpenStream(*home, path, FileOpenMode::ReadWrite);
    } catch (const FileSystemError& error) {
      if (error.Error() != ENOENT) throw OpenError(context, path, error);
    }
    try {
      return OpenStream(*home, path, FileOpenMode::CreateOrOpen);
    } catch (const FileSystemError& error) {
      throw CreateError(context, path, error);
    }
  }
  // A whole new file (STOR without REST, STOU) is written aside and replaces the target only
  // once complete; a link keeps being written through, in place.
  if (AtomicUploads() && context.RESTPos == 0 && !home->IsSymbolicLink(path)) {
    return StoreAside(context, *home, path);
  }
  try {
    // Opened as it is: the engine cuts the file at the upload's start position only once the
    // data connection is open, so a store that fails before that leaves the file untouched.
    return OpenStream(*home, path, FileOpenMode::CreateOrOpen);
  } catch (const std::runtime_error& error) {
    throw CreateError(context, path, error);
  }
}

}  // namespace corvane
