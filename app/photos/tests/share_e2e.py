#!/usr/bin/python3
"""Sharing between users through photos-server, as separate processes on loopback:

  share_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  share    alice's program imports the album "Summer" and shares it with carol ("share"
           command); alice's own tree says "Shared to 1 friend" at once. The server carries the
           request out: carol's program lists "Summer" under alice's contact with a tile per
           photo and the state text "Shared to 1 friend" (not "Public"), notices once that alice
           shared it, and refuses in words to share it on (she may not reshare it); a comment
           carol posts on one of them reaches alice's program, whose tree still counts carol
           once, as it does after a restart; carol's "mkalbum" inside it is refused in words;
           carol's own login reads the album record from the server. alice unshares it: carol's
           program loses the album and a further read of it is answered with a status and no
           record. The decoded server store shows both requests with status 2, out of their
           pending vectors, carol's access list in alice's bucket granting the album's default
           rights and then none, and the share-list element with its membership removed.
  import_path  carol's program, under strace, shows and draws alice's shared "Summer" while
           alice's imported files are still at their import paths on this machine (readable by
           carol's process): it opens, and looks at, no path under alice's import folder.
  refusals carol's program saves a share request for alice's album (status 3 with a text, and
           every access list of the store unchanged, decoded before and after), and tells carol
           once in a message that the album was not shared, and why; alice shares
           with an address that is no user, with a message: one VlUnresolvedShare in alice's
           bucket and one message in the server's outbox that Python's e-mail parser reads with
           the right To and body.
  group    alice shares her group album "Club" and her album "Plain" with carol: carol's program
           notices each once (and not again after a restart); a photo she drops into "Club" is
           stored in alice's bucket with carol's address as "Contributor"; a drop into "Plain",
           which is not hers to change, and a share of it are refused in words.
  planted  carol shares an album with alice in which she has filed her own preferences ("make
           new albums public"), a resource-metrics record with no quota for originals and her
           accepted share group: alice's program keeps her own contacts, imports without asking
           about a missing quota, and makes the new album private (the server's public access
           list in alice's bucket grants nothing).
  paste_group  alice shares her group album "Club" with carol; carol imports a photo into an
           album of her own, copies it and pastes it into Club (her program's new record names
           her album as left): the server takes it, and alice's program lists it in Club, with
           carol its creator and contributor, filed in Club alone, its large copy its own file
           on the server.
  copy_received  carol copies a photo of alice's Summer, shared with her to read, into an album of
           her own: her program is told of no refusal, the server holds the copy in carol's
           bucket, its large copy taken from alice's photo, and alice's photo stays hers.
  told     what the service refuses is told, and undone where it was shown: alice's share with
           carol makes carol her contact, who reads as user 10001 once the service carried it
           out; alice's share with an address no mail carries makes it her contact and counts it
           until the service refuses it, and right after that one message she is told it counts
           no more and is no contact. carol's "unshare" and "movealbum" of alice's album, which
           she holds, are refused in words; her unshare of an album she does not hold is told
           once as the service's refusal; a move she declines answers "album not moved".
  refused  alice, as a peer of her own, takes away carol's right to comment on "Summer"; carol's
           program posts a comment there anyway (its words were typed before it knew): the
           service refuses the upload, carol is told once that the comment could not be posted,
           her program no longer lists the comment and does not send it again, and a restart
           tells nothing; the server's store holds no comment.
  notice   carol, a member of alice's group album "Club" (shared with her and with dora, an
           address that is no user), is offered its new photo notification only once she added a
           photo to it; she sends it: the service writes it to alice and dora in carol's name,
           carol is told once that it was sent and never that it was not, and her header offers
           it no more.
  crossbucket  carol, as a peer of her own, files records of her own bucket under alice's lists,
           each also in an album of hers that she then shares with alice so that alice could
           read it: her photo joining alice's "Summer" (an update), a new comment in its
           comments and a new contact in alice's accepted share group. The server refuses each
           (status 2) and stores none of it; alice's program, once it has carol's shared album,
           lists in Summer only her own two photos and no comment, and carol as her only
           contact.
  emptied  alice's group album "Club" holds her photo and one carol dropped into it, with carol's
           comment on alice's photo; with carol's program closed, the service starts again on an
           empty data folder (a restore that lost its store) while alice's program runs. alice's
           program sends back everything her store holds of her bucket, carol's photo and comment
           too ("uploads done"), Club and whom she shared it with before them: the service's
           new store holds them with carol as their creator, as Club lets carol add photos and
           comments (the service charges their bytes to alice, who sent them, and gives them the
           flags a guest's records get), and a new computer of alice's lists both photos in Club
           and carol's comment.

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and main_road_e2e.py (every
wait has a deadline; no process or port is left behind).
"""

import email
import email.policy
import glob
import json
import os
import sys

import clipboard_e2e
import login_e2e
import main_road_e2e
import mirror_e2e
import said_done_e2e
import server_work_e2e

CAROL = "carol@example.com"
DORA = "dora@example.test"
INVITATION = "Come and see our summer"
COMMENT = "lovely light"
VL_DEFAULT_FLAGS = 15  # a record's flags when nobody chose others: everything allowed


def import_summer(d, h, proc):
    album, _ = server_work_e2e.import_pictures(d, h, proc, [(800, 600), (640, 480)], "Summer")
    server_work_e2e.wait_uploads(d, proc)
    return album


def request(d, proc, verb, album, address, message=""):
    line = f"{verb} {album} {address}" + (f" {message}" if message else "")
    got = main_road_e2e.answer_of(d, proc, line, [".*requested .*", "not shared"], d.WAIT)
    d.check(got == f"{verb} requested {album} {address.lower()}", f"{line}: {got}")


def carried_out(server, outcome):
    """How many share requests the server's log reports with `outcome`."""
    return sum(1 for line in server.log().splitlines()
               if "[datastore.share_service]" in line and outcome in line)


def received_summer(d, proc):
    """carol's album tree: the Summer node below alice's contact, as (count, tiles), or None."""
    lines = mirror_e2e.tree(d, proc)
    contact = None
    for line in lines:
        depth = (len(line) - len(line.lstrip(" "))) // 2
        name = line.strip().split(" | ")[0]
        if depth == 1 and "alice" in name.lower():
            contact = depth
        elif contact is not None and depth <= contact:
            contact = None
        if contact is not None and depth == contact + 1 and name == "Summer":
            return main_road_e2e.tree_tiles(lines).get("Summer")
    return None


def wait_summer_received(d, proc):
    """Waits until `proc` (carol's program) lists Summer below alice's contact, two tiles."""
    def shown():
        summer = received_summer(d, proc)
        return summer is not None and summer[0] == len(summer[1]) == 2
    d.wait_until(shown, "Summer with two tiles below alice's contact on carol's computer")


def summer_state(d, proc):
    """carol's album tree: the status text of the Summer node below alice's contact, or None."""
    contact = None
    for line in mirror_e2e.tree(d, proc):
        depth = (len(line) - len(line.lstrip(" "))) // 2
        columns = line.strip().split(" | ")
        if depth == 1 and "alice" in columns[0].lower():
            contact = depth
        elif contact is not None and depth <= contact:
            contact = None
        if contact is not None and depth == contact + 1 and columns[0] == "Summer":
            # The status text "<n> Photos | <share text>" spans two columns.
            return " | ".join(columns[3:5]) if len(columns) > 4 else None
    return None


# The state text of an album of two photos shared with one person.
SHARED_ONCE = "2 Photos | Shared to 1 friend"


def own_state(d, proc, album):
    """The state text of the album at `album` in the program's tree, or None."""
    return clipboard_e2e.status_of(mirror_e2e.tree(d, proc), album)


def wait_own_state(d, proc, album, state):
    d.wait_until(lambda: own_state(d, proc, album) == state, f"{proc.name}'s state text {state!r}",
                 seen=lambda: own_state(d, proc, album))


def restart_user(d, h, proc, name):
    """Quits the program started by server_work_e2e.start_user(..., name, ...) and starts it
    again on the same folders and configuration, ready."""
    login_e2e.quit_photos(d, proc)
    again = d.start_photos(h, f"{name}_again", os.path.join(h.dir, name),
                           os.path.join(h.dir, f"{name}.xml"))
    again.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, again)
    return again


def notices(proc):
    """The texts of the program's "notice" lines."""
    return [line[len("notice "):] for line in proc.out().splitlines()
            if line.startswith("notice ")]


def wait_notices(d, proc, expected):
    """Until the program's notices are `expected` (in any order)."""
    d.wait_until(lambda: sorted(notices(proc)) == sorted(expected), f"{proc.name}'s notices",
                 seen=lambda: notices(proc))


def store(d, h, server):
    return d.store_records(h.real_source, os.path.join(server.data, "store"))


def of_type(records, name):
    return {p: r for p, r in records.items() if r.otype.split(b".")[0] == name.encode()}


def memberships(d, record):
    """{(collection, vector): removed} from the record's "vm" field."""
    found = {}
    vm = d.field(record, "vm")
    for entry in (vm.value.fields if vm is not None and hasattr(vm.value, "fields") else []):
        fields = {f.name: f.value.payload for f in entry.value.fields} \
            if hasattr(entry.value, "fields") else {}
        found[entry.name.decode(errors="replace")] = fields
    return found


def acl_masks(d, record):
    elems = d.field(record, "elems")
    masks = {}
    for entry in (elems.value.fields if elems is not None else []):
        if hasattr(entry.value, "fields"):
            masks[entry.name.decode()] = d.value(entry.value, "mask")
    return masks


def read_album(d, h, server, album, name):
    """carol's own login asks the server for alice's album record: (status, whether a record
    came)."""
    hello = {"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"}
    result, log = d.peer(h, server.port, [
        hello,
        {"op": "auth", "username": CAROL, "domain": d.DOMAIN, "password": d.USERS["carol"][1],
         "expect": {"body/authenticationResult": 4}},
        {"op": "createchannel", "channelID": 5, "objectType": "VlVolumeRelayServer",
         "expect": {"status": 0}},
        {"op": "request", "channel": 5, "type": "GetObject",
         "body": {"otype": "VlPathMsg", "fields": {
             "path": {"path": album}, "flags": {"uint": 0},
             "authtok": {"record": {"otype": "VlAuthToken", "fields": {
                 "domain": {"string": d.DOMAIN}, "displayName": {"string": "Carol"},
                 "userId": {"uint": 10001}, "roles": {"uint": 1},
                 "IPAddress": {"string": "127.0.0.1"}, "agentName": {"string": d.AGENT[0]}}}}}}},
    ], name)
    d.check(result.returncode == 0, f"the peer {name}: {result.stderr}\n{log}")
    replies = [json.loads(line) for line in log.splitlines()
               if '"GetObject"' in line and '"recv"' in line]
    d.check(len(replies) == 1, f"the peer {name} got {len(replies)} answers:\n{log}")
    fields = replies[0]["body"]["fields"]
    return fields["status"]["uint"], "null" not in fields.get("DsObjRec", {"null": None})


def case_share(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    album = import_summer(d, h, alice)
    request(d, alice, "share", album, CAROL)
    # The request pending: one recipient at once.
    wait_own_state(d, alice, album, SHARED_ONCE)
    d.wait_until(lambda: carried_out(server, " done") == 1, "the share carried out")

    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    wait_summer_received(d, carol)
    # Received privately: carol's header tells the share, not "Public".
    d.wait_until(lambda: summer_state(d, carol) == SHARED_ONCE,
                 "carol's state text of Summer", seen=lambda: summer_state(d, carol))
    wait_notices(d, carol, [f"{d.USERS['alice'][0]} shared Summer with you"])
    # Not hers to share on: refused where she asked, nothing saved.
    got = main_road_e2e.answer_of(d, carol, f"share {album} {DORA}",
                                  [".*requested .*", "share refused .*"], d.WAIT)
    d.check(got == f"share refused {album}: you cannot share that album", f"carol's share: {got}")
    d.check(read_album(d, h, server, album, "read_shared") == (0, True),
            "carol's own read of the shared album")

    # carol may comment on the shared photos; alice's program shows the comment.
    photo = received_summer(d, carol)[1][0]
    got = main_road_e2e.answer_of(d, carol, f"comment {album} {photo} {COMMENT}",
                                  ["comment .*"], d.WAIT)
    d.check(got == "comment posted", f"carol's comment: {got}")

    def commented():
        lines = mirror_e2e.listing(d, alice, f"comments {album}", "end of comments",
                                   ("post ", "status "))
        return [line for line in lines if line.startswith("comment ") and photo in line and
                COMMENT in line]
    d.wait_until(commented, "carol's comment on alice's computer")
    # By now alice's program holds the share-list element and the carried-out request (both
    # older than the comment): carol is counted once, now and after a restart.
    d.check(own_state(d, alice, album) == SHARED_ONCE,
            f"alice's state text of Summer: {own_state(d, alice, album)}")
    alice = restart_user(d, h, alice, "alice")
    wait_own_state(d, alice, album, SHARED_ONCE)

    # An album inside alice's is not carol's to make: refused in words, nothing made.
    got = main_road_e2e.answer_of(d, carol, f"mkalbum {album} Inside",
                                  ["created .*", "album not created.*"], d.WAIT)
    d.check(got == "album not created: you cannot change that album", f"carol's mkalbum: {got}")
    summer = received_summer(d, carol)
    d.check(summer is not None and summer[0] == 2, f"Summer after carol's mkalbum: {summer}")

    request(d, alice, "unshare", album, CAROL)
    d.wait_until(lambda: carried_out(server, " done") == 2, "the unshare carried out")
    d.wait_until(lambda: received_summer(d, carol) is None, "Summer gone from carol's computer")
    # A further read is refused by the server: a status, no record.
    refused = read_album(d, h, server, album, "read_unshared")
    d.check(refused[0] != 0 and not refused[1], f"carol's read after the unshare: {refused}")
    login_e2e.quit_photos(d, carol)
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")

    records = store(d, h, server)
    requests = {**of_type(records, "VlShareListAddRequest"),
                **of_type(records, "VlShareListRmvRequest")}
    d.check(len(requests) == 2, f"requests on the server: {sorted(requests)}")
    for path, record in requests.items():
        d.check(d.value(record, "status_code") == 2 and d.value(record, "status_txt") in (b"", ""),
                f"{path}: status {d.value(record, 'status_code')} "
                f"{d.value(record, 'status_txt')!r}")
        pending = [m for key, m in memberships(d, record).items() if "Pending" in key]
        d.check(pending and all(m.get(b"rm") for m in pending),
                f"{path} is still pending: {memberships(d, record)}")
    acls = {p: acl_masks(d, r) for p, r in of_type(records, "VlAcl").items()
            if p.startswith("/vl/10000/") and "acl_" in p and "anon" not in p and "public" not in p}
    d.check(len(acls) == 1, f"user access lists in alice's bucket: {acls}")
    masks = next(iter(acls.values()))
    d.check(masks and all(key.startswith(album + "$") and mask == 0 for key, mask in masks.items()),
            f"carol's rights after the unshare: {masks}")
    elems = of_type(records, "VlShareListElem")
    d.check(len(elems) == 1, f"share-list elements: {sorted(elems)}")
    elem = next(iter(elems.values()))
    d.check(text(d.value(elem, "recip_email")) == CAROL and
            text(d.value(elem, "sharer_email")) == d.USERS["alice"][0],
            f"the share-list element: {text(d.value(elem, 'sharer_email'))} to "
            f"{text(d.value(elem, 'recip_email'))}")
    shared = [m for key, m in memberships(d, elem).items() if "ShareList" in key]
    d.check(len(shared) == 1 and shared[0].get(b"rm"),
            f"the element is still in the share list: {memberships(d, elem)}")
    carols = {p: r for p, r in records.items() if not p.startswith("/vl/10000/")}
    d.check(len(of_type(carols, "VlReceivedShareInfo")) == 1,
            "carol has no received-share record")
    d.check(len(notices(carol)) == 1, f"carol's notices: {notices(carol)}")
    senders = [r for r in of_type(carols, "VlContact").values()
               if text(d.value(r, "email_addr")) == d.USERS["alice"][0]]
    d.check(len(senders) == 1 and d.value(senders[0], "user_id") == 10000,
            "alice is not carol's contact with her user id")
    print(f"carol's access list after the unshare: {masks}; her read then: status "
          f"{refused[0]}, no record")


def case_import_path(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    album = import_summer(d, h, alice)
    imported = os.path.join(h.dir, "pictures", "Summer")
    request(d, alice, "share", album, CAROL)
    d.wait_until(lambda: carried_out(server, " done") == 1, "the share carried out")

    trace = os.path.join(h.dir, "carol.strace")
    carol = server_work_e2e.start_user(d, h, server, "carol", "carol", prefix=[
        "strace", "-f", "-qq", "-e", "signal=none", "-e",
        "trace=open,openat,openat2,stat,lstat,newfstatat,statx,access,faccessat,faccessat2",
        "-o", trace])

    wait_summer_received(d, carol)
    picture = os.path.join(h.dir, "carol.png")
    for _ in range(3):
        got = main_road_e2e.answer_of(d, carol, f"drawalbum {album} 160 {picture}",
                                      ["drew .*", "not drawn .*", "no album .*"], d.WAIT)
        d.check(got == f"drew {album} 2", f"carol's drawalbum: {got}")
    login_e2e.quit_photos(d, carol)
    d.wait_until(lambda: not carol.alive(), "carol's program to end")
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")

    with open(trace, errors="replace") as f:
        touched = [line.rstrip() for line in f if imported in line]
    d.check(not touched, "carol's program touched alice's import folder:\n" + "\n".join(touched[:10]))
    print(f"carol's program drew Summer without touching {imported}")


def text(value):
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)


def case_refusals(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    album = import_summer(d, h, alice)
    request(d, alice, "share", album, DORA.upper(), INVITATION)
    d.wait_until(lambda: carried_out(server, " done") == 1, "the share with dora carried out")
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")
    before = store(d, h, server)

    again = h.start_server(server.data)
    carol = server_work_e2e.start_user(d, h, again, "carol", "carol")
    request(d, carol, "share", album, "bob@example.test")
    d.wait_until(lambda: carried_out(again, " failed: ") == 1, "carol's request refused")
    # The refusal reaches carol where she asked, with the service's reason, once.
    told = "message Share Album: The album could not be shared with bob@example.test."

    def refusal():
        lines = carol.out().splitlines()
        return [lines[i:i + 3] for i, line in enumerate(lines) if line == told]
    d.wait_until(lambda: refusal(), "the refusal told to carol")
    login_e2e.quit_photos(d, carol)
    d.check(len(refusal()) == 1 and refusal()[0][1] == "" and "another user" in refusal()[0][2],
            f"carol was told {refusal()}")
    d.check(again.stop() == 0, "server did not stop cleanly")
    after = store(d, h, again)

    refused = [r for p, r in of_type(after, "VlShareListAddRequest").items()
               if p.startswith("/vl/10001/")]
    d.check(len(refused) == 1, "carol's request is not on the server")
    text = d.value(refused[0], "status_txt")
    text = text.decode() if isinstance(text, bytes) else str(text)
    d.check(d.value(refused[0], "status_code") == 3 and "another user" in text,
            f"carol's request: {d.value(refused[0], 'status_code')} {text!r}")
    d.check({p: acl_masks(d, r) for p, r in of_type(before, "VlAcl").items()} ==
            {p: acl_masks(d, r) for p, r in of_type(after, "VlAcl").items()},
            "the access lists changed")

    unresolved = of_type(after, "VlUnresolvedShare")
    d.check(len(unresolved) == 1, f"unresolved shares: {sorted(unresolved)}")
    share = next(iter(unresolved.values()))
    recip = d.value(share, "recip")
    d.check((recip.decode() if isinstance(recip, bytes) else recip) == DORA,
            f"the unresolved share's recipient {recip!r}")
    messages = glob.glob(os.path.join(server.data, "outbox", "*"))
    d.check(len(messages) == 1, f"the outbox holds {messages}")
    with open(messages[0], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    d.check(message["To"] == DORA, f"To: {message['To']}")
    d.check(message.get_content().strip() == INVITATION, f"body: {message.get_content()!r}")
    print(f"outbox: To {message['To']}, From {message['From']}, Subject {message['Subject']}")


# An address a contact may hold but no mail path carries (more than 254 octets): the service
# refuses to share with it.
LONG = ("x" * 60 + ".") * 4 + "y" * 50 + "@example.test"


def messages(proc, first):
    """The messages whose first line is `first`, each with the two lines that follow it (a blank
    one and the reason)."""
    lines = proc.out().splitlines()
    return [lines[i:i + 3] for i, line in enumerate(lines) if line == first]


def contact_lines(d, proc):
    return mirror_e2e.listing(d, proc, "contacts", "end of contacts", ("post ", "status "))


def case_told(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    album = import_summer(d, h, alice)
    plain = make_album(d, alice, "Plain")
    request(d, alice, "share", album, CAROL)
    d.wait_until(lambda: carried_out(server, " done") == 1, "the share with carol carried out")
    # The contact the share made learns whom the service shared with.
    d.wait_until(lambda: f"accepted {CAROL} | {CAROL} | user 10001" in contact_lines(d, alice),
                 "carol among alice's contacts as user 10001",
                 seen=lambda: contact_lines(d, alice))

    request(d, alice, "share", album, LONG)
    told = f"message Share Album: The album could not be shared with {LONG}."
    d.wait_until(lambda: messages(alice, told), "the refusal told to alice")
    # Right after the message: counted no more, and no contact.
    d.check(own_state(d, alice, album) == SHARED_ONCE,
            f"alice's state text after the refusal: {own_state(d, alice, album)}")
    listed = contact_lines(d, alice)
    d.check([line.split(" ")[:2] for line in listed] == [["accepted", CAROL]],
            f"alice's contacts after the refusal: {listed}")

    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    wait_summer_received(d, carol)
    for command, refused in (
            (f"unshare {album} {DORA}", f"unshare refused {album}: you cannot change that album"),
            (f"movealbum {album} root", "album not moved: you cannot change that album")):
        got = main_road_e2e.answer_of(d, carol, command,
                                      [".*requested .*", ".*refused .*", "moved", "album not .*"],
                                      d.WAIT)
        d.check(got == refused, f"carol's {command}: {got}")
    # An album she does not hold is the service's to judge: its refusal is told once.
    request(d, carol, "unshare", plain, DORA)
    d.wait_until(lambda: carried_out(server, " failed: ") == 2, "carol's unshare refused")
    unshared = f"message Share Album: The album could not be unshared with {DORA}."
    d.wait_until(lambda: messages(carol, unshared), "the unshare's refusal told to carol")
    # A move she declines moves nothing.
    mine = make_album(d, carol, "Mine")
    lines = len(carol.out().splitlines())
    carol.send(f"movealbum {mine} own-groups")
    d.wait_until(lambda: clipboard_e2e.QUESTION in carol.out().splitlines()[lines:] or
                 not carol.alive(), "the conversion question")
    got = main_road_e2e.answer_of(d, carol, "no", ["moved", "album not .*"], d.WAIT)
    d.check(got == "album not moved", f"carol's declined move: {got}")
    login_e2e.quit_photos(d, carol)
    d.check(len(messages(carol, unshared)) == 1 and "another user" in messages(carol, unshared)[0][2],
            f"carol was told {messages(carol, unshared)}")
    login_e2e.quit_photos(d, alice)
    d.check(len(messages(alice, told)) == 1, f"alice was told {messages(alice, told)}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def without_comment_rights(d, h, server, album):
    """alice, as a peer of her own, lets carol read the comments of `album` but no longer add
    any (her access list for carol, saved as its owner)."""
    peer = d.Wire(h, server.port, "alice", "alice_peer").open_channels()
    rf = peer.rf
    status, acl = peer.get_object("/vl/10000/acl_10001")
    d.check(status == 0, f"alice's access list for carol: {status}")
    elems = d.field(acl, "elems")
    key = f"{album}$comments".encode()
    entry = next((f for f in elems.value.fields if f.name == key), None)
    d.check(entry is not None, f"no entry {key} in {[f.name for f in elems.value.fields]}")
    mask = next(f for f in entry.value.fields if f.name == b"mask")
    # A changed field of the owner's save: no revision yet.
    mask.value, mask.rev = peer.rb.uint(1), (0, 0, 0, 0)
    d.check(peer.save(acl, 0) == 0, "alice's save of her access list")
    peer.close()


def summer_with_carol(d, h):
    """alice's Summer shared with carol and shown on carol's computer: (server, alice, album,
    carol, the first photo carol's program lists in it)."""
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    album = import_summer(d, h, alice)
    request(d, alice, "share", album, CAROL)
    d.wait_until(lambda: carried_out(server, " done") == 1, "the share carried out")
    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    wait_summer_received(d, carol)
    return server, alice, album, carol, received_summer(d, carol)[1][0]


def case_refused(d, h):
    server, alice, album, carol, photo = summer_with_carol(d, h)
    without_comment_rights(d, h, server, album)

    got = main_road_e2e.answer_of(d, carol, f"comment {album} {photo} {COMMENT}",
                                  ["comment .*"], d.WAIT)
    d.check(got == "comment posted", f"carol's comment: {got}")
    told = "The comment could not be posted."
    d.wait_until(lambda: [line for line in carol.out().splitlines()
                          if line.startswith("message ") and line.endswith(told)],
                 "the refusal told to carol")

    def commented():
        return [line for line in mirror_e2e.listing(d, carol, f"comments {album}",
                                                    "end of comments", ("post ", "status "))
                if COMMENT in line]
    d.wait_until(lambda: not commented(), "the refused comment gone from carol's program",
                 seen=commented)
    server_work_e2e.wait_uploads(d, carol)
    first = carol
    carol = restart_user(d, h, carol, "carol")
    wait_summer_received(d, carol)
    server_work_e2e.wait_uploads(d, carol)
    d.check(not commented(), f"carol's program shows the comment again: {commented()}")
    login_e2e.quit_photos(d, carol)
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")

    told_lines = [line for proc in (first, carol) for line in proc.out().splitlines()
                  if line.startswith("message ") and line.endswith(told)]
    d.check(len(told_lines) == 1, f"carol was told: {told_lines}")
    comments = {p: r for p, r in of_type(store(d, h, server), "VlComment").items()
                if not d.value(r, "d")}
    d.check(not comments, f"the server's store holds comments: {sorted(comments)}")


def make_album(d, proc, name):
    got = main_road_e2e.answer_of(d, proc, f"mkalbum - {name}",
                                  ["created .*", "album not created.*"], d.WAIT)
    d.check(got.startswith("created /vl/"), f"mkalbum {name}: {got}")
    return got[len("created "):]


def picture(d, h, name):
    folder = os.path.join(h.dir, "pictures", name)
    os.makedirs(folder)
    path = os.path.join(folder, "IMG_00.jpg")
    d.photo_jpeg(path, 640, 480, 1)
    return folder, path


def case_group(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    club = make_album(d, alice, "Club")
    clipboard_e2e.make_group(d, alice, club)
    plain = make_album(d, alice, "Plain")
    for album in (club, plain):
        request(d, alice, "share", album, CAROL)

    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    sender = d.USERS["alice"][0]
    wait_notices(d, carol, [f"{sender} shared Club with you", f"{sender} shared Plain with you"])
    _, path = picture(d, h, "Party")
    got = main_road_e2e.answer_of(d, carol, f"drop {club} {path}",
                                  ["dropped .*", "import refused.*"], d.WAIT)
    d.check(got == f"dropped {path}", f"carol's drop into Club: {got}")
    server_work_e2e.wait_uploads(d, carol)
    # Plain is alice's own album: not carol's to add to, nor to share on.
    for command, refused in (
            (f"drop {plain} {path}", "import refused: you cannot change that album"),
            (f"share {plain} {DORA}", f"share refused {plain}: you cannot share that album")):
        got = main_road_e2e.answer_of(d, carol, command,
                                      ["dropped .*", "import refused.*", ".*requested .*",
                                       "share refused .*"], d.WAIT)
        d.check(got == refused, f"carol's {command}: {got}")

    # Told once: a restart shows both albums again and tells nothing.
    carol = restart_user(d, h, carol, "carol")
    wait_own_state(d, carol, plain, "0 Photos | Shared to 1 friend")
    d.wait_until(lambda: clipboard_e2e.status_of(mirror_e2e.tree(d, carol), club) is not None,
                 "Club on carol's restarted program")
    d.check(not notices(carol), f"the restart told again: {notices(carol)}")
    login_e2e.quit_photos(d, carol)
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")

    photos = main_road_e2e.photo_records(store(d, h, server))
    d.check(len(photos) == 1, f"photos in alice's bucket: {sorted(photos)}")
    contributor = text(d.value(next(iter(photos.values())), "Contributor"))
    d.check(contributor == CAROL, f"the dropped photo's contributor: {contributor!r}")
    print(f"carol's photo in Club names {contributor} as its contributor")


# What a member's program says of her notice: that it was sent, or that it was not.
NOTICE_SENT = "message Message Sent: We've sent an email notification to your friends"
NOTICE_NOT_SENT = "message Send a Notification: The notification could not be sent"


def outbox_mail(server):
    """(To, From's address, body) of every message in the server's outbox, by To."""
    mail = []
    for path in glob.glob(os.path.join(server.data, "outbox", "*.eml")):
        with open(path, "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        mail.append((str(message["To"]), message["From"].addresses[0].addr_spec,
                     message.get_content().strip()))
    return sorted(mail)


def case_notice(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    club = make_album(d, alice, "Club")
    clipboard_e2e.make_group(d, alice, club)
    for address in (CAROL, DORA):
        request(d, alice, "share", club, address)
    # The conversion's access update, then the two shares.
    d.wait_until(lambda: carried_out(server, " done") == 3, "alice's requests carried out")
    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    wait_notices(d, carol, [f"{d.USERS['alice'][0]} shared Club with you"])

    def notify():
        return main_road_e2e.answer_of(d, carol, f"notify {club}",
                                       ["notice .*", "question .*"], d.WAIT)
    nothing_new = f"notice refused {club}: no new photos to announce"
    d.check(notify() == nothing_new, "carol's header offers a notice before she added photos")
    _, path = picture(d, h, "Party")
    got = main_road_e2e.answer_of(d, carol, f"drop {club} {path}",
                                  ["dropped .*", "import refused.*"], d.WAIT)
    d.check(got == f"dropped {path}", f"carol's drop into Club: {got}")
    server_work_e2e.wait_uploads(d, carol)
    # Her header offers the notice now; she says yes to its question.
    asked = notify()
    d.check(asked.startswith("question Send a Notification: Would you like to send your friends"),
            f"carol's notify: {asked}")
    got = main_road_e2e.answer_of(d, carol, "yes", ["notice .*"], d.WAIT)
    d.check(got == f"notice requested {club}", f"carol's answer yes: {got}")
    d.wait_until(lambda: NOTICE_SENT in carol.out() or NOTICE_NOT_SENT in carol.out(),
                 "the service's answer told to carol", seen=lambda: [
                     line for line in carol.out().splitlines() if line.startswith("message ")])
    # Sent once, to the album's owner and its other member, in carol's name.
    mail = outbox_mail(server)
    d.check([(to, sender) for to, sender, _ in mail] == [(d.USERS["alice"][0], CAROL),
                                                          (DORA, CAROL)],
            f"the notice's mail: {mail}")
    d.check(all('"Club"' in body for _, _, body in mail), f"the notice's bodies: {mail}")
    d.check(notify() == nothing_new, "carol's header still offers the notice")
    login_e2e.quit_photos(d, carol)
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")
    told = [line for line in carol.out().splitlines() if line.startswith("message ")]
    d.check(told == [NOTICE_SENT], f"carol was told {told}")
    print(f"carol's notice went to {[to for to, _, _ in mail]}")


# carol's records as the server made them, and where she files a quota record of her own.
CAROL_PREFS = "/vl/10001/00_global_photos_prefs"
CAROL_GROUP = "/vl/10001/0_accepted_share_cg"
CAROL_QUOTA = "/vl/10001/planted_quota"


def plant(d, h, server, album):
    """carol, as a peer of her own, files in the "files" of her album her preferences (with
    "make new albums public"), her accepted share group and a new resource-metrics record that
    gives no quota for originals; each save answered 0."""
    peer = d.Wire(h, server.port, "carol", "carol_peer").open_channels()
    rb, rf = peer.rb, peer.rf
    filed = rf.Record([rf.Field(f"{album}$files".encode(), rb.record(
        "VlRefVectorMembership", rank=rb.uint(0), vn=rb.text("files"), vp=rb.path(album)))])
    no_quota = rf.Record([rf.Field(b"perm_orig_jpg_photo_storage", rb.sint(0))])
    for otype, path, fields in (
            ("VlPhotosDesktopGlobalPreferences.VlDatastoreObject", CAROL_PREFS,
             {"PREF_MAKE_NEW_ALBUMS_PUBLIC": rb.boolean(True)}),
            ("VlContactGroup.VlCollectionObject.VlDatastoreObject", CAROL_GROUP, {}),
            ("VlResourceMetrics.VlDatastoreObject", CAROL_QUOTA,
             {"d": rb.boolean(False), "dn": rb.text(""), "quotaMap": no_quota})):
        record = rb.record(otype, p=rb.path(path), ch=rb.sint(0), vm=filed, **fields)
        d.check(peer.save(record, 0) == 0, f"carol's save of {path}")
    peer.close()


def case_planted(d, h):
    server = login_e2e.start_server(h, "server")
    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    album = make_album(d, carol, "Planted")
    plant(d, h, server, album)
    request(d, carol, "share", album, d.USERS["alice"][0])
    d.wait_until(lambda: carried_out(server, " done") == 1, "the share carried out")
    login_e2e.quit_photos(d, carol)

    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    # The share-list element is newer than the planted records: once alice's program counts it,
    # it has had them all.
    wait_own_state(d, alice, album, "0 Photos | Shared to 1 friend")
    listed = mirror_e2e.listing(d, alice, "contacts", "end of contacts", ("post ", "status "))
    d.check(any(line.startswith(f"accepted {CAROL} ") for line in listed),
            "carol is not among alice's accepted contacts:\n" + "\n".join(listed))
    folder, _ = picture(d, h, "Beach")
    got = main_road_e2e.answer_of(d, alice, f"import - {folder}",
                                  ["importing .*", "import refused.*", "dialog no-quota"], d.WAIT)
    d.check(got.startswith("importing /vl/10000/"), f"alice's import: {got}")
    beach = got[len("importing "):]
    server_work_e2e.wait_uploads(d, alice)
    d.check(own_state(d, alice, beach) == "1 Photo | Private",
            f"alice's new album: {own_state(d, alice, beach)}")
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")

    public = acl_masks(d, store(d, h, server)["/vl/10000/acl_public"])
    d.check(not any(key.startswith(beach + "$") and mask for key, mask in public.items()),
            f"alice's new album is public: {public}")
    print(f"alice's public access list after her import: {public}")


def photos_of(d, proc, album):
    """The photo paths of the album's "photos" listing, in order."""
    return [line.split(" ")[1] for line in
            mirror_e2e.listing(d, proc, f"photos {album}", "end of photos", ("post ", "status "))
            if line.startswith("photo ")]


def with_membership(d, rf, rb, record, collection, vector):
    """The record with one more membership in its "vm" field (created when absent)."""
    joined = rf.Field(f"{collection}${vector}".encode(), rb.record(
        "VlRefVectorMembership", rank=rb.uint(0), vn=rb.text(vector), vp=rb.path(collection)))
    vm = d.field(record, "vm")
    if vm is None:
        record.fields.append(rf.Field(b"vm", rf.Record([joined])))
    else:
        vm.value.fields = sorted(vm.value.fields + [joined], key=lambda f: f.name)
    record.fields.sort(key=lambda f: f.name)
    return record


def case_crossbucket(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    summer = import_summer(d, h, alice)
    own = photos_of(d, alice, summer)
    d.check(len(own) == 2, f"alice's Summer: {own}")
    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    album = make_album(d, carol, "Planted")
    _, path = picture(d, h, "Party")
    got = main_road_e2e.answer_of(d, carol, f"drop {album} {path}",
                                  ["dropped .*", "import refused.*"], d.WAIT)
    d.check(got == f"dropped {path}", f"carol's drop: {got}")
    server_work_e2e.wait_uploads(d, carol)
    photo, = photos_of(d, carol, album)

    peer = d.Wire(h, server.port, "carol", "carol_peer").open_channels()
    rb, rf = peer.rb, peer.rf
    status, stored = peer.get_object(photo)
    d.check(status == 0, f"carol's photo on the server: {status}")
    in_album = (album, "files")
    group = "/vl/10000/0_accepted_share_cg"
    base = dict(dn=rb.text(""), ch=rb.sint(0), d=rb.boolean(False))
    comment = rb.record("VlComment.VlDatastoreObject", p=rb.path("/vl/10001/planted_comment"),
                        authorId=rb.uint(10001), authorName=rb.text("Carol"),
                        commentedObjPath=rb.path(own[0]), containerPath=rb.path(summer),
                        comment=rb.text("not yours"), creationTime=rb.timestamp(), **base)
    contact = rb.record("VlContact.VlDatastoreObject", p=rb.path("/vl/10001/planted_contact"),
                        user_id=rb.uint(0xFFFFFFFF), first_name=rb.text("Mallory"),
                        last_name=rb.text(""), email_addr=rb.text("mallory@example.test"),
                        vl_display=rb.text(""), autoresolve=rb.boolean(False),
                        resolve_queued=rb.boolean(False), **base)
    attempts = {
        "her photo joining Summer": with_membership(d, rf, rb, stored, summer, "files"),
        "a comment in Summer": with_membership(d, rf, rb, with_membership(
            d, rf, rb, comment, *in_album), summer, "comments"),
        "a contact in alice's accepted group": with_membership(d, rf, rb, with_membership(
            d, rf, rb, contact, *in_album), group, "Contacts"),
    }
    for what, record in attempts.items():
        for flags in (0, 0x08):
            status = peer.save(record, flags)
            d.check(status == 2, f"{what} (flags {flags}) answered {status}")
    peer.close()

    request(d, carol, "share", album, d.USERS["alice"][0])
    d.wait_until(lambda: carried_out(server, " done") == 1, "the share carried out")
    # carol's share-list element is newer than her attempts: alice's program has had them all
    # once it counts it.
    wait_own_state(d, alice, album, "1 Photo | Shared to 1 friend")
    d.check(sorted(photos_of(d, alice, summer)) == sorted(own),
            f"alice's Summer: {photos_of(d, alice, summer)}")
    comments = mirror_e2e.listing(d, alice, f"comments {summer}", "end of comments",
                                  ("post ", "status "))
    d.check(comments == [], f"alice's Summer has comments: {comments}")
    contacts = mirror_e2e.listing(d, alice, "contacts", "end of contacts", ("post ", "status "))
    d.check([line.split(" ")[:2] for line in contacts] == [["accepted", CAROL]],
            f"alice's contacts: {contacts}")
    login_e2e.quit_photos(d, carol)
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")

    records = store(d, h, server)
    d.check(f"{summer}$files" not in memberships(d, records[photo]),
            f"carol's photo joined Summer: {sorted(memberships(d, records[photo]))}")
    for path in ("/vl/10001/planted_comment", "/vl/10001/planted_contact"):
        d.check(path not in records, f"{path} was stored")
    print(f"carol's photo {photo} is filed in {sorted(memberships(d, records[photo]))}")


def case_paste_group(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    club = make_album(d, alice, "Club")
    clipboard_e2e.make_group(d, alice, club)
    request(d, alice, "share", club, CAROL)

    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    wait_notices(d, carol, [f"{d.USERS['alice'][0]} shared Club with you"])
    folder, _ = picture(d, h, "Party")
    got = main_road_e2e.answer_of(d, carol, f"import - {folder}",
                                  ["importing .*", "import refused.*"], d.WAIT)
    d.check(got.startswith("importing /vl/10001/"), f"carol's import: {got}")
    party = got[len("importing "):]
    server_work_e2e.wait_uploads(d, carol)
    d.check(len(photos_of(d, carol, party)) == 1, "carol's photo is not in her album")
    for command, answer in ((f"select {party} 0", "selected 1"), ("copy", "copy 1"),
                            (f"paste {club}", "pasted")):
        got = main_road_e2e.answer_of(d, carol, command, ["selected .*", "copy .*", "pasted",
                                                          "not pasted", "no .*"], d.WAIT)
        d.check(got == answer, f"carol's {command}: {got}")
    server_work_e2e.wait_uploads(d, carol)
    d.wait_until(lambda: len(photos_of(d, alice, club)) == 1, "carol's copy in alice's Club",
                 seen=lambda: photos_of(d, alice, club))
    copy, = photos_of(d, alice, club)
    d.check(copy.startswith("/vl/10000/"), f"the copy lies at {copy}")
    login_e2e.quit_photos(d, carol)
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")

    record = store(d, h, server)[copy]
    d.check(text(d.value(record, "Contributor")) == CAROL and d.value(record, "cr") == 10001,
            f"the copy's contributor {d.value(record, 'Contributor')!r}, creator "
            f"{d.value(record, 'cr')}")
    filed = [key for key, m in memberships(d, record).items() if not m.get(b"rm")]
    d.check(filed == [f"{club}$files"], f"the copy is filed in {filed}")
    # Its picture is its own, on the server: alice may not read carol's album it came from.
    large = d.member(record, "jpg1600x1200")
    d.check(d.value(large, "PresentOnServer") is True and
            d.value(large, "SourceFilePath") is None,
            f"the copy's jpg1600x1200: present {d.value(large, 'PresentOnServer')}, source "
            f"{d.value(large, 'SourceFilePath')}")
    print(f"carol's copy {copy} is in alice's Club")


def case_copy_received(d, h):
    server, alice, album, carol, source = summer_with_carol(d, h)
    mine = make_album(d, carol, "Mine")
    for command, answer in ((f"select {album} 0", "selected 1"), ("copy", "copy 1"),
                            (f"paste {mine}", "pasted")):
        got = main_road_e2e.answer_of(d, carol, command, ["selected .*", "copy .*", "pasted",
                                                          "not pasted", "no .*"], d.WAIT)
        d.check(got == answer, f"carol's {command}: {got}")
    d.wait_until(lambda: len(photos_of(d, carol, mine)) == 1, "the copy in carol's album")
    server_work_e2e.wait_uploads(d, carol)
    copy, = photos_of(d, carol, mine)
    login_e2e.quit_photos(d, carol)
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")

    told = [line for line in carol.out().splitlines() if line.startswith("message ")]
    d.check(not told, f"carol was told: {told}")
    records = store(d, h, server)
    d.check(copy.startswith("/vl/10001/") and copy in records, f"the copy {copy} on the server")
    large = d.member(records[copy], "jpg1600x1200")
    d.check(text(d.value(large, "SourceFilePath")) == source,
            f"the copy's large file comes from {d.value(large, 'SourceFilePath')}")
    d.check(d.value(records[source], "cr") == 10000, f"alice's photo {source} changed hands")
    print(f"carol's copy {copy} of {source} is in her album")

def comments_of(d, proc, album):
    """The "comment <rank> <photo> <author> | <text>" lines of the album's comments listing."""
    return [line for line in mirror_e2e.listing(d, proc, f"comments {album}", "end of comments",
                                                ("post ", "status "))
            if line.startswith("comment ")]


def case_emptied(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    club = make_album(d, alice, "Club")
    clipboard_e2e.make_group(d, alice, club)
    _, own = picture(d, h, "Own")
    got = main_road_e2e.answer_of(d, alice, f"drop {club} {own}",
                                  ["dropped .*", "import refused.*"], d.WAIT)
    d.check(got == f"dropped {own}", f"alice's drop into Club: {got}")
    request(d, alice, "share", club, CAROL)

    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    wait_notices(d, carol, [f"{d.USERS['alice'][0]} shared Club with you"])
    _, party = picture(d, h, "Party")
    got = main_road_e2e.answer_of(d, carol, f"drop {club} {party}",
                                  ["dropped .*", "import refused.*"], d.WAIT)
    d.check(got == f"dropped {party}", f"carol's drop into Club: {got}")
    d.wait_until(lambda: len(photos_of(d, carol, club)) == 2, "both photos on carol's computer")
    photo = next(p for p in photos_of(d, carol, club) if p in photos_of(d, alice, club))
    got = main_road_e2e.answer_of(d, carol, f"comment {club} {photo} {COMMENT}",
                                  ["comment .*"], d.WAIT)
    d.check(got == "comment posted", f"carol's comment: {got}")
    server_work_e2e.wait_uploads(d, carol)
    d.wait_until(lambda: len(photos_of(d, alice, club)) == 2 and
                 any(COMMENT in line for line in comments_of(d, alice, club)),
                 "carol's photo and comment on alice's computer")
    login_e2e.quit_photos(d, carol)

    # The service loses its store while alice's program runs.
    since = len(alice.out().splitlines())
    server = said_done_e2e.emptied(d, h, server, "server2")
    said_done_e2e.reconnected(d, alice, since)
    server_work_e2e.wait_uploads(d, alice)
    login_e2e.quit_photos(d, alice)

    other = server_work_e2e.start_user(d, h, server, "alice2", "alice")
    d.wait_until(lambda: len(photos_of(d, other, club)) == 2 and
                 any(COMMENT in line for line in comments_of(d, other, club)),
                 "both photos and carol's comment on alice's new computer",
                 seen=lambda: (photos_of(d, other, club), comments_of(d, other, club)))
    login_e2e.quit_photos(d, other)
    d.check(server.stop() == 0, "server did not stop cleanly")

    records = store(d, h, server)
    photos = main_road_e2e.photo_records(records)
    comments = {p: r for p, r in records.items() if r.otype.startswith(b"VlComment.") and
                text(d.value(r, "comment")) == COMMENT}
    hers = [p for p, r in photos.items() if text(d.value(r, "Contributor")) == CAROL]
    d.check(len(photos) == 2 and len(hers) == 1 and len(comments) == 1,
            f"on the service again: photos {sorted(photos)}, carol's {hers}, comments "
            f"{sorted(comments)}")
    for path in hers + list(comments):
        record = records[path]
        d.check(d.value(record, "cr") == 10001,
                f"{path}: creator {d.value(record, 'cr')}, not carol")
        d.check(d.value(record, "f") in (None, VL_DEFAULT_FLAGS),
                f"{path}: flags {d.value(record, 'f')}")
        paid = d.field(record, "paidBy")
        payers = [f.name for f in paid.value.fields] if paid else []
        d.check(payers == [b"10000"], f"{path}: paid by {payers}")
    print(f"carol's photo and comment are hers on the service again")


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
