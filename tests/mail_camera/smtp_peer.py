#!/usr/bin/env python3
"""Mail servers on loopback for the SMTP client tests. Prints "PORT <n>" once it listens and runs
until its standard input closes.

  smtp_peer.py aiosmtpd --out DIR [--cert F --key F] [--user U:P] [--cram U:P] [--plain-ok]
                        [--pipelining] [--exclude MECH,...] [--port N] [--default-limit]
      every message goes to DIR/<n>.eml (the data as received, dot-stuffing undone) and
      DIR/<n>.env (sender, recipients, mechanism and user); --sni-log prints "SNI <name>";
      --port listens on that port (default any free one), --host on that address (default
      127.0.0.1); --default-limit keeps the server's
      own line length limit.
  smtp_peer.py tls-close --cert F --key F --mode eof|notify
      one dialogue up to STARTTLS and the EHLO behind it, then the TCP connection ends without
      a TLS close notification (eof) or with one (notify).
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import os
import socket
import ssl
import sys
import threading


def wait_stdin_end():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except Exception:
        pass


def tls_context(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    if getattr(args, "sni_log", False):
        def sni(sock, name, _ctx):
            print("SNI %s" % name, flush=True)
        ctx.sni_callback = sni
    return ctx


def run_aiosmtpd(args):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
    if not args.default_limit:
        SMTP.line_length_limit = 8192       # the tests send lines longer than one data read

    user = args.user.split(":", 1) if args.user else None
    cram = args.cram.split(":", 1) if args.cram else None
    count = [0]

    class Handler:
        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            session.host_name = hostname
            if args.pipelining:
                responses.insert(len(responses) - 1, "250-PIPELINING")
            return responses

        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            base = os.path.join(args.out, str(count[0]))
            with open(base + ".eml.tmp", "wb") as f:
                f.write(envelope.original_content)
            with open(base + ".env", "w") as f:
                f.write("from %s\n" % envelope.mail_from)
                for r in envelope.rcpt_tos:
                    f.write("rcpt %s\n" % r)
                f.write("auth %s %s\n" % (getattr(session, "mech", "-"),
                                           (session.login_data or b"-").decode()))
                f.write("tls %d\n" % (1 if server._tls_protocol else 0))
            os.rename(base + ".eml.tmp", base + ".eml")
            return "250 OK"

    if cram:
        async def auth_cram(self, server, args_):
            challenge = b"<1896.697170952@postoffice.reston.mci.net>"
            answer = await server.challenge_auth(challenge)
            if not isinstance(answer, bytes) or b" " not in answer:
                return AuthResult(success=False)
            login, digest = answer.rsplit(b" ", 1)
            good = hmac.new(cram[1].encode(), challenge, hashlib.md5).hexdigest().encode()
            if login.decode() == cram[0] and hmac.compare_digest(digest, good):
                server.session.mech = "CRAM-MD5"
                return AuthResult(success=True, auth_data=LoginPassword(login, b""))
            return AuthResult(success=False)
        Handler.auth_CRAM__MD5 = auth_cram

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (user is not None and isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == user[0] and auth_data.password.decode() == user[1])
        if ok:
            session.mech = mechanism
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    kw = {}
    if args.cert:
        kw["tls_context"] = tls_context(args)
    exclude = [m for m in (args.exclude or "").split(",") if m]
    sock = socket.socket()
    sock.bind((args.host, args.port))
    sock.listen(16)
    port = sock.getsockname()[1]

    class BoundController(Controller):      # listens on the socket bound above (no port race)
        def _create_server(self):
            return self.loop.create_server(self._factory_invoker, sock=sock)

    ctl = BoundController(Handler(), hostname=args.host, port=port, authenticator=authenticator,
                          auth_require_tls=not args.plain_ok, auth_exclude_mechanism=exclude, **kw)
    ctl.start()
    print("PORT %d" % port, flush=True)
    wait_stdin_end()
    ctl.stop()


def run_tls_close(args):
    ctx = tls_context(args)
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (wait_stdin_end(), os._exit(0)), daemon=True).start()
    while True:
        conn, _ = srv.accept()
        conn.settimeout(10)
        f = conn.makefile("rb")
        conn.sendall(b"220 peer ESMTP\r\n")
        f.readline()
        conn.sendall(b"250-peer\r\n250 STARTTLS\r\n")
        f.readline()
        conn.sendall(b"220 go ahead\r\n")
        tls = ctx.wrap_socket(conn, server_side=True)
        tls.settimeout(10)
        tls.makefile("rb").readline()       # the EHLO over TLS
        print("EHLO-TLS", flush=True)
        if args.mode == "notify":
            try:
                tls.unwrap()
            except Exception:
                pass
            conn.close()
        else:
            raw = socket.socket(fileno=os.dup(tls.fileno()))
            raw.shutdown(socket.SHUT_RDWR)
            raw.close()
            tls.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kind", choices=["aiosmtpd", "tls-close"])
    ap.add_argument("--out")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user")
    ap.add_argument("--cram")
    ap.add_argument("--plain-ok", action="store_true")
    ap.add_argument("--pipelining", action="store_true")
    ap.add_argument("--exclude")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--default-limit", action="store_true")
    ap.add_argument("--sni-log", action="store_true")
    ap.add_argument("--mode", choices=["eof", "notify"], default="eof")
    args = ap.parse_args()
    if args.kind == "aiosmtpd":
        run_aiosmtpd(args)
    else:
        run_tls_close(args)


if __name__ == "__main__":
    main()
