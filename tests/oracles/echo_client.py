#!/usr/bin/python3
"""Loopback echo client: several threads, each on its own connection, send payloads of varying
sizes and check that exactly the same bytes come back.

usage: echo_client.py PORT THREADS ROUNDS
Exits 0 when every round trip matched, 1 otherwise (the first mismatch is printed).
"""
import os
import socket
import sys
import threading


def recv_exactly(sock, count):
    chunks = []
    while count > 0:
        chunk = sock.recv(count)
        if not chunk:
            raise ConnectionError("connection closed with %d bytes outstanding" % count)
        chunks.append(chunk)
        count -= len(chunk)
    return b"".join(chunks)


def client(port, rounds, index, failures):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for round_number in range(rounds):
                size = 1 + (index * 7919 + round_number * 104729) % 20000
                payload = os.urandom(size)
                sock.sendall(payload)
                echoed = recv_exactly(sock, size)
                if echoed != payload:
                    failures.append("thread %d round %d: %d bytes differ" % (index, round_number, size))
                    return
    except Exception as error:  # report any failure of the peer as a test failure
        failures.append("thread %d: %r" % (index, error))


def main():
    port, threads, rounds = (int(arg) for arg in sys.argv[1:4])
    failures = []
    workers = [threading.Thread(target=client, args=(port, rounds, i, failures))
               for i in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    if failures:
        print(failures[0])
        return 1
    print("%d threads x %d round trips echoed" % (threads, rounds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
