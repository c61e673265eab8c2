#!/usr/bin/python3
"""A camera stand-in: answers HTTP picture requests in the ways a real server does not on purpose.

    cam_peer.py [--bind ADDR] [--port N] [--log FILE] [--user U] [--password P]

Prints "PORT <n>" once it listens. Each request's header block is appended to the log file (one
block, then a line "----"). The path chooses the answer; N is a picture size in bytes (a JPEG:
FF D8 ... FF D9, byte i of the middle being i & 0xFF):
    /ok/N               200 with Content-Length
    /nolen/N            200 without Content-Length; the connection stays open after FF D9
    /empty              200 with Content-Length: 0
    /busy/K/N           K answers "200, Content-Length: 0" (a photo-PIR still busy), then /ok/N
    /image.jpg          as /busy with K and N from --busy and --size (the photo-PIR's path)
    /basic/N            401 Basic until the right Basic credentials come
    /digest/N           401 Digest (realm, nonce, opaque, qop="auth", algorithm=MD5) until a right
                        response (RFC 2617 with qop auth); the next nonce count must grow by one
    /digest-noqop/N     the same challenge without qop; answered in the RFC 2069 form
    /userhash           a Digest challenge that asks for userhash
    /twice401           401 Basic always
    /silent             reads the request and never answers
    /bighdr             200 with a header line of 3000 bytes
    /short              a status line of 11 characters
    /cut/N              Content-Length N, then the connection closes after N / 2 bytes
    /html/N             200 with a text/html page of N bytes (a camera's own error page)
    /notjpeg/N          200 "image/jpeg" with N bytes that are not a JPEG
    /slow/N             200 with Content-Length N, the picture sent 20 bytes every 100 ms
"""
import argparse
import base64
import hashlib
import os
import re
import socket
import sys
import threading
import time

REALM = "cams"
NONCE = "5f2b8c9d0e1a"
OPAQUE = "op-42"

lock = threading.Lock()
counters = {}           # path -> requests seen
last_nc = {}            # path -> last Digest nonce count accepted


def jpeg(n):
    if n < 4:
        return bytes([0xFF, 0xD8, 0xFF, 0xD9])[:n]
    return bytes([0xFF, 0xD8]) + bytes(i & 0xFF for i in range(n - 4)) + bytes([0xFF, 0xD9])


def md5(t):
    return hashlib.md5(t.encode()).hexdigest()


def digest_params(value):
    return dict((m.group(1).lower(), m.group(2) if m.group(2) is not None else m.group(3))
                for m in re.finditer(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', value))


def send(conn, data):
    try:
        conn.sendall(data)
    except OSError:
        pass


def ok(conn, n, length=True):
    head = b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n"
    if length:
        head += b"Content-Length: %d\r\n" % n
    send(conn, head + b"\r\n" + jpeg(n))


def unauthorized(conn, chal):
    send(conn, ("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: %s\r\nContent-Length: 0\r\n\r\n" % chal).encode())


def digest_ok(args, path, auth, qop):
    if not auth.lower().startswith("digest "):
        return False
    p = digest_params(auth[7:])
    ha1 = md5("%s:%s:%s" % (args.user, REALM, args.password))
    ha2 = md5("GET:%s" % p.get("uri", ""))
    if p.get("username") != args.user or p.get("nonce") != NONCE or p.get("realm") != REALM:
        return False
    if p.get("opaque") != OPAQUE:
        return False
    if qop:
        nc, cnonce = p.get("nc", ""), p.get("cnonce", "")
        if p.get("qop") != "auth" or not re.fullmatch(r"[0-9a-f]{8}", nc) or not re.fullmatch(r"[0-9a-f]{16}", cnonce):
            return False
        want = md5("%s:%s:%s:%s:auth:%s" % (ha1, NONCE, nc, cnonce, ha2))
        if p.get("response") != want:
            return False
        n = int(nc, 16)
        if n != last_nc.get(path, 0) + 1:
            return False
        last_nc[path] = n
        return True
    return p.get("response") == md5("%s:%s:%s" % (ha1, NONCE, ha2)) and "nc" not in p


def serve(conn, args):
    data = b""
    conn.settimeout(20)
    try:
        while b"\r\n\r\n" not in data:
            b = conn.recv(4096)
            if not b:
                return
            data += b
    except OSError:
        return
    head = data.split(b"\r\n\r\n", 1)[0].decode(errors="replace")
    if args.log:
        with lock, open(args.log, "a") as f:
            f.write(head + "\n----\n")
    lines = head.split("\r\n")
    parts = lines[0].split(" ")
    path = parts[1] if len(parts) > 1 else "/"
    hdrs = {}
    for l in lines[1:]:
        if ":" in l:
            k, v = l.split(":", 1)
            hdrs[k.strip().lower()] = v.strip()
    auth = hdrs.get("authorization", "")
    seg = path.strip("/").split("/")
    with lock:
        counters[path] = counters.get(path, 0) + 1
        count = counters[path]
    num = lambda i, d=0: int(seg[i]) if len(seg) > i and seg[i].isdigit() else d
    kind = seg[0]
    if kind == "ok":
        ok(conn, num(1))
    elif kind == "nolen":
        ok(conn, num(1), length=False)
        time.sleep(20)          # the end marker ends the picture, not the close
    elif kind == "empty":
        send(conn, b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    elif kind in ("busy", "image.jpg"):
        k, n = (num(1), num(2)) if kind == "busy" else (args.busy, args.size)
        if count <= k:
            send(conn, b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        else:
            ok(conn, n)
    elif kind == "basic":
        want = "Basic " + base64.b64encode(("%s:%s" % (args.user, args.password)).encode()).decode()
        if auth == want:
            ok(conn, num(1))
        else:
            unauthorized(conn, 'Basic realm="%s"' % REALM)
    elif kind in ("digest", "digest-noqop"):
        qop = kind == "digest"
        with lock:
            good = digest_ok(args, path, auth, qop)
        if good:
            ok(conn, num(1))
        else:
            chal = 'Digest realm="%s", nonce="%s", opaque="%s"' % (REALM, NONCE, OPAQUE)
            if qop:
                chal += ', qop="auth", algorithm=MD5'
            unauthorized(conn, chal)
    elif kind == "userhash":
        unauthorized(conn, 'Digest realm="%s", nonce="%s", qop="auth", userhash=true' % (REALM, NONCE))
    elif kind == "twice401":
        unauthorized(conn, 'Basic realm="%s"' % REALM)
    elif kind == "silent":
        time.sleep(30)
    elif kind == "bighdr":
        send(conn, b"HTTP/1.1 200 OK\r\nX-Pad: " + b"x" * 3000 + b"\r\nContent-Length: 4\r\n\r\n" + jpeg(4))
    elif kind == "short":
        send(conn, b"HTTP/1.1 20\r\nContent-Length: 4\r\n\r\n" + jpeg(4))
    elif kind == "cut":
        n = num(1)
        send(conn, b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n + jpeg(n)[: n // 2])
    elif kind == "html":
        n = num(1)
        page = (b"<html><body>" + b"x" * n)[: max(n - 14, 0)] + b"</body></html>"
        send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(page) + page)
    elif kind == "notjpeg":
        n = num(1)
        send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % n +
             b"GIF89a" + b"\0" * max(n - 8, 0) + b"\xFF\xD9")
    elif kind == "slow":
        n = num(1)
        send(conn, b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % n)
        pic = jpeg(n)
        for i in range(0, n, 20):
            try:
                conn.sendall(pic[i:i + 20])
            except OSError:
                return
            time.sleep(0.1)
    else:
        send(conn, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log", default="")
    ap.add_argument("--user", default="cam")
    ap.add_argument("--password", default="s3cret")
    ap.add_argument("--busy", type=int, default=0)
    ap.add_argument("--size", type=int, default=2000)
    args = ap.parse_args()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((args.bind, args.port))
    s.listen(16)
    print("PORT %d" % s.getsockname()[1], flush=True)
    while True:
        c, _ = s.accept()
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def run(c=c):
            try:
                serve(c, args)
            finally:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                c.close()

        threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    main()
