#!/usr/bin/env python3
"""CPU time per query of every thread of some processes, over one load run.

  thread_cpu.py LABEL NAME=PID[,NAME=PID...] -- COMMAND...

Reads utime and stime of each thread (/proc/PID/task/*/stat) before and after
COMMAND, a whois-bench load run whose JSON line gives the queries made, and
prints that line, then one JSON line: for each process and thread, user and
system microseconds per query (threads of one name added together, except
those named like the process: see thread_times).
"""
import json
import os
import subprocess
import sys

TICK_US = 1e6 / os.sysconf("SC_CLK_TCK")


def thread_times(pid):
    """{thread label: [user ticks, system ticks]} over the threads alive now.

    Threads that carry the process's own name (the libraries' threads, which
    do not name themselves) are told apart by their order of creation: the
    main thread is "(main)", the others "#1", "#2", ... by ascending id."""
    out = {}
    own = 0
    main_name = None
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # the thread ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if tid == str(pid):
            main_name = name
            name += " (main)"
        elif name == main_name:
            own += 1
            name += f" #{own}"
        fields = stat[stat.rindex(")") + 2:].split()
        total = out.setdefault(name, [0, 0])
        total[0] += int(fields[11])  # utime: field 14 of stat
        total[1] += int(fields[12])  # stime: field 15
    return out


def main():
    label, procs = sys.argv[1], dict(p.split("=") for p in sys.argv[2].split(","))
    command = sys.argv[sys.argv.index("--") + 1:]
    before = {name: thread_times(pid) for name, pid in procs.items()}
    run = subprocess.run(command, stdout=subprocess.PIPE, text=True, check=False)
    after = {name: thread_times(pid) for name, pid in procs.items()}
    line = next((l for l in run.stdout.splitlines() if l.startswith("{")), None)
    if line is None:
        sys.exit(f"thread_cpu: no JSON line from {command[0]}")
    print(line)
    queries = json.loads(line)["queries"]
    threads = []
    for name in procs:
        for thread, (user, system) in sorted(after[name].items(), key=lambda t: ("(main)" not in t[0], t[0])):
            u0, s0 = before[name].get(thread, [0, 0])
            threads.append({"process": name, "thread": thread,
                            "user_us": round((user - u0) * TICK_US / max(queries, 1), 1),
                            "system_us": round((system - s0) * TICK_US / max(queries, 1), 1)})
    print(json.dumps({"label": label, "mode": "cpu", "queries": queries, "threads": threads}))


if __name__ == "__main__":
    main()
