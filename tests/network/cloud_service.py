#!/usr/bin/python3
# cloud_service.py: a test stand-in for the maker's cloud web service and push service, from what
# the panel sends and relies on: the plant-code check, the address registration, the plant-share
# query and request (their hashes checked), the two push paths with Basic credentials, and the
# status log. Every request is written to the log as one JSON line with the service's verdict.
#   cloud_service.py --port N [--bind ADR] [--cert F --key F] --log FILE --code C --pwd P
#                    [--push-user U --push-pwd W] [--share-suffix-file F] [--answer MODE]
#                    [--term-port N --cert F --key F [--term-send DOC] [--term-drop N] [--salt-file F]
#                     [--term-script F] [--term-inbox DIR]]
# MODE: plain (Content-Length), split (the answer in small pieces), chunked, slow (1 s before the
# answer), refuse (the code check answers KO). "ready PORT" is printed once listening.
# The terminal side (--term-port): the panel's cloud connection, TLS, documents framed STX...ETX;
# each connection and document is logged ("term": "open" / the document, with "sign_ok" when it
# holds an Authentication element: its sign is the Base64 SHA-1 of the sequence value the panel
# numbered the Request or Event with, its "id", followed by the salt); DOC is sent on every
# connection, and the connection is closed after N documents (0 never). The script (JSON) answers
# the panel's Requests: {"TYPE": [answer, ...]}, one answer per Request of that type in turn ("" none),
# "{id}" and "{source}" in it replaced by the Request's; the answers sent are logged
# ("answer": TYPE). A file put into the inbox is sent whole on the open connections as one
# document and removed ("sent": its name); names starting with "." are left alone.
import argparse
import base64
import hashlib
import json
import os
import re
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

A = None
LOCK = threading.Lock()
SCRIPT = {}                               # Request type -> answers not yet used
CONNS = []                                # the open terminal connections
SEND_LOCK = threading.Lock()              # one writer at a time on the TLS connections
SHARED = {}                               # (plant code, e-mail) -> 0 / 1


def log(rec):
    with LOCK, open(A.log, "a") as f:
        f.write(json.dumps(rec) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def answer(self, status, body):
        reason = {200: "OK", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found"}.get(status, "Error")
        mode = A.answer
        head = "HTTP/1.1 %d %s\r\nConnection: close\r\n" % (status, reason)
        if mode == "chunked":
            data = (head + "Transfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)).encode()
        else:
            data = (head + "Content-Length: %d\r\n\r\n%s" % (len(body), body)).encode()
        if mode == "slow":
            time.sleep(1)
        if mode == "split":
            for i in range(0, len(data), 7):
                self.wfile.write(data[i:i + 7])
                self.wfile.flush()
                time.sleep(0.01)
        else:
            self.wfile.write(data)
        self.close_connection = True

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(u.query, keep_blank_values=True).items()}
        rec = {"path": u.path, "query": q, "host": self.headers.get("Host", ""),
               "close": self.headers.get("Connection", "")}
        status, body, ok = 404, "", False
        if u.path == "/velstra2.0/API/checkCode.php":
            ok = q.get("code") == A.code and q.get("password") == A.pwd and A.answer != "refuse"
            status, body = 200, "OK" if ok else "KO"
        elif u.path == "/velstra2.0/API/addMACAddress.php":
            want = hashlib.sha1(("%s|%s|%s" % (A.code, A.pwd, q.get("MAC", ""))).encode()).hexdigest()
            ok = q.get("IDImpianto") == A.code and q.get("hash") == want
            status, body = (200, "OK") if ok else (403, "KO")
        elif u.path == "/velstra2.0/API/isPlantSharedWithEmail.php":
            ok = q.get("plantcode") == A.code
            status, body = (200, str(SHARED.get((A.code, q.get("email", "")), 0))) if ok else (403, "KO")
        elif u.path == "/velstra2.0/API/getinfoAPP.php":
            suffix = open(A.share_suffix_file).read().strip() if A.share_suffix_file else ""
            first = hashlib.sha256((A.code + A.pwd).lower().encode()).hexdigest()
            want = hashlib.sha256(("%s|%s|%s" % (first, q.get("ts", ""), suffix)).lower().encode()).hexdigest()
            cmd = q.get("command")
            ok = q.get("plantcode") == A.code and q.get("hash") == want and cmd in (
                "share-with-user-by-plantcode", "remove-share-with-user-by-plantcode")
            if ok:
                SHARED[(A.code, q.get("share-with-user-email", ""))] = 1 if cmd == "share-with-user-by-plantcode" else 0
            status, body = (200, "OK") if ok else (403, "KO")
        elif u.path in ("/pushbq.php", "/pushbq415.php", "/hxburglar/log.php") or u.path.startswith("/custom"):
            cred = base64.b64encode(("%s:%s" % (A.push_user, A.push_pwd)).encode()).decode()
            ok = self.headers.get("Authorization", "") == "Basic " + cred
            if ok and u.path != "/hxburglar/log.php":
                ok = q.get("code") == A.code and q.get("password") == A.pwd
            status, body = (200, "OK") if ok else (401, "KO")
        rec["ok"] = ok
        log(rec)
        self.answer(status, body)


def sign_ok(doc, salt):
    sign = re.search(r'<Authentication[^>]*sign="([^"]*)"', doc)
    seq = re.search(r'<(?:Request|Event)\b[^>]*?\sid="([0-9]+)"', doc)
    if not sign or not seq:
        return False
    want = base64.b64encode(hashlib.sha1((seq.group(1) + salt).encode()).digest()).decode()
    return sign.group(1) == want


def script_answer(conn, doc):
    req = re.search(r'<Request\b[^>]*>', doc)
    if not req:
        return
    attr = dict(re.findall(r'\s([A-Za-z_]+)="([^"]*)"', req.group(0)))
    with LOCK:
        todo = SCRIPT.get(attr.get("type", ""), [])
        answer = todo.pop(0) if todo else ""
    if answer:
        answer = answer.replace("{id}", attr.get("id", "")).replace("{source}", attr.get("source", ""))
        with SEND_LOCK:
            conn.sendall(b"\x02" + answer.encode() + b"\x03")
        log({"answer": attr.get("type", ""), "to": attr.get("id", "")})


def inbox_main():
    while True:
        for name in sorted(os.listdir(A.term_inbox)):
            if name.startswith("."):
                continue
            path = os.path.join(A.term_inbox, name)
            with open(path, "rb") as f:
                data = f.read()
            os.unlink(path)
            with LOCK:
                conns = list(CONNS)
            for c in conns:
                try:
                    with SEND_LOCK:
                        c.sendall(b"\x02" + data + b"\x03")
                except (OSError, ssl.SSLError):
                    pass
            log({"sent": name, "conns": len(conns)})
        time.sleep(0.05)


def term_serve(conn):
    try:
        if A.term_send:
            conn.sendall(b"\x02" + A.term_send.encode() + b"\x03")
        log({"term": "open"})
        with LOCK:
            CONNS.append(conn)
        buf, n = b"", 0
        while True:
            d = conn.recv(65536)
            if not d:
                break
            buf += d
            while b"\x03" in buf:
                frame, buf = buf.split(b"\x03", 1)
                doc = frame.split(b"\x02")[-1].decode("utf-8", "replace")
                rec = {"term": doc}
                if "<Authentication" in doc and A.salt_file:
                    rec["sign_ok"] = sign_ok(doc, open(A.salt_file).read().strip())
                log(rec)
                script_answer(conn, doc)
                n += 1
                if A.term_drop and n >= A.term_drop:
                    return
    except (OSError, ssl.SSLError) as e:
        log({"term": "error", "why": str(e)})
    finally:
        with LOCK:
            if conn in CONNS:
                CONNS.remove(conn)
        conn.close()
        log({"term": "closed"})


def term_main():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(A.cert, A.key)
    import socket
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind((A.bind, A.term_port))
    ls.listen(8)
    if A.term_script:
        with open(A.term_script) as f:
            SCRIPT.update(json.load(f))
    if A.term_inbox:
        threading.Thread(target=inbox_main, daemon=True).start()
    print("ready %d" % ls.getsockname()[1], flush=True)
    while True:
        c, _ = ls.accept()
        try:
            t = ctx.wrap_socket(c, server_side=True)
        except (OSError, ssl.SSLError) as e:
            log({"term": "handshake", "why": str(e)})
            c.close()
            continue
        threading.Thread(target=term_serve, args=(t,), daemon=True).start()


def main():
    global A
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--term-port", type=int)
    p.add_argument("--term-send", default="")
    p.add_argument("--term-drop", type=int, default=0)
    p.add_argument("--salt-file")
    p.add_argument("--term-script")
    p.add_argument("--term-inbox")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--log", required=True)
    p.add_argument("--code", default="")
    p.add_argument("--pwd", default="")
    p.add_argument("--push-user", default="")
    p.add_argument("--push-pwd", default="")
    p.add_argument("--share-suffix-file")
    p.add_argument("--answer", default="plain", choices=["plain", "split", "chunked", "slow", "refuse"])
    A = p.parse_args()
    if A.term_port is not None:
        return term_main()
    socketserver.TCPServer.allow_reuse_address = True
    srv = ThreadingHTTPServer((A.bind, A.port), Handler)
    if A.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(A.cert, A.key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print("ready %d" % srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
