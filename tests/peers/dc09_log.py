#!/usr/bin/env python3
# A DC-09 receiving centre for the kill tests, run in the panel's network namespace: acknowledges
# every unencrypted frame on 127.0.0.1:<port> (TCP) and appends one line per frame to <log>,
# "<token> <sequence> <data>", flushed at once, so that what it took outlives the panel and itself.
# Prints "listening" once it listens.
#   python3 dc09_log.py <port> <log>
import re
import socket
import sys
import threading

FRAME = re.compile(rb'"([A-Z-]+)"(\d{4})(R[0-9A-F]*)?(L[0-9A-F]*)?#([0-9A-F]+)\[([^\]]*)\]')


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(body):
    return b'\n' + b'%04X%04X' % (crc16(body), len(body)) + body + b'\r'


def serve(conn, log, lock):
    buf = b''
    with conn:
        while True:
            try:
                chunk = conn.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            while b'\r' in buf:
                raw, buf = buf.split(b'\r', 1)
                m = FRAME.search(raw)
                if not m:
                    continue
                tok, seq, rcv, line, acct, data = m.groups()
                with lock:
                    log.write('%s %s %s\n' % (tok.decode(), seq.decode(), data.decode(errors='replace')))
                    log.flush()
                body = b'"ACK"' + seq + (rcv or b'') + (line or b'L0') + b'#' + acct + b'[]'
                try:
                    conn.sendall(frame(body))
                except OSError:
                    return


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    log = open(path, 'a')
    lock = threading.Lock()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('127.0.0.1', port))
    srv.listen(16)
    print('listening', flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, log, lock), daemon=True).start()


if __name__ == '__main__':
    main()
