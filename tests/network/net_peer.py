#!/usr/bin/python3
# A test peer of the panel's TCP servers, driven through its standard streams.
#   net_peer.py ws URL        a WebSocket client (pings off)
#   net_peer.py tls HOST PORT a TLS client (the panel's certificate is not checked)
# stdin lines:  "send HEX" (ws: one binary message; tls: bytes), "text STRING" (ws: one text
#               message), "close"
# stdout lines: "open", "recv HEX" (ws: one message; tls: what one read returned), "closed"
import asyncio
import socket
import ssl
import sys
import threading


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def ws_main(url):
    import websockets
    loop = asyncio.get_running_loop()
    try:
        ws = await websockets.connect(url, ping_interval=None, max_size=None, open_timeout=20)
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
        except Exception:
            break
    await task


def tls_main(host, port):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    try:
        s = ctx.wrap_socket(socket.create_connection((host, port), timeout=20))
    except Exception as e:
        out("error " + type(e).__name__)
        out("closed")
        return
    s.settimeout(None)
    out("open")

    def reader():
        try:
            while True:
                d = s.recv(65536)
                if not d:
                    break
                out("recv " + d.hex())
        except Exception:
            pass
        out("closed")

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    for line in sys.stdin:
        cmd, _, arg = line.rstrip("\n").partition(" ")
        if cmd == "close":
            break
        if cmd == "send":
            try:
                s.sendall(bytes.fromhex(arg))
            except Exception:
                break
    try:
        s.shutdown(socket.SHUT_RDWR)
    except Exception:
        pass
    t.join(5)
    s.close()


if sys.argv[1] == "ws":
    asyncio.run(ws_main(sys.argv[2]))
else:
    tls_main(sys.argv[2], int(sys.argv[3]))
