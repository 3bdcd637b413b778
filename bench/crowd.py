#!/usr/bin/env python3
"""A crowd of clients that hold connections:
crowd.py PORT idle|slow|reader|head|nonreader COUNT

idle: connections that send nothing (as a browser's speculative pre-connections).
slow: POSTs whose body comes one byte every 5 to 20 s.
reader: GETs of the 1 MiB file whose answer is taken 1 KiB every 3 s, through
a small receive buffer.
head: 63 KiB of a head that never ends.
nonreader: GETs of the 100 MiB file through a 4 KiB receive buffer that never
read a byte.
A connection the server closes is opened again. Prints "ready" once COUNT
are open, then runs until it is ended."""
import asyncio
import random
import socket
import sys

HOST = "127.0.0.1"
# Four header lines just inside the line limit: 63 KiB, no closing blank line.
HEAD = b"GET /file4k.html HTTP/1.1\r\nHost: crowd\r\n" + b"".join(
    b"X-Pad-%d: %s\r\n" % (i, b"p" * 16100) for i in range(4))


async def slow_reader(port, opened, path=b"/file1m.bin", reads=True):
    loop = asyncio.get_running_loop()
    first = True
    while True:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.setblocking(False)
        try:
            await loop.sock_connect(s, (HOST, port))
        except OSError:
            s.close()
            await asyncio.sleep(0.5)
            continue
        if first:
            opened.release()
            first = False
        try:
            await loop.sock_sendall(s, b"GET " + path + b" HTTP/1.1\r\nHost: crowd\r\n\r\n")
            if not reads:
                await asyncio.sleep(3600)
            await asyncio.sleep(random.uniform(0, 3))
            while await loop.sock_recv(s, 1024):
                await asyncio.sleep(3)
        except OSError:
            pass
        s.close()


async def one(port, kind, opened):
    if kind == "reader":
        return await slow_reader(port, opened)
    if kind == "nonreader":
        return await slow_reader(port, opened, b"/file100m.bin", False)
    first = True
    while True:
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
        except OSError:
            await asyncio.sleep(0.5)
            continue
        if first:
            opened.release()
            first = False
        try:
            if kind == "slow":
                writer.write(b"POST /file4k.html HTTP/1.1\r\nHost: crowd\r\n"
                             b"Content-Length: 100000\r\n\r\n")
                await writer.drain()
                while True:
                    try:
                        await asyncio.wait_for(reader.read(4096), random.uniform(5, 20))
                        break  # answered or closed
                    except asyncio.TimeoutError:
                        writer.write(b"x")
                        await writer.drain()
            elif kind == "head":
                writer.write(HEAD)
                await writer.drain()
                await reader.read(4096)
            else:
                await reader.read(4096)  # returns when the server closes
        except OSError:
            pass
        writer.close()


async def main():
    port, kind, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    opened = asyncio.Semaphore(0)
    tasks = []
    for i in range(count):
        tasks.append(asyncio.create_task(one(port, kind, opened)))
        if i % 100 == 99:
            await asyncio.sleep(0.05)
    for _ in range(count):
        await opened.acquire()
    print("ready", flush=True)
    await asyncio.gather(*tasks)


asyncio.run(main())
