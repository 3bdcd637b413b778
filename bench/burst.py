#!/usr/bin/env python3
"""A GET behind a burst of silent connections: burst.py PORT COUNT

Opens COUNT connections at once without sending anything, then sends one GET
on a new connection and prints how long its answer took."""
import socket
import sys
import time

port, count = int(sys.argv[1]), int(sys.argv[2])
held = []
start = time.monotonic()
for _ in range(count):
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    held.append(s)
opened = time.monotonic()
answer = b""
try:
    g = socket.create_connection(("127.0.0.1", port), timeout=30)
    g.sendall(b"GET /file4k.html HTTP/1.1\r\nHost: burst\r\n\r\n")
    while True:
        part = g.recv(65536)
        if not part:
            break
        answer += part
    g.close()
except OSError:
    pass
took = time.monotonic() - opened
ok = answer.startswith(b"HTTP/1.1 200")
verdict = "" if ok and took < 1 else " MISS"
print(f"burst: {count} silent connections opened in {opened - start:.2f} s; the GET behind them: "
      f"{'200' if ok else 'FAILED'} in {took * 1000:.0f} ms (target under 1000 ms){verdict}")
for s in held:
    s.close()
