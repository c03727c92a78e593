#!/usr/bin/python3
"""One user's small saves to her own large record through photos-server (not pass/fail).

  bench/large_record_save_bench.py BUILD_DIR [--mb SIZE] [--saves N] [--runs R] [--cpu C]

carol's record holds a field of SIZE MB (default 60); on one connection she then saves 1 kB to
another field of it N times (default 5), each save sent once the last was answered, as a
program saves. Each save rewrites the whole record. Prints the time of each save, their sum
and the saves per second; with --runs the median of the sums closes the output. The server runs
pinned to processor C (default 2), nobody else signed in.

Uses the end-to-end driver's harness (app/server/tests/e2e_driver.py): the shipped server
configuration on a free loopback port, nothing left running.
"""

import argparse
import os
import statistics
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "app/server/tests"))
import bounds_e2e as b  # noqa: E402
import e2e_driver as e2e  # noqa: E402
import flow_e2e as f  # noqa: E402


def one_run(opts):
    args = type("Args", (), {"server": os.path.join(opts.build, "app/server/photos-server"),
                             "client": os.path.join(opts.build,
                                                    "app/server/photos-headless-client"),
                             "source": SOURCE})
    h = e2e.Harness(args)
    failed = True
    try:
        server = h.start_server(os.path.join(h.dir, "server"), cpu=opts.cpu)
        carol = b.signed_in_socket(h, server.port, "carol", "saves")
        carol.open_channels()
        rb = carol.rb
        path = f"/vl/{b.CAROL_ID}/large"
        # Each reply carries the whole record back: only its header is read, as decoding it
        # here would take longer than the service's work.
        reader = b.HeaderReader(carol)
        large = b.record(rb, path, dn=rb.text("l" * (opts.mb << 20)), small=rb.text(""))
        carol.conn.sock.sendall(f.save_frame(carol, carol.client.new_id(), large))
        e2e.check(reader.next() is not None, "carol's large record unanswered")
        times = []
        for n in range(opts.saves):
            # Only the small field: the large one stays as it lies, and the save rewrites it.
            saved = b.record(rb, path, small=rb.text(str(n) * 1000))
            saved.fields = [field for field in saved.fields if field.name != b"dn"]
            started = time.monotonic()
            carol.conn.sock.sendall(f.save_frame(carol, carol.client.new_id(), saved))
            e2e.check(reader.next() is not None, f"save {n} unanswered")
            times.append(time.monotonic() - started)
        carol.close()
        server.stop()
        failed = False
    finally:
        h.finish(failed)
    total = sum(times)
    print(f"{opts.saves} saves of 1 kB to a {opts.mb} MB record: {total:.2f} s, "
          f"{opts.saves / total:.2f} saves/s; each " +
          " ".join(f"{t:.2f}" for t in times) + f"; load {os.getloadavg()[0]:.1f}", flush=True)
    return total


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--mb", type=int, default=60)
    parser.add_argument("--saves", type=int, default=5)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cpu", type=int, default=2)
    opts = parser.parse_args(argv[1:])
    totals = [one_run(opts) for _ in range(opts.runs)]
    if opts.runs > 1:
        print(f"median of {opts.runs}: {statistics.median(totals):.2f} s for {opts.saves} saves")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
