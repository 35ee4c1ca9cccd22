#!/usr/bin/env python3
"""Times commands in turn, so that a machine busy with other work slows all
alike: prepare, run A, prepare, run B, prepare, run C, and so on. Prints the
median of each in milliseconds, in the order given. Preparing is not timed.

usage: interleave.py RUNS WARMUP PREPARE COMMAND_A COMMAND_B [COMMAND_C ...]
(PREPARE is a shell command, may be empty; the commands are split like a
shell would, without running one.)
"""
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

QUIET = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
         (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]


def timed(args):
    # posix_spawn adds far less of its own time than subprocess does.
    start = time.perf_counter_ns()
    pid = os.posix_spawn(args[0], args, os.environ, file_actions=QUIET)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter_ns() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("bench: %s exited %d" % (" ".join(args), os.waitstatus_to_exitcode(status)))
    return elapsed / 1e6


def main():
    runs, warmup = int(sys.argv[1]), int(sys.argv[2])
    prepare = sys.argv[3]
    commands = [shlex.split(c) for c in sys.argv[4:]]
    for c in commands:
        c[0] = shutil.which(c[0]) or c[0]
    times = [[] for _ in commands]
    for round_ in range(warmup + runs):
        for side in range(len(commands)):
            if prepare:
                subprocess.run(prepare, shell=True, check=True)
            t = timed(commands[side])
            if round_ >= warmup:
                times[side].append(t)
    print(" ".join("%.2f" % statistics.median(t) for t in times))


main()
