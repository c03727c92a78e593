#!/usr/bin/env python3
"""Bodies of the volume relay's messages, built and read with record_format.py alone (not from
the C++ code), so that the C++ messages and this model can check each other.

As a module it serves the relay peers (relay_peer.py); as a program it is driven from CTest:

  relay_bodies.py build NAME
      Prints, in hex, the serialised body record NAME (see SAMPLES): a VlDatastoreMsg whose
      "DsObjRec" holds a whole serialised record ("datastore_full") or a header-less embedded
      one ("datastore_embedded"), a VlCounterMsg above 2^32 ("counter"), a VlCounterMsg without
      "init_val" ("counter_no_init"), a VlRemoteQueryResult of kind 4 ("revoked").
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_format as rf  # noqa: E402


def uint(v):
    return rf.Value(2, v)


def sint(v):
    return rf.Value(1, v)


def text(s):
    return rf.Value(5, s.encode("utf-8"))


def path(s):
    return rf.Value(7, s.encode("utf-8"))


def boolean(v):
    return rf.Value(3, v)


NULL = rf.Value(0)


def record(otype, **fields):
    return rf.Record([rf.Field(k.encode(), v) for k, v in fields.items()],
                     otype.encode() if otype else None)


def token(user_id=-1, roles=0, domain="(local)", display="", agent="(unknown)"):
    return record("VlAuthToken", domain=text(domain), displayName=text(display),
                  userId=uint(user_id & 0xFFFFFFFF), roles=uint(roles & 0xFFFFFFFF),
                  IPAddress=text("127.0.0.1"), agentName=text(agent))


def embedded(rec):
    """The bare block tree of `rec`, root record block at offset 0, offsets from the first
    byte (what a record kept in a binary value without its header looks like)."""
    root = rf.Writer().record(rec)
    order = rf.preorder(root)
    pos = 0
    for n in order:
        n.offset = pos
        pos += n.total_size()
    return b"".join(n.encode() for n in order)


def stored_object(p, ch):
    return record("VlDatastoreObject", p=path(p), ch=sint(ch), f=uint(12))


def datastore_msg(ds_obj_rec, status=0, flags=0, tok=None):
    return record("VlDatastoreMsg", authtok=tok or token(), DsObjRec=ds_obj_rec,
                  status=uint(status), flags=uint(flags))


def path_msg(p, tok=None, flags=0, otype="VlPathMsg", **more):
    return record(otype, path=path(p), authtok=tok or token(), flags=uint(flags), **more)


def query_result(kind, rec=None, more=False, changes=None, p="", chid=0):
    ds = rf.Value(8, rf.serialize(rec)) if rec is not None else NULL
    return record("VlRemoteQueryResult", DsObjRec=ds, type=sint(kind), moreComing=boolean(more),
                  changes=changes if changes is not None else NULL, path=path(p),
                  chid=sint(chid))


def timestamp(seconds=0, micros=0):
    return rf.Value(4, (seconds, micros))


def file_info(size, extension=".jpg", local_path=None, have_local=None, local_flags=1,
              present=True):
    """A member of a file group (VlFileInfo) of `size` bytes; with `local_path` and
    `have_local` it carries the fields LocalPath and HaveLocalCopy, flagged `local_flags` (1:
    local only, as a store writes them)."""
    fields = [rf.Field(b"cb_total", uint(size)), rf.Field(b"PresentOnServer", boolean(present)),
              rf.Field(b"FileDataSynced", boolean(True)),
              rf.Field(b"FileDataTemporary", boolean(False)),
              rf.Field(b"FileDataSyncTime", timestamp(1700000000)),
              rf.Field(b"Extension", text(extension))]
    if local_path is not None:
        fields.append(rf.Field(b"LocalPath", path(local_path), flags=local_flags))
    if have_local is not None:
        fields.append(rf.Field(b"HaveLocalCopy", boolean(have_local), flags=local_flags))
    return rf.Record(fields, b"VlFileInfo")


def file_group(p, members, otype="VlFileGroup.VlDatastoreObject", ch=0):
    """A file group record at `p` whose global members are `members` ({key: file_info})."""
    global_map = rf.Record([rf.Field(k.encode(), v) for k, v in members.items()])
    return record(otype, p=path(p), dn=text(""), ch=sint(ch), d=boolean(False),
                  import_path=path(""), extension=text(".jpg"), global_map=global_map)


def test_spec(otype="", resmax=-1, resfirst=0):
    """A test spec of a query: records of `otype` ("" for every type), no test operation."""
    return record("VlQuery::TestSpec", type=text(otype), testop=NULL, resmax=sint(resmax),
                  resfirst=sint(resfirst))


def query(p, query_id=0, notify_mask=1, specs=()):
    """A VlQuery over `p` with the test specs `specs` (none: it matches nothing)."""
    specs = rf.Record([rf.Field(b"%010d" % i, test) for i, test in enumerate(specs)] +
                      [rf.Field(b"%010d" % len(specs), NULL)])
    return record("VlQuery", notify_mask=uint(notify_mask), chid_min=sint(0),
                  ignore_chid_min=boolean(False), test_specs=specs, path=path(p),
                  id=uint(query_id))


def query_msg(p, tok=None, query_id=0, specs=()):
    """The body of "ExecuteQuery" and "OpenQuery" over `p`."""
    return record("VlQueryMsg", query=query(p, query_id, specs=specs), authtok=tok or token(),
                  first=sint(-1), max=sint(-1))


def file_msg(group, key, offset=0, count=0):
    """The body of "GetFile" and "PushFile"."""
    return record("VlFileMsg", group_path=path(group), group_key=text(key), offset=uint(offset),
                  bytes_requested=uint(count))


SAMPLES = {
    "datastore_full": lambda: datastore_msg(
        rf.Value(8, rf.serialize(stored_object("/vl/5/a", 77))), status=1, flags=2),
    "datastore_embedded": lambda: datastore_msg(
        rf.Value(8, embedded(stored_object("/vl/5/b", 78))), status=0, flags=0),
    "counter": lambda: path_msg("/vl/5/c", tok=token(5), otype="VlCounterMsg.VlPathMsg",
                                init_val=uint(5 << 32), incr_amnt=uint((1 << 64) - 1)),
    "counter_no_init": lambda: path_msg("/vl/5/c", otype="VlCounterMsg.VlPathMsg",
                                        incr_amnt=uint(1)),
    "revoked": lambda: query_result(4, p="/vl/5/gone", chid=(1 << 40) + 3, more=True),
}


def main(argv):
    if len(argv) == 3 and argv[1] == "build" and argv[2] in SAMPLES:
        print(rf.serialize(SAMPLES[argv[2]]()).hex())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
