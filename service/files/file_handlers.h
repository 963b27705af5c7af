#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class FileStream;
class ServerSettings;
class TAccountAccess;
class TFtpContext;
class TListOutput;
class TSessionFiles;
struct DirectoryEntries;
struct TFileInfo;
struct TFilePlace;

// The engine's file-system events for a session: every path is a canonical virtual path, mapped
// onto the session's home directory, or onto the source of a folder of its account, and resolved
// beneath it (platform/beneath.h), so nothing outside them is reachable, through ".." or a
// symbolic link alike. The account's permissions are checked first: a refused command raises
// TRefused and changes nothing. The settings in force say whether uploads are atomic and whether
// the client extensions are on. Each handler runs under the session's identity (the server object
// switches it); errors are raised with the message the client gets.
class TFileHandlers {
 public:
  // The rules of a session's account; null for the written behaviour (every permission, the home
  // alone, no quota).
  using AccessOf = std::function<const TAccountAccess*(const TFtpContext&)>;

  explicit TFileHandlers(std::shared_ptr<const ServerSettings> settings, AccessOf access_of = {});

  // Directories and files (file_handlers.cpp).
  void OnChangeDirectory(TFtpContext& context, std::string& directory);
  void OnDeleteFile(TFtpContext& context, const std::string& path);
  void OnMakeDirectory(TFtpContext& context, const std::string& path);
  void OnRemoveDirectory(TFtpContext& context, const std::string& path);
  void OnRenameFrom(TFtpContext& context, const std::string& path);
  void OnRenameFile(TFtpContext& context, const std::string& old_path, const std::string& new_path);
  std::unique_ptr<FileStream> OnRetrieveFile(TFtpContext& context, const std::string& path);
  std::unique_ptr<FileStream> OnStoreFile(TFtpContext& context, const std::string& path,
                                          bool append);
  bool OnFileExists(TFtpContext& context, const std::string& path);

  // Listings (listing_handler.cpp).
  void OnListDirectory(TFtpContext& context, const std::string& path, const std::string& options,
                       const std::string& command, TListOutput& listing);

  // SIZE, MDTM, MLST and MFMT with extensions (file_info.cpp).
  TFileInfo OnGetFileInfo(TFtpContext& context, const std::string& path);
  void OnSetModifiedTime(TFtpContext& context, const std::string& path,
                         std::chrono::sys_seconds when);

 private:
  bool AtomicUploads() const;
  bool Extensions() const;
  TSessionFiles Files(const TFtpContext& context) const;
  // True when name (one path component) is an atomic upload's file that clients must not see.
  bool HidesUpload(std::string_view name) const;
  void ListDirectory(const TSessionFiles& files, const std::string& path, bool names_only,
                     TListOutput& listing);
  // With extensions: the one entry a path names, or the names its last component matches.
  void ListNamed(const TSessionFiles& files, const std::string& path, bool names_only,
                 TListOutput& listing);
  // Fills the listing with a directory's entries as read: without what clients must not see, and
  // with the account's folders that are entries of it (those that keep accepts).
  void FillDirectory(const TSessionFiles& files, const TFilePlace& directory, DirectoryEntries read,
                     bool names_only, bool to_the_second,
                     const std::function<bool(std::string_view name)>& keep,
                     TListOutput& listing) const;
  // Renames between the home and a folder, or two folders.
  void RenameBetween(const TSessionFiles& files, const TFilePlace& from, const TFilePlace& to);

  std::shared_ptr<const ServerSettings> settings_;
  AccessOf access_of_;
};

}  // namespace corvane
