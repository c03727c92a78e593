#!/usr/bin/python3
"""Metrics port client: connects to 127.0.0.1:PORT, reads until the server closes the
connection and writes every byte that arrived to standard output.

usage: metrics_client.py PORT
Exits 0 at the end of the stream; 1 when the connection fails, is reset, or nothing arrives for
20 seconds (the failure is printed on standard error).
"""
import socket
import sys


def main():
    port = int(sys.argv[1])
    received = []
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received.append(chunk)
    except OSError as error:  # refused, reset or timed out
        print("metrics client: %r after %d bytes" % (error, sum(map(len, received))),
              file=sys.stderr)
        return 1
    sys.stdout.buffer.write(b"".join(received))
    return 0


if __name__ == "__main__":
    sys.exit(main())
