#pragma once

// The entries of one listed directory, as the listing handler fills them in, and the options of
// the command that lists them. Offers the entry types, the compact table a directory is read
// into, and one view of an entry whichever form holds it; the lines are made elsewhere
// (list_formats.h, listing_pieces.h).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum class TDirItemType { ditDirectory, ditFile, ditSymbolicLink, ditSymbolicLinkDir };

// One entry of a directory listing, as the listing handler fills it in.
struct TListOutputItem {
  std::string FileName;  // no directory part
  TDirItemType ItemType = TDirItemType::ditFile;
  std::uint64_t Size = 0;
  bool SizeAvail = true;
  std::chrono::local_seconds ModifiedDate{};  // local time
  // The same instant in UTC when the handler knows it; otherwise fact lines derive it from
  // ModifiedDate with the current offset from UTC.
  std::optional<std::chrono::sys_seconds> ModifiedDateGMT;
  bool ModifiedAvail = true;
  std::chrono::local_seconds CreationDate{};
  std::chrono::local_seconds LastAccessDate{};
  std::string OwnerName;
  std::string GroupName;
  // Three characters each, such as "rw-".
  std::string OwnerPermissions;
  std::string GroupPermissions;
  std::string OtherPermissions;
  std::uint32_t LinkCount = 0;
  std::uint64_t NumberBlocks = 0;
  std::string LinkedItemName;
  std::string UniqueID;
  std::string MLSTPermissions;
};

// A whole directory as the server's listing handler reads it, held compactly: the names in one
// buffer (each followed by a NUL) and a small row per entry. Every row shows the table's owner
// and group names, and the same permissions for owner, group and others: "r", then "w" when
// writable, then "x" when executable.
struct TListTableRow {
  std::uint32_t NameOffset = 0;
  std::uint32_t NameSize = 0;
  bool Directory = false;
  bool Writable = true;
  bool Executable = false;
  std::uint64_t Size = 0;
  std::chrono::local_seconds ModifiedDate{};
  std::chrono::sys_seconds ModifiedDateGMT{};
};

struct TListTable {
  std::string Names;
  std::vector<TListTableRow> Rows;
  std::string OwnerName;
  std::string GroupName;
};

// What the lines show of one entry, whether it is held as an item or as a table row. The texts
// point into the listing (or the item) it was taken from.
struct TListEntryView {
  std::string_view name;
  TDirItemType type = TDirItemType::ditFile;
  std::uint64_t size = 0;
  bool size_avail = true;
  std::chrono::local_seconds modified{};
  std::optional<std::chrono::sys_seconds> modified_gmt;
  bool modified_avail = true;
  std::string_view owner, group;
  std::string_view owner_permissions, group_permissions, other_permissions;
  std::uint32_t link_count = 0;
  std::uint64_t blocks = 0;
  std::string_view linked;
};

// The view of an item.
TListEntryView ViewOf(const TListOutputItem& item);

// The entries of one listed directory and the options in effect.
class TListOutput {
 public:
  // The option word of the command ("-la"); only "l", "a" and "T" have an effect.
  std::string Switches;
  // LIST writes a "total" line (always on in this server). Listings are always Unix style.
  bool ExportTotalLine = true;
  // Set by the listing handler when the entries are what a path named (one file, or the names
  // a pattern matched) rather than a directory's contents.
  bool NamedEntries = false;
  // Put before every name of NLST's bare name lines (the directory part of a pattern).
  std::string NamePrefix;

  // The returned entry stays valid until the next Add beyond the reserved room.
  TListOutputItem& Add() { return Items().emplace_back(); }
  // Room for count entries in all, so a large directory is read without moving entries.
  void Reserve(std::size_t count) { Items().reserve(count); }
  // Replaces the entries by a whole directory in compact form; the lines are made from it
  // directly.
  void SetTable(TListTable table);
  std::size_t Count() const { return items_.size() + table_.Rows.size(); }
  // The entries as items. A listing held as a table becomes items here, once: names and views
  // taken from it before are no longer valid.
  std::vector<TListOutputItem>& Items();

  bool HasSwitch(char letter) const { return Switches.find(letter) != std::string::npos; }

  // The name and the view of the entry at index (in reading order); valid until the entries
  // change.
  std::string_view NameAt(std::size_t index) const;
  TListEntryView ViewAt(std::size_t index) const;

 private:
  // Either holds the entries, never both.
  std::vector<TListOutputItem> items_;
  TListTable table_;
};

}  // namespace corvane
