#!/usr/bin/python3
"""Contacts in the desktop program against photos-server, as separate processes on loopback:

  social_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  contact  alice's program adds the contact " Bob@Example.test " with the "addcontact" command;
           "contacts" lists it among the accepted members, trimmed and lower-cased; blocked and
           accepted again it moves between the groups; once sync has
           run, the server's store holds it in alice's bucket as a member of her accepted share
           group, and a second program of alice on a fresh data folder lists it as accepted.
  comment  with bob a user of the server, alice's program imports a folder, adds bob and posts
           "nice <b>light</b>" on a photo: the album's comments and the photo's tile hold it,
           markup made blanks, by rank 0; another computer of alice receives it from the server;
           the server's store holds bob in alice's accepted group and the comment, a member of
           the album's comments at rank 0; a second program of alice on a fresh data folder
           lists bob as accepted and shows the comment on the photo's tile.

Uses the harnesses of app/server/tests/e2e_driver.py and login_e2e.py (every wait has a deadline;
no process or port is left behind).
"""

import os
import re
import sys

import login_e2e
import main_road_e2e
import mirror_e2e

BOB = "bob@example.test"
POSTED = "nice <b>light</b>"
# No markup survives: every angle bracket becomes a blank.
SANITISED = "nice  b light /b "


def answers(proc, before, predicate):
    return [line for line in proc.out().splitlines()[before:] if predicate(line)]


def contacts(d, proc):
    """The lines of one "contacts" command's answer."""
    return mirror_e2e.listing(d, proc, "contacts", "end of contacts")


def accepted_bob(lines):
    return f"accepted {BOB} | {BOB} | user unknown" in lines


def text_of(payload):
    return payload.decode("utf-8", "replace") if isinstance(payload, bytes) else str(payload)


def listing(d, proc, command, end):
    """The lines of one answer ended by the line `end`, without events and status lines."""
    return mirror_e2e.listing(d, proc, command, end, ("post ", "status "))


def add_bob(d, proc):
    """Adds bob with blanks and capitals around; returns the contact's path."""
    before = len(proc.out().splitlines())
    proc.send(f"addcontact  {BOB[0].upper()}{BOB[1:4]}Example.test ")
    d.wait_until(lambda: answers(proc, before, lambda l: l.startswith("contact ")) or
                 not proc.alive(), "the answer to addcontact")
    added = (answers(proc, before, lambda l: l.startswith("contact ")) or ["nothing"])[0]
    match = re.fullmatch(rf"contact {re.escape(BOB)} (/vl/10000/\S+)", added)
    d.check(match is not None, f"addcontact: {added}")
    return match.group(1)


def case_contact(d, h):
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)

    first = d.start_photos(h, "photos1", os.path.join(h.dir, "photos1"), conf)
    first.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, first)
    path = add_bob(d, first)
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


def case_comment(d, h):
    # bob is a user of the server, as the contact of a real person would be.
    xml = os.path.join(h.server_source, "app/server/server.xml")
    with open(xml) as f:
        text = f.read()
    with open(xml, "w") as f:
        f.write(text.replace("</user_database>",
                             f'  <user username="{BOB}" password="bob-pa55" displayname="Bob" '
                             'fileQuota="-1"/>\n  </user_database>'))
    server = login_e2e.start_server(h, "server")
    folder = os.path.join(h.dir, "pictures", "Trip")
    os.makedirs(folder)
    for i in range(2):
        d.photo_jpeg(os.path.join(folder, f"IMG_{i}.jpg"), 640, 480, i + 1)
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)

    first = d.start_photos(h, "photos1", os.path.join(h.dir, "photos1"), conf)
    first.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, first)
    answer = main_road_e2e.answer_of(d, first, f"import - {folder}",
                                     ["importing .*", "import refused.*", "store not ready"],
                                     d.WAIT)
    d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")
    album = answer.split(" ", 1)[1]
    d.check(main_road_e2e.answer_of(d, first, f"waitidle {d.WAIT * 3}", ["idle", "not idle"],
                                    d.WAIT * 3) == "idle", "the import did not end")
    tiles = []

    def both_tiles():
        tiles[:] = listing(d, first, f"photos {album}", "end of photos")
        return len(tiles) == 2
    d.wait_until(both_tiles, "the imported photos' tiles")
    d.check(all(t.endswith(" | comments 0") for t in tiles), f"tiles before: {tiles}")
    photo = re.fullmatch(r"photo (\S+) \| comments 0", tiles[0]).group(1)

    contact = add_bob(d, first)
    d.check(main_road_e2e.answer_of(d, first, f"comment {album} {photo} {POSTED}",
                                    ["comment .*"], d.WAIT) == "comment posted",
            "the comment was not posted")
    wanted = f"comment 0 {photo} "
    shown = []

    def commented():
        shown[:] = listing(d, first, f"comments {album}", "end of comments")
        return shown
    d.wait_until(commented, "the posted comment among the album's comments")
    d.check(len(shown) == 1 and shown[0].startswith(wanted) and
            shown[0].endswith(f" | {SANITISED}"), f"the album's comments: {shown}")
    d.check(listing(d, first, f"photos {album}", "end of photos") ==
            [f"photo {photo} | comments 1", tiles[1]],
            "the tile does not hold the comment: " +
            "\n".join(listing(d, first, f"photos {album}", "end of photos")))
    listed = contacts(d, first)
    d.check(accepted_bob(listed), "bob is not accepted:\n" + "\n".join(listed))

    # Another computer of alice receives both only from the server.
    other = h.start_client("other", server.port, "alice")
    other.wait_out("ready ")
    d.ask(other, "sync", "sync started")
    d.check(not d.ask(other, f"synced {contact.rsplit('/', 1)[1]} {d.WAIT}", "",
                      d.WAIT + 5).startswith("timeout"), "the contact did not reach the server")
    leaf = album.rsplit("/", 1)[1]
    line = d.ask(other, f"showalbum {leaf} 2 1 0 {d.WAIT}", "", d.WAIT + 5)
    d.check(line.startswith("album "), f"showalbum: {line}")
    d.wait_until(lambda: f"albumcomment 0 {photo} {SANITISED}" in other.out().splitlines(),
                 "the comment on the other computer")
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

    again = []

    def comments_again():
        again[:] = listing(d, second, f"comments {album}", "end of comments")
        return again
    d.wait_until(comments_again, "the comment in the second program's album")
    d.check(again == shown, f"the second program's comments: {again}")
    # A photo shows only once a file of it is at hand; its tile, when shown, holds the comment.
    tiles = listing(d, second, f"photos {album}", "end of photos")
    d.check(all(t == f"photo {photo} | comments 1" for t in tiles
                if t.startswith(f"photo {photo} ")), f"the second program's tiles: {tiles}")
    login_e2e.quit_photos(d, second)

    d.check(server.stop() == 0, "server did not stop cleanly")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    record = served.get(contact)
    d.check(record is not None and text_of(d.value(record, "email_addr")) == BOB,
            "the server's store holds no contact bob at " + contact)
    memberships = d.field(record, "vm")
    names = [f.name.decode(errors="replace") for f in memberships.value.fields] \
        if memberships else []
    d.check("/vl/10000/0_accepted_share_cg$Contacts" in names,
            f"the served contact's memberships: {names}")
    comments = {p: r for p, r in served.items() if p.startswith("/vl/10000/") and
                r.otype and r.otype.startswith(b"VlComment.") and not d.value(r, "d")}
    d.check(len(comments) == 1, f"the server's comments: {sorted(comments)}")
    record = next(iter(comments.values()))
    d.check(text_of(d.value(record, "comment")) == SANITISED,
            f"the served comment is {d.value(record, 'comment')!r}")
    d.check(text_of(d.value(record, "commentedObjPath")) == photo and
            text_of(d.value(record, "containerPath")) == album,
            f"the served comment is on {d.value(record, 'commentedObjPath')!r} in "
            f"{d.value(record, 'containerPath')!r}")
    memberships = d.field(record, "vm")
    membership = None if memberships is None else next(
        (f.value for f in memberships.value.fields if f.name == f"{album}$comments".encode()),
        None)
    d.check(membership is not None and d.value(membership, "rank") == 0,
            f"the served comment's membership: {membership}")


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
