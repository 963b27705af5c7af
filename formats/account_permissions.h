#pragma once

// What an account may do where: the permission words of users.xml.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// One permission; a set of them is a bit mask (TPermissions).
enum TPermission : unsigned {
  kPermitList = 1u << 0,       // LIST, NLST, MLSD, MLST, STAT of a path, SIZE, MDTM
  kPermitDownload = 1u << 1,   // RETR
  kPermitUpload = 1u << 2,     // STOR, STOU or APPE of a new name
  kPermitOverwrite = 1u << 3,  // STOR over an existing file (REST+STOR included)
  kPermitAppend = 1u << 4,     // APPE to an existing file
  kPermitDelete = 1u << 5,     // DELE
  kPermitRename = 1u << 6,     // RNFR in the source's directory, RNTO in the target's
  kPermitMkdir = 1u << 7,      // MKD
  kPermitRmdir = 1u << 8,      // RMD
  kPermitSettime = 1u << 9,    // MFMT
};
using TPermissions = unsigned;
inline constexpr TPermissions kNoPermissions = 0;
inline constexpr TPermissions kAllPermissions = (1u << 10) - 1;

// A permission's word in users.xml and the label the desktop's check box shows.
struct PermissionWord {
  TPermission permission;
  std::string_view word;
  std::string_view label;
};

// Every permission, in the order users.xml and the desktop show them.
inline constexpr std::array<PermissionWord, 10> kPermissionWords{{
    {kPermitList, "list", "List"},
    {kPermitDownload, "download", "Download"},
    {kPermitUpload, "upload", "Upload new files"},
    {kPermitOverwrite, "overwrite", "Overwrite"},
    {kPermitAppend, "append", "Append"},
    {kPermitDelete, "delete", "Delete"},
    {kPermitRename, "rename", "Rename"},
    {kPermitMkdir, "mkdir", "Make directories"},
    {kPermitRmdir, "rmdir", "Remove directories"},
    {kPermitSettime, "settime", "Set file times"},
}};

// Words separated by blanks (spaces or tabs): the permission words above, "all" for every one of
// them and "none" for none (an empty element counts as absent, so "none" is how an account is
// given no permission at all). A word counts once however often it is given; "" is the empty
// set. std::nullopt when a word is none of these (letter case counts).
std::optional<TPermissions> ParsePermissions(std::string_view text);

// The set as users.xml writes it: "all" for every permission, "none" for none, otherwise its
// words in table order separated by single spaces.
std::string PermissionsText(TPermissions permissions);

}  // namespace corvane
