// corvane-package-files DIRECTORY: writes the Debian package's gc.xml and systemd unit, made from
// the configuration model and the unit installer, into DIRECTORY. Used by debian/rules.
#include <exception>
#include <iostream>

#include "tools/packaged_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: corvane-package-files DIRECTORY\n";
    return 2;
  }
  try {
    corvane::WritePackagedFiles(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
