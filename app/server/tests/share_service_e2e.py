#!/usr/bin/python3
"""End-to-end checks of the share service of photos-server, with peers speaking the wire
protocol (the Wire peer of e2e_driver.py) and alice's headless client making her albums:

  share_service_e2e.py --server BIN --client BIN --source DIR CASE

CASE is one of the functions named case_* below. Every case starts photos-server with the
shipped configuration (or a copy of it changed as the case says) on a fresh data folder; alice's
client makes the albums "alb" and "secret" and syncs them up; alice then shares "alb" with carol
through a request she saves herself. The stores are read with the record oracles after the
server ended, the outbox with Python's email package (tests/oracles/mail_message.py).
"""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402
from e2e_driver import WAIT, Wire, check, wait_until  # noqa: E402

ALICE, CAROL = 10000, 10001
# What a notice to the most recipients with the longest message may add to the server's peak
# resident size: one message at a time is held (about 0.6 MB, and the texts it is made of).
NOTICE_PEAK_MB = 16
OTYPES = {"add": "VlShareListAddRequest", "remove": "VlShareListRmvRequest",
          "perms": "VlPermSetUpdateRequest", "notify": "VlShareUpdateNotificationRequest"}
PENDING = {"add": "PendingShares", "remove": "PendingUnshares", "perms": "Pending Access Updates"}


# ---------------------------------------------------------------- records


def membership(rb, collection, vector):
    rf = rb.rf
    return rf.Field(f"{collection}${vector}".encode(), rf.Record(
        [rf.Field(b"vn", rb.text(vector)), rf.Field(b"vp", rb.path(collection)),
         rf.Field(b"rank", rb.uint(0))], b"VlRefVectorMembership"))


def permissions(rb, masks, col_perms):
    rf = rb.rf
    return rf.Record([rf.Field(b"map", rf.Record([rf.Field(k.encode(), rb.uint(v))
                                                  for k, v in masks.items()])),
                      rf.Field(b"col_perms", rb.uint(col_perms))], b"VlPermissionsSet")


def request(rb, kind, path, collections, creator=None, vectors=None, **fields):
    """A pending share request record at `path` naming `collections`, a member of each one's
    pending vector (or of the vectors `vectors`: [(collection, vector)]); with `creator` it
    carries a "cr" field claiming that user."""
    rf = rb.rf
    joined = vectors if vectors is not None else (
        [(c, PENDING[kind]) for c in dict.fromkeys(collections)] if kind in PENDING else [])
    paths = [rf.Field(b"%010d" % i, rb.path(c)) for i, c in enumerate(collections)]
    paths.append(rf.Field(b"%010d" % len(collections), rb.NULL))
    own = {"add": lambda: dict(recip_name=rb.text(fields.get("recip", "")),
                               permset_key=rb.text(fields.get("key", "default_perms")),
                               send_email=rb.boolean(fields.get("send_email", False)),
                               email_msg=rb.text(fields.get("message", ""))),
           "remove": lambda: dict(recip_name=rb.text(fields.get("recip", "")),
                                  permset_key=rb.text("default_perms")),
           "perms": lambda: dict(permset_map=rf.Record(
               [rf.Field(k.encode(), permissions(rb, m, c))
                for k, (m, c) in fields.get("sets", {}).items()])),
           "notify": lambda: dict(cc_sender=rb.boolean(False),
                                  email_body=rb.text(fields.get("body", "")))}[kind]()
    base = dict(p=rb.path(path), dn=rb.text(""), ch=rb.sint(0), d=rb.boolean(False),
                status_code=rb.uint(1), status_txt=rb.text(""), col_paths=rf.Record(paths))
    if joined:
        base["vm"] = rf.Record([membership(rb, c, v) for c, v in joined])
    if creator is not None:
        base["cr"] = rb.uint(creator)
    return rb.record(f"{OTYPES[kind]}.VlShareRequestBase.VlDatastoreObject", **base, **own)


def status_of(peer, path):
    """(status code, status text) of the stored request, or None while it cannot be read."""
    status, record = peer.get_object(path)
    if status != 0 or record is None:
        return None
    return e2e.value(record, "status_code"), (e2e.value(record, "status_txt") or b"").decode()


def answered(peer, path, seconds=WAIT):
    """Waits until the request at `path` has left status 1; its status and text."""
    seen = []

    def done():
        seen[:] = [status_of(peer, path)]
        return seen[0] is not None and seen[0][0] != 1
    wait_until(done, f"an answer to {path}", seconds, seen=lambda: seen)
    return seen[0]


def save(peer, record, what):
    saved = peer.save(record, 0)
    check(saved == 0, f"{peer.user}'s save of {what} answered {saved}")


# ---------------------------------------------------------------- setting up


def configuration(h, name, change):
    """A copy of the shipped server.xml with `change` applied to its text."""
    with open(os.path.join(h.args.source, "app/server/server.xml"), encoding="utf-8") as f:
        text = f.read()
    changed = change(text)
    check(changed != text, f"the configuration {name} changes nothing")
    path = os.path.join(h.dir, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(changed)
    return path


def albums(h, server):
    """alice's client makes "alb" and "secret" (one photo each) and syncs them up; returns her
    client and her Wire peer once the server has both albums."""
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready 10001")
    ask = e2e.ask
    ask(a, "sync", "sync started")
    (orig, jpg), = e2e.make_sources(h, 1, 20_000, 5_000)
    check(ask(a, f"addgroup p0 {orig} {jpg}", "").startswith("saved /vl/10000/p0"), "p0 on A")
    for album in ("alb", "secret"):
        check(ask(a, f"makealbum {album} p0 p0", "").startswith(f"album /vl/10000/{album}"),
              f"{album} on A")
    alice = Wire(h, server.port, "alice", "alice").open_channels()
    for album in ("alb", "secret"):
        wait_until(lambda: alice.get_object(f"/vl/10000/{album}")[0] == 0,
                   f"{album} on the server", 60)
    return a, alice


def share_with_carol(alice, leaf="share_carol"):
    path = f"/vl/{ALICE}/{leaf}"
    save(alice, request(alice.rb, "add", path, [f"/vl/{ALICE}/alb"], recip="carol@example.com"),
         path)
    check(answered(alice, path) == (2, ""), f"alice's share with carol: {status_of(alice, path)}")


def outbox(server):
    folder = os.path.join(server.data, "outbox")
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)) \
        if os.path.isdir(folder) else []


def mail(h, path):
    out = subprocess.run([sys.executable, os.path.join(h.args.source,
                                                       "tests/oracles/mail_message.py"), path],
                         capture_output=True, text=True, timeout=WAIT, check=True).stdout
    return json.loads(out)


def share_elements(records, recipient):
    return [r for p, r in records.items() if p.startswith(f"/vl/{ALICE}/") and r.otype and
            r.otype.startswith(b"VlShareListElem") and
            e2e.value(r, "recip_email") == recipient.encode()]


def live(record, collection, vector):
    vm = e2e.field(record, "vm")
    entry = None if vm is None else next(
        (f.value for f in vm.value.fields if f.name == f"{collection}${vector}".encode()), None)
    return entry is not None and not e2e.value(entry, "rm")


# ---------------------------------------------------------------- cases


def case_senders(h):
    """carol, a recipient of alice's "alb" (whose comments she may write), saves requests in
    alice's bucket, claiming alice as their creator or not, and in her own bucket: a share of
    alice's never-shared "secret", "alb" made public and its default rights widened, carol's
    removal, a notice in alice's name. Each is refused (at the save, or with status 3; those in
    her own bucket with status 3); alice's access lists, albums and sharing records are as
    before, carol still cannot read "secret", no mail is written."""
    server = h.start_server(os.path.join(h.dir, "server"))
    a, alice = albums(h, server)
    share_with_carol(alice)
    carol = Wire(h, server.port, "carol", "carol").open_channels()
    rb = carol.rb
    watched = [f"/vl/{ALICE}/{leaf}" for leaf in ("acl_10001", "acl_public", "alb", "secret")]

    def snapshot():
        taken = {}
        for path in watched:
            status, record = alice.get_object(path)
            taken[path] = (status, None if record is None else
                           (e2e.value(record, "ch"), e2e.synced_fields(record)))
        return taken
    before = snapshot()
    check(carol.get_object(f"/vl/{ALICE}/secret")[0] != 0, "carol reads secret before")
    alb, secret = f"/vl/{ALICE}/alb", f"/vl/{ALICE}/secret"
    wide = ({"files": 3, "comments": 3}, 3)
    attempts = {
        "share_secret": ("add", [secret], dict(recip="carol@example.com", send_email=True,
                                               message="from alice")),
        "public": ("perms", [alb], dict(sets={"public": wide, "default_perms": wide})),
        "unshare": ("remove", [alb], dict(recip="carol@example.com")),
        "notice": ("notify", [alb], {}),
    }
    results = {}
    # At her program's ids (the only names in alice's bucket she may create records at): in
    # alice's bucket, claiming alice or not; and in carol's own bucket.
    program = carol.program_id()
    for bucket, claim, reader in ((ALICE, None, alice), (ALICE, ALICE, alice),
                                  (CAROL, None, carol)):
        for name, (kind, collections, fields) in attempts.items():
            path = f"/vl/{bucket}/{program}_carol_{name}_{claim or 'own'}"
            # In alice's bucket, her membership in alb's comments is what lets her create a
            # record at all.
            record = request(rb, kind, path, collections, creator=claim,
                             vectors=[(alb, "comments")] if bucket == ALICE else [], **fields)
            saved = carol.save(record, 0)
            results[path] = ("refused", saved) if saved != 0 else answered(reader, path)
    for path, result in results.items():
        check(result[0] in ("refused", 3), f"{path}: {result}")
        if path.startswith(f"/vl/{CAROL}/"):
            check(result[0] == 3 and "another user" in result[1], f"{path}: {result}")
    check(snapshot() == before, "carol's requests changed alice's records")
    check(carol.get_object(secret)[0] != 0, "carol reads secret after her requests")
    check(outbox(server) == [], f"mail written for carol's requests: {outbox(server)}")
    for peer in (alice, carol):
        peer.close()
    e2e.end_all(server, a)
    records = e2e.store_records(h.args.source, os.path.join(server.data, "store"))
    check(not [r for p, r in records.items() if p.startswith(f"/vl/{ALICE}/") and r.otype and
               r.otype.startswith(b"VlShareListElem") and live(r, secret, "ShareList")],
          "secret has a share-list element")


def acl_masks(peer, user, collection):
    """{vector: mask} of `user`'s access list in alice's bucket for `collection`."""
    status, acl = peer.get_object(f"/vl/{ALICE}/acl_{user}")
    elems = e2e.field(acl, "elems") if status == 0 else None
    prefix = f"{collection}$".encode()
    return {f.name[len(prefix):].decode(): e2e.value(f.value, "mask")
            for f in (elems.value.fields if elems is not None else [])
            if hasattr(f.value, "fields") and f.name.startswith(prefix)}


def case_reshare(h):
    """alice makes "alb" public (so its recipients may share it on) and gives it an "editors"
    set that may write files and comments; carol, holding the default rights, shares "alb" on
    with dave naming "editors": dave's access list in alice's bucket grants no right that
    carol's does not hold."""
    e2e.USERS["dave"] = ("dave@example.com", "dave-pa55")
    conf = configuration(h, "dave.xml", lambda t: t.replace("  </user_database>", (
        '    <user username="dave@example.com" password="dave-pa55" displayname="Dave"'
        ' fileQuota="-1"/>\n'
        "  </user_database>")))
    server = h.start_server(os.path.join(h.dir, "server"), conf=conf)
    a, alice = albums(h, server)
    alb = f"/vl/{ALICE}/alb"
    share_with_carol(alice)
    check(e2e.ask(a, "setperm alb public 1", "").startswith("perms /vl/10000/alb public 1"),
          "making alb public on A")
    wait_until(lambda: e2e.value(alice.get_object(alb)[1], "reshare") is True,
               "alb open to resharing on the server", 60)
    editors = f"/vl/{ALICE}/editors"
    save(alice, request(alice.rb, "perms", editors, [alb],
                        sets={"editors": ({"files": 3, "comments": 3, "ShareList": 3}, 3)}),
         "the editors set")
    check(answered(alice, editors) == (2, ""), f"the editors set: {status_of(alice, editors)}")
    carol = Wire(h, server.port, "carol", "carol").open_channels()
    onward = f"/vl/{CAROL}/to_dave"
    save(carol, request(carol.rb, "add", onward, [alb], recip="dave@example.com", key="editors"),
         "carol's reshare")
    check(answered(carol, onward) == (2, ""), f"carol's reshare: {status_of(carol, onward)}")
    held = acl_masks(alice, CAROL, alb)
    given = acl_masks(alice, CAROL + 1, alb)
    print(f"carol holds {held}, dave was given {given}")
    check(given and all(mask & ~held.get(vector, 0) == 0 for vector, mask in given.items()),
          f"dave was given {given}, carol holds {held}")
    check(given.get("files", 0) & 2 == 0, f"dave may write alb's files: {given}")
    for peer in (alice, carol):
        peer.close()
    e2e.end_all(server, a)


def case_flood(h):
    """alice's request naming "alb" 20,000 times (about 1 MB) is carried out once; carol's
    one-path request saved right after it is answered within 5 s."""
    server = h.start_server(os.path.join(h.dir, "server"))
    a, alice = albums(h, server)
    carol = Wire(h, server.port, "carol", "carol").open_channels()
    big = f"/vl/{ALICE}/flood"
    save(alice, request(alice.rb, "add", big, [f"/vl/{ALICE}/alb"] * 20000,
                        recip="carol@example.com"), big)
    small = f"/vl/{CAROL}/after_flood"
    started = time.monotonic()
    save(carol, request(carol.rb, "add", small, [f"/vl/{CAROL}/0_root_album"],
                        recip="alice@example.com"), small)
    result = answered(carol, small, seconds=WAIT)
    took = time.monotonic() - started
    print(f"carol's request answered in {took:.2f} s: {result}")
    check(took < 5, f"carol's request was answered after {took:.1f} s")
    check(answered(alice, big, seconds=60) == (2, ""), f"the flood: {status_of(alice, big)}")
    for peer in (alice, carol):
        peer.close()
    e2e.end_all(server, a)


def case_restart_order(h):
    """With the service off, alice saves a share with carol and then its removal, at leaves
    whose key order is the other way round (zz_share, aa_unshare); the server is killed (-9)
    and started with the service on: the removal runs last and carol has no access."""
    data = os.path.join(h.dir, "server")
    off = configuration(h, "service_off.xml", lambda t: t.replace(
        '<share_service enabled="true"', '<share_service enabled="false"'))
    server = h.start_server(data, conf=off)
    a, alice = albums(h, server)
    alb = f"/vl/{ALICE}/alb"
    save(alice, request(alice.rb, "add", f"/vl/{ALICE}/zz_share", [alb],
                        recip="carol@example.com"), "zz_share")
    save(alice, request(alice.rb, "remove", f"/vl/{ALICE}/aa_unshare", [alb],
                        recip="carol@example.com"), "aa_unshare")
    check(status_of(alice, f"/vl/{ALICE}/zz_share")[0] == 1, "zz_share not pending")
    alice.close()
    a.send("exit")
    check(a.wait_exit() == 0, "alice's client did not end cleanly")
    server.kill()

    again = h.start_server(data, port=server.port)
    alice = Wire(h, again.port, "alice", "alice2").open_channels()
    for leaf in ("zz_share", "aa_unshare"):
        check(answered(alice, f"/vl/{ALICE}/{leaf}") == (2, ""), f"{leaf} was not carried out")
    carol = Wire(h, again.port, "carol", "carol").open_channels()
    check(carol.get_object(alb)[0] != 0, "carol reads alb after its share was withdrawn")
    status, acl = alice.get_object(f"/vl/{ALICE}/acl_10001")
    masks = {f.name: e2e.value(f.value, "mask") for f in e2e.field(acl, "elems").value.fields
             if hasattr(f.value, "fields")} if status == 0 else {}
    check(masks and not any(masks.values()), f"carol's access list in alice's bucket: {masks}")
    for peer in (alice, carol):
        peer.close()
    check(again.stop() == 0, "server did not stop cleanly")
    log = again.log()
    share_done, unshare_done = log.find("zz_share done"), log.find("aa_unshare done")
    check(0 <= share_done < unshare_done, "the removal did not run after the share")


def case_album_later(h):
    """alice's request making "late" public reaches the service before the album does (her
    program uploads in the order its store lists records, a request's id before an album's
    name): it stays pending until alice's client makes "late" and syncs it up, then is carried
    out, and the album's public set and the public access list of alice's bucket hold it."""
    server = h.start_server(os.path.join(h.dir, "server"))
    a, alice = albums(h, server)
    late = f"/vl/{ALICE}/late"
    path = f"/vl/{ALICE}/late_public"
    save(alice, request(alice.rb, "perms", path, [late], sets={"public": ({"files": 1}, 1)}),
         path)
    wait_until(lambda: f"share request {path} waits for the album {late}" in server.log(),
               "the request waiting for its album")
    check(status_of(alice, path) == (1, ""), f"the request before its album: "
                                             f"{status_of(alice, path)}")
    check(e2e.ask(a, "makealbum late p0 p0", "").startswith(f"album {late}"), "late on A")
    check(answered(alice, path) == (2, ""), f"the request after its album: "
                                            f"{status_of(alice, path)}")
    status, album = alice.get_object(late)
    sets = e2e.field(album, "permset_map") if status == 0 else None
    public = next((f.value for f in (sets.value.fields if sets is not None else [])
                   if f.name == b"public"), None)
    files = None if public is None else next(
        (m.value.payload for m in e2e.field(public, "map").value.fields if m.name == b"files"),
        None)
    check(files == 1, f"late's public set: {public}")
    status, acl = alice.get_object(f"/vl/{ALICE}/acl_public")
    elems = {f.name: e2e.value(f.value, "mask") for f in e2e.field(acl, "elems").value.fields
             if hasattr(f.value, "fields")} if status == 0 else {}
    check(elems.get(f"{late}$files".encode()) == 1, f"the public access list: {elems}")
    alice.close()
    e2e.end_all(server, a)


# The longest address a mail path carries (254 octets), one octet more, and a message of the
# most characters one may hold.
FAR = ".".join(["a" * 60] * 4) + "@" + "b" * 5 + ".test"
TOO_FAR = FAR.replace("@", "@b")
MAX_MESSAGE = 65536


def case_outbox(h):
    """Mail from a sender named `D\u00e4v\u00e9 "x" <y@z.test>`: an invitation to an address of 254
    octets with a message of 65,536 characters, and alice's update notice for "alb" (shared with
    carol and two addresses that are no user); every line within 998 octets, From and To as
    meant, the body whole. An invitation whose message is one character longer (its refusal
    names the bound) and a share with an address of 255 octets, with an invitation or without,
    are refused and write nothing, as is a notice of carol's for alice's album. carol's own
    invitation at the leaf of alice's is a file of its own beside hers. Shared, unshared and
    shared again, carol has one live share-list element."""
    name = 'D\u00e4v\u00e9 "x" <y@z.test>'
    conf = configuration(h, "named.xml", lambda t: t.replace(
        'displayname="Alice"', 'displayname="D&#228;v&#233; &quot;x&quot; &lt;y@z.test&gt;"'))
    server = h.start_server(os.path.join(h.dir, "server"), conf=conf)
    a, alice = albums(h, server)
    rb = alice.rb
    alb = f"/vl/{ALICE}/alb"
    share_with_carol(alice, "share1")
    message = ("caf\u00e9 = 100% " * 3000) + "\n.\nFrom here  \n"
    message += "x" * (MAX_MESSAGE - len(message))
    results = {}
    for leaf, recip, fields in (
            ("invite", FAR, dict(send_email=True, message=message)),
            ("too_long", "dora@example.test", dict(send_email=True, message=message + "x")),
            ("too_far", TOO_FAR, dict(send_email=True, message="Look")),
            ("too_far_quiet", TOO_FAR, {}),
            ("invite_dora", "dora@example.test", {})):
        path = f"/vl/{ALICE}/{leaf}"
        save(alice, request(rb, "add", path, [alb], recip=recip, **fields), leaf)
        results[leaf] = answered(alice, path)
    check(results["invite"] == (2, "") and results["invite_dora"] == (2, ""), f"{results}")
    check(results["too_long"] == (3, f"A message may be at most {MAX_MESSAGE} characters long."),
          f"the invitation with a longer message: {results['too_long']}")
    for leaf in ("too_far", "too_far_quiet"):
        check(results[leaf] == (3, f"The address {TOO_FAR} cannot be written as mail."),
              f"the share with 255 octets ({leaf}): {results[leaf]}")
    carol = Wire(h, server.port, "carol", "carol").open_channels()
    theirs = f"/vl/{CAROL}/invite"
    save(carol, request(carol.rb, "add", theirs, [f"/vl/{CAROL}/0_root_album"],
                        recip="dora@example.test", send_email=True, message="from carol"),
         "carol's invitation")
    check(answered(carol, theirs) == (2, ""), f"carol's invitation: {status_of(carol, theirs)}")
    invitations = outbox(server)
    check([os.path.basename(p) for p in invitations] == ["10000_invite.eml", "10001_invite.eml"],
          f"invitations: {invitations}")
    seen = mail(h, invitations[0])
    check(seen["fits"] and seen["from_name"] == name and
          seen["from_addr"] == "alice@example.com" and seen["to"] == [FAR] and
          seen["body"] == message + "\n",
          f"the invitation: fits {seen['fits']} longest {seen['longest']} from "
          f"{seen['from_name']!r} <{seen['from_addr']}> to {seen['to']}")
    seen = mail(h, invitations[1])
    check(seen["from_addr"] == "carol@example.com" and seen["to"] == ["dora@example.test"] and
          seen["body"] == "from carol\n", f"carol's invitation: {seen}")

    notice = f"/vl/{ALICE}/notice"
    save(alice, request(rb, "notify", notice, [alb]), "notice")
    check(answered(alice, notice) == (2, ""), f"alice's notice: {status_of(alice, notice)}")
    notices = [p for p in outbox(server) if p not in invitations]
    # Everyone "alb" is shared with: carol, and the two addresses that are no user.
    read = sorted((mail(h, p) for p in notices), key=lambda m: m["to"])
    check([m["to"] for m in read] == sorted([["carol@example.com"], ["dora@example.test"], [FAR]])
          and all(m["fits"] and m["from_name"] == name and m["from_addr"] == "alice@example.com"
                  for m in read),
          f"the notices: {[(m['to'][0][:30], m['fits'], m['from_name']) for m in read]}")
    theirs = f"/vl/{CAROL}/notice"
    save(carol, request(carol.rb, "notify", theirs, [alb]), "carol's notice")
    check(answered(carol, theirs)[0] == 3, f"carol's notice: {status_of(carol, theirs)}")
    check(len(outbox(server)) == 5, f"mail after carol's notice: {outbox(server)}")

    for leaf, kind in (("unshare1", "remove"), ("share2", "add")):
        path = f"/vl/{ALICE}/{leaf}"
        save(alice, request(rb, kind, path, [alb], recip="carol@example.com"), leaf)
        check(answered(alice, path) == (2, ""), f"{leaf}: {status_of(alice, path)}")
    for peer in (alice, carol):
        peer.close()
    e2e.end_all(server, a)
    records = e2e.store_records(h.args.source, os.path.join(server.data, "store"))
    elements = share_elements(records, "carol@example.com")
    check(len(elements) == 1 and live(elements[0], alb, "ShareList"),
          f"carol's share-list elements: {len(elements)}")


def memory_kb(pid, name):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(name + ":"))


def case_notice_memory(h):
    """alice's "alb" is shared with 500 addresses that are no user (the most a notice goes to);
    her notice with a message of 65,536 characters that take nine octets each in the mail (about
    600 kB a message, 300 MB in all; the configuration lets a user write that much mail in an
    hour) is written as 500 messages, each whole, while the server's peak resident size (VmHWM,
    reset to its resident size just before) grows by less than NOTICE_PEAK_MB."""
    conf = configuration(h, "more_mail.xml", lambda t: t.replace(
        'mail_megabytes_per_hour="64"', 'mail_megabytes_per_hour="400"'))
    server = h.start_server(os.path.join(h.dir, "server"), conf=conf)
    a, alice = albums(h, server)
    rb = alice.rb
    alb = f"/vl/{ALICE}/alb"
    started = time.monotonic()
    for i in range(500):
        save(alice, request(rb, "add", f"/vl/{ALICE}/s{i}", [alb],
                            recip=f"r{i:03d}@example.test"), f"share {i}")
    check(answered(alice, f"/vl/{ALICE}/s499", seconds=120) == (2, ""), "the last share")
    print(f"500 shares carried out in {time.monotonic() - started:.1f} s")
    with open(f"/proc/{server.popen.pid}/clear_refs", "w") as f:
        f.write("5")
    before = memory_kb(server.popen.pid, "VmRSS")
    body = "\u5199" * MAX_MESSAGE
    notice = f"/vl/{ALICE}/notice"
    started = time.monotonic()
    save(alice, request(rb, "notify", notice, [alb], body=body), "notice")
    check(answered(alice, notice, seconds=120) == (2, ""), f"{status_of(alice, notice)}")
    grown = (memory_kb(server.popen.pid, "VmHWM") - before) // 1024
    files = outbox(server)
    print(f"the notice: {len(files)} messages of {os.path.getsize(files[0]) // 1024} kB in "
          f"{time.monotonic() - started:.1f} s; peak resident size {grown} MB over "
          f"{before // 1024} MB")
    check(len(files) == 500, f"{len(files)} messages")
    with open(f"/proc/{server.popen.pid}/maps") as f:
        # The address sanitizer keeps freed memory in quarantine: its peak says nothing here.
        sanitized = "libasan" in f.read()
    check(sanitized or grown < NOTICE_PEAK_MB,
          f"the notice took the server's peak {grown} MB higher")
    for path in (files[0], files[-1]):
        seen = mail(h, path)
        check(seen["fits"] and seen["body"] == body + "\n" and len(seen["to"]) == 1,
              f"{path}: fits {seen['fits']}, to {seen['to']}")
    alice.close()
    e2e.end_all(server, a)


# The mail one user may write in an hour with the shipped configuration.
MAIL_BOUND = ("The mail of this request would pass what one user may send in an hour (at most "
              "1000 messages and 64 MB, the last hour's mail included): nothing was sent.")


def case_mail_bound(h):
    """With the shipped configuration, alice's "alb" shared with 110 addresses that are no user:
    her notice with a message of 65,536 characters that take nine octets each in the mail
    (about 65 MB to them all) is refused with the bound in words and writes nothing; a notice
    with a short message goes to all 110; her invitation is written, and carol's, whose mail
    is her own."""
    server = h.start_server(os.path.join(h.dir, "server"))
    a, alice = albums(h, server)
    rb = alice.rb
    alb = f"/vl/{ALICE}/alb"
    for i in range(110):
        save(alice, request(rb, "add", f"/vl/{ALICE}/s{i}", [alb],
                            recip=f"r{i:03d}@example.test"), f"share {i}")
    check(answered(alice, f"/vl/{ALICE}/s109", seconds=120) == (2, ""), "the last share")
    large = f"/vl/{ALICE}/large"
    save(alice, request(rb, "notify", large, [alb], body="\u5199" * MAX_MESSAGE), "large")
    check(answered(alice, large, seconds=120) == (3, MAIL_BOUND),
          f"the notice of about 65 MB: {status_of(alice, large)}")
    check(outbox(server) == [], f"the refused notice wrote {len(outbox(server))} files")
    small = f"/vl/{ALICE}/small"
    save(alice, request(rb, "notify", small, [alb], body="New photos."), "small")
    check(answered(alice, small) == (2, ""), f"{status_of(alice, small)}")
    check(len(outbox(server)) == 110, f"{len(outbox(server))} messages of the short notice")
    invite = f"/vl/{ALICE}/invite"
    save(alice, request(rb, "add", invite, [alb], recip="zed@example.test", send_email=True,
                        message="Look"), "invite")
    check(answered(alice, invite) == (2, ""), f"{status_of(alice, invite)}")
    carol = Wire(h, server.port, "carol", "carol").open_channels()
    theirs = f"/vl/{CAROL}/invite"
    save(carol, request(carol.rb, "add", theirs, [f"/vl/{CAROL}/0_root_album"],
                        recip="dora@example.test", send_email=True, message="from carol"),
         "carol's invitation")
    check(answered(carol, theirs) == (2, ""), f"carol's invitation: {status_of(carol, theirs)}")
    check(len(outbox(server)) == 112, f"{len(outbox(server))} messages in all")
    for peer in (alice, carol):
        peer.close()
    e2e.end_all(server, a)


HELD_BOUND = ("The mail of this request would pass what one user's mail may hold in the outbox "
              "while it waits to be sent (at most 3 messages and 320 MB): nothing was sent.")


def case_held_mail(h):
    """At most 3 of one user's messages may wait in the outbox: alice's "alb" shared with two
    addresses that are no user, her notice goes to both. The server is stopped and started
    again: her next notice (two more) is refused with the bound in words and writes nothing,
    while carol's invitation is written. Once a mail carrier took alice's messages away, her
    notice goes again."""
    data = os.path.join(h.dir, "server")
    conf = configuration(h, "held.xml", lambda text: text.replace(
        'mail_messages_held="5000"', 'mail_messages_held="3"'))
    server = h.start_server(data, conf=conf)
    a, alice = albums(h, server)
    rb = alice.rb
    alb = f"/vl/{ALICE}/alb"
    for i in range(2):
        save(alice, request(rb, "add", f"/vl/{ALICE}/s{i}", [alb], recip=f"r{i}@example.test"),
             f"share {i}")
        check(answered(alice, f"/vl/{ALICE}/s{i}") == (2, ""), f"share {i}")

    def notice(leaf):
        path = f"/vl/{ALICE}/{leaf}"
        save(alice, request(rb, "notify", path, [alb], body="New photos."), leaf)
        return answered(alice, path)
    check(notice("first") == (2, ""), "alice's first notice")
    check(len(outbox(server)) == 2, f"{len(outbox(server))} messages of the first notice")
    alice.close()
    e2e.end_all(server, a)

    server = h.start_server(data, conf=conf)
    alice = Wire(h, server.port, "alice", "alice_again").open_channels()
    check(notice("second") == (3, HELD_BOUND), "alice's notice past the bound")
    check(len(outbox(server)) == 2, f"the refused notice wrote {len(outbox(server)) - 2} files")
    carol = Wire(h, server.port, "carol", "carol").open_channels()
    theirs = f"/vl/{CAROL}/invite"
    save(carol, request(carol.rb, "add", theirs, [f"/vl/{CAROL}/0_root_album"],
                        recip="dora@example.test", send_email=True, message="from carol"),
         "carol's invitation")
    check(answered(carol, theirs) == (2, ""), f"carol's invitation: {status_of(carol, theirs)}")
    taken = [path for path in outbox(server) if os.path.basename(path).startswith(f"{ALICE}_")]
    check(len(taken) == 2, f"alice's messages in the outbox: {taken}")
    for path in taken:
        os.remove(path)
    check(notice("third") == (2, ""), "alice's notice once her mail was taken away")
    check(len(outbox(server)) == 3, f"{len(outbox(server))} messages in the outbox")
    for peer in (alice, carol):
        peer.close()
    check(server.stop() == 0, "server did not stop cleanly")


def main(argv):
    return e2e.main(argv, globals())


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main(sys.argv))
