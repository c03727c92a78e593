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
            any depth; a member's LocalPath, HaveLocalCopy, cb_local, UploadPriority, CacheName or
            DownloadRequested that carries no local flag is not stored either, in a new group or
            merged into the photo, whose own values stay; carol's OpenQuery on "/vl" is answered with the end of its results and a status text,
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
            JPEG, 65500x3810, a JPEG 2000 and a BMP named .jpg, an empty and a truncated file)
            get no small copy and an error line each, a normal photo and an upright grey
            progressive one get theirs (400 pixels on the longer side), and the server's peak
            resident size (VmHWM) stays under 256 MB. Stopped, given a leftover of an unfinished
            copy beside the photos' files and started again, the server removes the leftover and
            touches nothing else.

  small_copies  alice's second computer and carol, whom alice's album is shared with, each
            fetch every "jpg400x400" the server made: the server's bytes, and no error line in
            the log of the server or any client.
  old_copies  the same copies in a store an earlier server wrote (no file named for them, or
            their file gone), restarted: each recorded or made again, fetched by both with no
            error line.

Uses the harness of e2e_driver.py beside it (every wait has a deadline; no process or port is
left behind).
"""

import io
import os
import struct
import subprocess
import sys

import e2e_driver as d
import share_service_e2e as shares

DAVE = ("dave@example.com", "dave-pa55")
ALICE_ID, CAROL_ID, DAVE_ID = 10000, 10001, 10002
MAX_PEAK_KB = 256 * 1024
SMALL = "jpg400x400"
# The fields of a file group's member that only the storing machine sets.
SERVER_MEMBER_FIELDS = ("LocalPath", "HaveLocalCopy", "cb_local", "UploadPriority", "CacheName",
                        "DownloadRequested")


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


def local_fields(record, where=""):
    """The names of every field flagged local (1) in the record, at any depth."""
    found = []
    for f in record.fields:
        name = where + f.name.decode(errors="replace")
        if f.flags & 1:
            found.append(name)
        if hasattr(f.value, "fields"):
            found += local_fields(f.value, name + "/")
    return found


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
    comments = memberships(rb, (shared, "comments"))
    # The membership works: a plain comment is hers to write, whatever creator it names.
    comment = f"/vl/{ALICE_ID}/comment1"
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
                               f"/vl/{ALICE_ID}/add", vm=comments,
                               recip_name=rb.text(DAVE[0]), permset_key=rb.text("default_perms"),
                               send_email=rb.boolean(False), email_msg=rb.text(""),
                               status_code=rb.uint(1), status_txt=rb.text("")),
        "a permission update": base(
            rb, "VlPermSetUpdateRequest.VlShareRequestBase.VlDatastoreObject",
            f"/vl/{ALICE_ID}/perms", vm=comments, status_code=rb.uint(1),
            status_txt=rb.text("")),
        "a share-list element": base(rb, "VlShareListElem.VlDatastoreObject",
                                     f"/vl/{ALICE_ID}/elem", vm=comments,
                                     recip_email=rb.text(DAVE[0])),
        "a received share": base(rb, "VlReceivedShareInfo.VlDatastoreObject",
                                 f"/vl/{ALICE_ID}/recv", vm=comments),
        "an unresolved share": base(rb, "VlUnresolvedShare.VlDatastoreObject",
                                    f"/vl/{ALICE_ID}/unresolved", vm=comments),
        "a contact": base(rb, "VlContact.VlDatastoreObject", f"/vl/{ALICE_ID}/contact",
                          vm=comments),
    }
    for what, record in attempts.items():
        for flags in (0, 0x08):
            status = carol.save(record, flags)
            d.check(status == 2, f"carol's save of {what} (flags {flags}) answered {status}")
    # Nor may she remove what carries rights, through the same membership or none.
    for path in (carol_acl, f"/vl/{ALICE_ID}/acl_public"):
        status = carol.remove(path)
        d.check(status == 2, f"carol's removal of {path} answered {status}")
    after = snapshot(alice, watched + [f"/vl/{ALICE_ID}/{n}" for n in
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
                      rb.rf.Field(b"DownloadRequested", rb.boolean(True))]
    d.check(alice.save(rb.file_group(group, {"orig": ordered(member)}), 0) == 0,
            "the unflagged group")
    merge = rb.record(record.otype.decode(), p=rb.path(photo), global_map=rb.rf.Record(
        [rb.rf.Field(b"orig", ordered(rb.rf.Record(
            [rb.rf.Field(b"LocalPath", rb.path("/etc/passwd")),
             rb.rf.Field(b"HaveLocalCopy", rb.boolean(False)),
             rb.rf.Field(b"cb_local", rb.uint(1)),
             rb.rf.Field(b"DownloadRequested", rb.boolean(True))], b"VlFileInfo")))]))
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


def case_busy(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    alice, shared = alice_sharing(h, server)
    rb = alice.rb
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    comments = memberships(rb, (shared, "comments"))
    paths = [f"/vl/{ALICE_ID}/busy{i}" for i in range(250)]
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


def case_planted(h):
    server = start_server_with_dave(h)
    alice, shared = alice_sharing(h, server)
    rb = alice.rb
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    comments = memberships(rb, (shared, "comments"))
    # A comment's reply tells carol the server's volume id and its change-id counter; the ids
    # the server reserves read <volume id>_<change id>. Each of her saves takes one id, so she
    # plants at the ids that come after her own saves.
    status, probe = carol.save_reply(base(rb, "VlDatastoreObject", f"/vl/{ALICE_ID}/probe",
                                          vm=comments), 0)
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
    own = f"/vl/{ALICE_ID}/carols_comment"
    d.check(carol.save(base(rb, "VlDatastoreObject", own, vm=memberships(rb, comment)), 0) == 0,
            "carol's comment")

    def record(path, *joined, text=""):
        return base(rb, "VlDatastoreObject", path, vm=memberships(rb, comment, *joined),
                    dn=rb.text(text))
    # alice's root album was never shared; the shared album's files carol may only read.
    attempts = {
        "a record in the root album's files": record(f"/vl/{ALICE_ID}/in_root", (root, "files")),
        "a record in the shared files": record(f"/vl/{ALICE_ID}/in_files", (shared, "files")),
        "her comment joining the root album's files": record(own, (root, "files")),
        "her comment joining the shared files": record(own, (shared, "files")),
        "her rewrite of alice's comment": record(alices, text="carol's words"),
    }
    watched = [alices, own, f"/vl/{ALICE_ID}/in_root", f"/vl/{ALICE_ID}/in_files", root, shared]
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

    write("huge", uniform_jpeg(16000, 15600, False))
    write("progressive", uniform_jpeg(16000, 15600, True))
    write("wide", uniform_jpeg(65500, 3810, False))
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
        return {name for name in hostile for line in server.log().splitlines()
                if "[error] [photos.server.variants]" in line and f"{name}.jpg1600x1200" in line
                and "no small copy" in line}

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


# ---------------------------------------------------------------- main


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
