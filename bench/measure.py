#!/usr/bin/env python3
"""Runs one command and reports, as JSON on standard output, its wall time, its peak memory
(largest resident set of the process and its children) and, when asked, the moments at which
a line appeared on its standard error or a file appeared.

Usage: measure.py [--line TEXT]... [--file PATH]... -- COMMAND ARGS...
"""
import json
import os
import selectors
import sys
import time


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    lines = [options[i + 1] for i, o in enumerate(options) if o == "--line"]
    files = [options[i + 1] for i, o in enumerate(options) if o == "--file"]
    seen = {}
    read_end, write_end = os.pipe()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.dup2(write_end, 2)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.close(read_end)
        os.execvp(command[0], command)
    os.close(write_end)
    os.set_blocking(read_end, False)
    selector = selectors.DefaultSelector()
    selector.register(read_end, selectors.EVENT_READ)
    buffer = b""
    status = None
    while status is None:
        for _ in selector.select(timeout=0.0005):
            chunk = os.read(read_end, 65536)
            buffer += chunk
            now = time.monotonic() - start
            for line in buffer.decode("utf-8", "replace").split("\n"):
                for wanted in lines:
                    if wanted == line and wanted not in seen:
                        seen[wanted] = now
        for path in files:
            if path not in seen and os.path.exists(path):
                seen[path] = time.monotonic() - start
        done, wait_status, usage = os.wait4(pid, os.WNOHANG)
        if done == pid:
            status = wait_status
            wall = time.monotonic() - start
    json.dump({"wall": wall, "max_rss_kib": usage.ru_maxrss, "exit": os.waitstatus_to_exitcode(status),
               "seen": seen}, sys.stdout)
    print()


if __name__ == "__main__":
    main()
