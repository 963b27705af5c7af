// The handlers of directories and files.
#include "service/files/file_handlers.h"

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "formats/server_settings.h"
#include "platform/beneath.h"
#include "service/files/session_files.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/refusal.h"

namespace corvane {
namespace {

std::runtime_error OpenError(const TFilePlace& place, const std::exception& error) {
  return std::runtime_error("Cannot open file \"" + place.Local() + "\". " + error.what());
}

std::runtime_error CreateError(const TFilePlace& place, const std::exception& error) {
  return std::runtime_error("Cannot create file \"" + place.Local() + "\". " + error.what());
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

// An upload's open file and what becomes of it once whole.
struct OpenedUpload {
  UniqueFd file;
  std::unique_ptr<FileCompletion> completion;
  long long size = -1;  // the file's size when opened (-1: not known)
};

// An atomic upload: a hidden file beside the target, renamed over it when the upload is whole.
OpenedUpload StoreAside(const BeneathDirectory& home, const std::string& path) {
  const FileKind kind = home.Kind(path);
  if (kind == FileKind::Directory) throw FileSystemError(EISDIR);
  if (kind == FileKind::Other) throw FileSystemError(EINVAL);
  // A target in transfer is refused, as an upload in place would be.
  UniqueFd target_lock;
  if (kind == FileKind::Regular) target_lock = LockAgainstTransfers(home, path);
  BeneathDirectory::Replacement replacement = home.CreateReplacement(path);
  return {std::move(replacement.file),
          std::make_unique<LockedReplacement>(std::move(target_lock),
                                              std::move(replacement.completion)),
          0};
}

// The bytes of the regular file the path leads to (links followed); 0 for anything else.
long long BytesOf(const BeneathDirectory& home, const std::string& path) {
  const std::optional<struct stat> status = home.Status(path);
  return status && S_ISREG(status->st_mode) ? status->st_size : 0;
}

// The bytes an entry itself counts for in the quota, as a recount counts them: a regular
// file's; a link counts for nothing.
long long QuotaBytesOf(const BeneathDirectory& home, const std::string& path) {
  return home.IsSymbolicLink(path) ? 0 : BytesOf(home, path);
}

}  // namespace

TFileHandlers::TFileHandlers(std::shared_ptr<const ServerSettings> settings, AccessOf access_of)
    : settings_(std::move(settings)), access_of_(std::move(access_of)) {}

bool TFileHandlers::AtomicUploads() const {
  return settings_->Flag<ConfigKey::kAtomicUpload>();
}

bool TFileHandlers::Extensions() const {
  return settings_->Flag<ConfigKey::kExtensions>();
}

TSessionFiles TFileHandlers::Files(const TFtpContext& context) const {
  return TSessionFiles(context, access_of_ ? access_of_(context) : nullptr);
}

void TFileHandlers::OnChangeDirectory(TFtpContext& context, std::string& directory) {
  // Only an existing directory beneath the home or a folder (links resolved beneath it) can be
  // entered; entering needs no permission, so an upload-only directory can be entered.
  const TFilePlace place = Files(context).Place(directory);
  FileKind kind = FileKind::Missing;
  try {
    if (!place.quota_record) kind = BeneathDirectory(place.root).Kind(place.path);
  } catch (const FileSystemError&) {
  }
  if (kind != FileKind::Directory)
    throw std::runtime_error("\"" + directory + "\": No such directory.");
}

void TFileHandlers::OnDeleteFile(TFtpContext& context, const std::string& path) {
  const TSessionFiles files = Files(context);
  const TFilePlace place = files.Place(path);
  files.Require(place, kPermitDelete);
  std::optional<BeneathDirectory> home;
  try {
    home.emplace(place.root);
  } catch (const FileSystemError&) {
    throw std::runtime_error("File dont exist");
  }
  if (place.quota_record || home->Kind(place.path) != FileKind::Regular)
    throw std::runtime_error("File dont exist");
  const std::optional<THomeQuota> quota = place.in_home ? files.Quota() : std::nullopt;
  try {
    // A file under transfer is held by its stream's lock; keep it held over the unlink so no
    // transfer starts on the file meanwhile.
    const UniqueFd lock = LockAgainstTransfers(*home, place.path);
    const long long bytes = quota ? QuotaBytesOf(*home, place.path) : 0;
    const bool counted = !home->IsSymbolicLink(place.path);
    home->Unlink(place.path);
    if (quota && counted) quota->Apply(-1, -bytes);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to delete");
  }
}

void TFileHandlers::OnMakeDirectory(TFtpContext& context, const std::string& path) {
  const TSessionFiles files = Files(context);
  const TFilePlace place = files.Place(path);
  files.Require(place, kPermitMkdir);
  // The quota record's name is taken, whatever a listing shows.
  if (place.quota_record) throw TRefused(TRefusal::kPermissionDenied);
  try {
    BeneathDirectory(place.root).MakeDirectory(place.path);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to create dir");
  }
}

void TFileHandlers::OnRemoveDirectory(TFtpContext& context, const std::string& path) {
  const TSessionFiles files = Files(context);
  const TFilePlace place = files.Place(path);
  files.Require(place, kPermitRmdir);
  files.RefuseIfAnchor(place);
  try {
    if (place.quota_record) throw FileSystemError(ENOENT);
    BeneathDirectory(place.root).RemoveDirectory(place.path);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to remove dir");
  }
}

void TFileHandlers::OnRenameFrom(TFtpContext& context, const std::string& path) {
  const TSessionFiles files = Files(context);
  const TFilePlace place = files.Place(path);
  files.RequireInDirectoryOf(place, kPermitRename);
  files.RefuseIfAnchor(place);
}

void TFileHandlers::OnRenameFile(TFtpContext& context, const std::string& old_path,
                                 const std::string& new_path) {
  // No RNFR on this connection yet.
  if (old_path.empty()) throw std::runtime_error("Failed to rename");
  const TSessionFiles files = Files(context);
  const TFilePlace from = files.Place(old_path);
  const TFilePlace to = files.Place(new_path);
  files.RequireInDirectoryOf(from, kPermitRename);
  files.RequireInDirectoryOf(to, kPermitRename);
  files.RefuseIfAnchor(from);
  files.RefuseIfAnchor(to);
  // The quota record is absent as a source, and its name is taken as a target.
  if (from.quota_record || to.quota_record) throw std::runtime_error("Failed to rename");
  if (from.root != to.root) {
    RenameBetween(files, from, to);
    return;
  }
  try {
    const BeneathDirectory home(from.root);
    UniqueFd lock;
    if (home.Kind(from.path) == FileKind::Regular) lock = LockAgainstTransfers(home, from.path);
    home.Rename(from.path, to.path);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to rename");
  }
}

void TFileHandlers::RenameBetween(const TSessionFiles& files, const TFilePlace& from,
                                  const TFilePlace& to) {
  std::optional<BeneathDirectory> source;
  std::optional<BeneathDirectory> target;
  try {
    source.emplace(from.root);
    target.emplace(to.root);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to rename");
  }
  // A directory would bring a whole tree into or out of the home's quota: only files move.
  if (!source->IsSymbolicLink(from.path) && source->Kind(from.path) == FileKind::Directory)
    throw TRefused(TRefusal::kPermissionDenied);
  const bool counted =
      source->Kind(from.path) == FileKind::Regular && !source->IsSymbolicLink(from.path);
  const std::optional<THomeQuota> quota = files.Quota();
  try {
    UniqueFd lock;
    if (counted) lock = LockAgainstTransfers(*source, from.path);
    const long long bytes = counted ? QuotaBytesOf(*source, from.path) : 0;
    const bool admitted = quota && counted && to.in_home;
    if (admitted) quota->Admit(static_cast<std::uint64_t>(bytes));
    try {
      // Never a copy: across file systems the rename fails (EXDEV) and nothing moves.
      source->RenameTo(from.path, *target, to.path);
    } catch (const FileSystemError&) {
      if (admitted) quota->Apply(-1, -bytes);
      throw;
    }
    if (quota && counted && from.in_home) quota->Apply(-1, -bytes);
  } catch (const FileSystemError&) {
    throw std::runtime_error("Failed to rename");
  }
}

bool TFileHandlers::OnFileExists(TFtpContext& context, const std::string& path) {
  const TFilePlace place = Files(context).Place(path);
  try {
    return !place.quota_record && BeneathDirectory(place.root).Exists(place.path);
  } catch (const FileSystemError&) {
    return false;
  }
}

std::unique_ptr<FileStream> TFileHandlers::OnRetrieveFile(TFtpContext& context,
                                                          const std::string& path) {
  const TSessionFiles files = Files(context);
  const TFilePlace place = files.Place(path);
  files.Require(place, kPermitDownload);
  // With extensions downloads share a file, so a client may fetch parts of it on several
  // connections at once; an upload, a delete or a rename still excludes them all.
  const FileLock lock = Extensions() ? FileLock::Shared : FileLock::Exclusive;
  try {
    if (place.quota_record) throw FileSystemError(ENOENT);
    const BeneathDirectory home(place.root);
    long long size = -1;
    UniqueFd file = home.OpenLocked(place.path, FileOpenMode::Read, lock, &size);
    return std::make_unique<FileStream>(std::move(file), nullptr, size);
  } catch (const FileSystemError& error) {
    throw OpenError(place, error);
  }
}

std::unique_ptr<FileStream> TFileHandlers::OnStoreFile(TFtpContext& context,
                                                       const std::string& path, bool append) {
  const TSessionFiles files = Files(context);
  const TFilePlace place = files.Place(path);
  std::optional<BeneathDirectory> home;
  try {
    home.emplace(place.root);
  } catch (const FileSystemError& error) {
    throw CreateError(place, error);
  }
  // The quota record's name is taken: no upload writes it.
  if (place.quota_record) throw TRefused(TRefusal::kPermissionDenied);
  const bool exists = home->Exists(place.path);
  if (append) {
    files.Require(place, exists ? kPermitAppend : kPermitUpload);
  } else {
    files.Require(place, exists ? kPermitOverwrite : kPermitUpload);
  }
  // A whole new file (STOR without REST, STOU) is written aside and replaces the target only
  // once complete; a link keeps being written through, in place.
  const bool atomic =
      !append && AtomicUploads() && context.RESTPos == 0 && !home->IsSymbolicLink(place.path);
  // Into a home with a quota, the usage is checked before anything is opened.
  std::unique_ptr<THomeQuota::Tracker> tracker;
  if (const std::optional<THomeQuota> quota = place.in_home ? files.Quota() : std::nullopt) {
    THomeQuota::Upload upload;
    upload.path = place.path;
    // An upload through a link writes the file it leads to (beneath the home, so a recount
    // counts it there): the target's size is what the upload changes.
    upload.existed = exists && home->Kind(place.path) == FileKind::Regular;
    upload.size = upload.existed ? BytesOf(*home, place.path) : 0;
    upload.start = append ? upload.size : context.RESTPos;
    upload.atomic = atomic;
    tracker = quota->StartUpload(upload);
  }
  OpenedUpload opened;
  if (atomic) {
    try {
      opened = StoreAside(*home, place.path);
    } catch (const std::runtime_error& error) {
      throw CreateError(place, error);
    }
  } else if (append) {
    // An existing file is opened (its failure is the open error); a missing one is created.
    try {
      opened.file =
          home->OpenLocked(place.path, FileOpenMode::ReadWrite, FileLock::Exclusive, &opened.size);
    } catch (const FileSystemError& error) {
      if (error.Error() != ENOENT) throw OpenError(place, error);
    }
    if (!opened.file) {
      try {
        opened.file = home->OpenLocked(place.path, FileOpenMode::CreateOrOpen, FileLock::Exclusive,
                                       &opened.size);
      } catch (const FileSystemError& error) {
        throw CreateError(place, error);
      }
    }
  } else {
    try {
      // Opened as it is: the engine cuts the file at the upload's start position only once the
      // data connection is open, so a store that fails before that leaves the file untouched.
      opened.file = home->OpenLocked(place.path, FileOpenMode::CreateOrOpen, FileLock::Exclusive,
                                     &opened.size);
    } catch (const std::runtime_error& error) {
      throw CreateError(place, error);
    }
  }
  if (tracker) {
    tracker->Attach(opened.file.Get(), std::move(opened.completion));
    opened.completion = std::move(tracker);
  }
  return std::make_unique<FileStream>(std::move(opened.file), std::move(opened.completion),
                                      opened.size);
}

}  // namespace corvane
