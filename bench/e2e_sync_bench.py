#!/usr/bin/python3
"""Sync throughput through photos-server (not pass/fail), beside what the machine's loopback
allows in the same run.

  bench/e2e_sync_bench.py BUILD_DIR [records COUNT | files] [--level LEVEL] [--runs N]
                          [--cpus A,S,B] [--anchor PATH] [--tasks]

records (the default, COUNT 1,000): COUNT records saved on one headless client of alice, timed
until the last of them is on her second client. The anchor is a loopback ping-pong between two
C++ processes (bench/loopback_anchor) with the message sizes of one record's save: a request of
REQUEST bytes answered with REPLY bytes (the reply and the echo of the client's own upload), one
round trip per record, the bound that one request per record allows.

files: file pushes of 1 x 100 MB, then 100 x 1 MB (originals of file groups, each with a 1 KB
copy), from the client's save until every file is whole in the server's file folder; the
anchor is a raw one-way copy of the same bytes between two processes on loopback. Beside it
the same files are stored on the server's file system as the server stores them (written,
flushed to the disk, renamed) without any socket: the bound the disk sets, printed with our
figure's share of it. Each case also prints the processor time client A and the server spent in
its window and the server's voluntary context switches there (its threads' waits for a wake).

Client A, the server and client B run pinned to the processors of --cpus (default 1,2,3); the
anchor's two ends run on A's and the server's. The clients log at --level (default info, as
the program ships). The anchor runs ANCHOR_RUNS times right after each timed window and its
median is taken. With --tasks the three programs log each task they start and the run prints
each one's tasks per record by class (the thread handoffs; the logging slows that run). Each run prints our figure, the anchor's, their ratio and the load average;
with --runs N the medians close the output.

Uses the end-to-end driver's harness (app/server/tests/e2e_driver.py): the shipped server
configuration on a free loopback port, a data folder per process, nothing left running.
"""

import argparse
import collections
import os
import statistics
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "app/server/tests"))
import e2e_driver as e2e  # noqa: E402

# One short record's SaveObject request and what comes back to its client (the reply and the
# echo of its own upload), as the connection logs them at debug2.
REQUEST = 818
REPLY = 1644
ANCHOR_RUNS = 5
POLL_MS = 1  # B's look at its store while it waits for the last record


class Anchor:
    def __init__(self, path, client_cpu, server_cpu):
        self.path = path
        self.cpus = [str(client_cpu), str(server_cpu)]

    def median(self, *argv):
        """The anchor's figure for `argv`, its two ends on the client's and the server's
        processors."""
        return self._median([*map(str, argv), *self.cpus])

    def durable(self, folder, count, size, extra):
        """The same files written, flushed to the disk and renamed as the server stores what
        it receives, on the server's processor: the bound a durable store sets."""
        return self._median(["durable", folder, str(count), str(size), str(extra), self.cpus[1]])

    def _median(self, argv):
        figures = []
        for _ in range(ANCHOR_RUNS):
            out = subprocess.run([self.path, *argv], check=True, capture_output=True,
                                 text=True).stdout
            figures.append(float(out))
        return statistics.median(figures)


def load():
    return os.getloadavg()[0]


def task_conf(h):
    """The shipped server configuration with the task managers' per-task lines (each task's class
    as it starts) switched on."""
    with open(os.path.join(SOURCE, "app/server/server.xml")) as f:
        text = f.read()
    opening = '<log_manager level="info">'
    text = text.replace(opening, opening + "\n    <logger name='perf.framework.task_manager' "
                        "level='debug3'/>", 1)
    path = os.path.join(h.dir, "server_tasks.xml")
    with open(path, "w") as f:
        f.write(text)
    return path


TASK_LOGGER = {"perf.framework.task_manager": "debug3"}


def task_profile(proc, mark, count):
    """Prints the tasks `proc` ran since `mark` (a length of its log) per record, by class."""
    classes = collections.Counter(
        line.split(" - execute task ", 1)[1].strip().rstrip("]")
        for line in proc.log()[mark:].splitlines() if " - execute task " in line)
    total = sum(classes.values())
    print(f"{proc.name} tasks per record: {total / count:.2f}")
    for name, n in classes.most_common():
        print(f"  {n / count:6.2f}  {name}")


def cpu_seconds(proc):
    """User and system CPU seconds the program has used so far (all its threads)."""
    with open(f"/proc/{proc.popen.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def context_switches(proc):
    """Voluntary context switches of all the program's threads so far (a thread that blocks
    for a wake: the handoffs and waits of its window)."""
    total = 0
    for task in os.listdir(f"/proc/{proc.popen.pid}/task"):
        try:
            with open(f"/proc/{proc.popen.pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def absent_on(client, count):
    """The records rec0 .. rec<count-1> the client does not hold, asked all at once."""
    before = len(client.out().splitlines())
    for i in range(count):
        client.send(f"get rec{i}")

    def answers():
        return [line for line in client.out().splitlines()[before:]
                if line.startswith(("record ", "absent "))]
    e2e.wait_until(lambda: len(answers()) >= count, "the answers to get", 120)
    return [line for line in answers() if line.startswith("absent ")]


def answered_by_b(client, command, answer_prefix, seconds):
    """e2e.ask with a fine step: B looks at its store every POLL_MS ms and its answer is looked
    for every 2 ms, where the harness's 50 ms steps (one in B, one here) could add up to 0.1 s to
    a window of 0.2-0.3 s."""
    before = len(client.out().splitlines())
    client.send(command)
    end = time.monotonic() + seconds
    while not any(line.startswith(answer_prefix)
                  for line in client.out().splitlines()[before:]):
        if time.monotonic() > end or not client.alive():
            raise e2e.Failure(f"no answer to '{command}' from {client.name}")
        time.sleep(0.002)


def records_run(h, opts, anchor, count):
    server = h.start_server(os.path.join(h.dir, "server"), cpu=opts.cpus[1],
                            conf=task_conf(h) if opts.tasks else None)
    loggers = TASK_LOGGER if opts.tasks else None
    a = h.start_client("clientA", server.port, "alice", level=opts.level, cpu=opts.cpus[0],
                       loggers=loggers)
    a.wait_out("ready ")
    b = h.start_client("clientB", server.port, "alice", level=opts.level, cpu=opts.cpus[2],
                       loggers=loggers)
    b.wait_out("ready ")
    for client in (a, b):
        e2e.ask(client, "sync", "sync started")
    e2e.ask(a, "save warm up", "saved ")
    e2e.ask(b, f"wait warm up {e2e.WAIT}", "record ", e2e.WAIT + 5)

    time.sleep(1)  # the warm-up's echoes and status rounds settle
    procs = (a, server, b)
    marks = [len(p.log()) for p in procs]
    cpu_before = [cpu_seconds(p) for p in procs]
    start = time.monotonic()
    for i in range(count):
        a.send(f"save rec{i} text{i}")
    last = count - 1
    answered_by_b(b, f"wait rec{last} text{last} 600 {POLL_MS}", "record ", 610)
    elapsed = time.monotonic() - start
    cpus = [(cpu_seconds(p) - t) / elapsed for p, t in zip(procs, cpu_before)]
    if opts.tasks:
        for proc, mark in zip(procs, marks):
            task_profile(proc, mark, count)
    base = anchor.median("pingpong", count, REQUEST, REPLY)
    busy = load()
    missing = absent_on(b, count)
    if missing:
        print(f"{len(missing)} records not yet on B when the last arrived; "
              "the figure is too high")
    for client in (a, b):
        client.send("exit")
        client.wait_exit()
    server.stop()
    ours = count / elapsed
    print(f"records {count}: {ours:.0f} records/s ({elapsed:.2f} s); ping-pong "
          f"{REQUEST}/{REPLY} B {base:.0f} round trips/s; ratio {ours / base:.3f}; "
          f"load {busy:.1f}", flush=True)
    per_record = [1e6 * c * elapsed / count for c in cpus]
    print(f"  processor use in the window: A {cpus[0]:.2f}, server {cpus[1]:.2f}, "
          f"B {cpus[2]:.2f}; CPU per record: A {per_record[0]:.0f} us, server "
          f"{per_record[1]:.0f} us, B {per_record[2]:.0f} us", flush=True)
    return ours, base, busy


def push_files(h, a, server, data, label, count, size):
    sources = []
    for i in range(count):
        orig = os.path.join(h.dir, f"{label}{i}.jpg")
        jpg = os.path.join(h.dir, f"{label}{i}_1600.jpg")
        with open(orig, "wb") as f:
            f.write(os.urandom(size))
        with open(jpg, "wb") as f:
            f.write(os.urandom(1024))
        sources.append((orig, jpg))
    before = len([p for p in e2e.server_files(data) if not p.endswith(".part")])
    cpu_before = [cpu_seconds(p) for p in (a, server)]
    switches_before = context_switches(server)
    start = time.monotonic()
    for i, (orig, jpg) in enumerate(sources):
        a.send(f"addgroup {label}{i} {orig} {jpg}")
    # Polled every 2 ms: the harness's 50 ms step would be a seventh of a 0.35 s window.
    end = start + 600
    while len([p for p in e2e.server_files(data) if not p.endswith(".part")]) < before + 2 * count:
        if time.monotonic() > end:
            raise e2e.Failure(f"no {label} files on the server within 600 s")
        time.sleep(0.002)
    elapsed = time.monotonic() - start
    cpus = [cpu_seconds(p) - t for p, t in zip((a, server), cpu_before)]
    return elapsed, cpus, context_switches(server) - switches_before


def files_run(h, opts, anchor):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, cpu=opts.cpus[1])
    a = h.start_client("clientA", server.port, "alice", level=opts.level, cpu=opts.cpus[0])
    a.wait_out("ready ")
    e2e.ask(a, "sync", "sync started")
    results = {}
    for label, count, size in (("big", 1, 100 << 20), ("small", 100, 1 << 20)):
        elapsed, cpus, switches = push_files(h, a, server, data, label, count, size)
        total = count * (size + 1024)
        base = anchor.median("copy", total)
        disk = anchor.durable(h.dir, count, size, 1024)
        busy = load()
        ours = total / elapsed
        print(f"files {count} x {size >> 20} MB: {ours / 1e6:.1f} MB/s ({elapsed:.2f} s); "
              f"raw loopback copy {base / 1e6:.0f} MB/s; ratio {ours / base:.3f}; "
              f"load {busy:.1f}", flush=True)
        print(f"  the same files stored durably without a socket {disk / 1e6:.0f} MB/s; "
              f"ours to that {ours / disk:.3f}", flush=True)
        print(f"  in the window: CPU A {cpus[0]:.2f} s, server {cpus[1]:.2f} s; the server's "
              f"voluntary context switches {switches}", flush=True)
        results[f"{count} x {size >> 20} MB"] = (ours / 1e6, base / 1e6, busy, disk / 1e6,
                                                 elapsed, *cpus, switches)
    a.send("exit")
    a.wait_exit()
    server.stop()
    return results


def one_run(opts, anchor):
    args = type("Args", (), {"server": os.path.join(opts.build, "app/server/photos-server"),
                             "client": os.path.join(opts.build,
                                                    "app/server/photos-headless-client"),
                             "source": SOURCE})
    h = e2e.Harness(args)
    failed = True
    try:
        if opts.mode == "files":
            result = files_run(h, opts, anchor)
        else:
            result = {f"records {opts.count}": records_run(h, opts, anchor, opts.count)}
        failed = False
        return result
    finally:
        h.finish(failed)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("mode", nargs="?", default="records", choices=("records", "files"))
    parser.add_argument("count", nargs="?", type=int, default=1000)
    parser.add_argument("--level", default="info")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cpus", default="1,2,3")
    parser.add_argument("--anchor", help="loopback_anchor (default: BUILD/bench's own)")
    parser.add_argument("--tasks", action="store_true",
                        help="records: count the server's tasks per record (slows the run)")
    opts = parser.parse_args(argv[1:])
    opts.cpus = [int(c) for c in opts.cpus.split(",")]
    if len(opts.cpus) != 3:
        parser.error("--cpus takes three processors: client A, the server, client B")
    # The bench itself polls every few milliseconds; left to the scheduler it lands on an idle
    # moment of the processors it measures and takes their time.
    others = os.sched_getaffinity(0) - set(opts.cpus)
    if others:
        os.sched_setaffinity(0, others)
    anchor = Anchor(opts.anchor or os.path.join(opts.build, "bench/loopback_anchor"),
                    opts.cpus[0], opts.cpus[1])
    print(f"clients at {opts.level}; A, server, B on processors {opts.cpus}", flush=True)
    runs = [one_run(opts, anchor) for _ in range(opts.runs)]
    if opts.runs > 1:
        for case in runs[0]:
            ours = statistics.median(r[case][0] for r in runs)
            base = statistics.median(r[case][1] for r in runs)
            ratio = statistics.median(r[case][0] / r[case][1] for r in runs)
            loads = [r[case][2] for r in runs]
            disk = ""
            if len(runs[0][case]) > 3:
                bound = statistics.median(r[case][3] for r in runs)
                share = statistics.median(r[case][0] / r[case][3] for r in runs)
                disk = f", stored durably {bound:.1f}, ours to that {share:.3f}"
            print(f"median of {opts.runs}: {case}: ours {ours:.1f}, anchor {base:.1f}, "
                  f"ratio {ratio:.3f}{disk}, load {min(loads):.1f}-{max(loads):.1f}")
            if len(runs[0][case]) > 4:
                seconds, cpu_a, cpu_s, switches = (
                    statistics.median(r[case][i] for r in runs) for i in range(4, 8))
                print(f"  window {seconds:.3f} s, CPU A {cpu_a:.2f} s, server {cpu_s:.2f} s, "
                      f"server voluntary context switches {switches:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
