#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class FileStream;
class ServerSettings;
class TFtpContext;
class TListOutput;
struct TFileInfo;

// The engine's file-system events for a session: every path is a canonical virtual path, mapped
// onto the session's home directory and resolved beneath it (platform/beneath.h), so nothing
// outside the home is reachable, through ".." or a symbolic link alike. The settings in force say
// whether uploads are atomic and whether the client extensions are on. Each handler runs under
// the session's identity (the server object switches it); errors are raised with the message the
// client gets.
class TFileHandlers {
 public:
  explicit TFileHandlers(std::shared_ptr<const ServerSettings> settings);

  // Directories and files (file_handlers.cpp).
  void OnChangeDirectory(TFtpContext& context, std::string& directory);
  void OnDeleteFile(TFtpContext& context, const std::string& path);
  void OnMakeDirectory(TFtpContext& context, const std::string& path);
  void OnRemoveDirectory(TFtpContext& context, const std::string& path);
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
  // True when name (one path component) is an atomic upload's file that clients must not see.
  bool HidesUpload(std::string_view name) const;
  void ListDirectory(TFtpContext& context, const std::string& path, bool names_only,
                     TListOutput& listing);
  // With extensions: the one entry a path names, or the names its last component matches.
  void ListNamed(TFtpContext& context, const std::string& path, bool names_only,
                 TListOutput& listing);

  std::shared_ptr<const ServerSettings> settings_;
};

}  // namespace corvane
