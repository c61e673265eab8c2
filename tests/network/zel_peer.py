#!/usr/bin/python3
# Test peers of the panel's home-automation servers, driven through their standard streams.
#   zel_peer.py raw HOST PORT [SRC]  an automation client on the plain stream (STX ... ETX frames),
#                                    from the address SRC when given
#   zel_peer.py ws URL          the same inside WebSocket messages (pings off)
#   zel_peer.py iot HOST PORT [SRC]  an IoT gateway (data-point messages STX ... ETX checksum EOT)
#   zel_peer.py selftest        checks the builders and parsers below against known frames
# Client stdin:  "req COUNTER F0|F1|..." one request (fields separated by "|"), "again COUNTER"
#                the repeat frame, "raw HEX" bytes as they are, "close"
# Client stdout: "open", "frame F0|F1|..." each panel frame (STX, ETX stripped, TAB shown as "|"),
#                "text STRING" a WebSocket message that holds no frame, "closed"
# Gateway stdin:  "dp CODE PAYLOAD" a message with its checksum, "zbm INDICATOR" a bus frame that
#                 triggers, "badcks CODE" a message with a wrong checksum, "close"
# Gateway stdout: "open", "dp CODE|NUMBER|PAYLOAD" each good message, "bad HEX" a malformed one,
#                 "closed"
import asyncio
import os
import selectors
import socket
import sys

STX, ETX, EOT, GS, TAB = 0x02, 0x03, 0x04, 0x1D, 0x09


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


# ---- the automation protocol ----

def zel_request(counter, fields):
    return bytes([STX]) + b"R\t" + str(counter).encode() + b"\t" + "\t".join(fields).encode("latin-1") + bytes([ETX])


def zel_again(counter):
    return bytes([STX]) + b"r\t" + str(counter).encode() + b"\t" + bytes([ETX])


class zel_stream:
    """Cuts the panel's frames out of a byte stream."""

    def __init__(self):
        self.buf = b""

    def feed(self, data):
        self.buf += data
        frames = []
        while True:
            s = self.buf.find(bytes([STX]))
            if s < 0:
                self.buf = b""
                return frames
            e = self.buf.find(bytes([ETX]), s + 1)
            if e < 0:
                self.buf = self.buf[s:]
                return frames
            frames.append(self.buf[s + 1:e].decode("latin-1").split("\t"))
            self.buf = self.buf[e + 1:]


def zel_line(line):
    words = line.split(" ", 2)
    if words[0] == "req":
        return zel_request(int(words[1]), words[2].split("|") if len(words) > 2 else [])
    if words[0] == "again":
        return zel_again(int(words[1]))
    if words[0] == "raw":
        return bytes.fromhex(words[1])
    return None


# ---- the gateway link ----

def dp_cks(body):
    x = 0
    for b in body:
        x ^= b
    return ("%02X" % (~x & 0xFF)).encode()


def dp_build(code, payload, number=None):
    body = bytes([STX]) + code.encode()
    if number is not None:
        body += bytes([GS]) + number.encode() + bytes([GS])
    elif payload:
        body += bytes([GS])
    body += payload.encode() + bytes([ETX])
    return body + dp_cks(body) + bytes([EOT])


def dp_parse(msg):
    """(code, number, payload) of one STX ... EOT message, or None."""
    if len(msg) < 5 or msg[0] != STX or msg[-1] != EOT or msg[-4] != ETX:
        return None
    body, cks = msg[:-3], msg[-3:-1]
    if dp_cks(body) != cks.upper():
        return None
    inner = body[1:-1].decode("latin-1").split(chr(GS))
    code = inner[0]
    if code == "zbm" and len(inner) == 3:
        return code, inner[1], inner[2]
    return code, "", inner[1] if len(inner) > 1 else ""


def bus_cks(frame):
    return ~sum(255 - b for b in frame) & 0xFFFF


def bus_frame(dest, source, function, v1, v2, indicator):
    f = bytes([0x78, 13, dest, source, (function & 0xF) << 4, ord("R"), ord("E"), v1 >> 8, v1 & 0xFF, v2 >> 8,
               v2 & 0xFF, indicator])
    c = bus_cks(f)
    return f + bytes([c >> 8, c & 0xFF])


def therm_frame(dest, value):
    f = bytes([0x10, 9, dest, 1, 0xC0, ord("c"), value >> 8, value & 0xFF])
    c = bus_cks(f)
    return f + bytes([c >> 8, c & 0xFF])


def iot_line(line):
    words = line.split(" ", 2)
    if words[0] == "dp":
        return dp_build(words[1], words[2] if len(words) > 2 else "")
    if words[0] == "zbm":
        return dp_build("ZBM", bus_frame(1, 2, 1, 0, 0, int(words[1])).hex().upper())
    if words[0] == "badcks":
        m = bytearray(dp_build(words[1], ""))
        m[-2] = ord("0") if m[-2] != ord("0") else ord("1")
        return bytes(m)
    if words[0] == "raw":
        return bytes.fromhex(words[1])
    return None


# ---- the stream peers ----

def stream_main(mode, host, port, src=None):
    try:
        s = socket.create_connection((host, int(port)), timeout=20, source_address=(src, 0) if src else None)
    except OSError as e:
        out("error " + type(e).__name__)
        out("closed")
        return
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.setblocking(False)
    out("open")
    sel = selectors.DefaultSelector()
    sel.register(s, selectors.EVENT_READ)
    sel.register(sys.stdin, selectors.EVENT_READ)
    zs, pending, inbuf = zel_stream(), b"", b""
    while True:
        for key, _ in sel.select():
            if key.fileobj is s:
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    out("closed")
                    return
                if mode == "raw":
                    for f in zs.feed(data):
                        out("frame " + "|".join(f))
                    continue
                pending += data
                while bytes([EOT]) in pending:
                    i = pending.index(bytes([EOT])) + 1
                    msg, pending = pending[:i], pending[i:]
                    p = dp_parse(msg[msg.find(bytes([STX])):] if STX in msg else msg)
                    out("dp " + "|".join(p) if p else "bad " + msg.hex())
            else:
                chunk = os.read(sys.stdin.fileno(), 65536)
                lines = (inbuf + chunk).split(b"\n")
                inbuf = lines.pop()
                if not chunk:
                    lines.append(b"close")
                for raw in lines:
                    line = raw.decode("latin-1")
                    if line.strip() == "close":
                        s.close()
                        out("closed")
                        return
                    data = (zel_line if mode == "raw" else iot_line)(line)
                    if data:
                        s.sendall(data)


async def ws_main(url):
    import websockets
    loop = asyncio.get_running_loop()
    try:
        ws = await websockets.connect(url, ping_interval=None, max_size=None, open_timeout=20)
    except Exception as e:
        out("error " + type(e).__name__)
        out("closed")
        return
    out("open")

    async def reader():
        try:
            async for m in ws:
                b = m.encode("latin-1") if isinstance(m, str) else m
                frames = zel_stream().feed(b)
                if not frames:
                    out("text " + b.decode("latin-1"))
                for f in frames:
                    out("frame " + "|".join(f))
        except Exception:
            pass
        out("closed")

    task = asyncio.ensure_future(reader())
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line or line.strip() == "close":
            break
        words = line.rstrip("\n").split(" ", 1)
        if words[0] == "pair":             # two requests in one message
            a, b = words[1].split(" ", 1)
            await ws.send(zel_line("req " + a.replace("~", " ")) + zel_line("req " + b.replace("~", " ")))
            continue
        data = zel_line(line.rstrip("\n"))
        if data:
            await ws.send(data)
    await ws.close()
    await task


def selftest():
    # the keep-alive of the gateway link
    assert dp_build("ping", "") == b"\x02ping\x03EE\x04", dp_build("ping", "")
    assert dp_parse(b"\x02ping\x03EE\x04") == ("ping", "", "")
    assert dp_parse(b"\x02ping\x03EF\x04") is None
    # a 14-byte frame: value 1 0x1234 at bytes 7 and 8; checksum = sum - 3061 (and 10 bytes: - 2041)
    f = bus_frame(255, 1, 15, 0x1234, 0xFFFF, 3)
    assert f[7] == 0x12 and f[8] == 0x34
    assert (f[12] << 8 | f[13]) == (sum(f[:12]) - 3061) & 0xFFFF
    t = therm_frame(7, 215)
    assert (t[8] << 8 | t[9]) == (sum(t[:8]) - 2041) & 0xFFFF
    m = dp_build("zbm", f.hex().upper(), "1")
    assert len(m) == 39 and dp_parse(m) == ("zbm", "1", f.hex().upper())
    # the automation frames
    assert zel_request(12, ["?", "H0"]) == b"\x02R\t12\t?\tH0\x03"
    assert zel_again(13) == b"\x02r\t13\t\x03"
    zs = zel_stream()
    assert zs.feed(b"\x02c\t12\t?\tC\t1\x03\x02I\t4") == [["c", "12", "?", "C", "1"]]
    assert zs.feed(b"\tA\tS12\x03") == [["I", "4", "A", "S12"]]
    out("selftest ok")


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "selftest":
        selftest()
    elif len(sys.argv) == 3 and sys.argv[1] == "ws":
        asyncio.run(ws_main(sys.argv[2]))
    elif len(sys.argv) in (4, 5) and sys.argv[1] in ("raw", "iot"):
        stream_main(*sys.argv[1:])
    else:
        sys.stderr.write(__doc__ if __doc__ else "usage: zel_peer.py raw|ws|iot|selftest ...\n")
        os._exit(2)


if __name__ == "__main__":
    main()
