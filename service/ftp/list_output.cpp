/*
 * Holds a listing either as items or as a compact table whose rows share one names buffer and one
 * owner and group, and offers one view of an entry whichever form holds it. NameAt and ViewAt read
 * from the table while it holds entries and from the items otherwise. Items turns a table into
 * items once and then empties the table, and SetTable drops the items, so at most one form holds
 * entries.
 */
#include "service/ftp/list_output.h"

#include <utility>

namespace corvane {
namespace {

// A table row's permissions, indexed by writable * 2 + executable.
constexpr std::string_view kRowPermissions[] = {"r--", "r-x", "rw-", "rwx"};

// The name is cut from the shared buffer by offset and size, without its trailing NUL, so the view
// stays valid only while the table keeps its Names.
std::string_view RowName(const TListTable& table, const TListTableRow& row) {
  return std::string_view(table.Names).substr(row.NameOffset, row.NameSize);
}

TListEntryView ViewOf(const TListTable& table, const TListTableRow& row) {
  // The index is writable * 2 + executable: a writable, non-executable row gives 2, "rw-", and
  // owner, group and others all get that one string.
  const std::string_view permissions =
      kRowPermissions[(row.Writable ? 2 : 0) + (row.Executable ? 1 : 0)];
  TListEntryView view;
  view.name = RowName(table, row);
  // Rows know only directories and files, and fields left unset keep their defaults: sizes and
  // dates available, no links, zero blocks.
  view.type = row.Directory ? TDirItemType::ditDirectory : TDirItemType::ditFile;
  view.size = row.Size;
  view.modified = row.ModifiedDate;
  view.modified_gmt = row.ModifiedDateGMT;
  view.owner = table.OwnerName;
  view.group = table.GroupName;
  view.owner_permissions = view.group_permissions = view.other_permissions = permissions;
  return view;
}

}  // namespace

// The braces fill TListEntryView in its field order, so reordering those fields would shift these
// values.
TListEntryView ViewOf(const TListOutputItem& item) {
  return {item.FileName,         item.ItemType,         item.Size,
          item.SizeAvail,        item.ModifiedDate,     item.ModifiedDateGMT,
          item.ModifiedAvail,    item.OwnerName,        item.GroupName,
          item.OwnerPermissions, item.GroupPermissions, item.OtherPermissions,
          item.LinkCount,        item.NumberBlocks,     item.LinkedItemName};
}

void TListOutput::SetTable(TListTable table) {
  items_.clear();
  table_ = std::move(table);
}

std::vector<TListOutputItem>& TListOutput::Items() {
  if (table_.Rows.empty()) return items_;
  // The names are copied into the items here, before the table they point into is cleared below.
  items_.reserve(items_.size() + table_.Rows.size());
  for (const TListTableRow& row : table_.Rows) {
    const TListEntryView view = ViewOf(table_, row);
    TListOutputItem& item = items_.emplace_back();
    item.FileName = view.name;
    item.ItemType = view.type;
    item.Size = row.Size;
    // A row has one date, so the creation and last access dates take the modified one.
    item.ModifiedDate = item.CreationDate = item.LastAccessDate = row.ModifiedDate;
    // The UTC instant is always set from a row, so fact lines use it rather than deriving it.
    item.ModifiedDateGMT = row.ModifiedDateGMT;
    item.OwnerName = table_.OwnerName;
    item.GroupName = table_.GroupName;
    item.OwnerPermissions = item.GroupPermissions = item.OtherPermissions = view.owner_permissions;
  }
  // Names and views taken from the table before this point no longer point into live text.
  table_ = {};
  return items_;
}

std::string_view TListOutput::NameAt(std::size_t index) const {
  // The index must be below Count(); an empty item list means the table holds the entries.
  return items_.empty() ? RowName(table_, table_.Rows[index]) : items_[index].FileName;
}

TListEntryView TListOutput::ViewAt(std::size_t index) const {
  return items_.empty() ? ViewOf(table_, table_.Rows[index]) : ViewOf(items_[index]);
}

}  // namespace corvane
