#include "platform/unit_installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/system_error.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace corvane {

namespace {

constexpr const char* kWantsDirectory = "multi-user.target.wants";

[[noreturn]] void ThrowSystemError(int error) {
  throw std::runtime_error(SystemErrorText(error));
}

std::string FindOnPath(const std::string& program) {
  const char* path = ::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs a program with the arguments and waits for it; returns its exit status.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int error = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) ThrowSystemError(error);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) ThrowSystemError(errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void RunSystemctl(const UnitLocation& location, const std::string& verb) {
  const int status = RunProgram(location.systemctl, {"--quiet", verb, kServiceUnitName});
  if (status != 0) {
    throw std::runtime_error("systemctl " + verb + " " + kServiceUnitName + " exited with status " +
                             std::to_string(status));
  }
}

void WriteWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError(errno);
    }
    done += static_cast<std::size_t>(written);
  }
}

bool NeedsQuoting(const std::string& path) {
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    if (!plain) return true;
  }
  return false;
}

// A path as one word of a unit line (ExecStart's first word, ReadWritePaths): quoted when it
// holds a blank or another unusual character, with "%" doubled since systemd expands specifiers
// there. Variables are not expanded in these words, so "$" stays as it is.
std::string ExecStartWord(const std::string& path) {
  if (!NeedsQuoting(path)) return path;
  std::string word = "\"";
  for (char c : path) {
    if (c == '%') word += '%';
    word += c;
  }
  return word + "\"";
}

void LinkIntoWants(const UnitLocation& location) {
  const std::string wants = location.directory + "/" + kWantsDirectory;
  if (::mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) ThrowSystemError(errno);
  const std::string link = wants + "/" + kServiceUnitName;
  // A link left by an earlier installation is replaced by one to this unit.
  if (::unlink(link.c_str()) != 0 && errno != ENOENT) ThrowSystemError(errno);
  // Relative, as systemctl would make it in the same place: the link survives a moved tree.
  const std::string target = std::string("../") + kServiceUnitName;
  if (::symlink(target.c_str(), link.c_str()) != 0) ThrowSystemError(errno);
}

// Refuses to touch the service when a package installed its unit: the package enables, starts,
// stops and removes it.
void RefusePackagedUnit(const UnitLocation& location, const char* advice) {
  for (const std::string& directory : location.packaged_directories) {
    const std::string path = directory + "/" + kServiceUnitName;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      throw std::runtime_error("The unit " + path + " belongs to an installed package; " + advice);
    }
  }
}

void UnlinkFromWants(const UnitLocation& location) {
  const std::string wants = location.directory + "/" + kWantsDirectory;
  const std::string link = wants + "/" + kServiceUnitName;
  if (::unlink(link.c_str()) != 0 && errno != ENOENT) ThrowSystemError(errno);
  ::rmdir(wants.c_str());  // only succeeds when no other unit is wanted there
}

}  // namespace

UnitLocation ServiceUnitLocation() {
  const char* overridden = ::getenv("CORVANE_UNIT_DIR");
  if (overridden != nullptr && *overridden != '\0' &&
      overridden != std::string(kDefaultUnitDirectory)) {
    return UnitLocation{overridden, {}, {}};
  }
  return UnitLocation{kDefaultUnitDirectory,
                      FindOnPath("systemctl"),
                      {std::begin(kPackagedUnitDirectories), std::end(kPackagedUnitDirectories)}};
}

std::string ServiceUnitText(const std::string& executable) {
  // systemd refuses quotes and backslashes in an executable's name, and a control character
  // would end or corrupt the line.
  for (char c : executable) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw std::runtime_error("The program path holds characters that a unit cannot hold");
    }
  }
  const std::string program_directory = executable.substr(0, executable.rfind('/'));
  return "[Unit]\n"
         "Description=CorvaneServer\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         // One thread and at least one descriptor per session: systemd's defaults (1024
         // descriptors, a share of the system's tasks) would cap the service near 1,000.
         "LimitNOFILE=65536\n"
         "TasksMax=65536\n"
         // A stop drains first (drainseconds, 60 s recommended): running transfers finish before
         // the service ends. A longer drain extends this limit itself (EXTEND_TIMEOUT_USEC).
         "TimeoutStopSec=90\n"
         "ExecStart=" +
         ExecStartWord(executable) +
         "\n"
         // systemctl reload: the service reads its TLS certificate again (a renewal).
         "ExecReload=/bin/kill -HUP $MAINPID\n"
         // SECURITY: the sandbox. The service starts as root, since PAM reads the shadow file
         // and the FTP port is below 1024; it keeps only the capabilities it uses: port 21 and
         // 20, and the per-thread identity switch of every session (setfsuid, setfsgid and the
         // groups). Without CAP_DAC_OVERRIDE not even the service's own identity overrides a
         // file's permissions. Homes may lie anywhere (/home, /srv), so the file system stays
         // writable but for the system's own trees; the default log directory is kept
         // writable where the program lies under them.
         "UMask=0027\n"
         "NoNewPrivileges=yes\n"
         "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_SETUID CAP_SETGID\n"
         "ProtectSystem=full\n"
         "ReadWritePaths=" +
         ExecStartWord("-" + program_directory + "/logs") +
         "\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "PrivateIPC=yes\n"
         "PrivateMounts=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
         "RestrictNamespaces=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RestrictRealtime=yes\n"
         // RestrictSUIDSGID is left out: systemd then refuses openat2, on which every path
         // confined beneath a home depends.
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

void InstallServiceUnit(const UnitLocation& location, const std::string& executable) {
  RefusePackagedUnit(location, "control the service with systemctl");
  const std::string text = ServiceUnitText(executable);
  const std::string unit_path = location.directory + "/" + kServiceUnitName;
  {
    // O_EXCL: an installed service is never overwritten, as registering it twice fails.
    UniqueFd file(::open(unit_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file) ThrowSystemError(errno);
    try {
      WriteWhole(file.Get(), text);
      if (::fsync(file.Get()) != 0) ThrowSystemError(errno);
    } catch (...) {
      ::unlink(unit_path.c_str());
      throw;
    }
  }
  try {
    if (location.systemctl.empty()) {
      LinkIntoWants(location);
    } else {
      RunSystemctl(location, "enable");
    }
  } catch (...) {
    // A unit that could not be enabled is taken away again, so a retry starts clean.
    if (location.systemctl.empty()) {
      try {
        UnlinkFromWants(location);
      } catch (...) {
      }
    }
    ::unlink(unit_path.c_str());
    throw;
  }
}

void UninstallServiceUnit(const UnitLocation& location) {
  const std::string unit_path = location.directory + "/" + kServiceUnitName;
  struct stat info {};
  if (::lstat(unit_path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT) RefusePackagedUnit(location, "remove the package to remove the service");
    ThrowSystemError(error);
  }
  if (location.systemctl.empty()) {
    UnlinkFromWants(location);
  } else {
    RunSystemctl(location, "disable");
  }
  if (::unlink(unit_path.c_str()) != 0) ThrowSystemError(errno);
  if (!location.systemctl.empty()) {
    // Lets a running systemd forget the deleted unit; without one there is nothing to forget.
    try {
      RunProgram(location.systemctl, {"--quiet", "daemon-reload"});
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace corvane
