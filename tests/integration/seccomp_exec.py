"""Runs a program under the system-call filters that the service unit's lines ask systemd for.

Usage: python3 seccomp_exec.py PROGRAM [ARGUMENT...]

systemd is not running on a test machine, so this stands in for it: it loads, through the
system's libseccomp, one filter per unit line, as systemd does (the kernel applies the strictest
answer of all), then executes the program. The caller has set no-new-privileges already
(setpriv --no-new-privs), which lets an unprivileged filter be loaded.

  SystemCallFilter=@system-service  every other system call fails with EPERM
                                    (SystemCallErrorNumber=EPERM); the group is expanded by
                                    systemd-analyze syscall-filter, so it is systemd's own list
  SystemCallArchitectures=native    a call of another architecture ends the process
  RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX
                                    socket() of any other family fails with EAFNOSUPPORT
  RestrictNamespaces=yes            unshare, clone with a namespace flag, setns: EPERM;
                                    clone3: ENOSYS (its flags cannot be seen, so the C library
                                    falls back to clone)
  MemoryDenyWriteExecute=yes        writable and executable mappings, mprotect and
                                    pkey_mprotect adding PROT_EXEC, shmat with SHM_EXEC: EPERM
  LockPersonality=yes               personality() other than PER_LINUX: EPERM
  RestrictRealtime=yes              sched_setscheduler to a realtime policy, sched_setattr: EPERM
  ProtectClock=yes                  the @clock calls: EPERM
  ProtectHostname=yes               sethostname, setdomainname: EPERM
  ProtectKernelModules=yes          the @module calls: EPERM
  ProtectKernelLogs=yes             syslog(2): EPERM
"""

import ctypes
import errno
import os
import subprocess
import sys

ALLOW = 0x7FFF0000
KILL_PROCESS = 0x80000000
ATTRIBUTE_BAD_ARCH_ACTION = 2

NE, EQ, GE, MASKED_EQ = 1, 4, 5, 7

PROT_WRITE, PROT_EXEC = 0x2, 0x4
SHM_EXEC = 0o100000
CLONE_NAMESPACE_FLAGS = (0x00000080, 0x00020000, 0x02000000, 0x04000000, 0x08000000,
                         0x10000000, 0x20000000, 0x40000000)
ALLOWED_FAMILIES = (1, 2, 10)  # AF_UNIX, AF_INET, AF_INET6
FAMILY_COUNT = 46  # AF_MAX of this kernel generation
SCHED_FIFO, SCHED_RR, SCHED_DEADLINE = 1, 2, 6


def errno_action(number):
    return 0x00050000 | (number & 0xFFFF)


class Comparison(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int), ("datum_a", ctypes.c_uint64),
                ("datum_b", ctypes.c_uint64)]


class Filter:
    library = None

    @classmethod
    def load_library(cls):
        if cls.library is None:
            library = ctypes.CDLL("libseccomp.so.2", use_errno=True)
            library.seccomp_init.restype = ctypes.c_void_p
            library.seccomp_init.argtypes = [ctypes.c_uint32]
            library.seccomp_attr_set.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint32]
            library.seccomp_rule_add_array.argtypes = [
                ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_uint,
                ctypes.POINTER(Comparison)]
            library.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
            library.seccomp_load.argtypes = [ctypes.c_void_p]
            cls.library = library
        return cls.library

    def __init__(self, default_action):
        self.lib = self.load_library()
        self.context = self.lib.seccomp_init(default_action)
        if not self.context:
            raise OSError("seccomp_init failed")
        self.check(self.lib.seccomp_attr_set(self.context, ATTRIBUTE_BAD_ARCH_ACTION,
                                             KILL_PROCESS), "bad-arch action")

    @staticmethod
    def check(result, what):
        if result < 0:
            raise OSError(-result, "%s: %s" % (what, os.strerror(-result)))

    def rule(self, action, name, *comparisons):
        number = self.lib.seccomp_syscall_resolve_name(name.encode())
        if number == -1:
            return  # not a system call of this architecture
        array = (Comparison * max(1, len(comparisons)))(*[Comparison(*c) for c in comparisons])
        self.check(self.lib.seccomp_rule_add_array(self.context, action, number, len(comparisons),
                                                   array), name)

    def load(self):
        self.check(self.lib.seccomp_load(self.context), "seccomp_load")


def syscall_group(name, seen=None):
    """The system calls of a systemd group, nested groups expanded."""
    seen = set() if seen is None else seen
    listing = subprocess.run(["systemd-analyze", "syscall-filter", name], check=True,
                             capture_output=True, text=True).stdout
    calls = set()
    for line in listing.splitlines()[1:]:
        item = line.strip()
        if not item or item.startswith("#"):
            continue
        if item.startswith("@"):
            if item not in seen:
                seen.add(item)
                calls |= syscall_group(item, seen)
        else:
            calls.add(item)
    return calls


def build_filters():
    eperm = errno_action(errno.EPERM)
    filters = []

    families = Filter(ALLOW)
    for family in range(FAMILY_COUNT):
        if family not in ALLOWED_FAMILIES:
            families.rule(errno_action(errno.EAFNOSUPPORT), "socket", (0, EQ, family, 0))
    families.rule(errno_action(errno.EAFNOSUPPORT), "socket", (0, GE, FAMILY_COUNT, 0))
    filters.append(families)

    namespaces = Filter(ALLOW)
    for flag in CLONE_NAMESPACE_FLAGS:
        namespaces.rule(eperm, "unshare", (0, MASKED_EQ, flag, flag))
        namespaces.rule(eperm, "clone", (0, MASKED_EQ, flag, flag))
    namespaces.rule(eperm, "setns")
    namespaces.rule(errno_action(errno.ENOSYS), "clone3")
    filters.append(namespaces)

    memory = Filter(ALLOW)
    write_exec = PROT_WRITE | PROT_EXEC
    memory.rule(eperm, "mmap", (2, MASKED_EQ, write_exec, write_exec))
    memory.rule(eperm, "mprotect", (2, MASKED_EQ, PROT_EXEC, PROT_EXEC))
    memory.rule(eperm, "pkey_mprotect", (2, MASKED_EQ, PROT_EXEC, PROT_EXEC))
    memory.rule(eperm, "shmat", (2, MASKED_EQ, SHM_EXEC, SHM_EXEC))
    filters.append(memory)

    kernel = Filter(ALLOW)
    kernel.rule(eperm, "personality", (0, NE, 0, 0))
    for policy in (SCHED_FIFO, SCHED_RR, SCHED_DEADLINE):
        kernel.rule(eperm, "sched_setscheduler", (1, EQ, policy, 0))
    kernel.rule(eperm, "sched_setattr")
    for call in sorted(syscall_group("@clock") | syscall_group("@module") |
                       {"sethostname", "setdomainname", "syslog"}):
        kernel.rule(eperm, call)
    filters.append(kernel)

    # Last: seccomp() itself, which loads the filters before it, is not in the group.
    allowed = Filter(eperm)
    for call in sorted(syscall_group("@system-service")):
        allowed.rule(ALLOW, call)
    filters.append(allowed)
    return filters


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    for each in build_filters():
        each.load()
    os.execv(argv[1], argv[1:])
    return 127


if __name__ == "__main__":
    sys.exit(main(sys.argv))
