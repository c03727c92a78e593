#!/usr/bin/env python3
"""Independent transcription of the per-field decision of the record conflict merge.

Written from the rules as stated (modes, field flags, revisions), not from the C++ code.

  record_merge.py table
      Prints one line per case:
        <mode> <volume> <from flags> <from rev x4> <to present> <to flags> <to rev x4>
          | <accepted 0/1> | <reason> | <new rev x4>
      The C++ test reads the inputs, decides, and compares the rest of the line.
"""

import itertools
import sys

LOCAL, MANUAL = 1, 4


def decide(mode, from_flags, frev, to_flags, trev):
    """Returns (accepted, reason). trev/to_flags are None when TO has no field."""
    present = trev is not None
    fmv, fmn, fcv, fcn = frev
    dirty = fcv == 0
    if mode in (0, 1):
        if from_flags & MANUAL:
            return False, "memory is manually resolved"
        if present and to_flags & MANUAL:
            return False, "server is manually resolved"
        if dirty:
            return True, "dirty"
        return False, "not dirty"
    if mode == 2:
        if from_flags & LOCAL:
            return False, "client is local"
        if from_flags & MANUAL:
            return True, "client is manually resolved"
        if dirty:
            if present and to_flags & MANUAL:
                return False, "server is manually resolved"
            return True, "dirty"
        if not present:
            return True, "not on server"
        tmv, tmn, tcv, tcn = trev
        if to_flags & MANUAL:
            return True, "server is manually resolved"
        if to_flags & LOCAL:
            return False, "server is local"
        if (fmv, fmn) == (fcv, fcn):
            return False, "client is unchanged"
        if (fmv, fmn) == (tcv, tcn):
            return True, "client is based on server and made a change"
        if fcv != tcv:
            return False, "client is older than server (different master volume)"
        if fcn > tcn:
            return True, "server is based on client volume and client version is newer"
        return False, "server is based on client volume and client version is not newer"
    if mode == 3:
        if from_flags & LOCAL:
            return False, "server is local"
        if from_flags & MANUAL:
            return False, "server is manually resolved"
        if dirty:
            if present and to_flags & MANUAL:
                return False, "server is manually resolved"
            return True, "dirty"
        if not present:
            return True, "not on client"
        tmv, tmn, tcv, tcn = trev
        if to_flags & MANUAL:
            return False, "client is manually resolved"
        if to_flags & LOCAL:
            return False, "client is local"
        if (tmv, tmn) == (fcv, fcn):
            return False, "sync re-download"
        if tcv != fcv:
            return True, "sync download of change from different client"
        if fcn >= tcn:
            return True, "sync download of latest client version"
        return False, "sync download of old client version"
    return False, "unknown"


def new_revision(mode, volume, frev, trev):
    """The revision of an accepted field (TO's own, or zero, when not accepted)."""
    present = trev is not None
    mv, mn, cv, cn = trev if present else (0, 0, 0, 0)
    fresh = mode in (0, 1) or frev[2] == 0
    if fresh:
        if present:
            cn += 1
        else:
            mv, mn, cn = 0, 0, 1
        cv = volume
    elif mode == 2:
        cv, cn = frev[2], frev[3]
    else:
        mv, mn, cv, cn = frev[2], frev[3], frev[2], frev[3]
    return mv, mn, cv, cn


# Revisions chosen to meet every relation the rules test: new, dirty, master equal to current,
# master equal to the other side's current, same or other current volume, higher, equal or
# lower current number.
REVISIONS = [(0, 0, 0, 0), (1, 1, 0, 1), (1, 1, 1, 1), (1, 1, 1, 2), (1, 2, 2, 3), (2, 3, 2, 3),
             (1, 1, 2, 1), (2, 1, 1, 3)]
FLAGS = [0, 1, 4, 5]
MODES = [-1, 0, 1, 2, 3, 4]
VOLUME = 7


def table():
    for mode, fflags, frev in itertools.product(MODES, FLAGS, REVISIONS):
        targets = [(None, None)] + [(t, r) for t in FLAGS for r in REVISIONS]
        for tflags, trev in targets:
            accepted, reason = decide(mode, fflags, frev, tflags, trev)
            rev = new_revision(mode, VOLUME, frev, trev) if accepted else (
                trev if trev is not None else (0, 0, 0, 0))
            present = trev is not None
            tr = trev if present else (0, 0, 0, 0)
            inputs = [mode, VOLUME, fflags, *frev, int(present), tflags or 0, *tr]
            print(" ".join(map(str, inputs)), "|", int(accepted), "|", reason, "|",
                  " ".join(map(str, rev)))


def main(argv):
    if argv[1:] == ["table"]:
        table()
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
