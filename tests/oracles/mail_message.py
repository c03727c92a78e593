#!/usr/bin/env python3
"""Reads mail files as a mail program would, with Python's email package (policy default):

  mail_message.py FILE...
  mail_message.py check EXPECTED FILE

The first prints one JSON object per file, one a line: {"file", "longest" (the longest line
in octets, without its CRLF), "fits" (no line longer than 998 octets, none bare), "bare" (a CR
or LF stands outside a CRLF pair), "headers" (the header names in order), "from_name",
"from_words" (the name with its blanks collapsed: some readers widen a blank where a long name
was split), "from_addr", "to" (list of addresses), "subject", "body" (the decoded text, line
ends as LF), "defects" (the count of non-obsolete defects)}. The second compares the keys of
the JSON file EXPECTED with FILE's description: prints "ok", or each differing key with both
values (exit 1).
"""

import email
import email.errors
import email.policy
import json
import sys


def describe(path):
    with open(path, "rb") as f:
        raw = f.read()
    lines = raw.split(b"\r\n")
    bare = any(b"\r" in line or b"\n" in line for line in lines)
    message = email.message_from_bytes(raw, policy=email.policy.default)
    sender = message["From"].addresses if message["From"] is not None else ()
    to = message["To"].addresses if message["To"] is not None else ()
    defects = [d for h in (message["From"], message["To"], message["Subject"]) if h is not None
               for d in h.defects if not isinstance(d, email.errors.ObsoleteHeaderDefect)]
    longest = max(len(line) for line in lines)
    return {"file": path, "longest": longest, "fits": longest <= 998 and not bare, "bare": bare,
            "headers": list(message.keys()),
            "from_name": sender[0].display_name if len(sender) == 1 else None,
            "from_words": " ".join(sender[0].display_name.split()) if len(sender) == 1 else None,
            "from_addr": sender[0].addr_spec if len(sender) == 1 else None,
            "to": [a.addr_spec for a in to], "subject": str(message["Subject"]),
            "body": message.get_content().replace("\r\n", "\n"),
            "defects": len(defects) + len(message.defects)}


def check(expected_path, path):
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    found = describe(path)
    wrong = {k: (v, found.get(k)) for k, v in expected.items() if found.get(k) != v}
    for key, (want, got) in wrong.items():
        print(f"{key}: want {str(want)[:200]!r}, got {str(got)[:200]!r}")
    if not wrong:
        print("ok")
    return 1 if wrong else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    for path in argv[1:]:
        print(json.dumps(describe(path), ensure_ascii=True))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
