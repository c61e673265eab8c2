#!/usr/bin/python3
# A WebSocket test peer that types codes on the panel's USER page from chosen source addresses,
# driven through its standard streams (one process for many clients).
#   login_peer.py PORT
# stdin lines:  "login HOST ADR CODE": one connection to HOST:PORT from the source address ADR, a
#               USER LOGIN with CODE, then closed
# stdout lines: "open" once; per login "verdict ADR RES DESC" (the login Event's res and desc,
#               the counters' FLUSHED notices skipped; "verdict ADR none -" without one in 20 s,
#               "verdict ADR error <reason> -" when the connection failed)
import asyncio
import re
import sys


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def el(doc, name):
    m = re.search("<" + name + ">([^<]*)</" + name + ">", doc)
    return m.group(1) if m else "-"


async def login(port, host, adr, code, seq):
    import websockets
    try:
        ws = await websockets.connect("ws://%s:%d/" % (host, port), ping_interval=None, max_size=None,
                                      open_timeout=20, local_addr=(adr, 0))
    except Exception as e:
        out("verdict %s error %s -" % (adr, type(e).__name__))
        return
    try:
        doc = ('<Request id="l%d" source="s" target="P" protocolVersion="1.0" type="MENU"><act>LOGIN</act>'
               '<page>USER</page><par><type>CODE</type><code>%s</code></par></Request>' % (seq, code))
        await ws.send(b"\x02" + doc.encode() + b"\x03")

        async def verdict():
            async for m in ws:
                t = m if isinstance(m, str) else m.decode("utf-8", "replace")
                if "<Event" in t and "<act>LOGIN</act>" in t and el(t, "res") not in ("FLUSHED", "-"):
                    return el(t, "res") + " " + el(t, "desc")
            return "none -"
        try:
            v = await asyncio.wait_for(verdict(), 20)
        except Exception:
            v = "none -"
        out("verdict %s %s" % (adr, v))
    finally:
        await ws.close()


async def main(port):
    loop = asyncio.get_running_loop()
    out("open")
    seq = 0
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line or line.strip() == "close":
            break
        f = line.split()
        if len(f) == 4 and f[0] == "login":
            seq += 1
            await login(port, f[1], f[2], f[3], seq)


asyncio.run(main(int(sys.argv[1])))
