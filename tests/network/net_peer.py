#!/usr/bin/python3
# A test peer of the panel's TCP servers, driven through its standard streams.
#   net_peer.py ws URL [SRC]  a WebSocket client (pings off), from the address SRC when given
#   net_peer.py tls HOST PORT a TLS client (the panel's certificate is not checked)
# stdin lines:  "send HEX" (ws: one binary message; tls: bytes), "text STRING" (ws: one text
#               message), "ping" (ws: prints "pong" when the pong comes within 10 s), "close"
# stdout lines: "open", "recv HEX" (ws: one message; tls: what one read returned), "closed"
import asyncio
import os
import selectors
import socket
import ssl
import sys


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def ws_main(url, src=None):
    import websockets
    loop = asyncio.get_running_loop()
    extra = {"local_addr": (src, 0)} if src else {}
    try:
        ws = await websockets.connect(url, ping_interval=None, max_size=None, open_timeout=20, **extra)
    except Exception as e:      # refused handshake, no server
        out("error " + type(e).__name__)
        out("closed")
        return
    out("open")

    async def reader():
        try:
            async for m in ws:
                out("recv " + (m.encode() if isinstance(m, str) else m).hex())
        except Exception:
            pass
        out("closed")

    task = asyncio.ensure_future(reader())
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line or line.strip() == "close":
            await ws.close()
            break
        cmd, _, arg = line.rstrip("\n").partition(" ")
        try:
            if cmd == "send":
                await ws.send(bytes.fromhex(arg))
            elif cmd == "text":
                await ws.send(arg)
            elif cmd == "ping":
                await asyncio.wait_for(await ws.ping(), 10)
                out("pong")
        except Exception:
            break
    await task


def tls_main(host, port):
    # One thread only: an SSL connection must not be read and written from two threads at once.
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    try:
        s = ctx.wrap_socket(socket.create_connection((host, port), timeout=20))
    except Exception as e:
        out("error " + type(e).__name__)
        out("closed")
        return
    out("open")
    s.setblocking(False)
    sel = selectors.DefaultSelector()
    sel.register(s, selectors.EVENT_READ, "sock")
    sel.register(0, selectors.EVENT_READ, "in")
    pend = b""
    sock_open = True
    while True:
        for key, _ in sel.select():
            if key.data == "sock":
                while True:
                    try:
                        d = s.recv(65536)
                    except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                        break
                    except Exception:
                        d = b""
                    if not d:
                        out("closed")
                        sel.unregister(s)
                        sock_open = False
                        break
                    out("recv " + d.hex())
                continue
            chunk = os.read(0, 65536)
            if not chunk:
                pend += b"\nclose\n"
            pend += chunk
            while b"\n" in pend:
                line, pend = pend.split(b"\n", 1)
                cmd, _, arg = line.decode().partition(" ")
                if cmd == "close":
                    if sock_open:
                        try:
                            s.shutdown(socket.SHUT_RDWR)
                        except Exception:
                            pass
                        out("closed")
                    s.close()
                    return
                if cmd == "send" and sock_open:
                    try:
                        s.setblocking(True)
                        s.sendall(bytes.fromhex(arg))
                        s.setblocking(False)
                    except Exception:
                        pass


if sys.argv[1] == "ws":
    asyncio.run(ws_main(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None))
else:
    tls_main(sys.argv[2], int(sys.argv[3]))
