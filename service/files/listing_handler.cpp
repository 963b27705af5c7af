// The directory-listing handler: reads a directory beneath the user's home into a listing, or
// with extensions the one file or the names of a pattern that a path names.
#include "service/files/file_handlers.h"

#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/directory_reader.h"
#include "platform/name_pattern.h"
#include "service/accounts/account_access.h"
#include "service/files/session_files.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/list_output.h"

namespace corvane {
namespace {

// File times are listed to 2-second precision.
std::chrono::sys_seconds TwoSecondPrecision(std::chrono::sys_seconds when) {
  const auto count = when.time_since_epoch().count();
  return std::chrono::sys_seconds{std::chrono::seconds{count - (((count % 2) + 2) % 2)}};
}

// Local time of file times; the conversion of the last instant is kept, since the entries of
// one directory often share their times.
class LocalTimes {
 public:
  std::chrono::local_seconds ToLocal(std::chrono::sys_seconds when) {
    if (when != last_utc_ || !valid_) {
      const std::time_t time = when.time_since_epoch().count();
      std::tm local{};
      valid_ = ::localtime_r(&time, &local) != nullptr;
      last_utc_ = when;
      last_local_ = valid_ ? std::chrono::local_seconds{when.time_since_epoch() +
                                                        std::chrono::seconds{local.tm_gmtoff}}
                           : std::chrono::local_seconds{};
    }
    return last_local_;
  }

 private:
  bool valid_ = false;
  std::chrono::sys_seconds last_utc_{};
  std::chrono::local_seconds last_local_{};
};

bool EndsWithExe(std::string_view name) {
  return name.size() >= 4 && name.substr(name.size() - 4) == ".exe";
}

// Fills the listing with entries as read; times to the second, or to 2-second precision. Entries
// whose names hide accepts are left out.
void FillListing(DirectoryEntries read, bool to_the_second,
                 const std::function<bool(std::string_view name)>& hide, TListOutput& listing) {
  TListTable table;
  table.Rows.reserve(read.entries.size());
  LocalTimes times;
  for (const DirectoryEntryInfo& entry : read.entries) {
    if (hide && hide(read.Name(entry))) continue;
    TListTableRow& row = table.Rows.emplace_back();
    row.NameOffset = entry.name_offset;
    row.NameSize = entry.name_size;
    row.Directory = entry.is_directory;
    // Read-only is the owner write bit clear.
    row.Writable = entry.owner_writable;
    row.Executable = EndsWithExe(read.Name(entry));
    row.Size = entry.size;
    // The exact UTC instant too, so fact lines stay right across a daylight-saving change.
    row.ModifiedDateGMT = to_the_second ? entry.modified : TwoSecondPrecision(entry.modified);
    row.ModifiedDate = times.ToLocal(row.ModifiedDateGMT);
  }
  table.Names = std::move(read.names);
  table.OwnerName = "ftp";
  table.GroupName = "ftp";
  listing.SetTable(std::move(table));
}

// The last component of a normal path.
std::string_view LastName(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

// Appends an entry of that name to what was read; its information from the status when given.
void AddEntry(DirectoryEntries& read, std::string_view name, const struct stat* status) {
  DirectoryEntryInfo& entry = read.entries.emplace_back();
  entry.name_offset = static_cast<std::uint32_t>(read.names.size());
  entry.name_size = static_cast<std::uint32_t>(name.size());
  read.names += name;
  read.names += '\0';
  if (status) FillEntryInfo(*status, entry);
}

// The last component of a path that does not end with "/", and the directory before it.
std::pair<std::string, std::string> SplitLast(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"/", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

void TFileHandlers::OnListDirectory(TFtpContext& context, const std::string& path,
                                    const std::string& options, const std::string& command,
                                    TListOutput& listing) {
  const TSessionFiles files = Files(context);
  files.Require(files.Place(path), kPermitList);
  // NLST without "l" shows names only: no entry needs to be examined.
  const bool names_only = command == "NLST" && options.find('l') == std::string::npos;
  // A path without a final "/" (given so only with extensions) may name a file or a pattern.
  if (!path.empty() && path.back() != '/') {
    ListNamed(files, path, names_only, listing);
  } else {
    ListDirectory(files, path, names_only, listing);
  }
}

void TFileHandlers::FillDirectory(const TSessionFiles& files, const TFilePlace& directory,
                                  DirectoryEntries read, bool names_only, bool to_the_second,
                                  const std::function<bool(std::string_view name)>& keep,
                                  TListOutput& listing) const {
  // The account's folders are directories of their parent, in place of any entry of that name.
  for (const AccountPathRule* folder : files.FoldersIn(directory.normal)) {
    const std::string_view name = LastName(folder->path);
    if (keep && !keep(name)) continue;
    std::optional<struct stat> status;
    try {
      status = BeneathDirectory(folder->source).Status("/");
    } catch (const FileSystemError&) {
    }
    if (!status) continue;  // a source that is not there shows nothing
    std::erase_if(read.entries,
                  [&](const DirectoryEntryInfo& entry) { return read.Name(entry) == name; });
    AddEntry(read, name, names_only ? nullptr : &*status);
  }
  // What clients must not see: atomic uploads in progress and the home's quota record.
  const bool hide_uploads = AtomicUploads();
  const bool hide_record = files.HidesQuotaRecordIn(directory);
  FillListing(
      std::move(read), to_the_second,
      [&](std::string_view name) {
        return (hide_uploads && IsUploadTemporaryName(name)) ||
               (hide_record && name == LastName(kQuotaRecordPath));
      },
      listing);
}

void TFileHandlers::ListDirectory(const TSessionFiles& files, const std::string& path,
                                  bool names_only, TListOutput& listing) {
  const bool extensions = Extensions();
  // A wildcard pattern names no directory: an empty listing.
  if (!extensions && path.find_first_of("*?") != std::string::npos) return;
  const TFilePlace place = files.Place(path);
  if (place.quota_record) return;
  std::optional<DirectoryReader> reader;
  try {
    // SECURITY: the directory is opened beneath the home (or the folder's source); nothing
    // outside it is read.
    reader.emplace(place.root, place.path);
  } catch (const std::runtime_error&) {
    return;  // missing, a file, unreadable: an empty listing and no error
  }
  FillDirectory(files, place, reader->ReadAll(names_only), names_only, extensions, {}, listing);
}

void TFileHandlers::ListNamed(const TSessionFiles& files, const std::string& path, bool names_only,
                              TListOutput& listing) {
  const TFilePlace place = files.Place(path);
  if (place.quota_record) return;  // as if nothing had that name
  std::optional<BeneathDirectory> home;
  try {
    home.emplace(place.root);
  } catch (const FileSystemError&) {
    return;
  }
  const std::optional<struct stat> status = home->Status(place.path);
  if (status && S_ISDIR(status->st_mode)) {
    ListDirectory(files, path + "/", names_only, listing);
    return;
  }
  const auto [directory, name] = SplitLast(path);
  if (HidesUpload(name)) return;  // as if nothing had that name
  DirectoryEntries read;
  if (status) {
    // The one entry the path names.
    AddEntry(read, name, &*status);
    FillListing(std::move(read), true, {}, listing);
  } else if (HasPatternCharacters(name)) {
    // SECURITY: only the last component is a pattern; the directory before it is opened
    // beneath the home like any other, and "." and ".." never match.
    const auto matches = [&pattern = name](std::string_view entry) {
      return entry != "." && entry != ".." && MatchesPattern(pattern, entry);
    };
    const TFilePlace parent = files.Place(directory);
    try {
      DirectoryReader reader(parent.root, parent.path);
      read = reader.ReadAll(names_only, matches);
    } catch (const std::runtime_error&) {
      return;
    }
    FillDirectory(files, parent, std::move(read), names_only, true, matches, listing);
  } else {
    return;  // nothing of that name: an empty listing
  }
  listing.NamedEntries = true;
}

bool TFileHandlers::HidesUpload(std::string_view name) const {
  return AtomicUploads() && IsUploadTemporaryName(name);
}

}  // namespace corvane
