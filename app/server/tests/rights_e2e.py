#!/usr/bin/python3
"""photos-server acts only for the user who asked, seen from peers speaking the wire protocol
(tests/oracles/handshake_peer.py) with alice, carol and dave on one server:

  rights_e2e.py --server BIN --client BIN --source DIR CASE

  rights    alice shares an album with carol through the server's share service (read, and
            write on its comments); carol, through that membership, saves in alice's bucket a
            VlAcl for dave, the public and anonymous ACLs, share requests, a share-list element,
            a received share, an unresolved share and a contact, and removes ACLs: each is
            refused with status 2, alice's records read back the same before and after, and dave
            reads nothing of alice's secret album. A comment carol saves there naming alice as
            its creator ("cr") is stored with carol's id; a later update that names alice again
            keeps carol.
  replies   alice's second computer (a peer of hers) reads a photo the server holds a file of:
            the GetObject reply and the ExecuteQuery results hold no local-only field (flag 1) at
            any depth; a member's LocalPath, HaveLocalCopy, cb_local, UploadPriority, CacheName,
            DownloadRequested, LocalFileDigest, LocalFileTime or ServedFileIdentity that carries
            no local flag is not stored either, in a new group or merged into the photo, whose
            own values stay; carol's OpenQuery on "/vl" is answered with the end of its results and a status text,
            and her channel still answers.
  busy      carol saves 250 comments in the album alice shared with her, then updates each: every
            save is answered, whichever change id it takes, and a fresh login is answered after.
  planted   carol plants records at the ids the server reserves next (she learns the server's
            volume id and counter from her own save's reply): each is refused; alice then shares
            the album with dave, whose share-list element is the service's own (its type, creator
            and memberships), which carol cannot rewrite, and alice's permission update reaches
            carol and dave alike.
  memberships  carol, who may write only the shared album's comments, adds a record to alice's
            root album's files or to the files she may only read, joins her own comment to them,
            rewrites and removes alice's comment: each refused with status 2, nothing changed;
            her own comment she still edits and removes.
  flags     the store flags that are the server's own do nothing when a peer sends them: sync
            download (0x10) does not skip the DsId check, no-notify (0x02) does not hide a save
            from a live query, purge (0x40) still leaves a tombstone.
  variants  uploads that no "jpg1600x1200" can be (a 16000x15600 baseline and a progressive
            JPEG, 65500x3810, 10000x10000, a JPEG 2000 and a BMP named .jpg, an empty and a
            truncated file) get no small copy: those larger than a copy's file can be are
            refused at the push in words, the others get an error line each; a normal photo and
            an upright grey
            progressive one get theirs (400 pixels on the longer side), and the server's peak
            resident size (VmHWM) stays under 256 MB. Stopped, given a leftover of an unfinished
            copy beside the photos' files and started again, the server removes the leftover and
            touches nothing else.

  live_queries  carol, who may read one album of alice's, asks for 20,000 live queries on
            alice's bucket on one connection: 500 are opened and every other one is answered with
            the end of its results and the bound in words, as are the queries of a second
            connection past the user's 1,000 and of a third; meanwhile alice's saves (each told
            to every one of carol's queries) and dave's in his own bucket are answered (their
            longest times printed), the server's resident size grows by less than
            LIVE_QUERIES_GROWTH_MB, and once carol's connections closed her program's query is
            opened again and delivers the shared album.

  small_copies  alice's second computer and carol, whom alice's album is shared with, each
            fetch every "jpg400x400" the server made: the server's bytes, and no error line in
            the log of the server or any client.
  old_copies  the same copies in a store an earlier server wrote (no file named for them, or
            their file gone), restarted: each recorded or made again, fetched by both with no
            error line.

  fair_copies  carol's peer uploads 4,000 small photos, then alice's peer one: alice's small
            copy is made within 10 s of her upload, while carol's are still being made.
  full_disk  alice's eight photos, uploaded while the server made no small copies; started again
            with its file store on a full disk, every copy fails to be written; once room is back
            the copies are made without a restart, within 60 s, and served; a truncated upload
            refused with them is not tried again. Skipped without root (it mounts a tmpfs).

  push_rights  carol and dave push other bytes for the files of alice's photo, as readers and as
            writers of the album who did not make it: refused before a byte is taken, alice's
            bytes served on.
  planted_ids  carol plants records at the ids and fixed names of alice's programs (her next
            computer's too), and at names of her own choosing however spelled: refused; alice's
            photos stored at her program's ids are hers.
  guest_copy  carol's copy of her own photo into alice's album that she may write: taken, and
            listed by alice's program.
  creator_push  carol's photo in alice's album, also filed by alice elsewhere: carol's push of
            its original is taken and marked present.
  leftover_files  pushes a service that ended left between the save and the rename: at the next
            start each served as its record says, a lost file recorded as not there and pushed
            again.

  push_quota  alice's pushes of originals in flight together hold their bytes against her
            quota: the one past it is refused "Quota exceeded" before a byte moves, and a push
            that ends without its bytes gives back what it held.
  record_bound  what alice's records hold is bounded: saves past it are answered 5 with the
            bound in words, however they come; carol's saves are hers.
  volume_ids  the volume ids carol's programs are handed are bounded: past it every request is
            answered 0 with the bound in words, and nothing is recorded for it.
  volume_id_periods  the bound is a rate: with 2 ids per 4 s, carol's program past it is told
            when the next can be given, and is given one then.
  anonymous_readers  anonymous peers are bounded by their connection: one at its bound leaves
            two readers of a public album their queries.
  owner_flags  carol's flags "f" on her comments in alice's bucket, new or updated: stored as
            the default, and alice reads, changes and removes each comment.
  failing_first_runs  alice's access list that does not load is refused; in a store that holds
            one, carol's live queries fail their first runs in a loop while alice pushes and
            saves: all answered.
  guessing  wrong passwords for alice from one address, 20 s: fewer than 3,000 a minute; others
            slowed per account and per address, while alice and carol sign in.
  spread_guessing  wrong passwords for alice from 25 addresses at once, 25 s: her account is
            checked at most once per its delay, so 3,000 would take hours; each attempt refused
            unchecked is answered 5 in words, never as a wrong password; alice's own sign-in
            from another address meanwhile is checked and succeeds.

Uses the harness of e2e_driver.py beside it (every wait has a deadline; no process or port is
left behind).
"""

import concurrent.futures
import errno
import io
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

import e2e_driver as d
import resets_e2e as resets
import share_service_e2e as shares

DAVE = ("dave@example.com", "dave-pa55")
ALICE_ID, CAROL_ID, DAVE_ID = 10000, 10001, 10002
MAX_PEAK_KB = 256 * 1024
# The live queries one connection and one user may keep open.
PER_CONNECTION, PER_USER = 500, 1000
# What 1,000 open queries (a session each) may add to the server's resident size.
LIVE_QUERIES_GROWTH_MB = 100
SMALL = "jpg400x400"
# The fields of a file group's member that only the storing machine sets.
SERVER_MEMBER_FIELDS = ("LocalPath", "HaveLocalCopy", "cb_local", "UploadPriority", "CacheName",
                        "DownloadRequested", "LocalFileDigest", "LocalFileTime",
                        "ServedFileIdentity")


# ---------------------------------------------------------------- server with dave


def start_server_with_dave(h, name="server"):
    """The shipped configuration with dave as a third user (after alice and carol, so his id is
    10002)."""
    with open(os.path.join(h.args.source, "app/server/server.xml")) as f:
        conf = f.read()
    carol = conf.index("</user_database>")
    conf = (conf[:carol] + '  <user username="dave@example.com" password="${dave_password}" '
            'displayname="Dave" fileQuota="-1"/>\n  ' + conf[carol:])
    path = os.path.join(h.dir, "server_dave.xml")
    with open(path, "w") as f:
        f.write(conf)
    d.USERS["dave"] = DAVE
    return h.start_server(os.path.join(h.dir, name), conf=path,
                          props={"dave_password": DAVE[1]})


# ---------------------------------------------------------------- records


def ordered(record):
    """The record with its fields in name order at every depth, as the format wants them."""
    record.fields.sort(key=lambda f: f.name)
    for f in record.fields:
        if hasattr(f.value, "fields"):
            ordered(f.value)
    return record


def base(rb, otype, path, **fields):
    """A datastore object of `otype` at `path` with the strict base fields."""
    values = {"dn": rb.text(""), "ch": rb.sint(0), "d": rb.boolean(False), "f": rb.uint(12)}
    values.update(fields)
    return ordered(rb.record(otype, p=rb.path(path), **values))


def memberships(rb, *keys):
    """A "vm" field value: one membership per (collection path, vector name)."""
    return ordered(rb.rf.Record([rb.rf.Field(f"{vp}${vn}".encode(), rb.record(
        "VlRefVectorMembership", vn=rb.text(vn), vp=rb.path(vp), rank=rb.uint(i)))
        for i, (vp, vn) in enumerate(keys)]))


def acl(rb, path, entries, vm=None):
    """A VlAcl at `path` with entries (collection, vector, mask)."""
    elems = rb.rf.Record([rb.rf.Field(f"{cp}${vn}".encode(), rb.record(
        "VlAcl::AclElem", coll_path=rb.path(cp), ref_vec_name=rb.text(vn), mask=rb.uint(mask),
        mask_history=rb.uint(mask), update_chid=rb.sint(0))) for cp, vn, mask in entries])
    extra = {"vm": vm} if vm is not None else {}
    return base(rb, "VlAcl.VlDatastoreObject", path, elems=elems, **extra)


def field_value(record, name):
    for f in record.fields:
        if f.name == name.encode():
            return f.value
    return None


def flagged(record, bit, where=""):
    """The names of every field flagged `bit` in the record, at any depth."""
    found = []
    for f in record.fields:
        name = where + f.name.decode(errors="replace")
        if f.flags & bit:
            found.append(name)
        if hasattr(f.value, "fields"):
            found += flagged(f.value, bit, name + "/")
    return found


def local_fields(record):
    """The names of every field flagged local (1) in the record, at any depth."""
    return flagged(record, 1)


def named(record, wanted, where=""):
    """The places of every field called `wanted`, at any depth."""
    found = []
    for f in record.fields:
        name = where + f.name.decode(errors="replace")
        if f.name == wanted.encode():
            found.append(name)
        if hasattr(f.value, "fields"):
            found += named(f.value, wanted, name + "/")
    return found


def start_query(wire, msg_type, path):
    """Sends an ExecuteQuery or OpenQuery over `path` for every type; the query's message ID,
    which its results carry."""
    msg_id = wire.client.new_id()
    wire.client.request({"msgID": msg_id, "wait": False}, wire.RELAY, msg_type,
                        wire.rb.query_msg(path, query_id=msg_id, specs=[wire.rb.test_spec()]))
    return msg_id


def results(wire, msg_id, what):
    """The QueryResult replies of the query `msg_id` as they arrive: (the reply, its record
    decoded or None). A query that says nothing within the connection's time-out fails."""
    while True:
        _, reply = wire.wait(lambda: wire.client.wait_for(
            lambda f: f.header.msgID == msg_id and f.header.flags & wire.mw.FLAG_REPLY), what)
        data = reply["body"]["fields"].get("DsObjRec", {}).get("binary")
        yield reply, wire.rf.decode(bytes.fromhex(data)) if data else None


def query_paths(wire, path):
    """ExecuteQuery over `path` for every type: (the decoded records, the final reply)."""
    records = []
    for reply, record in results(wire, start_query(wire, "ExecuteQuery", path),
                                 f"ExecuteQuery {path}"):
        if reply["body"]["fields"]["type"]["int"] == 3:
            return records, reply
        if record is not None:
            records.append(record)


def snapshot(wire, paths):
    """{path: (status, record bytes or None)} as alice reads them."""
    seen = {}
    for path in paths:
        status, record = wire.get_object(path)
        seen[path] = (status, None if record is None else wire.rf.serialize(record))
    return seen


# ---------------------------------------------------------------- cases


def share_with(alice, album, recipient, leaf):
    """alice's add request (at `leaf`) for `album` with `recipient` and the album's default
    permission set, carried out by the server's share service."""
    path = f"/vl/{ALICE_ID}/{leaf}"
    d.check(alice.save(shares.request(alice.rb, "add", path, [album], recip=recipient), 0) == 0,
            f"alice's share request {leaf}")
    outcome = shares.answered(alice, path)
    d.check(outcome == (2, ""), f"alice's share request {leaf} ended with {outcome}")


def share_with_carol(alice, album):
    share_with(alice, album, d.USERS["carol"][0], "share_carol")


def alice_sharing(h, server):
    """alice's peer, once she has shared the album the server made for her with carol: (the
    peer, the album)."""
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    shared = f"/vl/{ALICE_ID}/0_mobile_album"
    share_with_carol(alice, shared)
    return alice, shared


def stop(server, *wires):
    """Closes the peers' connections and stops the server, which must end cleanly."""
    for wire in wires:
        wire.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_rights(h):
    server = start_server_with_dave(h)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    rb = alice.rb
    # The album the server made for alice, with its default permission set, shared with carol;
    # a second album of hers with a photo in it, shared with nobody.
    shared, secret = f"/vl/{ALICE_ID}/0_mobile_album", f"/vl/{ALICE_ID}/secret"
    album = "VlAlbum.VlCollectionObject.VlDatastoreObject"
    d.check(alice.save(base(rb, album, secret), 0) == 0, "alice's secret album")
    photo = f"/vl/{ALICE_ID}/secretphoto"
    d.check(alice.save(base(rb, "VlDatastoreObject", photo, vm=memberships(rb, (secret, "files"))),
                       0) == 0, "alice's photo in the secret album")
    share_with_carol(alice, shared)
    carol_acl = f"/vl/{ALICE_ID}/acl_{CAROL_ID}"
    status, granted = alice.get_object(carol_acl)
    d.check(status == 0 and f"{shared}$comments".encode() in
            {f.name for f in field_value(granted, "elems").fields},
            f"the share gave carol no ACL entry for the album's comments ({status})")

    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    # Her program's ids in alice's bucket: the only names there she may create records at.
    mine = f"/vl/{ALICE_ID}/{carol.program_id()}_"
    comments = memberships(rb, (shared, "comments"))
    # The membership works: a plain comment is hers to write, whatever creator it names.
    comment = f"{mine}1"
    d.check(carol.save(base(rb, "VlDatastoreObject", comment, vm=comments,
                            cr=rb.uint(ALICE_ID)), 0) == 0, "carol's comment")
    status, stored = alice.get_object(comment)
    d.check(status == 0 and field_value(stored, "cr").payload == CAROL_ID,
            f"carol's comment names creator {field_value(stored, 'cr') if stored else None}")
    update = base(rb, "VlDatastoreObject", comment, vm=comments, cr=rb.uint(ALICE_ID),
                  dn=rb.text("edited"))
    d.check(carol.save(update, 0) == 0, "carol's comment update")
    status, stored = alice.get_object(comment)
    d.check(field_value(stored, "cr").payload == CAROL_ID and
            field_value(stored, "dn").payload == b"edited",
            "the update changed the creator or lost its change")

    watched = [carol_acl, f"/vl/{ALICE_ID}/acl_{DAVE_ID}", f"/vl/{ALICE_ID}/acl_public",
               f"/vl/{ALICE_ID}/acl_anon", shared, secret, photo]
    before = snapshot(alice, watched)
    d.check(before[f"/vl/{ALICE_ID}/acl_{DAVE_ID}"][0] == 1, "dave has an ACL to begin with")
    everything = [(secret, "self", 3), (secret, "files", 3), (shared, "self", 3)]
    attempts = {
        "dave's ACL": acl(rb, f"/vl/{ALICE_ID}/acl_{DAVE_ID}", everything, vm=comments),
        "the public ACL": acl(rb, f"/vl/{ALICE_ID}/acl_public", everything, vm=comments),
        "the anonymous ACL": acl(rb, f"/vl/{ALICE_ID}/acl_anon", everything, vm=comments),
        "a plain record at dave's ACL": base(rb, "VlDatastoreObject",
                                             f"/vl/{ALICE_ID}/acl_{DAVE_ID}", vm=comments),
        "an add request": base(rb, "VlShareListAddRequest.VlShareRequestBase.VlDatastoreObject",
                               f"{mine}add", vm=comments,
                               recip_name=rb.text(DAVE[0]), permset_key=rb.text("default_perms"),
                               send_email=rb.boolean(False), email_msg=rb.text(""),
                               status_code=rb.uint(1), status_txt=rb.text("")),
        "a permission update": base(
            rb, "VlPermSetUpdateRequest.VlShareRequestBase.VlDatastoreObject",
            f"{mine}perms", vm=comments, status_code=rb.uint(1),
            status_txt=rb.text("")),
        "a share-list element": base(rb, "VlShareListElem.VlDatastoreObject",
                                     f"{mine}elem", vm=comments,
                                     recip_email=rb.text(DAVE[0])),
        "a received share": base(rb, "VlReceivedShareInfo.VlDatastoreObject",
                                 f"{mine}recv", vm=comments),
        "an unresolved share": base(rb, "VlUnresolvedShare.VlDatastoreObject",
                                    f"{mine}unresolved", vm=comments),
        "a contact": base(rb, "VlContact.VlDatastoreObject", f"{mine}contact", vm=comments),
    }
    for what, record in attempts.items():
        for flags in (0, 0x08):
            status = carol.save(record, flags)
            d.check(status == 2, f"carol's save of {what} (flags {flags}) answered {status}")
    # Nor may she remove what carries rights, through the same membership or none.
    for path in (carol_acl, f"/vl/{ALICE_ID}/acl_public"):
        status = carol.remove(path)
        d.check(status == 2, f"carol's removal of {path} answered {status}")
    after = snapshot(alice, watched + [f"{mine}{n}" for n in
                                       ("add", "perms", "elem", "recv", "unresolved", "contact")])
    for path, seen in before.items():
        d.check(after[path] == seen, f"{path} changed: {seen[0]} -> {after[path][0]}")
    for path in after:
        if path not in before:
            d.check(after[path][0] == 1, f"{path} exists after carol's refused save")

    # dave reads nothing of alice's: not the secret album, not its photo, not through a query.
    dave = d.Wire(h, server.port, "dave", "dave").open_channels()
    for path in (secret, photo, shared):
        status, record = dave.get_object(path)
        d.check(status == 2 and record is None, f"dave's GetObject {path}: {status}")
    records, _ = query_paths(dave, f"/vl/{ALICE_ID}")
    d.check(not records, f"dave's query of alice's bucket gave {len(records)} records")
    # carol still reads the album shared with her, not the secret one.
    d.check(carol.get_object(shared)[0] == 0, "carol lost the shared album")
    d.check(carol.get_object(secret)[0] == 2, "carol reads the secret album")
    stop(server, alice, carol, dave)
    served = d.store_records(h.args.source, os.path.join(server.data, "store"))
    cr = field_value(served[comment], "cr")
    d.check(cr is not None and cr.payload == CAROL_ID, f"the stored comment's creator {cr}")


def case_replies(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    client = h.start_client("client", server.port, "alice")
    client.wait_out("ready ")
    d.ask(client, "sync", "sync started")
    # Bytes that are no picture: the server keeps them as they are and makes no copy of them.
    (orig, jpg), = d.make_sources(h, 1, 30_000, 5_000)
    d.check(d.ask(client, f"addgroup ph0 {orig} {jpg}", "").startswith("saved "),
            "ph0 not saved")
    d.wait_for_server_copies(data, [orig, jpg], "ph0's files on the server")
    photo = f"/vl/{ALICE_ID}/ph0"

    # alice's second computer: the server's record has its own LocalPath, the reply has none.
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    status, record = alice.get_object(photo)
    d.check(status == 0 and record is not None, f"GetObject {photo}: {status}")
    d.check(not local_fields(record), f"GetObject {photo} carried {local_fields(record)}")
    d.check(field_value(record, "global_map") is not None, "the reply lost the photo's members")
    records, _ = query_paths(alice, f"/vl/{ALICE_ID}")
    d.check(any(field_value(r, "p").payload == photo.encode() for r in records),
            "the query did not deliver ph0")
    for r in records:
        d.check(not local_fields(r),
                f"query result {field_value(r, 'p').payload} carried {local_fields(r)}")
    # The server's own member fields (SERVER_MEMBER_FIELDS) sent without the local flag, in a
    # new group and merged into ph0, are not kept.
    rb = alice.rb
    group = f"/vl/{ALICE_ID}/unflagged"
    member = rb.file_info(100, local_path="/etc/passwd", have_local=True, local_flags=0)
    member.fields += [rb.rf.Field(b"cb_local", rb.uint(100)),
                      rb.rf.Field(b"UploadPriority", rb.sint(5)),
                      rb.rf.Field(b"CacheName", rb.text("../../etc")),
                      rb.rf.Field(b"DownloadRequested", rb.boolean(True)),
                      rb.rf.Field(b"LocalFileDigest", rb.text("0" * 64)),
                      rb.rf.Field(b"LocalFileTime", rb.sint(1)),
                      rb.rf.Field(b"ServedFileIdentity", rb.text("100:1.0:1"))]
    d.check(alice.save(rb.file_group(group, {"orig": ordered(member)}), 0) == 0,
            "the unflagged group")
    merge = rb.record(record.otype.decode(), p=rb.path(photo), global_map=rb.rf.Record(
        [rb.rf.Field(b"orig", ordered(rb.rf.Record(
            [rb.rf.Field(b"LocalPath", rb.path("/etc/passwd")),
             rb.rf.Field(b"HaveLocalCopy", rb.boolean(False)),
             rb.rf.Field(b"cb_local", rb.uint(1)),
             rb.rf.Field(b"DownloadRequested", rb.boolean(True)),
             rb.rf.Field(b"ServedFileIdentity", rb.text("1:1.0:1"))], b"VlFileInfo")))]))
    # A map of members of her own, unflagged: lookups would read it before the service's.
    merge.fields.append(rb.rf.Field(b"local_map", rb.rf.Record(
        [rb.rf.Field(b"orig", ordered(rb.rf.Record(
            [rb.rf.Field(b"HaveLocalCopy", rb.boolean(True)),
             rb.rf.Field(b"cb_local", rb.uint(os.path.getsize(orig)))], b"VlFileInfo")))])))
    ordered(merge)
    d.check(alice.save(merge, 0) == 0, "the merge into ph0")

    # A refused OpenQuery ends its results with a status text; the channel answers on.
    carol = d.Wire(h, server.port, "carol", "carol", timeout=10).open_channels()
    _, reply = carol.request(carol.RELAY, "OpenQuery",
                             rb.query_msg("/vl", query_id=7, specs=[rb.test_spec()]))
    d.check(reply["type"] == "QueryResult" and reply["body"]["fields"]["type"]["int"] == 3 and
            reply["statusText"].startswith("query ended with status "),
            f"carol's refused OpenQuery: {reply['type']} {reply['statusText']!r}")
    status, own = carol.get_object(f"/vl/{CAROL_ID}/0_root_album")
    d.check(status == 0 and own is not None, f"carol's channel after the refusal: {status}")
    for wire in (alice, carol):
        wire.close()
    d.end_all(server, client)

    served = d.store_records(h.args.source, os.path.join(data, "store"))
    for name in SERVER_MEMBER_FIELDS:
        d.check(not named(served[group], name),
                f"the unflagged {name} was stored: {named(served[group], name)}")
    own = d.member(served[photo], "orig")
    d.check(d.value(own, "LocalPath") not in (None, b"/etc/passwd"),
            f"ph0's own LocalPath is {d.value(own, 'LocalPath')}")
    d.check(d.value(own, "HaveLocalCopy") is True and
            d.value(own, "cb_local") == os.path.getsize(orig),
            f"ph0's own copy is {d.value(own, 'HaveLocalCopy')}, "
            f"{d.value(own, 'cb_local')} bytes, not {os.path.getsize(orig)}")
    d.check(d.value(own, "DownloadRequested") is not True, "ph0 took the peer's DownloadRequested")
    d.check(d.value(own, "ServedFileIdentity") != b"1:1.0:1",
            "ph0 took the peer's ServedFileIdentity")
    d.check(not named(served[photo], "local_map"),
            f"ph0 took the peer's map of members: {named(served[photo], 'local_map')}")


def case_busy(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    alice, shared = alice_sharing(h, server)
    rb = alice.rb
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    comments = memberships(rb, (shared, "comments"))
    program = carol.program_id()
    paths = [f"/vl/{ALICE_ID}/{program}_busy{i}" for i in range(250)]
    # Well over two blocks of change ids, each save answered within the connection's time-out.
    for text in ("", "edited"):
        for path in paths:
            status = carol.save(base(rb, "VlDatastoreObject", path, vm=comments,
                                     dn=rb.text(text)), 0)
            d.check(status == 0, f"carol's save of {path} ({text or 'new'}) answered {status}")
    fresh = d.Wire(h, server.port, "alice", "fresh").open_channels()
    status, last = fresh.get_object(paths[-1])
    d.check(status == 0 and field_value(last, "dn").payload == b"edited",
            f"a fresh login reads {paths[-1]}: {status}")
    stop(server, alice, carol, fresh)


def open_queries(wire, path, count, mask=0x80):
    """Asks for `count` live queries over `path` (`mask` 0x80: told of saves, no first run), in
    rounds of 500 so that neither side's buffers fill; the status text of the end of each one's
    results, in the order asked."""
    rb, ends, order = wire.rb, {}, []
    for start in range(0, count, 500):
        asked = []
        for _ in range(min(500, count - start)):
            msg_id = wire.client.new_id()
            body = rb.record("VlQueryMsg", query=rb.query(path, msg_id, notify_mask=mask,
                                                          specs=[rb.test_spec()]),
                             authtok=rb.token(), first=rb.sint(-1), max=rb.sint(-1))
            wire.client.request({"msgID": msg_id, "wait": False}, wire.RELAY, "OpenQuery", body)
            asked.append(msg_id)
        order += asked
        waiting = set(asked)
        while waiting:
            frame, logged = wire.wait(lambda: wire.client.wait_for(
                lambda f: f.header.msgID in waiting and f.header.type == "QueryResult"),
                f"{wire.user}'s OpenQuery results")
            if logged["body"]["fields"]["type"]["int"] == 3:
                waiting.discard(frame.header.msgID)
                ends[frame.header.msgID] = logged["statusText"]
    return [ends[msg_id] for msg_id in order]


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) // 1024


def timed_saves(wire, records):
    """Saves each record; the longest time a save took to be answered, in seconds."""
    longest = 0.0
    for record in records:
        started = time.monotonic()
        status = wire.save(record, 0)
        longest = max(longest, time.monotonic() - started)
        d.check(status == 0, f"{wire.user}'s save answered {status}")
    return longest


def case_live_queries(h):
    server = start_server_with_dave(h)
    alice, shared = alice_sharing(h, server)
    rb = alice.rb
    secret = f"/vl/{ALICE_ID}/secret"
    d.check(alice.save(base(rb, "VlAlbum.VlCollectionObject.VlDatastoreObject", secret), 0) == 0,
            "alice's secret album")
    dave = d.Wire(h, server.port, "dave", "dave").open_channels()
    before = resident_mb(server.popen.pid)

    per_connection = (f"query ended with status 2: A connection may keep at most "
                      f"{PER_CONNECTION} live queries open.")
    per_user = f"query ended with status 2: A user may keep at most {PER_USER} live queries open."
    carol = d.Wire(h, server.port, "carol", "carol", timeout=120).open_channels()
    started = time.monotonic()
    ends = open_queries(carol, f"/vl/{ALICE_ID}", 20000)
    print(f"20,000 OpenQuery answered in {time.monotonic() - started:.1f} s")
    d.check(ends[:PER_CONNECTION] == [""] * PER_CONNECTION and
            ends[PER_CONNECTION:] == [per_connection] * (20000 - PER_CONNECTION),
            f"the ends of carol's queries: {sorted(set(ends))} "
            f"({ends.count('')} opened)")
    second = d.Wire(h, server.port, "carol", "carol2", timeout=120).open_channels()
    ends = open_queries(second, f"/vl/{ALICE_ID}", 600)
    d.check(ends == [""] * PER_CONNECTION + [per_connection] * 100,
            f"the ends of carol's second connection: {sorted(set(ends))}")
    third = d.Wire(h, server.port, "carol", "carol3").open_channels()
    ends = open_queries(third, f"/vl/{ALICE_ID}", 3)
    d.check(ends == [per_user] * 3, f"the ends of carol's third connection: {ends}")

    # Each of alice's saves is told to carol's 1,000 queries (those in the shared album are
    # also sent to her); dave's touch none of them.
    comments = memberships(rb, (shared, "comments"))
    files = memberships(rb, (secret, "files"))
    alice_longest = timed_saves(alice, [
        base(rb, "VlDatastoreObject", f"/vl/{ALICE_ID}/note{i}", vm=comments if i < 5 else files)
        for i in range(20)])
    dave_longest = timed_saves(dave, [
        base(rb, "VlDatastoreObject", f"/vl/{DAVE_ID}/own{i}") for i in range(20)])
    grown = resident_mb(server.popen.pid) - before
    print(f"with 1,000 of carol's queries open: alice's longest save {alice_longest:.3f} s, "
          f"dave's {dave_longest:.3f} s; resident size {grown} MB over {before} MB")
    with open(f"/proc/{server.popen.pid}/maps") as f:
        # The address sanitizer keeps freed memory in quarantine: its size says nothing here.
        sanitized = "libasan" in f.read()
    d.check(sanitized or grown < LIVE_QUERIES_GROWTH_MB,
            f"carol's queries took the server {grown} MB higher")

    # Closed, her connections' queries no longer count: her program's query (a first run) is
    # opened again and delivers the album shared with her.
    for wire in (carol, second, third):
        wire.close()
    again = d.Wire(h, server.port, "carol", "carol_again").open_channels()
    d.wait_until(lambda: open_queries(again, f"/vl/{ALICE_ID}", 1, mask=1) == [""],
                 "carol's query after her connections closed")
    records, _ = query_paths(again, f"/vl/{ALICE_ID}")
    d.check(any(field_value(r, "p").payload == shared.encode() for r in records),
            "carol no longer reads the shared album")
    stop(server, alice, dave, again)


def case_planted(h):
    server = start_server_with_dave(h)
    alice, shared = alice_sharing(h, server)
    rb = alice.rb
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    comments = memberships(rb, (shared, "comments"))
    # A comment's reply tells carol the server's volume id and its change-id counter; the ids
    # the server reserves read <volume id>_<change id>. Each of her saves takes one id, so she
    # plants at the ids that come after her own saves.
    program = carol.program_id()
    status, probe = carol.save_reply(base(rb, "VlDatastoreObject",
                                          f"/vl/{ALICE_ID}/{program}_probe", vm=comments), 0)
    d.check(status == 0 and probe is not None, f"carol's comment answered {status}")
    chid = field_value(probe, "ch").payload
    plants = 40
    planted = [f"/vl/{ALICE_ID}/{chid >> 32}_{n}"
               for n in range(chid + plants + 1, chid + 2 * plants + 1)]
    for path in planted:
        status = carol.save(base(rb, "VlDatastoreObject", path, vm=comments,
                                 recip_email=rb.text(DAVE[0])), 0)
        d.check(status == 2, f"carol's record at the server's id {path} answered {status}")

    share_with(alice, shared, DAVE[0], "share_dave")
    records, _ = query_paths(alice, f"/vl/{ALICE_ID}")
    elems = [r for r in records if field_value(r, "recip_email") is not None and
             field_value(r, "recip_email").payload == DAVE[0].encode()]
    d.check(len(elems) == 1, f"{len(elems)} records name dave as recipient")
    elem = elems[0]
    where = field_value(elem, "p").payload.decode()
    vm = {f.name.decode() for f in field_value(elem, "vm").fields}
    creator = field_value(elem, "cr").payload if field_value(elem, "cr") else None
    d.check(elem.otype.startswith(b"VlShareListElem") and creator != CAROL_ID and
            vm == {f"{shared}$ShareList"},
            f"dave's element {where}: {elem.otype}, creator {creator}, memberships {sorted(vm)}")
    # carol cannot rewrite it, as a plain record or as an element.
    before = snapshot(alice, [where])
    for otype in ("VlDatastoreObject", "VlShareListElem.VlDatastoreObject"):
        status = carol.save(base(rb, otype, where, vm=comments,
                                 recip_email=rb.text(d.USERS["carol"][0])), 0)
        d.check(status == 2, f"carol's rewrite of dave's element as {otype} answered {status}")
    d.check(snapshot(alice, [where]) == before, "dave's element changed")

    # alice's permission update reaches both recipients: "files" is taken from each.
    update = f"/vl/{ALICE_ID}/perms_update"
    d.check(alice.save(shares.request(
        rb, "perms", update, [shared],
        sets={"default_perms": ({"files": 0, "comments": 3, "ShareList": 1}, 1)}), 0) == 0,
        "alice's permission update")
    d.check(shares.answered(alice, update) == (2, ""), "alice's permission update failed")
    for user in (CAROL_ID, DAVE_ID):
        status, acl_record = alice.get_object(f"/vl/{ALICE_ID}/acl_{user}")
        masks = {f.name.decode(): field_value(f.value, "mask").payload
                 for f in field_value(acl_record, "elems").fields} if status == 0 else {}
        d.check(masks.get(f"{shared}$files") == 0 and masks.get(f"{shared}$comments") == 3,
                f"user {user}'s rights after the update: {masks}")
    stop(server, alice, carol)


def case_memberships(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    alice, shared = alice_sharing(h, server)
    rb = alice.rb
    root = f"/vl/{ALICE_ID}/0_root_album"
    comment = (shared, "comments")
    alices = f"/vl/{ALICE_ID}/alices_comment"
    d.check(alice.save(base(rb, "VlDatastoreObject", alices, vm=memberships(rb, comment),
                            dn=rb.text("alice's words")), 0) == 0, "alice's comment")
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    mine = f"/vl/{ALICE_ID}/{carol.program_id()}_"
    own = f"{mine}comment"
    d.check(carol.save(base(rb, "VlDatastoreObject", own, vm=memberships(rb, comment)), 0) == 0,
            "carol's comment")

    def record(path, *joined, text=""):
        return base(rb, "VlDatastoreObject", path, vm=memberships(rb, comment, *joined),
                    dn=rb.text(text))
    # alice's root album was never shared; the shared album's files carol may only read.
    attempts = {
        "a record in the root album's files": record(f"{mine}in_root", (root, "files")),
        "a record in the shared files": record(f"{mine}in_files", (shared, "files")),
        "her comment joining the root album's files": record(own, (root, "files")),
        "her comment joining the shared files": record(own, (shared, "files")),
        "her rewrite of alice's comment": record(alices, text="carol's words"),
    }
    watched = [alices, own, f"{mine}in_root", f"{mine}in_files", root, shared]
    before = snapshot(alice, watched)
    for what, attempt in attempts.items():
        for flags in (0, 0x08):
            status = carol.save(attempt, flags)
            d.check(status == 2, f"{what} (flags {flags}) answered {status}")
    for flags in (0, 0x08):
        status = carol.remove(alices, flags)
        d.check(status == 2, f"carol's removal of alice's comment (flags {flags}) answered {status}")
    after = snapshot(alice, watched)
    for path, seen in before.items():
        d.check(after[path] == seen, f"{path} changed: {seen[0]} -> {after[path][0]}")
    records, _ = query_paths(alice, f"/vl/{ALICE_ID}")
    joined = [field_value(r, "p").payload for r in records
              if any(f.name in (f"{root}$files".encode(), f"{shared}$files".encode())
                     for f in (field_value(r, "vm").fields if field_value(r, "vm") else []))]
    d.check(not joined, f"records joined alice's files: {joined}")
    # What is hers stays hers to change and to remove.
    d.check(carol.save(record(own, text="edited"), 0) == 0, "carol's edit of her comment")
    d.check(carol.remove(own) == 0, "carol's removal of her comment")
    stop(server, alice, carol)


def case_flags(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    watcher = d.Wire(h, server.port, "carol", "watcher").open_channels()
    rb = carol.rb
    # Sync download (0x10) would skip the check of the DsId.
    bad = f"/vl/{CAROL_ID}/Not A DsId!"
    status = carol.save(base(rb, "VlDatastoreObject", bad, ch=rb.sint(7)), 0x10)
    d.check(status == 3, f"the save at {bad} with 0x10 answered {status}")
    d.check(carol.get_object(bad)[0] == 1, f"{bad} was stored")
    # No-notify (0x02) would hide a save from the live queries: carol's other program hears it.
    live = start_query(watcher, "OpenQuery", f"/vl/{CAROL_ID}")
    for reply, _ in results(watcher, live, "the live query's first run"):
        if reply["body"]["fields"]["type"]["int"] == 3:
            break
    quiet = f"/vl/{CAROL_ID}/quiet"
    d.check(carol.save(base(rb, "VlDatastoreObject", quiet), 0x02) == 0, "the save with 0x02")
    for reply, record in results(watcher, live, f"the live query's news of {quiet}"):
        if record is not None and field_value(record, "p").payload == quiet.encode():
            break
    # Purge (0x40) would remove without a tombstone, which programs offline now would miss.
    gone = f"/vl/{CAROL_ID}/gone"
    d.check(carol.save(base(rb, "VlDatastoreObject", gone), 0) == 0, "the record to remove")
    d.check(carol.remove(gone, 0x40) == 0, "the removal with 0x40")
    stop(server, carol, watcher)
    served = d.store_records(h.args.source, os.path.join(server.data, "store"))
    d.check(gone in served and d.value(served[gone], "d") is True,
            f"{gone} left {'a record' if gone in served else 'no tombstone'}")
    d.check(bad not in served, f"{bad} is in the store")


# ---------------------------------------------------------------- hostile "jpg1600x1200"


def jpeg_tables():
    """The quantisation and Huffman table segments and the component part of the frame header
    of a small 4:4:4 colour JPEG whose Huffman tables are the standard ones (Pillow, no
    optimisation)."""
    from PIL import Image
    out = io.BytesIO()
    Image.new("RGB", (8, 8), (128, 128, 128)).save(out, "JPEG", quality=10, subsampling=0,
                                                  optimize=False)
    data = out.getvalue()
    tables, components, pos = [], None, 2
    while pos < len(data):
        marker, length = data[pos + 1], struct.unpack(">H", data[pos + 2:pos + 4])[0]
        segment = data[pos:pos + 2 + length]
        if marker in (0xDB, 0xC4):
            tables.append(segment)
        elif marker == 0xC0:
            components = segment[10:]
        elif marker == 0xDA:
            break
        pos += 2 + length
    return b"".join(tables), components


def uniform_jpeg(width, height, progressive):
    """A whole, valid JPEG of `width` x `height` uniform grey, built without holding its pixels:
    every 8x8 block of the three components has only a zero DC difference and no AC value. A
    baseline stream codes each MCU as luminance DC "00" EOB "1010" and chrominance DC "00" EOB
    "00" twice; a progressive one holds only its DC scan (the codec still keeps every block's
    coefficients in memory for the scans to come)."""
    tables, components = jpeg_tables()
    mcus = -(-width // 8) * -(-height // 8)
    sof = struct.pack(">BHHB", 8, height, width, 3) + components
    frame = (b"\xff\xc2" if progressive else b"\xff\xc0") + struct.pack(">H", 2 + len(sof)) + sof
    if progressive:
        scan = bytes([3, 1, 0x00, 2, 0x10, 3, 0x10, 0, 0, 0])
        bits = "00" * 3
    else:
        scan = bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0])
        bits = "001010" + "0000" * 2
    sos = b"\xff\xda" + struct.pack(">H", 2 + len(scan)) + scan
    group = bits * 4
    assert len(group) % 8 == 0
    chunk = int(group, 2).to_bytes(len(group) // 8, "big")
    assert b"\xff" not in chunk
    rest = bits * (mcus % 4)
    rest += "1" * (-len(rest) % 8)
    tail = int(rest, 2).to_bytes(len(rest) // 8, "big") if rest else b""
    return (b"\xff\xd8" + tables + frame + sos + chunk * (mcus // 4) + tail.replace(
        b"\xff", b"\xff\x00") + b"\xff\xd9")


def check_uniform_jpeg(h):
    """djpeg, which we did not write, reads small pictures of both constructions as whole,
    uniform grey pictures without a warning."""
    for progressive in (False, True):
        path = os.path.join(h.dir, f"check_{int(progressive)}.jpg")
        with open(path, "wb") as f:
            f.write(uniform_jpeg(67, 45, progressive))
        done = subprocess.run(["djpeg", "-pnm", path], capture_output=True, timeout=d.WAIT)
        d.check(done.returncode == 0 and not done.stderr,
                f"djpeg on the {'progressive' if progressive else 'baseline'} construction: "
                f"{done.stderr!r}")
        magic, size, depth, pixels = done.stdout.split(b"\n", 3)
        header = b" ".join((magic, size, depth))
        d.check(header == b"P6 67 45 255" and len(pixels) == 67 * 45 * 3 and
                len(set(pixels)) == 1 and
                abs(pixels[0] - 128) <= 1,
                f"djpeg reads {header!r} with values {sorted(set(pixels))[:5]}")


def hostile_files(h, normal):
    """{name: file} of what no "jpg1600x1200" can be."""
    from PIL import Image
    made = {}

    def write(name, data):
        path = os.path.join(h.dir, name + ".jpg")
        with open(path, "wb") as f:
            f.write(data)
        made[name] = path

    # Larger than any copy can be (6.8 MB): refused at the push.
    write("huge", uniform_jpeg(16000, 15600, False))
    write("wide", uniform_jpeg(65500, 3810, False))
    # Within what a copy's file can be, not its frame: refused by the small-copy maker.
    write("big", uniform_jpeg(10000, 10000, False))
    write("progressive", uniform_jpeg(16000, 15600, True))
    picture = Image.new("RGB", (64, 48), (200, 40, 40))
    for name, form in (("jp2", "JPEG2000"), ("bmp", "BMP")):
        out = io.BytesIO()
        picture.save(out, form)
        write(name, out.getvalue())
    write("empty", b"")
    with open(normal, "rb") as f:
        whole = f.read()
    write("truncated", whole[:len(whole) // 2])
    return made


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise d.Failure("no VmHWM")


def case_variants(h):
    check_uniform_jpeg(h)
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    client = h.start_client("client", server.port, "alice")
    client.wait_out("ready ")
    d.ask(client, "sync", "sync started")
    normal = os.path.join(h.dir, "normal.jpg")
    d.photo_jpeg(normal, 1600, 1200, 3)
    # What a "jpg1600x1200" may also be: grey, progressive, upright, smaller.
    from PIL import Image
    portrait = os.path.join(h.dir, "portrait.jpg")
    Image.open(normal).convert("L").resize((900, 1200)).save(portrait, "JPEG", quality=85,
                                                             progressive=True)
    good = {"normal": (normal, (400, 300)), "portrait": (portrait, (300, 400))}
    hostile = hostile_files(h, normal)
    uploads = list(hostile.items()) + [(name, path) for name, (path, _) in good.items()]
    for name, copy in uploads:
        d.check(d.ask(client, f"addgroup {name} {normal} {copy}", "").startswith("saved "),
                f"{name} not saved")

    def refused():
        made = {name for name in hostile for line in server.log().splitlines()
                if "[error] [photos.server.variants]" in line and f"{name}.jpg1600x1200" in line
                and "no small copy" in line}
        pushed = {name for name in hostile
                  if f"/vl/{ALICE_ID}/{name}:jpg1600x1200 failed with status 3: file too large "
                     "for its kind" in client.log()}
        return made | pushed

    def copies():
        # By the finished name only: the server writes each copy under a temporary name
        # (".tmp" and eight hex digits) and renames it into place.
        return sorted(p for p in d.server_files(data) if p.endswith(f".{SMALL}.jpg"))

    d.wait_until(lambda: refused() == set(hostile) and len(copies()) == len(good),
                 "a refusal of every hostile upload and the good photos' copies", 120,
                 seen=lambda: f"refused {sorted(refused())}, copies {copies()}")
    peak = peak_kb(server.popen.pid)
    print(f"the server's peak resident size: {peak // 1024} MB")
    d.check(peak < MAX_PEAK_KB, f"the server's peak resident size was {peak // 1024} MB")
    for copy in copies():
        name = os.path.basename(copy).split(".")[0]
        d.check(name in good, f"a copy of {name}")
        with Image.open(copy) as small:
            d.check(small.format == "JPEG" and small.size == good[name][1],
                    f"{name}'s copy is a {small.format} of {small.size}")
    d.end_all(server, client)
    served = d.store_records(h.args.source, os.path.join(data, "store"))
    for name in hostile:
        d.check(d.member(served[f"/vl/{ALICE_ID}/{name}"], SMALL) is None, f"{name} has a copy")
    for name in good:
        d.check(d.member(served[f"/vl/{ALICE_ID}/{name}"], SMALL) is not None,
                f"{name} has none")

    # An unfinished copy left by a kill, beside files that only look like one.
    folder = os.path.dirname(copies()[0])
    stem = os.path.basename(copies()[0]).split(f".{SMALL}.")[0]
    leftover = os.path.join(folder, f"{stem}.{SMALL}.jpg.tmp0a1b2c3d")
    kept = [os.path.join(folder, f"{stem}.{SMALL}.jpg.tmpXYZ"),
            os.path.join(folder, f"{stem}.jpg1600x1200.jpg.tmp0a1b2c3d")]
    for path in [leftover] + kept:
        with open(path, "wb") as f:
            f.write(b"\xff\xd8 half a picture")
    before = {p: d.sha256(p) for p in d.server_files(data) if p != leftover}
    server = h.start_server(data)
    d.wait_until(lambda: not os.path.exists(leftover), "the leftover removed at the start")
    d.check("removed the unfinished copy" in server.log(), "no line about the leftover")
    after = {p: d.sha256(p) for p in d.server_files(data)}
    d.check(after == before, f"the start changed other files: "
                             f"{sorted(set(before) ^ set(after))}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def error_lines(*procs):
    """Every line some process logged at the error level."""
    return [f"{p.name}: {line}" for p in procs for line in p.log().splitlines()
            if "[error]" in line]


def small_copies_made(h, names):
    """alice's computer A imports the photos `names` into "alb" and shares it with carol; once
    the server has made their small copies: (server, A, {name: the copy's file on the
    server})."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready ")
    d.ask(a, "sync", "sync started")
    for i, name in enumerate(names):
        jpg = os.path.join(h.dir, f"{name}.jpg")
        d.photo_jpeg(jpg, 1600, 1200, i + 1)
        d.check(d.ask(a, f"addgroup {name} {jpg} {jpg}", "").startswith("saved "),
                f"{name} not saved")
    album = f"/vl/{ALICE_ID}/alb"
    d.check(d.ask(a, f"makealbum alb {names[0]} {' '.join(names)}", "").startswith(
        f"album {album}"), "alb on A")
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    d.wait_until(lambda: alice.get_object(album)[0] == 0, "alb on the server", 60)
    share_with_carol(alice, album)
    alice.close()
    d.wait_until(lambda: set(small_copies(data)) == set(names), "the small copies on the server",
                 90, seen=lambda: small_copies(data))
    return server, a, small_copies(data)


def small_copies(data):
    """{photo name: its small copy's file} in the server's file folder."""
    return {os.path.basename(p).split(".")[0]: p for p in d.server_files(data)
            if p.endswith(f".{SMALL}.jpg")}


def case_small_copies(h):
    """alice's computer A imports two photos into "alb" and shares it with carol; the server
    makes their small copies. Her second computer B and carol's computer C each fetch every
    "jpg400x400" through GetFile: each arrives with the bytes of the server's file, and no
    process (server, A, B, C) logs an error line."""
    names = ["p0", "p1"]
    server, a, files = small_copies_made(h, names)
    made = {name: d.sha256(path) for name, path in files.items()}
    b = h.start_client("clientB", server.port, "alice")
    c = h.start_client("clientC", server.port, "carol")
    for client in (b, c):
        client.wait_out("ready ")
        d.ask(client, "sync", "sync started")
    # carol's program syncs the bucket of alice, who shared with her.
    d.ask(c, f"syncbucket {ALICE_ID}", "syncing ")
    for client in (b, c):
        for name in names:
            path = f"/vl/{ALICE_ID}/{name}"
            d.check(d.ask(client, f"member {path} {SMALL} 60", "", 65).startswith("member "),
                    f"{client.name} has no {SMALL} of {name}")
            answer = d.ask(client, f"getfile {path} {SMALL} {d.WAIT}", "", d.WAIT + 5)
            d.check(answer.startswith(f"file {path} {SMALL} "), f"{client.name}: {answer}")
            d.check(d.sha256(answer.split(" ", 3)[3]) == made[name],
                    f"{client.name}'s {SMALL} of {name} is not the server's")
    d.end_all(server, a, b, c)
    errors = error_lines(server, a, b, c)
    d.check(not errors, "error lines:\n" + "\n".join(errors[:20]))


def case_old_copies(h):
    """A store an earlier server wrote, whose small copies name no file: "kept" has its copy's
    file where the server keeps it, "gone" has none either, and "lost" names its file but the
    file is gone. Started on it, the server records kept's file as it is and makes the other two
    again from their "jpg1600x1200"; alice's second computer and carol then fetch every copy
    through GetFile with the bytes of the server's file, with no error line in the server's
    log, and the store names each file."""
    names = ["kept", "gone", "lost"]
    server, a, files = small_copies_made(h, names)
    data = server.data
    d.end_all(server, a)
    kept = d.sha256(files["kept"])

    def without_local_path(record):
        info = d.member(record, SMALL)
        info.fields = [f for f in info.fields if f.name != b"LocalPath"]
    d.rewrite_store_records(h.args.source, os.path.join(data, "store"),
                            {f"/vl/{ALICE_ID}/{name}": without_local_path
                             for name in ("kept", "gone")})
    for name in ("gone", "lost"):
        os.remove(files[name])
    server = h.start_server(data)
    mended = [f"recorded the small copy of /vl/{ALICE_ID}/kept "] + [
        f"made the small copy of /vl/{ALICE_ID}/{name} " for name in ("gone", "lost")]
    d.wait_until(lambda: all(line in server.log() for line in mended),
                 "the small copies recorded or made again", 30)
    d.check(files == small_copies(data) and d.sha256(files["kept"]) == kept,
            f"the copies' files after the start: {small_copies(data)}")
    b = d.Wire(h, server.port, "alice", "alice_b").open_channels()
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    for wire in (b, carol):
        for name, path in files.items():
            answer = wire.get_file(f"/vl/{ALICE_ID}/{name}", SMALL, os.path.getsize(path))
            d.check(answer == (0, "", d.sha256(path)),
                    f"{wire.user}'s GetFile of {name}'s {SMALL}: {answer[:2]}")
    stop(server, b, carol)
    errors = error_lines(server)
    d.check(not errors, "error lines:\n" + "\n".join(errors[:20]))
    served = d.store_records(h.args.source, os.path.join(data, "store"))
    for name, path in files.items():
        local = d.value(d.member(served[f"/vl/{ALICE_ID}/{name}"], SMALL), "LocalPath")
        d.check(local == path.encode(), f"{name}'s {SMALL} names {local}")


# ---------------------------------------------------------------- what a guest may change


def open_files(alice, album):
    """alice's permission update that lets the album's recipients write its files, as a group
    album does."""
    update = f"/vl/{ALICE_ID}/perms_files"
    d.check(alice.save(shares.request(
        alice.rb, "perms", update, [album],
        sets={"default_perms": ({"files": 3, "comments": 3, "ShareList": 1}, 1)}), 0) == 0,
        "alice's permission update")
    d.check(shares.answered(alice, update) == (2, ""), "alice's permission update failed")


def filed(rb, *entries):
    """A "vm" field value: one membership per (collection path, vector name, removed)."""
    return ordered(rb.rf.Record([rb.rf.Field(f"{vp}${vn}".encode(), ordered(rb.record(
        "VlRefVectorMembership", vn=rb.text(vn), vp=rb.path(vp), rank=rb.uint(0),
        rm=rb.boolean(rm)))) for vp, vn, rm in entries]))


def photo_group(rb, path, size, vm):
    """A file group at `path` whose original of `size` bytes is not on the server yet."""
    record = rb.file_group(path, {"orig": rb.file_info(size, present=False)})
    record.fields.append(rb.rf.Field(b"vm", vm))
    return ordered(record)


def push(wire, group, key, source):
    """PushFile of `group`:`key`, the bytes of `source` served if the server pulls them: (the
    reply's status, its text, whether the server asked for the bytes)."""
    msg_id = wire.client.new_id()
    wire.client.request({"msgID": msg_id, "wait": False}, wire.FILES, "PushFile",
                        wire.rb.file_msg(group, key, 0, os.path.getsize(source)))
    pulled = False

    def pull_or_reply(f):
        return f.header.channelID == wire.FILES and (
            (f.header.type == "GetFile" and not f.header.flags & wire.mw.FLAG_REPLY) or
            (f.header.msgID == msg_id and f.header.flags & wire.mw.FLAG_REPLY))
    while True:
        frame, logged = wire.wait(lambda: wire.client.wait_for(pull_or_reply),
                                  f"PushFile {group}:{key}")
        if frame.header.flags & wire.mw.FLAG_REPLY:
            fields = logged["body"]["fields"]
            return fields["status"]["uint"], fields["descrip"]["string"], pulled
        wire.client.pending_gets.remove(frame)
        wire.hp.send_file_reply(wire.conn, wire.FILES, frame.header.msgID, {"path": source})
        pulled = True


def random_file(h, name, size):
    path = os.path.join(h.dir, name)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    return path


def received_files(data):
    return [p for p in d.server_files(data) if p.endswith(".part")]


def case_push_rights(h):
    """alice's photo in an album shared with carol and dave: carol and dave push other bytes for
    its original, its large copy and the server's small copy, first as readers of the album's
    files, then as writers of them who did not make the photo. Each push is refused with
    status 2 "access denied" before the server asks for a byte; alice and dave are then served
    alice's bytes of every member, and the server holds no received file."""
    server = start_server_with_dave(h)
    data = server.data
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready ")
    d.ask(a, "sync", "sync started")
    jpg = os.path.join(h.dir, "ph0.jpg")
    d.photo_jpeg(jpg, 1600, 1200, 1)
    orig = random_file(h, "ph0_orig.jpg", 40_000)
    d.check(d.ask(a, f"addgroup ph0 {orig} {jpg}", "").startswith("saved "), "ph0 not saved")
    d.check(d.ask(a, "makealbum alb ph0 ph0", "").startswith(f"album /vl/{ALICE_ID}/alb"),
            "alb on A")
    d.wait_until(lambda: "ph0" in small_copies(data), "ph0's small copy on the server", 90)
    photo, album = f"/vl/{ALICE_ID}/ph0", f"/vl/{ALICE_ID}/alb"
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    d.wait_until(lambda: alice.get_object(album)[0] == 0, "alb on the server", 60)
    share_with(alice, album, d.USERS["carol"][0], "share_carol")
    share_with(alice, album, DAVE[0], "share_dave")
    status, record = alice.get_object(photo)
    d.check(status == 0, f"alice's GetObject of ph0: {status}")
    sizes = {key: d.value(d.member(record, key), "cb_total")
             for key in ("orig", "jpg1600x1200", SMALL)}
    served = {}
    for key, size in sizes.items():
        got = alice.get_file(photo, key, size)
        d.check(got[0] == 0, f"alice's GetFile of {key}: {got[:2]}")
        served[key] = got[2]
    others = {key: random_file(h, f"other_{key}", size) for key, size in sizes.items()}

    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    dave = d.Wire(h, server.port, "dave", "dave").open_channels()
    for rights in ("read", "write"):
        if rights == "write":
            open_files(alice, album)
        for wire in (carol, dave):
            for key, source in others.items():
                got = push(wire, photo, key, source)
                d.check(got == (2, "access denied", False),
                        f"{wire.user}'s push of {key} with {rights} rights: {got}")
    for wire in (alice, dave):
        for key, size in sizes.items():
            got = wire.get_file(photo, key, size)
            d.check(got == (0, "", served[key]),
                    f"{wire.user}'s GetFile of {key} after the pushes: {got[:2]}")
    d.check(not received_files(data), f"received files left: {received_files(data)}")
    for wire in (alice, carol, dave):
        wire.close()
    d.end_all(server, a)


def next_change_id(volume_id):
    """The first change id a new program's store takes: the first in the block above its volume
    id shifted left by 32."""
    start = volume_id << 32
    return start - start % 100 + 100 + 1


def case_planted_ids(h):
    """carol, who may write the comments of alice's album, plants comments where alice's program
    writes next (2000 of its ids <volume id>_<n>, by saves and sync uploads, in other spellings
    too) and her preferences record at the fixed name of alice's next computer
    (<next volume id>_desktop_photos_prefs), before and after that computer got its id, and
    comments at names of her own choosing (other spellings of a name, names close to her own
    program's ids or to alice's): each is refused with status 2 and nothing is stored, while
    her program's id and one the server fills in are taken. alice's program then stores two
    photos at ids it reserves: both photos on the server, alice their creator, their files
    there."""
    server = h.start_server(os.path.join(h.dir, "server"))
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready ")
    program = int(a.out().split("ready ", 1)[1].split()[0])
    alice, shared = alice_sharing(h, server)
    rb = alice.rb
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    comments = memberships(rb, (shared, "comments"))
    first = next_change_id(program)
    plants = [f"/vl/{ALICE_ID}/{program}_{n}" for n in range(first, first + 2000)]
    for i, path in enumerate(plants):
        status = carol.save(base(rb, "VlComment.VlDatastoreObject", path, vm=comments,
                                 comment=rb.text("planted")), 0x08 if i % 2 else 0)
        d.check(status == 2, f"carol's comment at alice's program's id {path}: {status}")
    following = program + 1
    prefs = "VlPhotosDesktopPreferences.VlDatastoreObject"
    elsewhere = [f"/vl/{ALICE_ID}/{following}_desktop_photos_prefs",
                 f"/vl/{ALICE_ID}/0{following}_desktop_photos_prefs",
                 f"/vl/{ALICE_ID}//{following}_desktop_photos_prefs",
                 f"/vl/{ALICE_ID}/x/../{following}_desktop_photos_prefs",
                 f"/vl/0{ALICE_ID}/{following}_desktop_photos_prefs",
                 f"/vl/{ALICE_ID}/{following}_{next_change_id(following)}",
                 f"/vl/{ALICE_ID}/{program}_desktop_photos_prefs",
                 f"/vl/{ALICE_ID}/0_root_album2"]

    def plant_elsewhere(when):
        for path in elsewhere:
            for flags in (0, 0x08):
                status = carol.save(base(rb, prefs, path, vm=comments), flags)
                d.check(status == 2, f"carol's record at {path} {when} (flags {flags}): {status}")
    plant_elsewhere("before alice's next computer started")
    b = h.start_client("clientB", server.port, "alice")
    b.wait_out(f"ready {following}")
    plant_elsewhere("once alice's next computer had its id")

    # Nor any other name of her choosing there, however it is spelled or however close to an id
    # of her own program or of alice's: only her program's ids, or one the server fills in.
    hers = carol.program_id()
    free = [f"/vl/{ALICE_ID}/note", f"/vl/{ALICE_ID}//note", f"/vl/{ALICE_ID}/x/../note",
            f"/vl/0{ALICE_ID}/note", f"/vl/{ALICE_ID}/{hers}", f"/vl/{ALICE_ID}/x{hers}_1",
            f"/vl/{ALICE_ID}/{hers}x_1", f"/vl/{ALICE_ID}/_{hers}_1",
            f"/vl/{ALICE_ID}/{program}x_1", f"/vl/{ALICE_ID}/{program}"]
    for path in free:
        for flags in (0, 0x08):
            status = carol.save(base(rb, "VlComment.VlDatastoreObject", path, vm=comments), flags)
            d.check(status == 2, f"carol's comment at {path} (flags {flags}): {status}")
    # A name that is no id at all is refused to alice as much as to her.
    for path in (f"/vl/{ALICE_ID}/Note", f"/vl/{ALICE_ID}/no-te", f"/vl/{ALICE_ID}/n\u00f6te"):
        for wire in (carol, alice):
            status = wire.save(base(rb, "VlComment.VlDatastoreObject", path, vm=comments), 0)
            d.check(status == 3, f"{wire.user}'s comment at {path}: {status}")
    own = f"/vl/{ALICE_ID}/{hers}_1"
    d.check(carol.save(base(rb, "VlComment.VlDatastoreObject", own, vm=comments), 0) == 0,
            f"carol's comment at her program's id {own}")
    status, filled = carol.save_reply(base(rb, "VlComment.VlDatastoreObject", f"/vl/{ALICE_ID}",
                                           vm=comments), 0)
    d.check(status == 0 and filled is not None and
            field_value(filled, "p").payload.startswith(f"/vl/{ALICE_ID}/".encode()),
            f"carol's comment at an id the server fills in: {status}")

    d.ask(a, "sync", "sync started")
    pictures = []
    for i in range(2):
        jpg = os.path.join(h.dir, f"pic{i}.jpg")
        d.photo_jpeg(jpg, 800, 600, i + 1)
        saved = d.ask(a, f"addgroup - {jpg} {jpg}", "")
        d.check(saved.startswith(f"saved /vl/{ALICE_ID}/{program}_"), f"A's photo {i}: {saved}")
        pictures.append(saved.split(" ")[1])
    d.wait_until(lambda: all(alice.get_object(p)[0] == 0 for p in pictures),
                 "alice's photos on the server", 60)
    # Nor does she take them over by another request kind.
    for path in pictures:
        status = carol.save(base(rb, "VlComment.VlDatastoreObject", path, vm=comments), 0x08)
        d.check(status == 2, f"carol's update of {path}: {status}")
        d.check(carol.remove(path) == 2, f"carol's removal of {path} was not refused")
    wanted = {d.sha256(os.path.join(h.dir, f"pic{i}.jpg")) for i in range(2)}

    def arrived():
        return wanted <= {d.sha256(p) for p in d.server_files(server.data)
                          if not p.endswith(".part")}
    d.wait_until(arrived, "the photos' files on the server", 90)
    for wire in (alice, carol):
        wire.close()
    d.end_all(server, a, b)
    served = d.store_records(h.args.source, os.path.join(server.data, "store"))
    for path in pictures:
        record = served[path]
        d.check(record.otype.startswith(b"VlPhoto.") and
                d.value(record, "cr") == ALICE_ID,
                f"{path} is a {record.otype} made by {d.value(record, 'cr')}")
    stored = sorted(p for p in plants + elsewhere + free if p in served and p not in pictures)
    d.check(not stored, f"carol's records stored: {stored[:5]}")


def case_guest_copy(h):
    """carol, who may write the files of alice's album, copies a photo of an album of her own
    into it as her program does: a new record at her program's id whose "vm" holds the album's
    files and, marked removed, her own album. The server takes it, by a save and by a sync
    upload, and alice's program lists both copies in the album; a record of hers only marked as
    having left the album joins nothing and is refused."""
    server = h.start_server(os.path.join(h.dir, "server"))
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready ")
    d.ask(a, "sync", "sync started")
    alice, shared = alice_sharing(h, server)
    open_files(alice, shared)
    rb = alice.rb
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    program = carol.program_id()
    mine = f"/vl/{CAROL_ID}/{program}_1"
    album = "VlAlbum.VlCollectionObject.VlDatastoreObject"
    d.check(carol.save(base(rb, album, mine), 0) == 0, "carol's own album")
    copies = []
    for n, flags in ((2, 0), (3, 0x08)):
        copy = f"/vl/{ALICE_ID}/{program}_{n}"
        status = carol.save(photo_group(rb, copy, 1000, filed(
            rb, (shared, "files", False), (mine, "files", True))), flags)
        d.check(status == 0, f"carol's copy {copy} (flags {flags}): {status}")
        copies.append(copy)
    left = f"/vl/{ALICE_ID}/{program}_4"
    status = carol.save(photo_group(rb, left, 1000, filed(rb, (shared, "files", True))), 0)
    d.check(status == 2, f"carol's record that only left the album: {status}")
    leaf = shared.rsplit("/", 1)[1]
    shown = d.ask(a, f"showalbum {leaf} 2 0 0 {d.WAIT}", "", d.WAIT + 5)
    d.check(shown.startswith(f"album {shared} ") and all(c in shown for c in copies),
            f"alice's program shows {shown}")
    for wire in (alice, carol):
        wire.close()
    d.end_all(server, a)


def case_creator_push(h):
    """carol contributes a photo to alice's album whose files she may write (at her program's
    id); alice also files it in an album of her own that carol cannot read. carol's push of its
    original is then pulled, recorded and answered 0, the original marked present, and alice is
    served carol's bytes; carol's caption change is taken too, while her removal of the photo,
    which would take it out of alice's other album as well, is refused."""
    server = h.start_server(os.path.join(h.dir, "server"))
    alice, shared = alice_sharing(h, server)
    open_files(alice, shared)
    rb = alice.rb
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    program = carol.program_id()
    photo = f"/vl/{ALICE_ID}/{program}_1"
    source = random_file(h, "carols.jpg", 30_000)
    size = os.path.getsize(source)
    d.check(carol.save(photo_group(rb, photo, size, filed(rb, (shared, "files", False))),
                       0x08) == 0, "carol's photo in alice's album")
    secret = f"/vl/{ALICE_ID}/secret"
    album = "VlAlbum.VlCollectionObject.VlDatastoreObject"
    d.check(alice.save(base(rb, album, secret), 0) == 0, "alice's own album")
    status, stored = alice.get_object(photo)
    d.check(status == 0, f"alice's read of carol's photo: {status}")
    filing = rb.record(stored.otype.decode(), p=rb.path(photo), vm=filed(
        rb, (shared, "files", False), (secret, "files", False)))
    d.check(alice.save(ordered(filing), 0) == 0, "alice's filing of carol's photo")

    got = push(carol, photo, "orig", source)
    d.check(got == (0, "", True), f"carol's push of her photo's original: {got}")
    status, stored = alice.get_object(photo)
    d.check(status == 0 and d.value(d.member(stored, "orig"), "PresentOnServer") is True,
            f"the original is not marked present: {status}")
    d.check(alice.get_file(photo, "orig", size) == (0, "", d.sha256(source)),
            "alice is not served carol's original")
    caption = ordered(rb.record(stored.otype.decode(), p=rb.path(photo), dn=rb.text("sunset"),
                                vm=filed(rb, (shared, "files", False))))
    d.check(carol.save(caption, 0x08) == 0, "carol's caption change")
    d.check(carol.remove(photo) == 2, "carol removed a photo filed in alice's own album")
    d.check(not received_files(server.data), f"received files left: {received_files(server.data)}")
    stop(server, alice, carol)


def case_leftover_files(h):
    """alice's pushes left as a service that ended between a save and the file's rename leaves
    them, set up by hand with the server stopped: a first file recorded but still received
    beside its place, a second version recorded while the first is still served, a received
    file whose save never came beside the recorded one, and a recorded file gone from the disk.
    Started again, the server serves the recorded bytes of each and holds no received file; the
    lost one is answered "file not available", recorded as not on the server, and taken again
    from alice's next push."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    rb = alice.rb
    first, second = random_file(h, "first.jpg", 20_000), random_file(h, "second.jpg", 24_000)
    other = random_file(h, "other.jpg", 20_000)
    leaves = ("placed", "replaced", "later", "lost")
    groups = {leaf: f"/vl/{ALICE_ID}/{leaf}" for leaf in leaves}

    def pushed(leaf, source):
        size = os.path.getsize(source)
        d.check(alice.save(rb.file_group(groups[leaf], {"orig": rb.file_info(
            size, present=False)}), 0) == 0, f"alice's {leaf} of {size} bytes")
        got = push(alice, groups[leaf], "orig", source)
        d.check(got == (0, "", True), f"alice's push of {leaf}: {got}")
    for leaf in leaves:
        pushed(leaf, first)
    pushed("replaced", second)
    files = d.server_files(data)
    served = {leaf: next(p for p in files if p.endswith(f"/{leaf}.orig.jpg")) for leaf in leaves}
    alice.close()
    d.check(server.stop() == 0, "server did not stop cleanly")

    os.rename(served["placed"], served["placed"] + ".part")
    os.rename(served["replaced"], served["replaced"] + ".part")
    with open(first, "rb") as f, open(served["replaced"], "wb") as out:
        out.write(f.read())
    with open(other, "rb") as f, open(served["later"] + ".part", "wb") as out:
        out.write(f.read())
    later = time.time() + 3600
    os.utime(served["later"] + ".part", (later, later))
    os.remove(served["lost"])

    server = h.start_server(data)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    for leaf, source in (("placed", first), ("replaced", second), ("later", first)):
        got = alice.get_file(groups[leaf], "orig", os.path.getsize(source))
        d.check(got == (0, "", d.sha256(source)), f"alice's GetFile of {leaf}: {got[:2]}")
    d.check(not received_files(data), f"received files left: {received_files(data)}")
    got = alice.get_file(groups["lost"], "orig", 20_000)
    d.check(got == (3, "file not available", None), f"alice's GetFile of lost: {got}")
    status, record = alice.get_object(groups["lost"])
    d.check(status == 0 and d.value(d.member(record, "orig"), "PresentOnServer") is False,
            f"lost is still recorded on the server: {status}")
    got = push(alice, groups["lost"], "orig", first)
    d.check(got == (0, "", True), f"alice's push of lost again: {got}")
    got = alice.get_file(groups["lost"], "orig", 20_000)
    d.check(got == (0, "", d.sha256(first)), f"alice's GetFile of lost after it: {got[:2]}")
    stop(server, alice)


# ---------------------------------------------------------------- bounds of one user


PHOTO = "VlPhoto.VlImg.VlFileGroup.VlDatastoreObject"


def unpushed_photo(rb, path, size):
    """A photo at `path` whose JPEG original of `size` bytes its program has synchronised and
    the server does not hold yet: its push counts `size` against the owner's originals."""
    record = rb.file_group(path, {"orig": rb.file_info(size, present=False)}, otype=PHOTO)
    record.fields += [rb.rf.Field(name.encode(), value) for name, value in (
        ("VariantRoot", rb.text("")), ("Caption", rb.text("")), ("Rotation", rb.sint(0)),
        ("SourceWidth", rb.sint(0)), ("SourceHeight", rb.sint(0)),
        ("SourceFileSize", rb.uint(size)), ("masterEditHash", rb.text("")),
        ("iceEditHash", rb.text("NONE")))]
    return ordered(record)


def offer(wire, group, size):
    """Sends a PushFile of the original of `group` without waiting for its answer; the
    request's message ID."""
    msg_id = wire.client.new_id()
    wire.client.request({"msgID": msg_id, "wait": False}, wire.FILES, "PushFile",
                        wire.rb.file_msg(group, "orig", 0, size))
    return msg_id


def pulled_or_answered(wire, msg_id):
    """Waits for the server's answer to the push `msg_id`: ("pulled", the GetFile request's
    frame) when it asks for the bytes, ("answered", status, text) when it replies first."""
    group = None

    def either(f):
        return f.header.channelID == wire.FILES and (
            (f.header.type == "GetFile" and not f.header.flags & wire.mw.FLAG_REPLY) or
            (f.header.msgID == msg_id and f.header.flags & wire.mw.FLAG_REPLY))
    frame, logged = wire.wait(lambda: wire.client.wait_for(either), f"push {msg_id}")
    if not frame.header.flags & wire.mw.FLAG_REPLY:
        wire.client.pending_gets.remove(frame)
        group = logged["body"]["fields"]["group_path"]["path"]
        return ("pulled", frame, group)
    fields = logged["body"]["fields"]
    return ("answered", fields["status"]["uint"], fields["descrip"]["string"])


def serve_pull(wire, frame, source):
    """Answers the server's GetFile `frame` with the bytes of `source`."""
    wire.hp.send_file_reply(wire.conn, wire.FILES, frame.header.msgID, {"path": source})


def push_reply(wire, msg_id):
    """The status and text of the reply to the push `msg_id`."""
    _, logged = wire.wait(lambda: wire.client.wait_for(
        lambda f: f.header.msgID == msg_id and f.header.flags & wire.mw.FLAG_REPLY),
        f"the reply to push {msg_id}")
    fields = logged["body"]["fields"]
    return fields["status"]["uint"], fields["descrip"]["string"]


def perm_usage(h, data):
    """alice's permanent JPEG originals as the server's store counts them (read once the
    server ended)."""
    quota = d.store_records(h.args.source, os.path.join(data, "store"))[
        f"/vl/{ALICE_ID}/quota"]
    return next(f.value.payload for f in d.field(quota, "usageMap").value.fields
                if f.name == b"perm_orig_jpg_photo_storage")


def case_push_quota(h):
    """alice's quota for originals is 1,000,000 bytes. Four pushes of 200,000 on two
    connections are accepted together (each pulled, none served yet); a push of 300,000 then,
    on a third connection, is refused with 1 "Quota exceeded" before a byte moves, as the bytes
    of the pushes in flight are held for them. The four are served and answered 0. A push
    whose connection closes while it is pulled, and one whose pull is answered with an
    error, hold nothing once they ended: the push after each, which fits only without it, is
    accepted. The server's count of her originals ends at 990,000, under the quota, and so do
    the files it holds."""
    quota = 1_000_000
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, props={"alice_file_quota": str(quota)})
    first, second, third = (d.Wire(h, server.port, "alice", name).open_channels()
                            for name in ("alice1", "alice2", "alice3"))
    rb = first.rb
    sources = {}

    def photo(leaf, size):
        path = f"/vl/{ALICE_ID}/{leaf}"
        d.check(first.save(unpushed_photo(rb, path, size), 0) == 0, f"alice's {leaf}")
        sources[path] = random_file(h, leaf + ".jpg", size)
        return path

    within = [(wire, photo(f"within{i}", 200_000)) for i, wire in
              enumerate((first, first, second, second))]
    past = photo("past", 300_000)
    offered = [(wire, path, offer(wire, path, 200_000)) for wire, path in within]
    pulls = []
    for wire, path, msg_id in offered:
        got = pulled_or_answered(wire, msg_id)
        d.check(got[0] == "pulled", f"the push of {path} within the quota: {got}")
        pulls.append((wire, got[1], got[2]))
    got = pulled_or_answered(third, offer(third, past, 300_000))
    d.check(got == ("answered", 1, "Quota exceeded"),
            f"the push past the quota with 800,000 in flight: {got[:1] + got[2:]}")
    for wire, frame, group in pulls:
        serve_pull(wire, frame, sources[group])
    for wire, path, msg_id in offered:
        d.check(push_reply(wire, msg_id) == (0, ""), f"the push of {path}")

    # A push that ends without its bytes gives back what it held: the push after it fits only
    # then.
    for way, size in (("closed", 150_000), ("failed", 40_000)):
        held, after = photo(f"{way}_held", size), photo(f"{way}_after", size)
        wire = d.Wire(h, server.port, "alice", way).open_channels()
        got = pulled_or_answered(wire, offer(wire, held, size))
        d.check(got[0] == "pulled", f"the push of {held}: {got}")
        if way == "closed":
            wire.close()
        else:
            wire.hp.send_file_reply(wire.conn, wire.FILES, got[1].header.msgID,
                                    {"status": 4, "descrip": "I/0 error"})

        def accepted():
            got = push(third, after, "orig", sources[after])
            d.check(got[0] in (0, 1), f"the push of {after}: {got}")
            return got == (0, "", True)
        d.wait_until(accepted, f"the push after a push {way} without its bytes")
        if way == "failed":
            wire.close()
    stop(server, first, second, third)
    stored = {d.sha256(p) for p in d.server_files(data) if not p.endswith(".part")}
    kept = [path for path, source in sources.items() if d.sha256(source) in stored]
    d.check(sorted(kept) == sorted([path for _, path in within] +
                                   [f"/vl/{ALICE_ID}/{w}_after" for w in ("closed", "failed")]),
            f"the originals the server holds: {sorted(kept)}")
    used = perm_usage(h, data)
    d.check(used == 990_000, f"alice's originals counted {used}")


def with_bounds(h, name, **attributes):
    """A copy of the shipped configuration whose quota manager's bounds are those given."""
    return d.conf_with_attributes(h, name, "quota_manager", **attributes)


def save_with_text(wire, record, flags=0):
    """SaveObject: (the reply's store status, its status text)."""
    body = wire.rb.datastore_msg(wire.rb.rf.Value(8, wire.rb.rf.serialize(record)), flags=flags)
    _, reply = wire.request(wire.RELAY, "SaveObject", body)
    return reply["body"]["fields"]["status"]["uint"], reply["statusText"]


def stored_bytes(h, data, creator):
    """The bytes the records `creator` made take in the closed store, as db5.3_dump gives
    them."""
    bdb_dump, record_format = d.oracles(h.args.source)
    env = os.path.join(data, "store")
    d.store_records(h.args.source, env)  # recovered and verified
    _, pairs = bdb_dump.read_dump(os.path.join(env, "..", "dump.txt"))
    return sum(len(raw) for _, raw in pairs
               if d.value(record_format.decode(raw), "cr") == creator)


def case_record_bound(h):
    """What one user's records hold is bounded, here to 1 MB: alice saves notes of 150,000
    characters, the first six are stored and every save past the bound is refused with status
    5 and the bound in words, whichever way it comes (a new note, a note of hers grown, a sync
    upload), nothing stored; her note cut short is taken and leaves room for another. carol's
    note is taken all the while. The store holds less than 1 MB of alice's records."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, conf=with_bounds(h, "bounded.xml", records_megabytes=1))
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = alice.rb
    refusal = (5, "The records of this user would pass what the service keeps for one user (at "
                  "most 1 MB): the change was not saved.")

    def note(user, leaf, length):
        return base(rb, "VlDatastoreObject", f"/vl/{user}/{leaf}", dn=rb.text("x" * length))

    saved = [save_with_text(alice, note(ALICE_ID, f"n{i}", 150_000)) for i in range(7)]
    d.check(saved == [(0, "")] * 6 + [refusal], f"alice's notes: {saved}")
    for what, record, flags in (("a note grown", note(ALICE_ID, "n0", 260_000), 0),
                                ("a note by sync upload", note(ALICE_ID, "n7", 150_000), 0x08)):
        got = save_with_text(alice, record, flags)
        d.check(got == refusal, f"{what}: {got}")
    d.check(save_with_text(carol, note(CAROL_ID, "n0", 150_000), 0) == (0, ""), "carol's note")
    d.check(save_with_text(alice, note(ALICE_ID, "n0", 10), 0) == (0, ""), "alice's note cut")
    d.check(save_with_text(alice, note(ALICE_ID, "n8", 100_000), 0) == (0, ""),
            "alice's note in the room made")
    stop(server, alice, carol)
    held = stored_bytes(h, data, ALICE_ID)
    d.check(held <= 1_000_000, f"alice's records hold {held} bytes")


def ask_volume_id(wire, channel=7):
    """A VolBootstrap on the peer's bootstrap channel `channel` (made on first use): (the id the
    reply carries, its status text)."""
    if channel not in wire.__dict__.setdefault("bootstrap_channels", set()):
        wire.step({"op": "createchannel", "channelID": channel,
                   "objectType": "VlVolumeBootstrapChannel", "expect": {"status": 0}})
        wire.bootstrap_channels.add(channel)
    _, reply = wire.request(channel, "VolBootstrap",
                            wire.rb.record("VlBootstrapMsg", id=wire.rb.sint(0)))
    return reply["body"]["fields"]["id"]["int"], reply["statusText"]


# A volume id refused past the user's bound: the period, the bound, and the wait.
ID_REFUSAL = re.compile(r"The programs of this user were given as many volume IDs as the "
                        r"service gives one user in (\d+ \w+) \((\d+)\); the next can be given "
                        r"in (\d+) (second|minute|hour|day)s?\.")


def case_volume_id_periods(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, conf=with_bounds(h, "periods.xml", volume_ids=2,
                                                   volume_ids_seconds=4))
    carol = d.Wire(h, server.port, "carol", "carol")
    given, refusal = [], None
    for _ in range(6):
        got = ask_volume_id(carol)
        if got[0] == 0:
            refusal = got[1]
            break
        given.append(got[0])
    told = ID_REFUSAL.fullmatch(refusal or "")
    d.check(told and told.group(1, 2, 4) == ("4 seconds", "2", "second"),
            f"carol's ids {given}, then {refusal!r}")
    d.check(1 <= int(told.group(3)) <= 4, f"the wait told: {refusal!r}")
    time.sleep(int(told.group(3)) + 0.5)
    again = ask_volume_id(carol)
    d.check(again[0] > 0 and again[1] == "", f"carol's request in the next period: {again}")
    stop(server, carol)
    owners = [d.value(r, "owner") for p, r in d.store_records(
        h.args.source, os.path.join(data, "store")).items() if "/vol_owner_" in p]
    d.check(sorted(owners) == [CAROL_ID] * (len(given) + 1), f"the ids' owners: {owners}")


def case_volume_ids(h):
    """With at most 3 volume ids per user, carol's programs are handed 3 over two connections;
    every request of hers after that, on either connection, a second channel or a new
    connection, is answered 0 with the bound in words, and the store records no owner for it;
    alice is still handed hers."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, conf=with_bounds(h, "bounded.xml", volume_ids=3))
    first, second = (d.Wire(h, server.port, "carol", name) for name in ("carol1", "carol2"))
    given = [ask_volume_id(first), ask_volume_id(first), ask_volume_id(second)]
    d.check(all(i > 0 and text == "" for i, text in given), f"carol's first ids: {given}")
    third = d.Wire(h, server.port, "carol", "carol3")
    for wire, channel in ((first, 7), (second, 7), (second, 8), (third, 7)):
        got = ask_volume_id(wire, channel)
        d.check(got[0] == 0 and ID_REFUSAL.fullmatch(got[1]) and
                ID_REFUSAL.fullmatch(got[1]).group(1, 2) == ("1 day", "3"),
                f"carol's request on {wire.log.out.name}, channel {channel}: {got}")
    alice = d.Wire(h, server.port, "alice", "alice")
    got = ask_volume_id(alice)
    d.check(got[0] > 0, f"alice's program: {got}")
    stop(server, first, second, third, alice)
    owners = [d.value(r, "owner") for p, r in d.store_records(
        h.args.source, os.path.join(data, "store")).items() if "/vol_owner_" in p]
    d.check(sorted(owners) == [ALICE_ID] + [CAROL_ID] * 3, f"the ids' owners: {owners}")


def open_and_read(wire, path):
    """OpenQuery over `path` with its first run: (the paths of the records it delivered, the
    status text of the end of its first results)."""
    found = []
    for reply, record in results(wire, start_query(wire, "OpenQuery", path), f"OpenQuery {path}"):
        if reply["body"]["fields"]["type"]["int"] == 3:
            return found, reply["statusText"]
        if record is not None:
            found.append(field_value(record, "p").payload.decode())


def case_anonymous_readers(h):
    """alice opens her album to anonymous readers (the "anon" set of her permission update);
    the server is started again with every login passed through, so that every peer is
    anonymous (user -1). One peer asks for 600 live queries on each of two channels of its
    connection and stays: 100 are opened in all, every other one is refused with the
    connection's bound in words. Two other anonymous readers meanwhile open three queries each
    on alice's bucket, and each query delivers the album."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    album, update = f"/vl/{ALICE_ID}/0_mobile_album", f"/vl/{ALICE_ID}/perms_anon"
    d.check(alice.save(shares.request(alice.rb, "perms", update, [album],
                                      sets={"anon": ({"files": 1, "comments": 1}, 1)}), 0) == 0,
            "alice's permission update")
    d.check(shares.answered(alice, update) == (2, ""), "alice's permission update failed")
    stop(server, alice)
    with open(os.path.join(h.args.source, "app/server/server.xml")) as f:
        conf = f.read().replace('passthrough="false"', 'passthrough="true"')
    anonymous = os.path.join(h.dir, "anonymous.xml")
    with open(anonymous, "w") as f:
        f.write(conf)
    server = h.start_server(data, conf=anonymous)

    greedy = d.Wire(h, server.port, "carol", "greedy", timeout=120).open_channels()
    ends = open_queries(greedy, f"/vl/{ALICE_ID}", 600)
    greedy.step({"op": "createchannel", "channelID": 9, "objectType": "VlVolumeRelayServer",
                 "expect": {"status": 0}})
    greedy.RELAY = 9
    ends += open_queries(greedy, f"/vl/{ALICE_ID}", 600)
    readers = [d.Wire(h, server.port, "alice", name).open_channels()
               for name in ("reader1", "reader2")]
    for reader in readers:
        for _ in range(3):
            paths, end = open_and_read(reader, f"/vl/{ALICE_ID}")
            d.check(end == "" and album in paths,
                    f"an anonymous reader's query: {end!r}, {len(paths)} records")
    bound = ("query ended with status 2: An anonymous connection may keep at most 100 live "
             "queries open.")
    d.check(ends == [""] * 100 + [bound] * 1100,
            f"the greedy peer's queries: {ends.count('')} opened, {sorted(set(ends))}")
    stop(server, greedy, *readers)


# ---------------------------------------------------------------- the owner's bucket stays hers


def case_owner_flags(h):
    """carol, who may write the comments of alice's album, sends flags "f" with her records in
    alice's bucket (0, 4, 8 or 12 with a new comment; 0 or 4 with an update, as a save and as an
    upload): each comment is stored with the default flags 15, and alice reads, changes and
    removes every one of them. The flags of alice's records in her own bucket, and of carol's in
    hers, stay what each sent."""
    server = h.start_server(os.path.join(h.dir, "server"))
    alice, shared = alice_sharing(h, server)
    rb = alice.rb
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    mine = f"/vl/{ALICE_ID}/{carol.program_id()}_"
    comments = memberships(rb, (shared, "comments"))
    comment = "VlComment.VlDatastoreObject"
    # (what carol does, the flags of her new comment, those of her update, its store flags)
    cases = [("made write-only", 8, None, 0), ("updated read-only", 15, 4, 0),
             ("uploaded unreadable", 15, 0, 0x08), ("made unreadable", 0, None, 0),
             ("made read-only", 4, None, 0), ("made local-only", 12, None, 0x08)]
    for i, (what, made, updated, flags) in enumerate(cases):
        path = f"{mine}{i + 1}"
        status = carol.save(base(rb, comment, path, vm=comments, f=rb.uint(made),
                                 comment=rb.text(what)), flags)
        d.check(status == 0, f"carol's comment {what}: {status}")
        if updated is not None:
            status = carol.save(base(rb, comment, path, vm=comments, f=rb.uint(updated),
                                     comment=rb.text(what + ", then changed")), flags)
            d.check(status == 0, f"carol's update of her comment {what}: {status}")
        status, stored = alice.get_object(path)
        d.check(status == 0 and d.value(stored, "f") == 15,
                f"alice's read of carol's comment {what}: {status}, "
                f"flags {d.value(stored, 'f') if stored else None}")
        status = alice.save(base(rb, comment, path, vm=comments, f=rb.uint(15),
                                 comment=rb.text("moderated")), 0)
        d.check(status == 0, f"alice's change of carol's comment {what}: {status}")
        d.check(alice.remove(path) == 0, f"alice's removal of carol's comment {what}")
    for wire, path in ((alice, f"/vl/{ALICE_ID}/own"), (carol, f"/vl/{CAROL_ID}/own")):
        d.check(wire.save(base(rb, comment, path, f=rb.uint(12)), 0) == 0, f"{wire.user}'s own")
        status, stored = wire.get_object(path)
        d.check(status == 0 and d.value(stored, "f") == 12,
                f"{wire.user}'s own record's flags: {d.value(stored, 'f') if stored else None}")
    stop(server, alice, carol)


# ---------------------------------------------------------------- no save waits for ever


def break_acl(wire, record):
    """Makes `record` an access list the store cannot read: its deleted flag "d" is text."""
    record.fields = [f for f in record.fields if f.name != b"d"]
    record.fields.append(wire.rf.Field(b"d", wire.rb.text("not a flag")))
    ordered(record)


def opened(wire, path):
    """The status text that ends a live query (a first run, told of saves) over `path`."""
    return open_queries(wire, path, 1, mask=0x81)[0]


def case_failing_first_runs(h):
    """alice's public access list that the store could not read is refused at its save, and
    carol's queries of alice's bucket run on. Then, in a store written before such lists were
    refused (the list planted with the server stopped), carol opens live queries of alice's
    bucket in a loop on two connections, each first run failing on that list, while alice
    pushes small files (each told to the queries as a save) and saves records: every push and
    save is answered, the server still answers everyone afterwards and stops cleanly. Once
    alice saves a list that loads, carol's queries run again."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    rb = alice.rb
    public = f"/vl/{ALICE_ID}/acl_public"
    bucket = f"/vl/{ALICE_ID}"
    bad = acl(rb, public, [])
    break_acl(alice, bad)
    d.check(alice.save(bad, 0) == 2, "alice's public list that does not load was not refused")
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    d.check(opened(carol, bucket) == "", "carol's query of alice's bucket")
    stop(server, alice, carol)

    d.rewrite_store_records(h.args.source, os.path.join(data, "store"),
                            {public: lambda record: break_acl(alice, record)})
    server = h.start_server(data)
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    carols = [d.Wire(h, server.port, "carol", f"carol{i}").open_channels() for i in range(2)]
    d.check(opened(carols[0], bucket).startswith("query ended with status 3"),
            "carol's query of alice's bucket did not fail on the planted list")
    pusher = d.Wire(h, server.port, "alice", "pusher").open_channels()
    source = random_file(h, "small.jpg", 2_000)
    pushing = threading.Event()
    pushing.set()

    def open_in_a_loop(wire):
        failed = 0
        while pushing.is_set():
            failed += opened(wire, bucket) != ""
        return failed

    def push_files():
        longest = 0.0
        for i in range(150):
            group = f"{bucket}/pushed{i}"
            started = time.monotonic()
            d.check(pusher.save(rb.file_group(group, {"orig": rb.file_info(
                2_000, present=False)}), 0) == 0, f"alice's group {group}")
            got = push(pusher, group, "orig", source)
            d.check(got == (0, "", True), f"alice's push of {group}: {got}")
            longest = max(longest, time.monotonic() - started)
        return longest

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        openers = [pool.submit(open_in_a_loop, wire) for wire in carols]
        try:
            pushes = pool.submit(push_files)
            saves = timed_saves(alice, [base(rb, "VlDatastoreObject", f"{bucket}/note{i}")
                                        for i in range(150)])
            pushed = pushes.result()
        finally:
            pushing.clear()
        failures = sum(opener.result() for opener in openers)
    print(f"longest push {pushed:.3f} s, save {saves:.3f} s, {failures} failed first runs")
    d.check(failures > 0, "no first run failed beside the pushes")
    fixed = acl(rb, public, [])
    d.check(alice.save(fixed, 0) == 0, "alice's public list that loads")
    d.check(opened(carols[1], bucket) == "", "carol's query once the list loads")
    fresh = d.Wire(h, server.port, "carol", "fresh").open_channels()
    d.check(fresh.get_object(f"/vl/{CAROL_ID}/0_root_album")[0] == 0, "carol's fresh login")
    stop(server, alice, pusher, fresh, *carols)


# ---------------------------------------------------------------- guessing passwords
# What one address may try at alice's password in a minute: the 3,000 tries of a guesser take
# at least that long.
GUESSES_PER_MINUTE = 3000


def signed_in(h, port, source, user, password, name):
    """Says hello and signs in on a new connection from the address `source`: (the
    authenticationResult, the seconds its answer took, the open connection's client)."""
    hp, _, _, _ = d.wire_modules(h.args.source)
    client = said_hello(h, port, source, hp.Log(os.path.join(h.dir, f"{name}.jsonl")))
    return guess(client, user, password) + (client,)


def said_hello(h, port, source, log):
    """A new connection from the address `source` that said hello: its client."""
    hp, _, _, _ = d.wire_modules(h.args.source)
    sock = socket.create_connection(("127.0.0.1", port), timeout=d.WAIT,
                                    source_address=(source, 0))
    client = hp.Client(hp.Connection(sock, log, d.WAIT), log)
    client.run_step({"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
    return client


def guess(client, user, password):
    """One "vl.auth" on `client`'s connection: (its authenticationResult, seconds it took)."""
    return guess_told(client, user, password)[:2]


def guess_told(client, user, password):
    """One "vl.auth": (its authenticationResult, seconds it took, the reply's status text)."""
    started = time.monotonic()
    _, logged = client.run_step({"op": "auth", "username": user, "domain": d.DOMAIN,
                                 "password": password})
    return (logged["body"]["authenticationResult"], time.monotonic() - started,
            logged["statusText"])


def pipelined(h, port, source, user, count):
    """`count` wrong passwords for `user` sent on one new connection without waiting for the
    answers: {msgID: (authenticationResult, seconds its answer took)}."""
    hp, mw, _, _ = d.wire_modules(h.args.source)
    log = hp.Log(os.path.join(h.dir, "pipelined.jsonl"))
    sock = socket.create_connection(("127.0.0.1", port), timeout=d.WAIT,
                                    source_address=(source, 0))
    client = hp.Client(hp.Connection(sock, log, d.WAIT), log)
    client.run_step({"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
    started = time.monotonic()
    sent = [client.new_id() for _ in range(count)]
    for msg_id in sent:
        client.run_step({"op": "auth", "username": user, "domain": d.DOMAIN,
                         "password": f"wrong{msg_id}", "msgID": msg_id, "wait": False})
    answers = {}
    while len(answers) < count:
        frame, logged = client.wait_for(lambda f: f.header.msgID in sent and
                                        f.header.flags & mw.FLAG_REPLY)
        answers[frame.header.msgID] = (logged["body"]["authenticationResult"],
                                       time.monotonic() - started)
    client.conn.close()
    return answers


def case_guessing(h):
    """A guesser at 127.0.0.1 tries wrong passwords for alice for 20 s, reconnecting after
    every tenth: fewer than 3,000 a minute go through. Meanwhile, from 127.0.0.3 one more wrong
    password for alice and from 127.0.0.1 one for an account nobody has each wait at least a
    second (failures count per account across addresses, per address across accounts); five
    sent at once on one connection from 127.0.0.4 have one checked, after at least a second,
    and four refused at once, unchecked (5, too many sign-in attempts); alice from 127.0.0.2
    signs in with her password and carol with hers, carol at once."""
    server = h.start_server(os.path.join(h.dir, "server"))
    alice = d.USERS["alice"][0]
    guessing = threading.Event()
    guessing.set()

    def guesser():
        tries, started, n = 0, time.monotonic(), 0
        while time.monotonic() - started < 20:
            result, _, client = signed_in(h, server.port, "127.0.0.1", alice, f"wrong{tries}",
                                          f"guesser{n}")
            n += 1
            # Checked (a wrong password), or refused unchecked when others of alice's account
            # took its turns.
            tries += result == 1
            d.check(result in (1, 5), f"the guesser's try answered {result}")
            for _ in range(9):
                if time.monotonic() - started >= 20:
                    break
                result, _ = guess(client, alice, f"wrong{tries}")
                d.check(result in (1, 5), f"the guesser's try answered {result}")
                tries += result == 1
            client.conn.close()
        return tries, time.monotonic() - started

    with concurrent.futures.ThreadPoolExecutor(5) as pool:
        attack = pool.submit(guesser)
        time.sleep(12)
        d.check(not attack.done(), f"the guesser stopped: {attack.exception()}")
        others = {what: pool.submit(signed_in, h, server.port, source, user, password, what)
                  for what, source, user, password in [
                      ("another_address", "127.0.0.3", alice, "wrong"),
                      ("another_account", "127.0.0.1", "nobody@example.com", "wrong"),
                      ("alice", "127.0.0.2", alice, d.USERS["alice"][1]),
                      ("carol", "127.0.0.2", d.USERS["carol"][0], d.USERS["carol"][1])]}
        at_once = pool.submit(pipelined, h, server.port, "127.0.0.4", alice, 5)
        answers = {what: future.result()[:2] for what, future in others.items()}
        at_once = sorted(at_once.result().values())
        tries, seconds = attack.result()
    print(f"{tries} wrong passwords in {seconds:.1f} s; answers {answers}")
    d.check(tries < GUESSES_PER_MINUTE * seconds / 60,
            f"{tries} wrong passwords went through in {seconds:.1f} s")
    for what in ("another_address", "another_account"):
        result, took = answers[what]
        d.check(result in (0, 1) and took >= 1, f"the guess from {what}: {result} in {took:.2f} s")
    d.check([result for result, _ in at_once] == [1, 5, 5, 5, 5] and at_once[0][1] >= 1,
            f"five guesses sent at once were answered {at_once}")
    d.check(answers["alice"][0] == 4, f"alice's own sign-in answered {answers['alice']}")
    d.check(answers["carol"][0] == 4 and answers["carol"][1] < 5,
            f"carol's sign-in answered {answers['carol']}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def checks_allowed(seconds, free=3, first=0.25, most=8.0):
    """The checks one account may have in `seconds`: its free failures, then one per delay,
    the delay doubling from `first` up to `most` (the shipped throttle)."""
    checks, at, delay = free, 0.0, first
    while at + delay <= seconds:
        at += delay
        checks += 1
        delay = min(2 * delay, most)
    return checks


def case_spread_guessing(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    alice = d.USERS["alice"][0]
    addresses = [f"127.0.0.{100 + i}" for i in range(25)]
    # 18 connections an address, past the 16 attempts of one address that may wait at once.
    per_address = 18
    started = time.monotonic()
    end = started + 25
    answers = []  # (result, status text) of every attempt answered
    lock = threading.Lock()

    def guesser(address, n):
        client, tries = None, 0
        while time.monotonic() < end:
            try:
                if client is None:
                    client = said_hello(h, server.port, address, d.NullLog())
                result, _, text = guess_told(client, alice, f"wrong{n}_{tries}")
            except Exception:  # the service ended the connection after its tenth failure
                client = None
                time.sleep(0.2)  # no spinning: the machine runs other cases beside this one
                continue
            tries += 1
            with lock:
                answers.append((result, text))
            if result == 5:  # refused at once: asking again at once only spins
                time.sleep(0.2)
        if client is not None:
            client.conn.close()

    threads = [threading.Thread(target=guesser, args=(address, n), daemon=True)
               for address in addresses for n in range(per_address)]
    for thread in threads:
        thread.start()
    time.sleep(12)
    owner = signed_in(h, server.port, "127.0.0.2", alice, d.USERS["alice"][1], "alice")
    owner[2].conn.close()
    for thread in threads:
        thread.join(d.WAIT + 30)
    elapsed = time.monotonic() - started
    checked = sum(1 for result, _ in answers if result == 1)
    refused = [text for result, text in answers if result == 5]
    print(f"{len(answers)} attempts answered in {elapsed:.1f} s: {checked} checked, "
          f"{len(refused)} refused unchecked; 3,000 checks would take "
          f"{3000 * elapsed / max(checked, 1) / 60:.0f} minutes; alice's own sign-in: "
          f"{owner[0]} in {owner[1]:.1f} s")
    # alice's success lets the delays grow again from the first (her count keeps its free
    # failures used).
    allowed = checks_allowed(elapsed) + checks_allowed(elapsed, free=0) + 2
    d.check(checked <= allowed,
            f"{checked} wrong passwords were checked in {elapsed:.1f} s (at most {allowed})")
    d.check(refused, "no attempt was refused unchecked")
    d.check(all("Too many sign-in attempts" in text for text in refused),
            f"an unchecked refusal said {sorted(set(refused))[:3]}")
    d.check({result for result, _ in answers} <= {1, 5},
            f"the guesses were answered {sorted({result for result, _ in answers})}")
    # Her attempt waits its 8 s, then the next turn of her account (8 s apart), which it takes
    # before the guesses.
    d.check(owner[0] == 4 and owner[1] < 25, f"alice's own sign-in: {owner[:2]}")
    d.check(server.stop() == 0, "server did not stop cleanly")
# ---------------------------------------------------------------- the small-copy maker's work


class QuietPeer(d.Wire):
    """`user` on a connection of her own with a relay and a file channel, logging nothing
    (thousands of messages)."""

    def __init__(self, h, port, user):
        self.hp, self.mw, self.rf, self.rb = d.wire_modules(h.args.source)
        self.log = d.NullLog()
        self.conn = self.hp.Connection(socket.create_connection(("127.0.0.1", port),
                                                                timeout=d.WAIT), self.log, d.WAIT)
        self.client = self.hp.Client(self.conn, self.log)
        self.user = user
        self.step({"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
        self.step({"op": "auth", "username": d.USERS[user][0], "domain": d.DOMAIN,
                   "password": d.USERS[user][1], "expect": {"body/authenticationResult": 4}})
        self.open_channels()


def uploads(peer, paths, source, window=32):
    """The peer saves a photo at each path and pushes `source` as its "jpg1600x1200", with up to
    `window` requests unanswered at a time (the server pulls each file, served from `source`)."""
    mw = peer.mw
    size = os.path.getsize(source)
    pending = {}

    def settle(most):
        while len(pending) > most:
            frame, logged = peer.wait(lambda: peer.client.wait_for(
                lambda f: (f.header.flags & mw.FLAG_REPLY and f.header.msgID in pending) or
                (f.header.type == "GetFile" and not f.header.flags & mw.FLAG_REPLY)),
                "an upload's answer")
            if not frame.header.flags & mw.FLAG_REPLY:
                peer.client.pending_gets.remove(frame)
                peer.hp.send_file_reply(peer.conn, peer.FILES, frame.header.msgID,
                                        {"path": source})
                continue
            what = pending.pop(frame.header.msgID)
            status = logged["body"]["fields"]["status"]["uint"]
            d.check(status == 0, f"{peer.user}'s {what} answered {status}")

    def send(channel, msg_type, body, what):
        msg_id = peer.client.new_id()
        peer.conn.send_message(channel, msg_id, msg_type, body)
        pending[msg_id] = what
        settle(window)
    for path in paths:
        record = resets.photo_record(peer.rb, path, source, source)
        send(peer.RELAY, "SaveObject", peer.rb.datastore_msg(peer.rf.Value(
            8, peer.rf.serialize(record))), f"save of {path}")
    for path in paths:
        send(peer.FILES, "PushFile", peer.rb.file_msg(path, resets.COPY, 0, size),
             f"push of {path}")
    settle(0)


def copies_made(server, bucket):
    """How many small copies of the bucket's photos the server's log says it made."""
    return server.log().count(f"made the small copy of /vl/{bucket}/")


def case_fair_copies(h):
    """carol's peer uploads 4,000 small photos, then alice's one: alice's small copy is made
    within 10 s of her upload, while carol's are still being made (one user's uploads do not
    hold up everyone's copies)."""
    server = h.start_server(os.path.join(h.dir, "server"))
    source = os.path.join(h.dir, "small.jpg")
    d.photo_jpeg(source, 640, 480, 1)
    carol = QuietPeer(h, server.port, "carol")
    started = time.monotonic()
    uploads(carol, [f"/vl/{CAROL_ID}/c{i:04d}" for i in range(4000)], source)
    made = copies_made(server, CAROL_ID)
    print(f"carol's 4,000 uploads took {time.monotonic() - started:.1f} s; {made} of their small "
          f"copies made by then")
    alice = QuietPeer(h, server.port, "alice")
    mine = f"/vl/{ALICE_ID}/mine"
    uploaded = time.monotonic()
    uploads(alice, [mine], source)
    d.wait_until(lambda: f"made the small copy of {mine} " in server.log(),
                 "alice's small copy", 120)
    took = time.monotonic() - uploaded
    made = copies_made(server, CAROL_ID)
    print(f"alice's small copy came {took:.1f} s after her upload, when {made} of carol's "
          f"4,000 were made")
    d.check(took < 10, f"alice's small copy came {took:.1f} s after her upload")
    # Stopped with carol's copies still waiting: they are made at the next start.
    stop(server, alice, carol)


def case_full_disk(h):
    """alice's eight photos (and a truncated one) uploaded while the server made no small
    copies; started again with its file store on a full disk (a small tmpfs), every copy fails
    to be written. Once room is back the eight copies are made without a restart (within 60 s)
    and served, and the truncated upload, refused, is not tried again."""
    if os.geteuid() != 0:
        raise d.Skipped("a full disk is a tmpfs mounted here, which needs root")
    data = os.path.join(h.dir, "server")
    files = os.path.join(data, "files")
    os.makedirs(files)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", files],
                             capture_output=True, text=True, timeout=d.WAIT)
    if mounted.returncode != 0:
        raise d.Skipped(f"no tmpfs could be mounted: {mounted.stderr.strip()}")
    try:
        full_disk(h, data, files)
    finally:
        subprocess.run(["umount", "-l", files], capture_output=True, timeout=d.WAIT)


def full_disk(h, data, files):
    off = shares.configuration(h, "no_variants.xml", lambda t: t.replace(
        '<photo_variants enabled="true"/>', '<photo_variants enabled="false"/>'))
    server = h.start_server(data, conf=off)
    client = h.start_client("client", server.port, "alice")
    client.wait_out("ready ")
    d.ask(client, "sync", "sync started")
    names = [f"p{i}" for i in range(8)]
    for i, name in enumerate(names):
        jpg = os.path.join(h.dir, f"{name}.jpg")
        d.photo_jpeg(jpg, 640, 480, i + 1)
        d.check(d.ask(client, f"addgroup {name} {jpg} {jpg}", "").startswith("saved "),
                f"{name} not saved")
    with open(os.path.join(h.dir, "p0.jpg"), "rb") as f:
        whole = f.read()
    truncated = os.path.join(h.dir, "truncated.jpg")
    with open(truncated, "wb") as f:
        f.write(whole[:len(whole) // 2])
    d.check(d.ask(client, f"addgroup truncated {truncated} {truncated}", "").startswith("saved "),
            "truncated not saved")
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()

    def uploaded(name):
        status, record = alice.get_object(f"/vl/{ALICE_ID}/{name}")
        return status == 0 and d.value(d.member(record, resets.COPY), "PresentOnServer") is True
    d.wait_until(lambda: all(uploaded(name) for name in names + ["truncated"]),
                 "the uploads on the server", 60)
    alice.close()
    d.end_all(server, client)

    # Every byte of the file store taken.
    filler = os.path.join(files, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError as e:
        d.check(e.errno == errno.ENOSPC, f"filling the file store: {e}")
    finally:
        os.close(fd)
    server = h.start_server(data)

    def failed():
        return [line for line in server.log().splitlines()
                if "[photos.server.variants]" in line and "cannot write " in line]
    d.wait_until(lambda: len(failed()) >= len(names), "the copies failing on the full disk", 60,
                 seen=failed)
    refusal = "/truncated.jpg1600x1200"
    d.check(not small_copies(data), f"copies on a full disk: {small_copies(data)}")
    os.remove(filler)
    room = time.monotonic()
    d.wait_until(lambda: set(small_copies(data)) == set(names), "the copies once room is back",
                 60, seen=lambda: sorted(small_copies(data)))
    print(f"the copies were made {time.monotonic() - room:.1f} s after room came back")
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    for name, path in small_copies(data).items():
        got = alice.get_file(f"/vl/{ALICE_ID}/{name}", SMALL, os.path.getsize(path))
        d.check(got == (0, "", d.sha256(path)), f"alice's GetFile of {name}'s copy: {got[:2]}")
    refused = [line for line in server.log().splitlines()
               if refusal in line and "refused" in line]
    d.check(len(refused) == 1, f"the truncated upload was refused {len(refused)} times")
    stop(server, alice)


# ---------------------------------------------------------------- main


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
