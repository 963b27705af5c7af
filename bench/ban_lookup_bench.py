#!/usr/bin/env python3
"""What a shared ban directory (gc.xml's bandir) costs a connection, on the file systems given.

With bandir set, a node looks for the connecting client's ban file once per connection. For a
client without one, every well-behaved client, that is one failed open(2); for a client with
refusals on record it is an open, an exclusive flock, a read and a close. This measures both,
--count times each with a new client name every time (nothing cached helps), in each DIRECTORY
given, e.g. a GlusterFS mount of scripts/cluster.sh and a local disk:

    scripts/cluster.sh up
    python3 bench/ban_lookup_bench.py /var/tmp/corvane-cluster/mnt-a/fleet/bans /var/tmp

Prints the median and the 99th percentile per lookup, in microseconds. Files it makes are
removed. Not a test: it decides nothing.
"""

import argparse
import fcntl
import os
import statistics
import time


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def missing(directory, count):
    times = []
    for number in range(count):
        path = os.path.join(directory, "ban-bench-missing-%d-%d" % (os.getpid(), number))
        start = time.perf_counter()
        try:
            os.close(os.open(path, os.O_RDWR | os.O_CLOEXEC | os.O_NOFOLLOW))
        except FileNotFoundError:
            pass
        times.append(time.perf_counter() - start)
    return times


def present(directory, count):
    paths = []
    for number in range(count):
        path = os.path.join(directory, "ban-bench-present-%d-%d" % (os.getpid(), number))
        with open(path, "w") as record:
            record.write("corvane-bans 1\nfailure 1765432000\n")
        paths.append(path)
    times = []
    try:
        for path in paths:
            start = time.perf_counter()
            fd = os.open(path, os.O_RDWR | os.O_CLOEXEC | os.O_NOFOLLOW)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)
                os.fstat(fd)
                os.stat(path)  # the check that the file was not replaced meanwhile
                os.pread(fd, 65536, 0)
            finally:
                os.close(fd)
            times.append(time.perf_counter() - start)
    finally:
        for path in paths:
            os.remove(path)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("directories", nargs="+", metavar="DIRECTORY")
    parser.add_argument("--count", type=int, default=2000)
    options = parser.parse_args()
    for directory in options.directories:
        for name, measure in (("no ban file", missing), ("a ban file", present)):
            times = [t * 1e6 for t in measure(directory, options.count)]
            print("%-50s %-12s median %7.0f us   p99 %7.0f us"
                  % (directory, name, statistics.median(times), percentile(times, 0.99)))


if __name__ == "__main__":
    main()
