#!/usr/bin/python3
"""A downloading client killed again and again, against photos-server, as separate processes on
loopback:

  sync_kill_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  downloads  client A saves 2,000 records in ten bursts; client B, syncing the same user, is
             killed with SIGKILL at a random moment after each burst and restarted on its own
             store. B's recorded change id ("chid_rec") never moves back from one kill to the
             next; in the end B's store holds every record exactly once, each with the text
             and the change id the server's store gives it, and once B has handled all it
             received (no save for a few seconds), a clean exit records the highest of them.
             Every store is read with db5.3_recover, db5.3_verify and db5.3_dump and decoded
             with tests/oracles/record_format.py.

The moments are drawn from a seed printed at the start (SYNC_KILL_SEED repeats a run). Every
wait has a deadline and none decides the outcome; no process or port is left behind.
"""

import os
import random
import re
import shutil
import sys
import time

import login_e2e

COUNT = 2000
KILLS = 10
# Seconds without a save after which B counts as having handled all it received.
SETTLED = 3.0
USER_BUCKET = "/vl/10000/"


def start_b(d, h, server, run):
    b = h.start_client(f"clientB{run}", server.port, "alice",
                       data=os.path.join(h.dir, "clientB"))
    b.wait_out("ready ")
    d.ask(b, "sync", "sync started")
    return b


def recorded_chid(d, h, store, label):
    """"chid_rec" of the user's path in a copy of a store no process holds (or None), and how
    many of the records the copy holds."""
    copy = os.path.join(h.dir, f"copy_{label}", "store")
    shutil.copytree(store, copy)
    records = d.store_records(h.args.source, copy)
    shutil.rmtree(os.path.dirname(copy))
    found = [d.value(r, "chid_rec") for r in records.values()
             if d.field(r, "chid_rec") is not None]
    d.check(len(found) <= 1, f"{len(found)} change records in one store")
    held = sum(1 for path in records if path.startswith(USER_BUCKET + "rec"))
    return (found[0] if found else None), held


def wait_saves_settled(d, b):
    """Until B has saved nothing for SETTLED seconds. A record is in B's store before B has
    handled its result, and the change id B records counts only handled results (a stop drops
    the rest, which the next start downloads again): once nothing is saved any more, every
    result is handled and the last change id written."""
    seen = {"at": 0, "changed": time.monotonic()}

    def settled():
        with open(b.err_path, "rb") as log:
            log.seek(seen["at"])
            fresh = log.read()
        # Up to the last whole line: a line half written is read again with its end.
        whole = fresh.rfind(b"\n") + 1
        seen["at"] += whole
        if b"] [saveRecord " in fresh[:whole]:
            seen["changed"] = time.monotonic()
        return time.monotonic() - seen["changed"] >= SETTLED or not b.alive()

    d.wait_until(settled, "B's saves settling", d.WAIT)


def wait_all_present(d, b):
    """Asks B for every record and waits for every answer (present or timed out)."""
    for i in range(COUNT):
        b.send(f"wait rec{i} text{i} {d.WAIT}")
    answer = re.compile(r"^(record|timeout) " + re.escape(USER_BUCKET) + r"rec\d+\b", re.M)
    d.wait_until(lambda: len(answer.findall(b.out())) >= COUNT or not b.alive(),
                 "B's answers for every record", d.WAIT * 3)
    missing = re.findall(r"^timeout (\S+)", b.out(), re.M)
    d.check(not missing, f"{len(missing)} records never reached B, first {missing[:3]}")


def case_downloads(d, h):
    seed = int(os.environ.get("SYNC_KILL_SEED", random.randrange(1 << 30)))
    print(f"seed {seed}")
    rng = random.Random(seed)
    server = login_e2e.start_server(h, "server")
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready ")
    d.ask(a, "sync", "sync started")
    b = start_b(d, h, server, 0)
    b_store = os.path.join(h.dir, "clientB", "store")

    recorded = []
    per = COUNT // KILLS
    for run in range(KILLS):
        for i in range(run * per, (run + 1) * per):
            a.send(f"save rec{i} text{i}")
        # Somewhere in B's download of the burst: its initial pass, a live save, or a write of
        # its change record.
        time.sleep(rng.uniform(0.0, 0.3))
        b.kill()
        chid, held = recorded_chid(d, h, b_store, run)
        print(f"kill {run}: {held} records of {(run + 1) * per} sent, chid_rec {chid}")
        before = max([c for c in recorded if c is not None], default=None)
        d.check(before is None or (chid is not None and chid >= before),
                f"the recorded change id moved back from {before} to {chid}")
        recorded.append(chid)
        b = start_b(d, h, server, run + 1)

    d.wait_until(lambda: a.out().count("\nsaved ") >= COUNT or not a.alive(),
                 "A's saves", d.WAIT)
    last = COUNT - 1
    d.ask(a, f"synced rec{last} {d.WAIT * 2}", "record ", d.WAIT * 2 + 5)
    wait_all_present(d, b)
    wait_saves_settled(d, b)
    for client in (a, b):
        client.send("exit")
        d.check(client.wait_exit() == 0, f"{client.name} did not end cleanly")
    d.check(server.stop() == 0, "server did not stop cleanly")

    served = d.store_records(h.args.source, os.path.join(server.data, "store"))
    kept = d.store_records(h.args.source, b_store)
    names = [f"{USER_BUCKET}rec{i}" for i in range(COUNT)]
    for path in names:
        d.check(path in served, f"the server has no {path}")
        d.check(path in kept, f"B has no {path}")
        d.check(d.value(kept[path], "ch") == d.value(served[path], "ch"),
                f"{path}: ch {d.value(kept[path], 'ch')} on B, {d.value(served[path], 'ch')} "
                "served")
        d.check(d.value(kept[path], "text") == d.value(served[path], "text"),
                f"{path}: text {d.value(kept[path], 'text')} on B")
    texts = [d.value(r, "text") for r in kept.values() if d.field(r, "text") is not None]
    d.check(sorted(texts) == sorted(f"text{i}".encode() for i in range(COUNT)),
            f"B holds {len(texts)} texts for {COUNT} records")
    final = [d.value(r, "chid_rec") for r in kept.values() if d.field(r, "chid_rec") is not None]
    highest = max(d.value(served[path], "ch") for path in names)
    d.check(final == [highest], f"B's recorded change id at exit {final}, highest {highest}")


def main(argv):
    return login_e2e.run_cases(argv, globals(), deadline=lambda args, d: 240)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
