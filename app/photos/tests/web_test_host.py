#!/usr/bin/python3
"""A stand-in for the online service's web site, for the tests of the web services.

Usage: web_test_host.py FOLDER

Listens on a free port of 127.0.0.1 and writes it to FOLDER/port. Every request is appended to
FOLDER/requests.jsonl as one JSON object: the request line, the path as sent, the query as
parsed, and what the host decided. FOLDER/config.json (read at every request) steers it:
  users           {name: password}: the accounts whose signatures addprints checks
  token_length    length of the fresh auto-login texts (default 100)
  autologin       {"status": 302|404, "body_bytes": n, "chunk": n, "pause": s, "hang": true}
  products        the getprintproducts answer (text)
  fail_addprints  the n-th addprints request (1-based) answers 500
  installer       {"no_length": true, "cut": n, "stall_after": n, "missing_p7s": true}
The installer and its signature are the files FOLDER/installer and FOLDER/installer.p7s,
served at /installer and /installer.p7s.
"""

import hashlib
import http.server
import json
import os
import secrets
import string
import sys
import threading
import time
import urllib.parse

FOLDER = sys.argv[1]
LOCK = threading.Lock()
ISSUED = {}  # token -> user name it was issued for
COUNTERS = {"addprints": 0}


def config():
    try:
        with open(os.path.join(FOLDER, "config.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def record(entry):
    with LOCK:
        with open(os.path.join(FOLDER, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")


def signature(token, password):
    data = token[:63].encode("latin-1", "replace") + password.encode("cp1252", "replace")
    return hashlib.md5(data).hexdigest().upper()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, length=True, extra=None):
        self.send_response(status)
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        # parse_qs reads "+" as a blank; the service takes the query unescaped.
        raw_query = dict(p.split("=", 1) if "=" in p else (p, "") for p in parsed.query.split("&") if p)
        entry = {"line": self.requestline, "path": self.path, "route": parsed.path,
                 "query": raw_query, "proxy_auth": "Proxy-Authorization" in self.headers}
        cfg = config()
        route = parsed.path
        if route == "/account/access/auto-login":
            self.auto_login(cfg, raw_query.get("name", ""), entry)
        elif route.endswith("/getprintproducts"):
            record(entry)
            self.answer(200, cfg.get("products", "").encode("utf-8"))
        elif route.endswith("/addprints"):
            self.add_prints(cfg, raw_query, entry)
        elif route == "/installer":
            record(entry)
            self.installer(cfg.get("installer", {}))
        elif route == "/installer.p7s":
            record(entry)
            path = os.path.join(FOLDER, "installer.p7s")
            if cfg.get("installer", {}).get("missing_p7s") or not os.path.exists(path):
                self.answer(404, b"not found")
            else:
                with open(path, "rb") as f:
                    self.answer(200, f.read())
        else:
            record(entry)
            self.answer(404, b"not found")

    def auto_login(self, cfg, name, entry):
        mode = cfg.get("autologin", {})
        if mode.get("hang"):
            record(entry)
            time.sleep(30)
            return
        if "status" in mode:
            record(entry)
            self.answer(mode["status"], b"moved", extra={"Location": "http://127.0.0.1:1/x"})
            return
        if "body_bytes" in mode:
            record(entry)
            body = bytes((i % 26) + 65 for i in range(mode["body_bytes"]))
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = mode.get("chunk", len(body))
            for start in range(0, len(body), chunk):
                self.wfile.write(body[start:start + chunk])
                self.wfile.flush()
                time.sleep(mode.get("pause", 0))
            self.close_connection = True
            return
        alphabet = string.ascii_letters + string.digits
        token = "".join(secrets.choice(alphabet) for _ in range(cfg.get("token_length", 100)))
        with LOCK:
            ISSUED[token] = urllib.parse.unquote(name)
        entry["token"] = token
        record(entry)
        self.answer(200, token.encode("ascii"))

    def add_prints(self, cfg, query, entry):
        with LOCK:
            COUNTERS["addprints"] += 1
            number = COUNTERS["addprints"]
            token = query.get("s", "")
            issued_to = ISSUED.pop(token, None)
        user = urllib.parse.unquote(query.get("u", ""))
        password = cfg.get("users", {}).get(user)
        entry["fresh_token"] = issued_to is not None and issued_to == user
        entry["p_ok"] = password is not None and query.get("p") == signature(token, password)
        record(entry)
        if number == cfg.get("fail_addprints"):
            self.answer(500, b"failed")
        elif not (entry["p_ok"] and entry["fresh_token"]):
            self.answer(403, b"")
        else:
            self.answer(200, b"OK")

    def installer(self, mode):
        with open(os.path.join(FOLDER, "installer"), "rb") as f:
            body = f.read()
        self.send_response(200)
        if not mode.get("no_length"):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if "stall_after" in mode:
            self.wfile.write(body[:mode["stall_after"]])
            self.wfile.flush()
            time.sleep(30)
        else:
            self.wfile.write(body[:len(body) - mode.get("cut", 0)])
        self.close_connection = True


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(os.path.join(FOLDER, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
