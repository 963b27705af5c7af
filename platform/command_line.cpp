/*
 * Turns the program's arguments into service switches by matching each argument against four
 * names; matches only ever set flags, so a repeated switch changes nothing.
 */
#include "platform/command_line.h"

#include <algorithm>
#include <cctype>

namespace corvane {

namespace {

bool IsSwitch(const std::string& argument, const std::string& name) {
  // The size test comes first so argument[0] is never read on an empty argument: "/Silent" has 7
  // characters against "silent"'s 6, and "/installer" fails here.
  if (argument.size() != name.size() + 1) return false;
  if (argument[0] != '/' && argument[0] != '-') return false;
  return std::equal(name.begin(), name.end(), argument.begin() + 1, [](char expected, char c) {
    // Only the argument's character is lowered, so every name passed in must be lowercase.
    return expected == std::tolower(static_cast<unsigned char>(c));
  });
}

}  // namespace

ServiceSwitches ParseServiceSwitches(const std::vector<std::string>& arguments) {
  ServiceSwitches switches;
  for (const std::string& argument : arguments) {
    if (IsSwitch(argument, "install")) switches.install = true;
    if (IsSwitch(argument, "uninstall")) switches.uninstall = true;
    if (IsSwitch(argument, "silent")) switches.silent = true;
    if (IsSwitch(argument, "hash")) switches.hash = true;
  }
  return switches;
}

}  // namespace corvane
