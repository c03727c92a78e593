#!/usr/bin/python3
"""Contacts in the desktop program against photos-server, as separate processes on loopback:

  social_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  contact  alice's program adds the contact " Bob@Example.test " with the "addcontact" command;
           "contacts" lists it among the accepted members, trimmed and lower-cased; blocked and
           accepted again it moves between the groups; once sync has
           run, the server's store holds it in alice's bucket as a member of her accepted share
           group, and a second program of alice on a fresh data folder lists it as accepted.

Uses the harnesses of app/server/tests/e2e_driver.py and login_e2e.py (every wait has a deadline;
no process or port is left behind).
"""

import os
import re
import sys

import login_e2e
import mirror_e2e

BOB = "bob@example.test"


def answers(proc, before, predicate):
    return [line for line in proc.out().splitlines()[before:] if predicate(line)]


def contacts(d, proc):
    """The lines of one "contacts" command's answer."""
    before = len(proc.out().splitlines())
    proc.send("contacts")
    d.wait_until(lambda: "end of contacts" in proc.out().splitlines()[before:] or not proc.alive(),
                 f"the contacts of {proc.name}")
    lines = proc.out().splitlines()[before:]
    d.check("end of contacts" in lines, f"{proc.name} ended before printing its contacts")
    return [line for line in lines[:lines.index("end of contacts")] if not line.startswith("post ")]


def accepted_bob(lines):
    return f"accepted {BOB} | {BOB} | user 4294967295" in lines


def text_of(payload):
    return payload.decode("utf-8", "replace") if isinstance(payload, bytes) else str(payload)


def case_contact(d, h):
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)

    first = d.start_photos(h, "photos1", os.path.join(h.dir, "photos1"), conf)
    first.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, first)
    before = len(first.out().splitlines())
    first.send(f"addcontact  {BOB[0].upper()}{BOB[1:4]}Example.test ")
    d.wait_until(lambda: answers(first, before, lambda l: l.startswith("contact ")) or
                 not first.alive(), "the answer to addcontact")
    added = (answers(first, before, lambda l: l.startswith("contact ")) or ["nothing"])[0]
    match = re.fullmatch(rf"contact {re.escape(BOB)} (/vl/10000/\S+)", added)
    d.check(match is not None, f"addcontact: {added}")
    path = match.group(1)
    listed = contacts(d, first)
    d.check(accepted_bob(listed), "bob is not accepted:\n" + "\n".join(listed))
    # Blocked and accepted again: the contact moves between the groups and stays one record.
    for command, answer, group in (("blockcontact", "contact blocked", "blocked"),
                                   ("acceptcontact", "contact accepted", "accepted")):
        before = len(first.out().splitlines())
        first.send(f"{command} {BOB}")
        d.wait_until(lambda: answers(first, before, lambda l: l.startswith("contact ")) or
                     not first.alive(), f"the answer to {command}")
        d.check(answers(first, before, lambda l: l.startswith("contact ")) == [answer],
                f"{command}: " + "\n".join(first.out().splitlines()[before:]))
        listed = contacts(d, first)
        d.check([line.split(" ")[0] for line in listed] == [group],
                f"after {command}:\n" + "\n".join(listed))

    # Another computer of alice receives the contact only from the server.
    other = h.start_client("other", server.port, "alice")
    other.wait_out("ready ")
    d.ask(other, "sync", "sync started")
    leaf = path.rsplit("/", 1)[1]
    d.check(not d.ask(other, f"synced {leaf} {d.WAIT}", "", d.WAIT + 5).startswith("timeout"),
            "the contact did not reach the server")
    other.send("exit")
    d.check(other.wait_exit() == 0, f"the other computer ended with {other.popen.returncode}")
    login_e2e.quit_photos(d, first)

    # A fresh data folder: everything comes down from the server.
    second = d.start_photos(h, "photos2", os.path.join(h.dir, "photos2"), conf)
    second.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, second)
    seen = []

    def listed_again():
        seen[:] = contacts(d, second)
        return accepted_bob(seen)
    d.wait_until(listed_again, "bob among the second program's accepted contacts")
    login_e2e.quit_photos(d, second)

    d.check(server.stop() == 0, "server did not stop cleanly")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    record = served.get(path)
    d.check(record is not None and record.otype.startswith(b"VlContact."),
            "the server's store holds no contact at " + path)
    d.check(text_of(d.value(record, "email_addr")) == BOB,
            f"the served contact's address is {d.value(record, 'email_addr')!r}")
    memberships = d.field(record, "vm")
    shown = repr(d.synced_value(memberships.value)) if memberships is not None else "none"
    d.check("0_accepted_share_cg" in shown,
            "the served contact is not in the accepted group: " + shown)


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
