#!/usr/bin/env python3
"""NTLM version 1 from its published description, with OpenSSL's command line doing MD4 and
DES (`openssl dgst -md4`, `openssl enc -des-ecb -nopad`, both from the legacy provider).

  ntlm_v1.py responses PASSWORD CHALLENGE_HEX
      prints "lm <hex>" and "nt <hex>": the LM response (the password's units reduced to their
      low 8 bits, upper-cased, 14 bytes) and the NT response (MD4 of the UTF-16LE password)
  ntlm_v1.py type3 HEX
      prints the fields of an authenticate message as JSON: "size", "signature", "type",
      "flags", and for each of "lm", "nt", "domain", "user", "workstation", "sessionKey" its
      [length, maximum length, offset], with "domainText", "userText", "workstationText" (the
      UTF-16LE payloads) and "lmHex", "ntHex"
  ntlm_v1.py negotiate BASE64
      prints the fields of a negotiate message as JSON: "size", "signature", "type", "flags",
      "domain", "workstation"
"""

import base64
import json
import struct
import subprocess
import sys

PROVIDERS = ["-provider", "legacy", "-provider", "default"]
LM_CONSTANT = b"KGS!@#$%"


def md4(data):
    out = subprocess.run(["openssl", "dgst", "-md4", "-binary"] + PROVIDERS, input=data,
                         capture_output=True, check=True).stdout
    assert len(out) == 16, out
    return out


def des_key(seven):
    """56 bits into 8 bytes, 7 bits each, the low bit of each making odd parity."""
    bits = int.from_bytes(seven, "big")
    key = bytearray()
    for i in range(8):
        b = ((bits >> (49 - 7 * i)) & 0x7F) << 1
        key.append(b | (bin(b).count("1") % 2 == 0))
    return bytes(key)


def des(seven, block):
    out = subprocess.run(["openssl", "enc", "-des-ecb", "-nopad", "-K", des_key(seven).hex()] +
                         PROVIDERS, input=block, capture_output=True, check=True).stdout
    assert len(out) == 8, out
    return out


def respond(hash16, challenge):
    key = hash16 + b"\0" * 5
    return b"".join(des(key[i:i + 7], challenge) for i in (0, 7, 14))


def lm_response(password, challenge):
    low = bytes(ord(c) & 0xFF for c in password)
    upper = bytes(b - 32 if 0x61 <= b <= 0x7A else b for b in low)
    pw = (upper + b"\0" * 14)[:14]
    return respond(des(pw[:7], LM_CONSTANT) + des(pw[7:], LM_CONSTANT), challenge)


def nt_response(password, challenge):
    return respond(md4(password.encode("utf-16-le")), challenge)


def security_buffer(data, at):
    return list(struct.unpack_from("<HHI", data, at))


def type3(data):
    fields = {"size": len(data), "signature": data[:8].decode("latin-1"),
              "type": struct.unpack_from("<I", data, 8)[0],
              "flags": struct.unpack_from("<I", data, 60)[0]}
    for name, at in (("lm", 12), ("nt", 20), ("domain", 28), ("user", 36), ("workstation", 44),
                     ("sessionKey", 52)):
        fields[name] = security_buffer(data, at)
    for name in ("domain", "user", "workstation"):
        length, _, offset = fields[name]
        fields[name + "Text"] = data[offset:offset + length].decode("utf-16-le")
    for name in ("lm", "nt"):
        length, _, offset = fields[name]
        fields[name + "Hex"] = data[offset:offset + length].hex()
    return fields


def negotiate(data):
    return {"size": len(data), "signature": data[:8].decode("latin-1"),
            "type": struct.unpack_from("<I", data, 8)[0],
            "flags": struct.unpack_from("<I", data, 12)[0],
            "domain": security_buffer(data, 16), "workstation": security_buffer(data, 24)}


def main(argv):
    if len(argv) == 4 and argv[1] == "responses":
        challenge = bytes.fromhex(argv[3])
        print("lm " + lm_response(argv[2], challenge).hex())
        print("nt " + nt_response(argv[2], challenge).hex())
        return 0
    if len(argv) == 3 and argv[1] == "type3":
        print(json.dumps(type3(bytes.fromhex(argv[2])), sort_keys=True))
        return 0
    if len(argv) == 3 and argv[1] == "negotiate":
        print(json.dumps(negotiate(base64.b64decode(argv[2])), sort_keys=True))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
