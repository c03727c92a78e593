#!/usr/bin/python3
"""What counts against a user of photos-server is what the service holds, counted to whoever
pays for it, and what only the service decides is never taken from a peer; seen from peers
speaking the wire protocol (tests/oracles/handshake_peer.py) with alice and carol:

  usage_e2e.py --server BIN --client BIN --source DIR CASE

  guest_pushes  carol pushes originals into alice's album, whose files she may write: they fill
            alice's quota and stop at it ("Quota exceeded"), whatever carol's own quota; alice's
            next push is refused too, carol's in her own bucket is taken; carol's temporary
            original there, made permanent, is refused as the service has no room (5) in words
            naming alice's quota, not as denied (2).
  claims    records that claim an original on the server (7 MB in alice's bucket, 4,294,967,294
            bytes by carol in alice's album) move no usage; carol's pushed originals un-claimed
            (PresentOnServer false, or a size of 1) stay counted, those still the same served
            and said present, so her push past her quota is refused.
  member_kinds  carol's pushes of every kind of member: originals of plain file groups and
            originals marked unsynced stop at her quota; a member of no kind the quotas name is
            refused; a large copy beside a small original counts as downsized storage.
  trickled_push  alice (file quota 6 MB, 100 kB used) shares an album with carol, whose photo
            there claims the 5.9 MB left and whose push sends 1 kB every 5 s: alice's 1 MB upload
            is refused as it starts, and taken once the trickle's grace is over; carol's next
            trickle, over the room left, holds none of it from its start.
  trickle_removed  the same push ended at once, 3 "file info not found", when alice removes
            the photo: alice's whole quota is hers again and no received file is left.
  trickle_unshared  the same push ended at once, 2 "access denied", when alice takes carol out
            of the album.
  paced_push  carol's push into alice's album at 100 kB/s (a home uplink) keeps its room for
            its 20 s: alice's uploads past its grace are refused, and the push is taken.
  copy_bounds  carol, with a file quota of 10 MB, pushes 40 MB as the large and the small copy of
            two photos beside their small originals: each refused in words before a byte is
            taken, as too large for its kind; the largest copy the program makes (noise, 1600
            pixels square, at its quality) is taken, and the small copy the service makes of it
            is counted with the copies.
  copy_quota  carol, with a file quota of 3 MB, pushes twenty 10 kB originals each with a 3.99 MB
            large copy (a real JPEG padded with comment segments): every copy refused in words
            ("Quota exceeded"), her originals taken; copies of 0.99 MB are taken up to her
            quota's worth and refused past it; ten of them into alice's album stop at alice's
            2 MB, whose own 2 MB original is taken all the same.
  copies_only  carol, whose plan keeps no originals (a file quota of 0), on a service that gives
            such plans 2 MB of copies: her original refused, her 0.99 MB copies taken up to 2 MB
            and refused past it.
  temporary_originals  on a service that gives temporary originals (whose storage users are
            given without a limit) at least 1 MB: carol (file quota 300 kB) pushes 250 kB
            originals kept only for a while, five in her bucket, four taken and the fifth refused
            in words ("Quota exceeded") before a byte is taken; five into alice's album (alice's
            quota 2 MB, which is larger), four taken and counted to alice, whose own plan's room
            holds them too, but no more than it.
  record_growth  alice grows carol's comment in her album: the growth counts to alice, whose
            notes then stop early, while carol's own notes fit as before; carol's cut of her
            comment gives alice the growth back, and leaves carol's count as it was.
  removals  what alice removes gives back its bytes: her notes saved again after removing them
            all fit; alice's removal of carol's grown comment gives carol her bytes back; the
            tombstones keep what they need and less.
  tombstone_payers  alice grows carol's 3 MB comment in her album by 3 MB of memberships, where
            a removal does not reach, and removes it: the tombstone keeps the memberships, counted
            to alice who added them; carol's count keeps nothing of it, so she fits as many notes
            in her own bucket as on an empty bound (15 of 0.5 MB on 8 MB).
  named_creators  carol sends records with 2.5 MB of memberships in her own album, as her
            program's sync uploads at ids of a program nobody was handed, naming alice (who
            shares nothing with her) and a user id nobody holds as their creator, and removes
            them: they are carol's, and alice fits as many notes as on an empty bound (15 of
            0.5 MB on 8 MB).
  recount   a store whose usages were counted otherwise (its counts and its quota usage wrong,
            a tombstone kept whole), started again: counted as it holds, so alice's notes and
            pushes stop where they should, and the tombstone is cut.
  pinned_flags  carol's comment in alice's album with fields flagged "manually resolved" (4), by
            a save and an upload, at any depth: stored without the flag, and alice's edit
            lands; in a store that holds such a flag already, alice's edit is answered 2 (not
            saved), not done.

  removed_files  alice, whose quota holds one original, pushes an original and removes its
            photo, ten times over: each time the service's file folder is empty again, and her
            usage ends at 0. Her photo brought back by a program that still had it takes no save
            (1), no push and serves nothing; a photo's large copy and the small copy the service
            made go with it; a push whose pull is answered after the removal is refused and
            leaves nothing.
  replaced_files  the original of alice's photo pushed again in new versions (a new size, a new
            Extension, the first one back): the folder holds only the latest file, served, and
            her usage counts it alone.
  guest_files  carol's photo in alice's group album, removed by alice: its file goes with it;
            carol's removals of alice's photo there are refused and remove nothing.
  old_files  files a removal left (a removed photo's original and small copy, as an older
            service, or one that ended between a removal and its files' removal, leaves them)
            are gone after the next start, and other files stay (one named as a member's of a
            group the store never held too); photos whose member names another photo's file, or
            a file outside the file folder, as an older store may hold them, are removed
            without those files.

Uses the harness of e2e_driver.py and the helpers of rights_e2e.py beside it.
"""

import os
import subprocess
import sys
import threading
import time

import e2e_driver as d
import rights_e2e as r

ALICE_ID, CAROL_ID = r.ALICE_ID, r.CAROL_ID
VL_SYNC_UPLOAD = 0x08  # a save's store flag: what every program's sync sends
PERM, TMP, DOWNSIZED, NON_JPG = ("perm_orig_jpg_photo_storage", "tmp_orig_jpg_photo_storage",
                                 "downsized_jpg_photo_storage", "non_jpg_photo_storage")
COMMENT = "VlComment.VlDatastoreObject"
REFUSED = (1, "Quota exceeded", False)


# ---------------------------------------------------------------- records and counts


def file_member(rb, size, present=False, synced=True, temporary=False):
    """A member of `size` bytes: on the server or not, its data synced or not, kept for good or
    for a while."""
    info = rb.file_info(size, present=present)
    for f in info.fields:
        if f.name == b"FileDataSynced":
            f.value = rb.boolean(synced)
        if f.name == b"FileDataTemporary":
            f.value = rb.boolean(temporary)
    return info


def photo(rb, path, members, vm=None, otype=r.PHOTO):
    """A file group at `path` with `members` ({key: member}) and, as a photo, the fields a photo
    loads with."""
    record = rb.file_group(path, members, otype=otype)
    if otype == r.PHOTO:
        record.fields += [rb.rf.Field(name.encode(), value) for name, value in (
            ("VariantRoot", rb.text("")), ("Caption", rb.text("")), ("Rotation", rb.sint(0)),
            ("SourceWidth", rb.sint(0)), ("SourceHeight", rb.sint(0)),
            ("SourceFileSize", rb.uint(0)), ("masterEditHash", rb.text("")),
            ("iceEditHash", rb.text("NONE")))]
    if vm is not None:
        record.fields.append(rb.rf.Field(b"vm", vm))
    return r.ordered(record)


def saved_photo(wire, path, members, vm=None, otype=r.PHOTO, flags=0):
    d.check(wire.save(photo(wire.rb, path, members, vm, otype), flags) == 0,
            f"{wire.user}'s photo {path}")
    return path


def usage(h, data, user):
    """{resource: bytes} of the user's quota usage in the closed store."""
    quota = d.store_records(h.args.source, os.path.join(data, "store"))[f"/vl/{user}/quota"]
    used = d.field(quota, "usageMap")
    return {f.name.decode(): f.value.payload for f in (used.value.fields if used else [])
            if f.value.payload is not None}


def counted_bytes(records, user):
    """The record bytes the store counts for `user`."""
    found = [rec for path, rec in records.items() if path.endswith(f"/rec_bytes_{user}")]
    return d.value(found[0], "bytes") if found else 0


def note(rb, user, leaf, length):
    return r.base(rb, "VlDatastoreObject", f"/vl/{user}/{leaf}", dn=rb.text("x" * length))


def notes_saved(wire, user, prefix, count, length=150_000):
    """The store statuses of `count` notes of `length` characters saved in turn."""
    return [r.save_with_text(wire, note(wire.rb, user, f"{prefix}{i}", length))[0]
            for i in range(count)]


def with_quotas(h, conf=None, **quotas):
    """The server, on the shipped configuration (or `conf`), with the users' quotas for
    originals given (alice=..., carol=...): (its data folder, the server)."""
    data = os.path.join(h.dir, "server")
    props = {f"{user}_file_quota": str(quota) for user, quota in quotas.items()}
    return data, h.start_server(data, conf=conf, props=props)


def sharing_files(h, server, timeout=d.WAIT):
    """alice's peer once she shared her album with carol, its files open to her writes, and
    carol's peer (which waits `timeout` seconds for an answer): (alice, carol, the album,
    carol's program's id prefix in alice's bucket)."""
    alice, shared = r.alice_sharing(h, server)
    r.open_files(alice, shared)
    carol = d.Wire(h, server.port, "carol", "carol", timeout=timeout).open_channels()
    return alice, carol, shared, f"/vl/{ALICE_ID}/{carol.program_id()}_"


# ---------------------------------------------------------------- the quota


def case_guest_pushes(h):
    data, server = with_quotas(h, alice=600_000, carol=300_000)
    alice, carol, shared, mine = sharing_files(h, server)
    rb = alice.rb
    files = r.filed(rb, (shared, "files", False))
    source = r.random_file(h, "orig.jpg", 200_000)
    got = [r.push(carol, saved_photo(carol, f"{mine}{i}", {"orig": file_member(rb, 200_000)},
                                     files, flags=0x08), "orig", source) for i in range(1, 6)]
    d.check(got == [(0, "", True)] * 3 + [REFUSED] * 2,
            f"carol's pushes into alice's album: {got}")
    small = r.random_file(h, "small.jpg", 100_000)
    own = saved_photo(alice, f"/vl/{ALICE_ID}/own", {"orig": file_member(rb, 100_000)})
    d.check(r.push(alice, own, "orig", small) == REFUSED, "alice's push past her filled quota")
    hers = saved_photo(carol, f"/vl/{CAROL_ID}/own", {"orig": file_member(rb, 200_000)})
    d.check(r.push(carol, hers, "orig", source) == (0, "", True), "carol's push in her bucket")
    # An original kept for a while is not bounded; made permanent, it would pass the quota.
    later = saved_photo(carol, f"{mine}9", {"orig": file_member(rb, 200_000, temporary=True)},
                        files)
    d.check(r.push(carol, later, "orig", source) == (0, "", True), "carol's temporary original")
    for flags in (0, 0x08):
        got = r.save_with_text(carol, photo(rb, later, {"orig": file_member(rb, 200_000)}, files),
                               flags)
        d.check(got == (6, f"Quota exceeded for user {ALICE_ID}: the change was not saved."),
                f"carol's original made permanent past the quota (flags {flags}): {got}")
    r.stop(server, alice, carol)
    used = {user: usage(h, data, user) for user in (ALICE_ID, CAROL_ID)}
    d.check(used[ALICE_ID].get(PERM) == 600_000 and used[ALICE_ID].get(TMP) == 200_000 and
            used[CAROL_ID].get(PERM) == 200_000, f"originals counted {used}")


def case_claims(h):
    data, server = with_quotas(h, alice=300_000, carol=300_000)
    alice, carol, shared, mine = sharing_files(h, server)
    rb = alice.rb
    # Originals claimed present with no byte pushed: 7 MB by alice, the largest size a member
    # can name by carol in alice's album.
    saved_photo(alice, f"/vl/{ALICE_ID}/claimed", {"orig": file_member(rb, 7_000_000, True)})
    saved_photo(carol, f"{mine}1", {"orig": file_member(rb, 4_294_967_294, True)},
                r.filed(rb, (shared, "files", False)))
    source = r.random_file(h, "orig.jpg", 100_000)
    for leaf in ("first", "second"):
        own = saved_photo(alice, f"/vl/{ALICE_ID}/{leaf}", {"orig": file_member(rb, 100_000)})
        d.check(r.push(alice, own, "orig", source) == (0, "", True), f"alice's push of {leaf}")

    # carol's pushed originals, each un-claimed right after (said absent, and for the last one a
    # size of one byte too): the bytes the service keeps still count, so her fourth push would
    # pass her quota.
    pushed = []
    for i in range(4):
        path = saved_photo(carol, f"/vl/{CAROL_ID}/p{i}", {"orig": file_member(rb, 100_000)})
        got = r.push(carol, path, "orig", source)
        if i == 3:
            d.check(got == REFUSED, f"carol's push past her quota: {got}")
            break
        d.check(got == (0, "", True), f"carol's push {i}: {got}")
        size = 1 if i == 2 else 100_000
        for flags in (0, 0x08):
            d.check(carol.save(photo(rb, path, {"orig": file_member(rb, size)}), flags) == 0,
                    f"carol's un-claiming of {path} (flags {flags})")
        pushed.append(path)
    for path in pushed[:2]:
        got = carol.get_file(path, "orig", 100_000)
        d.check(got == (0, "", d.sha256(source)), f"{path} is not served: {got[:2]}")
        status, record = carol.get_object(path)
        d.check(status == 0 and d.value(d.member(record, "orig"), "PresentOnServer") is True,
                f"{path} is said to be absent")
    r.stop(server, alice, carol)
    used = {user: usage(h, data, user).get(PERM) for user in (ALICE_ID, CAROL_ID)}
    d.check(used == {ALICE_ID: 200_000, CAROL_ID: 300_000}, f"originals counted {used}")


def case_member_kinds(h):
    data, server = with_quotas(h, carol=300_000)
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = carol.rb
    ok = (0, "", True)
    # A member of no kind the quotas name, beside a small original that would fit.
    extra = saved_photo(carol, f"/vl/{CAROL_ID}/extra",
                        {"extra": file_member(rb, 1_000), "orig": file_member(rb, 10_000)})
    tiny = r.random_file(h, "extra.bin", 1_000)
    d.check(r.push(carol, extra, "extra", tiny) == REFUSED, "a member of no kind was taken")
    # Originals of plain file groups and originals marked unsynced, in turns, up to the quota.
    source = r.random_file(h, "orig.jpg", 100_000)
    kinds = [("a plain group's original", "VlFileGroup.VlDatastoreObject",
              {"orig": file_member(rb, 100_000)}),
             ("an unsynced original", r.PHOTO, {"orig": file_member(rb, 100_000, synced=False)})]
    got = []
    for round_ in range(2):
        for i, (what, otype, members) in enumerate(kinds):
            path = saved_photo(carol, f"/vl/{CAROL_ID}/k{round_}_{i}", members, otype=otype)
            got.append((what, r.push(carol, path, "orig", source)))
    d.check([answer for _, answer in got] == [ok, ok, ok, REFUSED], f"pushes of originals: {got}")
    # A large copy beside a small original counts as what it is.
    large = saved_photo(carol, f"/vl/{CAROL_ID}/large", {"orig": file_member(rb, 10_000),
                                                         "jpg1600x1200": file_member(rb, 100_000)})
    d.check(r.push(carol, large, "jpg1600x1200", source) == ok, "the large copy")
    r.stop(server, carol)
    used = usage(h, data, CAROL_ID)
    d.check(used.get(PERM) == 300_000 and used.get(DOWNSIZED) == 100_000 and
            not used.get(NON_JPG), f"carol's usage {used}")


def case_copy_bounds(h):
    data, server = with_quotas(h, carol=10_000_000)
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = carol.rb
    ok = (0, "", True)
    too_large = (3, "file too large for its kind", False)
    original = r.random_file(h, "orig.jpg", 10_000)
    huge = r.random_file(h, "huge.jpg", 40_000_000)
    # Two photos whose large copy claims 40 MB beside a small original, on storage with no
    # quota, and the small copy too: each refused before a byte is taken.
    for i in range(2):
        path = saved_photo(carol, f"/vl/{CAROL_ID}/big{i}", {
            "orig": file_member(rb, 10_000), "jpg1600x1200": file_member(rb, 40_000_000),
            "jpg400x400": file_member(rb, 40_000_000)})
        d.check(r.push(carol, path, "orig", original) == ok, f"the original of big{i}")
        for key in ("jpg1600x1200", "jpg400x400"):
            got = r.push(carol, path, key, huge)
            d.check(got == too_large, f"the 40 MB {key} of big{i}: {got}")
    # The largest copy the program makes: noise in its largest frame at its quality.
    noise = os.path.join(h.dir, "noise.jpg")
    subprocess.run(["convert", "-size", "1600x1600", "xc:gray", "+noise", "Random",
                    "-quality", "85", "-sampling-factor", "2x2", noise], check=True,
                   timeout=d.WAIT)
    size = os.path.getsize(noise)
    d.check(size > 1_000_000, f"the noise copy is only {size} bytes")
    path = saved_photo(carol, f"/vl/{CAROL_ID}/noise", {
        "orig": file_member(rb, 10_000), "jpg1600x1200": file_member(rb, size)})
    for key, source in (("orig", original), ("jpg1600x1200", noise)):
        d.check(r.push(carol, path, key, source) == ok, f"the noise photo's {key}")
    # The service makes the small copy of a large one it took, counted with the copies; stopped
    # at once, it may or may not have made it yet, so the case waits for it.
    d.wait_until(lambda: f"made the small copy of {path} " in server.log(),
                 "the service's small copy of the noise photo", d.WAIT)
    r.stop(server, carol)
    files = held(data)
    small = [size for name, size in files.items() if name.endswith(".jpg400x400.jpg")]
    d.check(len(small) == 1, f"the service's small copies: {files}")
    d.check(sorted(files.values()) == sorted([10_000] * 3 + [size] + small),
            f"the files kept: {files}")
    used = usage(h, data, CAROL_ID)
    d.check(used.get(DOWNSIZED) == size + small[0], f"carol's usage {used}")


def padded_jpeg(h, name, size):
    """A real JPEG of `size` bytes: a small picture whose comment segments fill it up."""
    path = os.path.join(h.dir, name)
    d.photo_jpeg(path, 64, 48, 1)
    with open(path, "rb") as f:
        data = f.read()
    padding = bytearray()
    left = size - len(data)
    while left > 0:
        body = min(left - 4, 65533)
        padding += b"\xff\xfe" + (body + 2).to_bytes(2, "big") + b"c" * body
        left -= body + 4
    with open(path, "wb") as f:
        f.write(data[:2] + bytes(padding) + data[2:])
    d.check(os.path.getsize(path) == size, f"{path} is {os.path.getsize(path)} bytes")
    return path


def case_copy_quota(h):
    data, server = with_quotas(h, alice=2_000_000, carol=3_000_000)
    alice, carol, shared, mine = sharing_files(h, server)
    rb = carol.rb
    ok = (0, "", True)
    original = r.random_file(h, "orig.jpg", 10_000)
    padded = padded_jpeg(h, "padded.jpg", 3_990_000)
    got = []
    for i in range(20):
        path = saved_photo(carol, f"/vl/{CAROL_ID}/padded{i}", {
            "orig": file_member(rb, 10_000), "jpg1600x1200": file_member(rb, 3_990_000)})
        got.append((r.push(carol, path, "orig", original),
                    r.push(carol, path, "jpg1600x1200", padded)))
    d.check(got == [(ok, REFUSED)] * 20, f"carol's originals and 3.99 MB copies: {got}")
    # Copies that each fit fill her quota's worth and stop there, in her bucket and in alice's
    # album (whose copies alice pays for).
    copy = r.random_file(h, "copy.jpg", 990_000)
    files = r.filed(rb, (shared, "files", False))
    for prefix, count, taken, vm, flags in ((f"/vl/{CAROL_ID}/copy", 4, 3, None, 0),
                                            (f"{mine}copy", 10, 2, files, 0x08)):
        members = {"jpg1600x1200": file_member(rb, 990_000)}
        got = [r.push(carol, saved_photo(carol, f"{prefix}{i}", members, vm, flags=flags),
                      "jpg1600x1200", copy) for i in range(count)]
        d.check(got == [ok] * taken + [REFUSED] * (count - taken),
                f"carol's 0.99 MB copies at {prefix}: {got}")
    d.check(alice_uploads(h, alice, "own", 2_000_000) == ok,
            "alice's original once carol's copies filled their room")
    r.stop(server, alice, carol)
    used = {user: usage(h, data, user) for user in (ALICE_ID, CAROL_ID)}
    d.check(used[CAROL_ID].get(PERM) == 200_000 and used[CAROL_ID].get(DOWNSIZED) == 2_970_000 and
            used[ALICE_ID].get(PERM) == 2_000_000 and
            used[ALICE_ID].get(DOWNSIZED) == 1_980_000, f"the usages: {used}")


def case_copies_only(h):
    data, server = with_quotas(h, conf=r.with_bounds(h, "copies.xml", copies_megabytes=2),
                               carol=0)
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = carol.rb
    ok = (0, "", True)
    copy = r.random_file(h, "copy.jpg", 990_000)
    got = []
    for i in range(3):
        path = saved_photo(carol, f"/vl/{CAROL_ID}/p{i}", {
            "orig": file_member(rb, 10_000), "jpg1600x1200": file_member(rb, 990_000)})
        got.append(r.push(carol, path, "jpg1600x1200", copy))
    d.check(got == [ok, ok, REFUSED], f"carol's copies: {got}")
    original = r.random_file(h, "orig.jpg", 10_000)
    d.check(r.push(carol, path, "orig", original) == REFUSED, "carol's original")
    r.stop(server, carol)
    used = usage(h, data, CAROL_ID)
    d.check(used.get(DOWNSIZED) == 1_980_000 and not used.get(PERM), f"carol's usage {used}")


def case_temporary_originals(h):
    data, server = with_quotas(h, conf=r.with_bounds(h, "temporary.xml", copies_megabytes=1),
                               alice=2_000_000, carol=300_000)
    alice, carol, shared, mine = sharing_files(h, server)
    rb = carol.rb
    ok = (0, "", True)
    source = r.random_file(h, "orig.jpg", 250_000)
    files = r.filed(rb, (shared, "files", False))
    # carol's 1 MB room, and 2 MB of alice's of which 1 MB is left once her own are taken.
    members = {"orig": file_member(rb, 250_000, temporary=True)}
    own = [saved_photo(alice, f"/vl/{ALICE_ID}/own{i}", members) for i in range(4)]
    d.check([r.push(alice, path, "orig", source) for path in own] == [ok] * 4,
            "alice's own temporary originals")
    for prefix, count, taken, vm, flags in ((f"/vl/{CAROL_ID}/tmp", 5, 4, None, 0),
                                            (f"{mine}tmp", 5, 4, files, 0x08)):
        got = [r.push(carol, saved_photo(carol, f"{prefix}{i}", members, vm, flags=flags), "orig",
                      source) for i in range(count)]
        d.check(got == [ok] * taken + [REFUSED] * (count - taken),
                f"carol's temporary originals at {prefix}: {got}")
    r.stop(server, alice, carol)
    used = {user: usage(h, data, user) for user in (ALICE_ID, CAROL_ID)}
    d.check(used[CAROL_ID].get(TMP) == 1_000_000 and used[ALICE_ID].get(TMP) == 2_000_000 and
            not used[CAROL_ID].get(PERM) and not used[ALICE_ID].get(PERM), f"the usages: {used}")


# ---------------------------------------------------------------- a guest's push that trickles


class Paced(threading.Thread):
    """Serves the server's pull `frame` on `wire` with the bytes of `source`: `step` bytes at
    once, then `step` more every `pause` seconds, until the part is whole or `stop` is set. The
    bytes go straight to the socket, so that the peer may wait for answers meanwhile."""

    def __init__(self, wire, frame, source, step, pause):
        super().__init__(daemon=True)
        self.wire, self.frame, self.step, self.pause = wire, frame, step, pause
        with open(source, "rb") as f:
            self.data = f.read()
        self.stop = threading.Event()
        wire.hp.send_file_reply(wire.conn, wire.FILES, frame.header.msgID,
                                {"path": source, "partial": step, "open": True})

    def run(self):
        at = self.step
        while at < len(self.data) and not self.stop.wait(self.pause):
            try:
                self.wire.conn.sock.sendall(self.data[at:at + self.step])
            except OSError:
                return
            at += self.step

    def end(self):
        self.stop.set()
        self.join(d.WAIT)


def paced_push(h, wire, path, size, step, pause):
    """`wire`'s push of the original of `path`, `size` bytes, served `step` bytes every `pause`
    seconds: (the push's message ID, its Paced server)."""
    source = r.random_file(h, os.path.basename(path) + ".jpg", size)
    msg_id = r.offer(wire, path, size)
    got = r.pulled_or_answered(wire, msg_id)
    d.check(got[0] == "pulled", f"{wire.user}'s push of {path}: {got}")
    paced = Paced(wire, got[1], source, step, pause)
    paced.start()
    return msg_id, paced


def alice_uploads(h, alice, leaf, size=1_000_000):
    """alice's push of a new photo's original of `size` bytes: the push's outcome."""
    path = saved_photo(alice, f"/vl/{ALICE_ID}/{leaf}", {"orig": file_member(alice.rb, size)})
    return r.push(alice, path, "orig", r.random_file(h, leaf + ".jpg", size))


def trickle(h, alice, carol, shared, path, size):
    """carol's photo at `path` in alice's album, claiming `size` bytes, whose push sends 1 kB
    every 5 s: (the photo, the push's message ID, its server)."""
    guest = saved_photo(carol, path, {"orig": file_member(alice.rb, size)},
                        r.filed(alice.rb, (shared, "files", False)), flags=0x08)
    msg_id, paced = paced_push(h, carol, guest, size, 1_000, 5.0)
    return guest, msg_id, paced


def trickling_guest(h, alice_used=0):
    """alice (file quota 6 MB, `alice_used` bytes of it stored) shares an album with carol, whose
    photo there claims what is left and whose push of it sends 1 kB every 5 s: (the server, its
    data folder, alice, carol, the album, carol's photo, the push's message ID, its server)."""
    data, server = with_quotas(h, alice=6_000_000)
    alice, carol, shared, mine = sharing_files(h, server, timeout=10)
    if alice_used:
        d.check(alice_uploads(h, alice, "used", alice_used) == (0, "", True), "alice's own photo")
    guest, msg_id, paced = trickle(h, alice, carol, shared, f"{mine}1", 6_000_000 - alice_used)
    return server, data, alice, carol, shared, guest, msg_id, paced


def case_trickled_push(h):
    server, data, alice, carol, shared, guest, _, paced = trickling_guest(h, alice_used=100_000)
    d.check(alice_uploads(h, alice, "first") == REFUSED, "alice's upload as carol's push starts")
    start = time.monotonic()
    tries = 0
    while True:
        tries += 1
        got = alice_uploads(h, alice, f"later{tries}")
        if got == (0, "", True):
            break
        d.check(got == REFUSED, f"alice's upload {tries}: {got}")
        d.check(time.monotonic() - start < 40,
                f"alice's uploads refused for 40 s while carol's push trickles ({tries} tries)")
        time.sleep(2)
    print(f"alice's upload taken after {time.monotonic() - start:.1f} s", flush=True)
    # carol's next trickle over the room left, from another connection (the first one is busy
    # with its file part), holds none of it: her last one was slow.
    second = d.Wire(h, server.port, "carol", "carol2", timeout=10).open_channels()
    _, _, again = trickle(h, alice, second, shared, guest[:-1] + "2", 4_900_000)
    d.check(alice_uploads(h, alice, "second") == (0, "", True),
            "alice's upload as carol's second trickle starts")
    for pace in (paced, again):
        pace.end()
    r.stop(server, alice, carol, second)
    used = usage(h, data, ALICE_ID)
    d.check(used.get(PERM) == 2_100_000, f"alice's usage {used}")


def push_ended(carol, msg_id, since, answer):
    got = r.push_reply(carol, msg_id)
    took = time.monotonic() - since
    d.check(got == answer and took < 8, f"carol's trickled push: {got} after {took:.1f} s")


def case_trickle_removed(h):
    server, data, alice, carol, _, guest, msg_id, paced = trickling_guest(h)
    time.sleep(1)
    since = time.monotonic()
    d.check(alice.remove(guest) == 0, "alice's removal of carol's photo")
    push_ended(carol, msg_id, since, (3, "file info not found"))
    paced.end()
    d.check(alice_uploads(h, alice, "after", 6_000_000) == (0, "", True),
            "alice's upload of her whole quota once carol's push ended")
    d.check(not r.received_files(data), f"received files left: {r.received_files(data)}")
    r.stop(server, alice, carol)


def case_trickle_unshared(h):
    server, data, alice, carol, shared, _, msg_id, paced = trickling_guest(h)
    time.sleep(1)
    since = time.monotonic()
    unshare = f"/vl/{ALICE_ID}/unshare_carol"
    d.check(alice.save(r.shares.request(alice.rb, "remove", unshare, [shared],
                                        recip=d.USERS["carol"][0]), 0) == 0,
            "alice's request to take carol out of the album")
    push_ended(carol, msg_id, since, (2, "access denied"))
    d.check(r.shares.answered(alice, unshare) == (2, ""), "carol was not taken out")
    paced.end()
    d.check(alice_uploads(h, alice, "after", 6_000_000) == (0, "", True),
            "alice's upload of her whole quota once carol's push ended")
    d.check(not r.received_files(data), f"received files left: {r.received_files(data)}")
    r.stop(server, alice, carol)


def case_paced_push(h):
    data, server = with_quotas(h, alice=2_100_000)
    alice, carol, shared, mine = sharing_files(h, server)
    d.check(alice_uploads(h, alice, "used", 100_000) == (0, "", True), "alice's own photo")
    guest = saved_photo(carol, f"{mine}1", {"orig": file_member(alice.rb, 2_000_000)},
                        r.filed(alice.rb, (shared, "files", False)), flags=0x08)
    # 100 kB/s, as a home uplink sends: 20 s, past the grace and more than one look at its pace.
    start = time.monotonic()
    msg_id, paced = paced_push(h, carol, guest, 2_000_000, 10_000, 0.1)
    for at in (16, 18):
        time.sleep(max(0.0, start + at - time.monotonic()))
        d.check(alice_uploads(h, alice, f"at{at}") == REFUSED,
                f"alice's upload {at} s into carol's push, which holds its room")
    d.check(r.push_reply(carol, msg_id) == (0, ""), "carol's push at 100 kB/s")
    paced.end()
    r.stop(server, alice, carol)
    used = usage(h, data, ALICE_ID)
    d.check(used.get(PERM) == 2_100_000, f"alice's usage {used}")


# ---------------------------------------------------------------- the records bound


def bounded_server(h, data):
    return h.start_server(data, conf=r.with_bounds(h, "bounded.xml", records_megabytes=1))


def comment(rb, path, shared, text):
    return r.base(rb, COMMENT, path, vm=r.memberships(rb, (shared, "comments")),
                  comment=rb.text(text))


def case_record_growth(h):
    data = os.path.join(h.dir, "server")
    server = bounded_server(h, data)
    alice, shared = r.alice_sharing(h, server)
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    path = f"/vl/{ALICE_ID}/{carol.program_id()}_1"
    rb = alice.rb
    d.check(carol.save(comment(rb, path, shared, "hello"), 0) == 0, "carol's comment")
    d.check(alice.save(comment(rb, path, shared, "y" * 500_000), 0) == 0,
            "alice's growth of carol's comment")
    got = notes_saved(carol, CAROL_ID, "c", 7)
    d.check(got == [0] * 6 + [5], f"carol's notes: {got}")
    got = notes_saved(alice, ALICE_ID, "a", 4)
    d.check(got == [0] * 3 + [5], f"alice's notes: {got}")
    # carol cuts her comment back: alice, who paid for its growth, gets it back; carol's count
    # stays what she holds.
    d.check(carol.save(comment(rb, path, shared, "hello"), 0) == 0, "carol's cut of her comment")
    got = notes_saved(alice, ALICE_ID, "b", 4)
    d.check(got == [0] * 3 + [5], f"alice's notes once the growth was given back: {got}")
    got = notes_saved(carol, CAROL_ID, "d", 1)
    d.check(got == [5], f"carol's note past her bound: {got}")
    r.stop(server, alice, carol)


def case_removals(h):
    data = os.path.join(h.dir, "server")
    server = bounded_server(h, data)
    alice, shared = r.alice_sharing(h, server)
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = alice.rb
    d.check(notes_saved(alice, ALICE_ID, "a", 6) == [0] * 6, "alice's first notes")
    for i in range(6):
        d.check(alice.remove(f"/vl/{ALICE_ID}/a{i}") == 0, f"alice's removal of a{i}")
    d.check(notes_saved(alice, ALICE_ID, "b", 6) == [0] * 6, "alice's notes after removing")
    # carol's comment, grown by carol, removed by the album's owner: carol's bytes come back.
    path = f"/vl/{ALICE_ID}/{carol.program_id()}_1"
    d.check(carol.save(comment(rb, path, shared, "z" * 600_000), 0) == 0, "carol's comment")
    d.check(alice.remove(path) == 0, "alice's removal of carol's comment")
    got = notes_saved(carol, CAROL_ID, "c", 6)
    d.check(got == [0] * 6, f"carol's notes once her comment was removed: {got}")
    d.check(alice.get_object(path)[0] == 1, "the removed comment reads as removed")
    r.stop(server, alice, carol)
    records = d.store_records(h.args.source, os.path.join(data, "store"))
    gone = records[path]
    d.check(d.value(gone, "d") is True and d.value(gone, "comment") == b"" and
            d.value(gone, "cr") == CAROL_ID and d.field(gone, "vm") is not None,
            f"the tombstone of carol's comment: {gone.fields}")


def case_tombstone_payers(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, conf=r.with_bounds(h, "bounded.xml", records_megabytes=8))
    alice, shared = r.alice_sharing(h, server)
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = alice.rb
    path = f"/vl/{ALICE_ID}/{carol.program_id()}_1"
    text = "c" * 3_000_000
    d.check(carol.save(comment(rb, path, shared, text), 0) == 0, "carol's 3 MB comment")
    # alice grows it by 3 MB inside its memberships (vectors of her album it now shows in),
    # where its removal does not reach, and removes it.
    vectors = [(shared, f"v{i:04}" + "w" * 1_000) for i in range(1_500)]
    grown = r.base(rb, COMMENT, path, vm=r.memberships(rb, (shared, "comments"), *vectors),
                   comment=rb.text(text))
    d.check(alice.save(grown, 0) == 0, "alice's growth of carol's comment")
    d.check(alice.remove(path) == 0, "alice's removal of carol's comment")
    # carol has her whole bound again, as if she never wrote the comment.
    got = notes_saved(carol, CAROL_ID, "n", 16, length=500_000)
    d.check(got == [0] * 15 + [5], f"carol's notes once her comment was removed: {got}")
    r.stop(server, alice, carol)
    records = d.store_records(h.args.source, os.path.join(data, "store"))
    gone = records[path]
    d.check(d.value(gone, "d") is True and d.value(gone, "comment") == b"" and
            len(d.field(gone, "vm").value.fields) == 1_501,
            f"the tombstone of carol's comment: {[f.name for f in gone.fields]}")
    alice_count, carol_count = (counted_bytes(records, user) for user in (ALICE_ID, CAROL_ID))
    d.check(alice_count > 3_000_000, f"alice's count {alice_count} lacks the memberships she added")
    d.check(carol_count < 15 * 500_000 + 100_000, f"carol's count {carol_count}")


def case_named_creators(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, conf=r.with_bounds(h, "bounded.xml", records_megabytes=8))
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = carol.rb
    album = f"/vl/{CAROL_ID}/0_mobile_album"
    # 2.5 MB of memberships in carol's own album, which a tombstone keeps, sent as her program's
    # sync uploads at ids of a program nobody was handed, naming alice (who shares nothing with
    # carol) or a user id nobody holds as their creator; then removed.
    vectors = [(album, f"v{i:04}" + "w" * 500) for i in range(2_300)]
    paths = []
    for i, named in enumerate([ALICE_ID, ALICE_ID, ALICE_ID, ALICE_ID + 100]):
        path = f"/vl/{CAROL_ID}/424242_{i}"
        record = r.base(rb, "VlDatastoreObject", path, vm=r.memberships(rb, *vectors),
                        cr=rb.uint(named))
        status = carol.save(record, VL_SYNC_UPLOAD)
        d.check(status in (0, 5), f"carol's record {i} naming {named}: status {status}")
        if status == 0:
            d.check(carol.remove(path) == 0, f"carol's removal of {path}")
            paths.append(path)
    d.check(len(paths) >= 3, f"carol's records: {paths}")
    # alice fits as many notes as on an empty bound.
    got = notes_saved(alice, ALICE_ID, "n", 16, length=500_000)
    d.check(got == [0] * 15 + [5], f"alice's notes once carol named her: {got}")
    r.stop(server, alice, carol)
    records = d.store_records(h.args.source, os.path.join(data, "store"))
    for path in paths:
        d.check(d.value(records[path], "cr") == CAROL_ID,
                f"{path}: creator {d.value(records[path], 'cr')}, not carol")
    alice_count = counted_bytes(records, ALICE_ID)
    d.check(alice_count < 15 * 500_000 + 100_000, f"alice's count {alice_count}")


def case_recount(h):
    conf = r.with_bounds(h, "bounded.xml", records_megabytes=1)
    data, server = with_quotas(h, conf, alice=150_000)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    rb = alice.rb
    d.check(notes_saved(alice, ALICE_ID, "a", 5) == [0] * 5, "alice's notes")
    d.check(alice.remove(f"/vl/{ALICE_ID}/a4") == 0, "alice's removal of a4")
    own = saved_photo(alice, f"/vl/{ALICE_ID}/own", {"orig": file_member(rb, 100_000)})
    source = r.random_file(h, "orig.jpg", 100_000)
    d.check(r.push(alice, own, "orig", source) == (0, "", True), "alice's push")
    r.stop(server, alice)

    # As a store counted otherwise holds them: no counts, no usage, a tombstone kept whole.
    env = os.path.join(data, "store")

    def set_value(name, payload):
        return lambda record: setattr(d.field(record, name).value, "payload", payload)

    def no_usage(record):
        for f in d.field(record, "usageMap").value.fields:
            f.value.payload = 0

    changes = {f"/vl/{ALICE_ID}/quota": no_usage,
               f"/vl/{ALICE_ID}/a4": lambda record: setattr(
                   d.field(record, "dn"), "value", rb.text("x" * 150_000))}
    for path in d.store_records(h.args.source, env):
        if path.endswith("/usage_counted"):
            changes[path] = set_value("version", 0)
        if path.endswith(f"/rec_bytes_{ALICE_ID}"):
            changes[path] = set_value("bytes", 0)
    d.rewrite_store_records(h.args.source, env, changes)
    _, server = with_quotas(h, conf, alice=150_000)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    more = saved_photo(alice, f"/vl/{ALICE_ID}/more", {"orig": file_member(rb, 100_000)})
    d.check(r.push(alice, more, "orig", source) == REFUSED, "alice's push past her quota")
    got = notes_saved(alice, ALICE_ID, "b", 3)
    d.check(got == [0, 0, 5], f"alice's notes after the count: {got}")
    r.stop(server, alice)
    records = d.store_records(h.args.source, env)
    d.check(d.value(records[f"/vl/{ALICE_ID}/a4"], "dn") == b"", "the whole tombstone stayed")
    d.check(usage(h, data, ALICE_ID).get(PERM) == 100_000, "alice's originals miscounted")


# ---------------------------------------------------------------- fields a peer cannot pin


def pinned(record):
    """The places of every field flagged manually resolved (4), at any depth."""
    return r.flagged(record, 4)


def case_pinned_flags(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    alice, shared = r.alice_sharing(h, server)
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = alice.rb
    prefix = f"/vl/{ALICE_ID}/{carol.program_id()}_"
    paths = []
    for i, flags in enumerate((0, 0x08)):
        path = f"{prefix}{i + 1}"
        record = comment(rb, path, shared, "carol's")
        inner = rb.rf.Record([rb.rf.Field(b"note", rb.text("pinned"), flags=4)])
        record.fields.append(rb.rf.Field(b"zextra", inner, flags=4))
        next(f for f in record.fields if f.name == b"comment").flags = 4
        d.check(carol.save(r.ordered(record), flags) == 0, f"carol's comment (flags {flags})")
        status, stored = alice.get_object(path)
        d.check(status == 0 and not pinned(stored), f"{path} kept {pinned(stored)}")
        d.check(alice.save(comment(rb, path, shared, "alice's"), 0) == 0, f"alice's edit of {path}")
        status, stored = alice.get_object(path)
        d.check(d.value(stored, "comment") == b"alice's", f"alice's edit of {path} was dropped")
        paths.append(path)
    r.stop(server, alice, carol)

    # A store that holds a pinned field already: a change kept out is answered as not saved.
    env = os.path.join(data, "store")

    def pin(record):
        d.field(record, "comment").flags = 4
    d.rewrite_store_records(h.args.source, env, {paths[0]: pin})
    server = h.start_server(data)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    for flags in (0, 0x08):
        got = alice.save(comment(rb, paths[0], shared, "again"), flags)
        d.check(got == 2, f"alice's edit of the pinned comment (flags {flags}): {got}")
    status, stored = alice.get_object(paths[0])
    d.check(d.value(stored, "comment") == b"alice's", "the pinned comment changed")
    r.stop(server, alice)


# ---------------------------------------------------------------- the files the service keeps


def held(data):
    """{file: size} of every file in the server's file folder, received ones included."""
    return {os.path.relpath(p, data): os.path.getsize(p) for p in d.server_files(data)}


def case_removed_files(h):
    data, server = with_quotas(h, alice=300_000)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    rb = alice.rb
    source = r.random_file(h, "orig.jpg", 300_000)
    for i in range(10):
        path = saved_photo(alice, f"/vl/{ALICE_ID}/p{i}", {"orig": file_member(rb, 300_000)})
        d.check(r.push(alice, path, "orig", source) == (0, "", True), f"alice's push of p{i}")
        d.check(alice.remove(path) == 0, f"alice's removal of p{i}")
        d.check(not held(data), f"files left once p{i} was removed: {held(data)}")

    # A program that still had the last photo brings it back.
    gone = f"/vl/{ALICE_ID}/p9"
    for flags in (0, 0x08):
        got = alice.save(photo(rb, gone, {"orig": file_member(rb, 300_000, present=True)}), flags)
        d.check(got == 1, f"alice's save of her removed photo (flags {flags}): {got}")
    got = r.push(alice, gone, "orig", source)
    d.check(got == (3, "file info not found", False), f"alice's push onto the removal: {got}")
    got = alice.get_file(gone, "orig", 300_000)
    d.check(got[0] != 0 and got[2] is None, f"the removed photo's original served: {got}")

    # A photo with its large copy, and the small copy the service makes of it.
    large = os.path.join(h.dir, "large.jpg")
    d.photo_jpeg(large, 1600, 1200, 1)
    small = r.random_file(h, "small.jpg", 100_000)
    copied = saved_photo(alice, f"/vl/{ALICE_ID}/copied", {
        "orig": file_member(rb, 100_000), "jpg1600x1200": file_member(rb, os.path.getsize(large))})
    for key, pushed in (("orig", small), ("jpg1600x1200", large)):
        d.check(r.push(alice, copied, key, pushed) == (0, "", True), f"alice's push of {key}")
    d.wait_until(lambda: "copied" in r.small_copies(data), "the small copy of the photo", 90)
    d.check(len(held(data)) == 3, f"the photo's files: {held(data)}")
    d.check(alice.remove(copied) == 0, "alice's removal of the photo with copies")
    d.check(not held(data), f"files left once the photo with copies was removed: {held(data)}")

    # A push under way when its photo is removed: its file, received after, goes too.
    flight = saved_photo(alice, f"/vl/{ALICE_ID}/flight", {"orig": file_member(rb, 300_000)})
    pusher = d.Wire(h, server.port, "alice", "pusher").open_channels()
    msg_id = r.offer(pusher, flight, 300_000)
    got = r.pulled_or_answered(pusher, msg_id)
    d.check(got[0] == "pulled", f"the push before the removal: {got}")
    d.check(alice.remove(flight) == 0, "alice's removal of the photo being pushed")
    r.serve_pull(pusher, got[1], source)
    got = r.push_reply(pusher, msg_id)
    d.check(got == (3, "file info not found"), f"the push of the removed photo: {got}")
    d.check(not held(data), f"files left by the push of a removed photo: {held(data)}")
    r.stop(server, alice, pusher)
    used = usage(h, data, ALICE_ID)
    d.check(not any(used.values()), f"alice's usage once her photos were removed: {used}")


def case_replaced_files(h):
    data, server = with_quotas(h, alice=1_000_000)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    rb = alice.rb
    path = f"/vl/{ALICE_ID}/edited"
    # (Extension, size) of each version of the original.
    versions = ((".jpg", 200_000), (".jpg", 150_000), (".jpeg", 120_000), (".jpg", 100_000))
    for i, (extension, size) in enumerate(versions):
        member = file_member(rb, size)
        next(f for f in member.fields if f.name == b"Extension").value = rb.text(extension)
        saved_photo(alice, path, {"orig": member})
        source = r.random_file(h, f"v{i}{extension}", size)
        d.check(r.push(alice, path, "orig", source) == (0, "", True), f"alice's push of v{i}")
        got = alice.get_file(path, "orig", size)
        d.check(got == (0, "", d.sha256(source)), f"v{i} served: {got[:2]}")
        files = held(data)
        d.check(list(files.values()) == [size] and
                next(iter(files)).endswith(f"/edited.orig{extension}"),
                f"the files once v{i} was pushed: {files}")
    r.stop(server, alice)
    used = usage(h, data, ALICE_ID)
    d.check(used.get(PERM) == 100_000, f"alice's usage after the last version: {used}")


def case_guest_files(h):
    data, server = with_quotas(h, alice=1_000_000, carol=1_000_000)
    alice, carol, shared, mine = sharing_files(h, server)
    rb = alice.rb
    files = r.filed(rb, (shared, "files", False))
    source = r.random_file(h, "orig.jpg", 200_000)
    guest = saved_photo(carol, f"{mine}1", {"orig": file_member(rb, 200_000)}, files, flags=0x08)
    own = saved_photo(alice, f"/vl/{ALICE_ID}/own", {"orig": file_member(rb, 200_000)}, files)
    for wire, path in ((carol, guest), (alice, own)):
        d.check(r.push(wire, path, "orig", source) == (0, "", True), f"{wire.user}'s push")
    before = held(data)
    d.check(len(before) == 2, f"the album's files: {before}")
    # carol did not make alice's photo: her removals are refused, however sent.
    for flags in (0, 0x08, 0x40):
        got = carol.remove(own, flags)
        d.check(got == 2, f"carol's removal of alice's photo (flags {flags}): {got}")
    d.check(held(data) == before, f"files changed by carol's refused removals: {held(data)}")
    got = alice.get_file(own, "orig", 200_000)
    d.check(got == (0, "", d.sha256(source)), f"alice's photo after carol's removals: {got[:2]}")
    d.check(alice.remove(guest) == 0, "alice's removal of carol's photo in her album")
    left = held(data)
    d.check(len(left) == 1 and next(iter(left)).endswith("/own.orig.jpg"),
            f"the files once carol's photo was removed: {left}")
    r.stop(server, alice, carol)
    used = usage(h, data, ALICE_ID)
    d.check(used.get(PERM) == 200_000, f"alice's usage once carol's photo was removed: {used}")


def case_old_files(h):
    data, server = with_quotas(h, alice=1_000_000)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    rb = alice.rb
    source = r.random_file(h, "orig.jpg", 100_000)
    kept, gone = (saved_photo(alice, f"/vl/{ALICE_ID}/{leaf}", {"orig": file_member(rb, 100_000)})
                  for leaf in ("kept", "gone"))
    for path in (kept, gone):
        d.check(r.push(alice, path, "orig", source) == (0, "", True), f"alice's push of {path}")
    d.check(alice.remove(gone) == 0, "alice's removal of gone")
    beside = r.random_file(h, "beside.jpg", 1_000)
    kept_file = os.path.join(data, "files", "vl", str(ALICE_ID), "kept.orig.jpg")
    # Photos whose original names a file that is not theirs, as an older store may hold them.
    foreign = {saved_photo(alice, f"/vl/{ALICE_ID}/{leaf}", {"orig": file_member(rb, 1_000)}):
               target for leaf, target in (("named", kept_file), ("outside", beside))}
    r.stop(server, alice)

    def naming(target):
        def plant(record):
            members = d.field(record, "global_map").value
            next(f for f in members.fields if f.name == b"orig").value = rb.file_info(
                os.path.getsize(target), local_path=target, have_local=True)
        return plant
    env = os.path.join(data, "store")
    d.rewrite_store_records(h.args.source, env,
                            {path: naming(target) for path, target in foreign.items()})
    folder = os.path.dirname(kept_file)
    left = [os.path.join(folder, name) for name in ("gone.orig.jpg", "gone.jpg400x400.jpg")]
    others = [os.path.join(folder, name)
              for name in ("notes.txt", "never.orig.jpg", "gone.orig.jpg.bak")]
    for path in left + others:
        with open(path, "wb") as f:
            f.write(b"left by an older service")
    before = held(data)

    server = h.start_server(data)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    after = held(data)
    d.check(set(after) == set(before) - {os.path.relpath(p, data) for p in left},
            f"the files after the start: {sorted(after)}")
    for path in foreign:
        d.check(alice.remove(path) == 0, f"alice's removal of {path}")
    d.check(held(data) == after and os.path.exists(beside),
            f"files removed with photos that named them: {sorted(set(after) - set(held(data)))}")
    got = alice.get_file(kept, "orig", 100_000)
    d.check(got == (0, "", d.sha256(source)), f"alice's photo after the start: {got[:2]}")
    r.stop(server, alice)


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
