#!/usr/bin/env python3
"""How long a quota costs: the recount of a home's usage, and a small upload with a quota.

Builds CorvaneServer in Release (into <source>/build-bench unless --no-build), stages one account
with a quota whose home (in --parent, so a shared volume can be measured too) holds --files small
files spread over directories of --per-directory files, starts the real server on 127.0.0.1 and
times, from a raw socket client:

  recount   STOR of one byte after .ftpquota was deleted, so the server walks the whole home
            before it answers (from sending STOR to the final 226)
  kept      the same STOR with the record in place (an update under flock, no walk)
  none      the same STOR by an account of the same home without a quota

each --runs times, and prints the median and best of each. Every run checks the record against
the files on disk. Not a test: nothing here decides success beyond those checks.
"""

import argparse
import os
import re
import shutil
import socket
import statistics
import tempfile
import time

from bench_build import add_build_options, server_binary  # also makes ftp_harness importable

import ftp_harness  # noqa: E402  (the integration tests' staging helpers)


def make_home(path, files, per_directory):
    os.mkdir(path)
    for index in range(files):
        directory = os.path.join(path, "d%05d" % (index // per_directory))
        if index % per_directory == 0:
            os.mkdir(directory)
        with open(os.path.join(directory, "f%06d" % index), "wb") as out:
            out.write(b"x" * (index % 7))


def timed_store(client, name):
    reply = client.command("PASV")
    numbers = [int(n) for n in re.search(r"\((\d+(?:,\d+){5})\)", reply.line).group(1).split(",")]
    with socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=600) as d:
        start = time.perf_counter()
        client.send_line("STOR " + name)
        if client.read_reply().code != 150:
            raise RuntimeError("no 150 for STOR")
        d.sendall(b"x")
    final = client.read_reply()
    seconds = time.perf_counter() - start
    if final.code != 226:
        raise RuntimeError("STOR ended with %r" % final)
    return seconds


def record(home):
    with open(os.path.join(home, ".ftpquota")) as text:
        return tuple(int(n) for n in text.read().split())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_build_options(parser)
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--per-directory", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--parent", default=None, help="where the home is made (default: /tmp)")
    args = parser.parse_args()
    binary = server_binary(args)
    os.environ["CORVANE_SERVER"] = binary
    base = tempfile.mkdtemp(prefix="corvane-quota-bench-", dir=args.parent)
    try:
        home = os.path.join(base, "home")
        made = time.perf_counter()
        make_home(home, args.files, args.per_directory)
        print("home of %d files made in %.1f s" % (args.files, time.perf_counter() - made))
        users = [ftp_harness.User("quota", "pw", home,
                                  extra=ftp_harness.account_rules(quotabytes=str(10 ** 15))),
                 ftp_harness.User("plain", "pw", home)]
        with ftp_harness.CorvaneServer(users=users) as server:
            server.start()
            times = {"recount": [], "kept": [], "none": []}
            for run in range(args.runs):
                for kind, user in (("recount", "quota"), ("kept", "quota"), ("none", "plain")):
                    with server.ftp_client(timeout=600) as client:
                        client.command("USER " + user)
                        client.command("PASS pw")
                        client.command("TYPE I")
                        if kind == "recount" and os.path.exists(os.path.join(home, ".ftpquota")):
                            os.remove(os.path.join(home, ".ftpquota"))
                        name = "upload-%s-%d" % (kind, run)
                        times[kind].append(timed_store(client, name))
                # The plain account's upload is not counted: take it out again.
                os.remove(os.path.join(home, "upload-none-%d" % run))
                on_disk = args.files + 2 * (run + 1)
                if record(home)[0] != on_disk:
                    raise RuntimeError("record %r, %d files on disk" % (record(home), on_disk))
            for kind, seconds in times.items():
                print("%-8s median %8.1f ms   best %8.1f ms" % (
                    kind, 1000 * statistics.median(seconds), 1000 * min(seconds)))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
