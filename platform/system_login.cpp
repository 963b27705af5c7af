#include "platform/system_login.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

namespace corvane {
namespace {

// Answers every prompt of the PAM conversation: the password for hidden prompts, the user
// name for visible ones.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  const auto* credentials = static_cast<const std::pair<std::string, std::string>*>(data);
  auto* answers = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        answers[i].resp = ::strdup(credentials->second.c_str());
        break;
      case PAM_PROMPT_ECHO_ON:
        answers[i].resp = ::strdup(credentials->first.c_str());
        break;
      default:
        break;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

struct PamEnd {
  int* status;
  void operator()(pam_handle_t* handle) const { ::pam_end(handle, *status); }
};

// Whether the ftpusers file names the user: blank lines and lines starting with "#" are
// skipped, blanks around a name ignored. std::nullopt when the file cannot be read.
std::optional<bool> ListedInFtpUsers(const std::string& file, const std::string& user) {
  std::ifstream list(file);
  if (!list) return std::nullopt;
  std::string line;
  while (std::getline(list, line)) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (line.compare(first, last - first + 1, user) == 0) return true;
  }
  if (list.bad()) return std::nullopt;
  return false;
}

// Authentication and account management of the PAM service; never throws.
bool PamAccepts(const std::string& pam_service, const std::string& user,
                const std::string& password) noexcept {
  const std::pair<std::string, std::string> credentials(user, password);
  const pam_conv conversation{Converse,
                              const_cast<std::pair<std::string, std::string>*>(&credentials)};
  pam_handle_t* raw = nullptr;
  int status = ::pam_start(pam_service.c_str(), user.c_str(), &conversation, &raw);
  if (status != PAM_SUCCESS) return false;
  std::unique_ptr<pam_handle_t, PamEnd> handle(raw, PamEnd{&status});
  status = ::pam_authenticate(raw, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (status != PAM_SUCCESS) return false;
  status = ::pam_acct_mgmt(raw, PAM_SILENT);
  return status == PAM_SUCCESS;
}

}  // namespace

std::optional<SystemAccount> CheckSystemLogin(const std::string& pam_service,
                                              const std::string& user, const std::string& password,
                                              const std::string& ftpusers_file) {
  // SECURITY: accounts listed in the ftpusers file (root and the system's own accounts on a
  // Debian machine) never log in over FTP, whatever the PAM configuration says; without a
  // readable list, root is refused all the same, so no session acts as root unless an
  // operator wrote a list that leaves it out.
  const std::optional<bool> listed = ListedInFtpUsers(ftpusers_file, user);
  if (listed.value_or(false)) return std::nullopt;
  // SECURITY: PAM takes C strings; a NUL would cut the name or password short.
  if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
    return std::nullopt;
  // SECURITY: PAM modules are code of the machine's choosing with stack needs of their own
  // (Debian's pam_cap alone needs more than a session thread's small stack, and would write
  // past it into other memory). They run on a thread with the system's default stack; when
  // none can be started, the login is refused rather than run on the small stack.
  bool accepted = false;
  try {
    std::thread pam([&] { accepted = PamAccepts(pam_service, user, password); });
    pam.join();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (!accepted) return std::nullopt;
  std::optional<SystemAccount> account;
  try {
    account = FindSystemAccount(user);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  if (!account || account->home.empty()) return std::nullopt;
  if (account->identity.uid == 0 && !listed) return std::nullopt;
  return account;
}

}  // namespace corvane
