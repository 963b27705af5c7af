"""The service unit's sandbox, applied without systemd (root only).

unit_sandbox_launcher(directory, etc_files=None) returns launcher arguments (see CorvaneServer)
that run the server the way the unit's lines ask systemd to, as far as this machine allows:

  PrivateMounts, ProtectHostname, PrivateIPC
                          unshare: mount, UTS and IPC namespaces of the server's own
  ProtectProc=invisible, ProcSubset=pid
                          a /proc of its own, mounted hidepid=invisible,subset=pid
  PrivateDevices          a /dev holding only null, zero, full, random, urandom and tty
                          (and the link /dev/log to the journal's socket, as systemd makes)
  ProtectKernelTunables, ProtectControlGroups
                          /sys (and /sys/fs/cgroup) read-only; /proc/sys is hidden already
  ProtectKernelModules    /usr/lib/modules inaccessible (and its calls filtered, below)
  ProtectKernelLogs       /dev/kmsg and /proc/kmsg absent (and syslog(2) filtered)
  ProtectSystem=full      /usr, /boot, /efi and /etc read-only
  PrivateTmp              empty /tmp and /var/tmp of its own
  UMask=0027, LimitNOFILE=65536
                          umask and ulimit of the shell that starts it (the limit only
                          where this process may raise its hard limit)
  NoNewPrivileges, CapabilityBoundingSet
                          setpriv --no-new-privs, the bounding set of the unit
  the system-call filters seccomp_exec.py (beside this file) loads

What it cannot apply: TasksMax (a cgroup limit; no systemd here), Type=notify (nothing
listens for the notification), and the exact order in which systemd sets things up.
etc_files ({path under /etc: text}) are laid over /etc first, as system_accounts does.
"""

import os
import shutil
import sys

from system_accounts import etc_overlay_script, overlay_available

BOUNDING_SET = ("net_bind_service", "setuid", "setgid")
# The unit's [Service] lines this sandbox applies, and those it cannot (with the reason).
APPLIED_LINES = (
    "LimitNOFILE=65536", "UMask=0027", "NoNewPrivileges=yes",
    "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_SETUID CAP_SETGID", "ProtectSystem=full",
    "PrivateTmp=yes", "PrivateDevices=yes", "PrivateIPC=yes", "PrivateMounts=yes",
    "ProtectKernelTunables=yes", "ProtectKernelModules=yes", "ProtectKernelLogs=yes",
    "ProtectControlGroups=yes", "ProtectClock=yes", "ProtectHostname=yes",
    "ProtectProc=invisible", "ProcSubset=pid", "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
    "RestrictNamespaces=yes", "LockPersonality=yes", "MemoryDenyWriteExecute=yes",
    "RestrictRealtime=yes", "SystemCallArchitectures=native", "SystemCallFilter=@system-service",
    "SystemCallErrorNumber=EPERM")
NOT_APPLIED = {
    "Type": "nothing listens for the readiness notification without systemd",
    "TasksMax": "a cgroup limit, which only systemd sets",
    "TimeoutStopSec": "the time systemd waits for a stop, which only systemd enforces",
    "ExecStart": "the launcher runs the binary itself",
    "ExecReload": "systemctl reload sends SIGHUP; test_hardened_unit sends it itself",
    "ReadWritePaths": "the test's program directory lies outside the read-only trees",
}
SECCOMP_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seccomp_exec.py")

_SCRIPT = """\
set -e
work=%(work)s
# ProtectProc=invisible, ProcSubset=pid
mount -t proc -o nosuid,nodev,noexec,hidepid=invisible,subset=pid proc /proc
# PrivateDevices=yes
mkdir -p "$work/dev"
mount -t tmpfs -o mode=755,nosuid,noexec tmpfs "$work/dev"
for node in null zero full random urandom tty; do
  touch "$work/dev/$node"
  mount --bind "/dev/$node" "$work/dev/$node"
done
mkdir "$work/dev/shm" "$work/dev/pts"
ln -s /proc/self/fd "$work/dev/fd"
ln -s /run/systemd/journal/dev-log "$work/dev/log"
mount --move "$work/dev" /dev
# ProtectKernelTunables=yes, ProtectControlGroups=yes
mount --rbind /sys /sys
mount -o remount,bind,ro /sys
if mountpoint -q /sys/fs/cgroup; then mount -o remount,bind,ro /sys/fs/cgroup; fi
# ProtectKernelModules=yes
for modules in /usr/lib/modules /lib/modules; do
  if [ -d "$modules" ] && [ ! -L "$modules" ]; then
    mount -t tmpfs -o mode=000 tmpfs "$modules"; break
  fi
done
# ProtectSystem=full
for tree in /usr /boot /efi /etc; do
  if [ -d "$tree" ]; then mount --rbind "$tree" "$tree"; mount -o remount,bind,ro "$tree"; fi
done
# PrivateTmp=yes
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /var/tmp
# UMask=0027, LimitNOFILE=65536 (raising the hard limit needs CAP_SYS_RESOURCE)
umask 0027
ulimit -n 65536 2>/dev/null || true
exec setpriv --no-new-privs --inh-caps=-all --bounding-set=-all,%(bounding)s \\
  %(python)s %(seccomp)s "$@"
"""


def sandbox_problem():
    """Why the sandbox cannot be applied here, or None."""
    if os.geteuid() != 0:
        return "the sandbox needs root"
    for tool in ("unshare", "setpriv", "mountpoint", "systemd-analyze"):
        if not shutil.which(tool):
            return "%s is not installed" % tool
    if not overlay_available():
        return "overlay file systems are not available"
    try:
        import seccomp_exec
        seccomp_exec.Filter.load_library()
    except OSError as error:
        return "libseccomp cannot be loaded: %s" % error
    return None


def unit_sandbox_launcher(directory, etc_files=None):
    """directory: a directory of the test's own outside /tmp (PrivateTmp hides /tmp)."""
    # A copy beside the test's files, which the private /tmp cannot hide.
    seccomp = shutil.copy(SECCOMP_EXEC, os.path.join(directory, "seccomp_exec.py"))
    script = _SCRIPT % {
        "work": directory,
        "bounding": ",".join("+" + cap for cap in BOUNDING_SET),
        "python": sys.executable,
        "seccomp": seccomp,
    }
    if etc_files:
        script = script.replace("set -e\n", "set -e\n" + etc_overlay_script(directory, etc_files),
                                1)
    return ["unshare", "--mount", "--uts", "--ipc", "--propagation", "private",
            "sh", "-c", script, "unit-sandbox"]
