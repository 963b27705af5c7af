// A PAM module for tests that needs a deep stack, as some modules of real machines do: its
// authentication touches a buffer of 1 MiB on the stack, from the caller's end downwards, and
// then succeeds, so a stack that must hold it fails the login or the process.
#include <security/pam_modules.h>

#include <cstddef>

extern "C" {

int pam_sm_authenticate(pam_handle_t*, int, int, const char**) {
  constexpr std::size_t kDepth = 1 << 20;
  volatile char buffer[kDepth];
  for (std::size_t offset = kDepth; offset > 0; offset -= 1024) buffer[offset - 1] = 1;
  return buffer[kDepth - 1] == 1 ? PAM_SUCCESS : PAM_AUTH_ERR;
}

int pam_sm_setcred(pam_handle_t*, int, int, const char**) {
  return PAM_IGNORE;
}

}  // extern "C"
