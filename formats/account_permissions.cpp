/*
 * Converts between the blank-separated permission words of users.xml and a bit mask, using
 * kPermissionWords for both directions. Writing a set with PermissionsText and then parsing the
 * text back gives the same bits within kAllPermissions.
 */
#include "formats/account_permissions.h"

namespace corvane {

std::optional<TPermissions> ParsePermissions(std::string_view text) {
  TPermissions permissions = kNoPermissions;
  std::size_t start = text.find_first_not_of(" \t");
  // For "list  download": word "list" spans 0 to 4, then the next word starts at 6. On the last
  // word, end is npos and substr stops at the text's end.
  while (start != std::string_view::npos) {
    const std::size_t end = text.find_first_of(" \t", start);
    const std::string_view word = text.substr(start, end - start);
    if (word == "all") {
      permissions |= kAllPermissions;
    } else if (word == "none") {
      // adds nothing
    } else {
      bool known = false;
      for (const PermissionWord& entry : kPermissionWords) {
        if (entry.word != word) continue;
        permissions |= entry.permission;
        known = true;
      }
      if (!known) return std::nullopt;
    }
    // Trailing blanks make find_first_not_of return npos, which ends the loop.
    start = end == std::string_view::npos ? end : text.find_first_not_of(" \t", end);
  }
  return permissions;
}

std::string PermissionsText(TPermissions permissions) {
  // Bits above the ten known permissions are ignored when choosing "all" or "none".
  if ((permissions & kAllPermissions) == kAllPermissions) return "all";
  if ((permissions & kAllPermissions) == kNoPermissions) return "none";
  std::string text;
  for (const PermissionWord& entry : kPermissionWords) {
    if ((permissions & entry.permission) == 0) continue;
    if (!text.empty()) text += ' ';
    text += entry.word;
  }
  return text;
}

}  // namespace corvane
