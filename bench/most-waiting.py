#!/usr/bin/env python3
"""Runs a command and reports the most data that waited to be written during it.

Two figures, sampled every 20 ms:
- the run's own: dirty and under-writeback pages of the regular files that the
  command and its children hold open (cachestat(2), Linux 6.5 and later; a file
  without a name, O_TMPFILE, is reached through /proc/PID/fd), summed;
- the machine's: Dirty + Writeback in /proc/meminfo, which holds what every
  other program writes as well, with its level just before the run.
Usage: most-waiting.py COMMAND [ARG ...]   (as root, or as the command's user)
"""
import ctypes
import os
import subprocess
import sys
import time

CACHESTAT = 451  # x86_64 and most others
PAGE = os.sysconf("SC_PAGE_SIZE")
libc = ctypes.CDLL(None, use_errno=True)


class Range(ctypes.Structure):
    _fields_ = [("off", ctypes.c_uint64), ("len", ctypes.c_uint64)]


class Stat(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint64) for name in
                ("cache", "dirty", "writeback", "evicted", "recently_evicted")]


def machine_waiting():
    total = 0
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith(("Dirty:", "Writeback:")):
                total += int(line.split()[1]) * 1024
    return total


def family(pid):
    pids = [pid]
    for member in pids:
        try:
            for task in os.listdir(f"/proc/{member}/task"):
                with open(f"/proc/{member}/task/{task}/children") as children:
                    pids += [int(child) for child in children.read().split()]
        except OSError:
            pass
    return pids


opened = {}  # (pid, fd, inode) -> our descriptor


def run_waiting(pid):
    total = 0
    whole = Range(0, 0)
    for member in family(pid):
        try:
            fds = os.listdir(f"/proc/{member}/fd")
        except OSError:
            continue
        for fd in fds:
            path = f"/proc/{member}/fd/{fd}"
            try:
                st = os.stat(path)
                if not (st.st_mode & 0o170000 == 0o100000):
                    continue
                key = (member, fd, st.st_dev, st.st_ino)
                if key not in opened:
                    opened[key] = os.open(path, os.O_RDONLY)
            except OSError:
                continue
            stat = Stat()
            if libc.syscall(CACHESTAT, opened[key], ctypes.byref(whole), ctypes.byref(stat), 0) == 0:
                total += (stat.dirty + stat.writeback) * PAGE
    return total


def main():
    before = machine_waiting()
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    most_run = 0
    most_machine = before
    while child.poll() is None:
        most_run = max(most_run, run_waiting(child.pid))
        most_machine = max(most_machine, machine_waiting())
        time.sleep(0.02)
    for fd in opened.values():
        os.close(fd)
    mib = 1 << 20
    print(f"its own files at most {most_run / mib:.0f} MiB waiting; "
          f"the machine's Dirty + Writeback at most {most_machine / mib:.0f} MiB "
          f"({before / mib:.0f} MiB before it); exit {child.returncode}")


main()
