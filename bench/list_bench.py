#!/usr/bin/env python3
"""Listing speed, first byte and memory: LIST, MLSD and NLST of one large directory.

Builds CorvaneServer in Release (into <source>/build-bench unless --no-build), stages a program
directory with one account whose home holds one directory of --entries empty files (names of
20 to 30 characters), starts the real server on 127.0.0.1 and lists it over a passive data
connection from a raw socket client that only counts lines, so the figures are the server's.

Speed: each listing command --runs times on one server, timed from sending the command to the
final 226 reply, which covers reading the directory, sorting (LIST), formatting and sending.
Prints the median and best entries per second, and the server's peak resident memory (VmHWM)
after the runs.

First byte and memory: LIST and MLSD --runs times each, every run on a freshly started server
(so no memory kept from an earlier listing hides what this one needs): the time from sending
the command to the first byte on the data connection, and what the listing made the server
hold: its peak resident memory during the listing (VmHWM, reset through
/proc/<pid>/clear_refs just before the command) less its resident memory (VmRSS) just before.

With --before BINARY, every figure is measured for that binary too, the runs alternating
between it and this build so that both meet the same states of the machine. Each run is checked for the full line
count. Not a test: nothing here decides success beyond the line counts.
"""

import argparse
import contextlib
import os
import re
import shutil
import socket
import statistics
import tempfile
import time

from bench_build import add_build_options, server_binary  # also makes ftp_harness importable

import ftp_harness  # noqa: E402  (the integration tests' staging helpers)

USER, PASSWORD = "bench", "bench-pw"
TIME_LIMIT = 600  # seconds for one listing


def make_directory(path, entries):
    os.mkdir(path)
    for index in range(entries):
        name = "entry-%06d-%s.dat" % (index, "x" * (index % 11))
        with open(os.path.join(path, name), "wb"):
            pass


def timed_listing(client, command):
    """Seconds from sending the command to the final reply, seconds to the first data byte,
    and the number of lines."""
    reply = client.command("PASV")
    if reply.code != 227:
        raise RuntimeError("PASV failed: %r" % reply)
    numbers = [int(n) for n in re.search(r"\((\d+(?:,\d+){5})\)", reply.line).group(1).split(",")]
    with socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]),
                                  timeout=TIME_LIMIT) as data:
        start = time.perf_counter()
        client.send_line(command)
        lines = 0
        first_byte = None
        while True:
            chunk = data.recv(1 << 20)
            if not chunk:
                break
            if first_byte is None:
                first_byte = time.perf_counter() - start
            lines += chunk.count(b"\n")
        final = client.read_reply()
        if final.code == 125:  # the preliminary reply came after the data was read
            final = client.read_reply()
        elapsed = time.perf_counter() - start
    if final.code != 226:
        raise RuntimeError("%s ended with %r" % (command, final))
    return elapsed, first_byte, lines


def memory_kib(pid, field):
    """A memory figure of /proc/<pid>/status in KiB: VmHWM (peak resident) or VmRSS."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def logged_in(server):
    client = ftp_harness.ControlClient(server.ftp_port, timeout=TIME_LIMIT)
    client.command("USER " + USER)
    if client.command("PASS " + PASSWORD).code != 230:
        client.close()
        raise RuntimeError("login failed")
    return client


def checked(command, lines, expected):
    if lines != expected:
        raise RuntimeError("%s sent %d of %d lines" % (command, lines, expected))


def first_byte_and_memory(binary, user, command, expected):
    """One listing on a fresh server of that binary: seconds to the first data byte and to the
    final reply, and KiB by which the server's peak resident memory grew during the listing."""
    os.environ["CORVANE_SERVER"] = binary
    with ftp_harness.CorvaneServer(users=[user]) as server:
        server.start()
        pid = server.process.pid
        with logged_in(server) as client:
            before = memory_kib(pid, "VmRSS")
            with open("/proc/%d/clear_refs" % pid, "w") as clear:
                clear.write("5")  # the peak starts again from the resident memory of now
            elapsed, first_byte, lines = timed_listing(client, command)
            peak = memory_kib(pid, "VmHWM")
    checked(command, lines, expected)
    return first_byte, elapsed, peak - before


def spread(values, unit, scale=1.0, digits=3):
    values = [v * scale for v in values]
    text = "%%.%df" % digits
    return ("median %s %s  best %s  worst %s  runs: %s"
            % (text % statistics.median(values), unit, text % min(values), text % max(values),
               " ".join(text % v for v in values)))


def started(stack, binary, user):
    """A server of that binary, started, and a client logged in to it."""
    os.environ["CORVANE_SERVER"] = binary
    server = stack.enter_context(ftp_harness.CorvaneServer(users=[user]))
    server.start()
    return server, stack.enter_context(logged_in(server))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    add_build_options(parser)
    parser.add_argument("--before", metavar="BINARY",
                        help="another CorvaneServer (a build of the main branch, say) measured"
                             " in the same rounds, run by run")
    parser.add_argument("--work-dir", default=None,
                        help="where the directory is made (default: the system's temp directory)")
    args = parser.parse_args()

    binaries = [("this build", server_binary(args))]
    if args.before:
        binaries.insert(0, ("before", args.before))
    work_dir = tempfile.mkdtemp(prefix="corvane-list-bench-", dir=args.work_dir)
    try:
        make_directory(os.path.join(work_dir, "big"), args.entries)
        print("one directory of %d entries, %d runs per command, raw client over 127.0.0.1%s"
              % (args.entries, args.runs,
                 "; run by run with " + args.before if args.before else ""))
        user = ftp_harness.User(USER, PASSWORD, work_dir)
        # LIST has a total line; MLSD also lists "." and ".."; NLST only the names.
        expected = {"LIST big": args.entries + 1, "MLSD big": args.entries + 2,
                    "NLST big": args.entries}
        with contextlib.ExitStack() as stack:
            servers = {label: started(stack, path, user) for label, path in binaries}
            for command in ("LIST big", "MLSD big", "NLST big"):
                rates = {label: [] for label in servers}
                for _ in range(args.runs):
                    for label, (_, client) in servers.items():
                        elapsed, _, lines = timed_listing(client, command)
                        checked(command, lines, expected[command])
                        rates[label].append(args.entries / elapsed)
                for label, measured in rates.items():
                    median = statistics.median(measured)
                    print("%-4s %-10s median %10.0f entries/s (%.3f s)  best %10.0f entries/s"
                          "  runs: %s" % (command.split()[0], label, median, args.entries / median,
                                          max(measured), " ".join("%.0f" % r for r in measured)))
            for label, (server, _) in servers.items():
                print("%s: server peak resident memory %.1f MiB"
                      % (label, memory_kib(server.process.pid, "VmHWM") / 1024))
        print("each on a fresh server: times from the command to the first data byte and to the"
              " 226, growth of the server's peak resident memory during the listing")
        for command in ("LIST big", "MLSD big"):
            runs = {label: [] for label, _ in binaries}
            for _ in range(args.runs):
                for label, path in binaries:
                    runs[label].append(first_byte_and_memory(path, user, command,
                                                             expected[command]))
            for label, measured in runs.items():
                print("%s, %s:" % (command.split()[0], label))
                print("  first byte  %s" % spread([r[0] for r in measured], "ms", 1000, 1))
                print("  226         %s" % spread([r[1] for r in measured], "ms", 1000, 1))
                print("  peak growth %s" % spread([r[2] for r in measured], "MiB", 1 / 1024, 1))
    finally:
        shutil.rmtree(work_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
