#!/usr/bin/env python3
"""Loopback HTTP server for the wish sender's tests.

Usage: wish_server.py RECORD_FILE [MAX_SECONDS] [--tls]

Listens on 127.0.0.1 at a free port and prints that port as the first line of stdout (0 when it
cannot start). Every request is appended to RECORD_FILE as one JSON line (method, path, content
type, the form fields and their order) before it is answered, so a test can wait for "the
request arrived" and then act. The answer is chosen by the path:

  /reply/ok        200 {"ok":true}            /reply/notok     200 {"ok":false}
  /reply/nojson    200 a body that is no JSON /reply/404, /reply/429, /reply/500  that status
  /reply/302       302 to /reply/ok           /reply/slow      1 s pause, then 200 {"ok":true}
  /reply/hold      reads the request, then sends nothing and keeps the connection open
  /reply/trickle   200 with a body of spaces at 200 bytes/s (above the 100 bytes/s that curl's
                   low-speed guard catches), ending in {"ok":true} only after 180 s
  /reply/endless   200 with {"ok":true} and then spaces without end, as fast as the socket takes
  /reply/deep      200 with 65535 "[" (inside the reply limit), nested deeper than any parser's stack
  /reply/quoteddeep  200 with ['"', and 65530 "[": nested as deep behind a quote that JSON does not
                   take but the framework's parser does
  /reply/nested    200 {"ok":true} with a member nested a few levels deep
  /reply/500ok, /reply/404ok, /reply/201ok  that status with {"ok":true}
  /reply/brackettext  200 {"ok":true} with a text of 100 "[" and "{", escaped quotes among them
  /reply/escapeddeep  200 with a string holding an escaped quote, then 65530 "[": a scanner that
                   ends the string at that quote takes the brackets for text

With --tls it speaks HTTPS with a fresh self-signed certificate for 127.0.0.1 (made with the
openssl command), which no client that checks certificates accepts; a refused handshake is
recorded as {"tlsError": ...}.

The server ends after MAX_SECONDS (default 120) or as soon as the process that started it is
gone, whichever comes first, so a crashed test cannot leave it behind; held and trickling
answers end with it.
"""

import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SLOW_DELAY_S = 1.0
TRICKLE_CHUNK = b" " * 20
TRICKLE_INTERVAL_S = 0.1  # 200 bytes/s
TRICKLE_TOTAL_S = 180.0  # longer than any test waits and than the server lives
ENDLESS_CHUNK = b" " * 8192

stopping = threading.Event()
record_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.1 so that curl's "Expect: 100-continue" on longer forms is answered at once.
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def record(self, body):
        self.server.record_entry(self.entry(body))

    def entry(self, body):
        content_type = self.headers.get("Content-Type", "")
        pairs = []
        if "application/x-www-form-urlencoded" in content_type:
            pairs = urllib.parse.parse_qsl(body.decode("utf-8", errors="replace"), keep_blank_values=True)
        return {"method": self.command, "path": self.path, "contentType": content_type,
                "fields": dict(pairs), "order": [name for name, _ in pairs]}

    def answer(self, status, body, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def stream_headers(self):
        # No length: the body ends when the connection closes.
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_GET(self):
        self.handle_request(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        self.handle_request(self.rfile.read(length) if length > 0 else b"")

    def handle_request(self, body):
        self.record(body)
        mode = self.path.split("?")[0].rstrip("/").rsplit("/", 1)[-1]
        try:
            if mode == "ok":
                self.answer(200, b'{"ok":true}')
            elif mode == "notok":
                self.answer(200, b'{"ok":false}')
            elif mode == "nojson":
                self.answer(200, b"<html>thanks</html>")
            elif mode in ("404", "429", "500"):
                self.answer(int(mode), b'{"ok":false}')
            elif mode == "deep":
                self.answer(200, b"[" * 65535)
            elif mode == "quoteddeep":
                self.answer(200, b"['\"'," + b"[" * 65530)
            elif mode == "nested":
                self.answer(200, b'{"ok":true,"got":{"cat":["SOUND",[1,"]]"]]}}')
            elif mode in ("500ok", "404ok", "201ok"):
                self.answer(int(mode[:3]), b'{"ok":true}')
            elif mode == "brackettext":
                self.answer(200, b'{"text":"' + b'[{\\"\'' * 100 + b'","ok":true}')
            elif mode == "escapeddeep":
                self.answer(200, b'["\\"",' + b"[" * 65530)
            elif mode == "302":
                self.answer(302, b'{"ok":true}', [("Location", "/reply/ok")])
            elif mode == "slow":
                stopping.wait(SLOW_DELAY_S)
                self.answer(200, b'{"ok":true}')
            elif mode == "hold":
                stopping.wait()
            elif mode == "trickle":
                self.stream_headers()
                end = time.monotonic() + TRICKLE_TOTAL_S
                while time.monotonic() < end and not stopping.is_set():
                    self.wfile.write(TRICKLE_CHUNK)
                    self.wfile.flush()
                    stopping.wait(TRICKLE_INTERVAL_S)
                self.wfile.write(b'{"ok":true}')
            elif mode == "endless":
                self.stream_headers()
                self.wfile.write(b'{"ok":true}')
                while not stopping.is_set():
                    self.wfile.write(ENDLESS_CHUNK)
            else:
                self.answer(400, b'{"ok":false}')
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up, as the tests of the deadline expect


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    record_file = None
    tls_context = None

    def record_entry(self, entry):
        with record_lock, open(self.record_file, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()

    def get_request(self):
        sock, address = self.socket.accept()
        if self.tls_context is None:
            return sock, address
        sock.settimeout(5.0)
        try:
            tls = self.tls_context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.record_entry({"tlsError": str(error)})
            sock.close()
            raise OSError("handshake refused")  # the server skips this connection
        tls.settimeout(None)
        return tls, address


def make_tls_context(directory):
    key = os.path.join(directory, "key.pem")
    cert = os.path.join(directory, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=30)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def main():
    args = [a for a in sys.argv[1:] if a != "--tls"]
    record_file = args[0]
    max_seconds = float(args[1]) if len(args) > 1 else 120.0
    open(record_file, "w").close()

    server = Server(("127.0.0.1", 0), Handler)
    server.record_file = record_file
    if "--tls" in sys.argv:
        try:
            with tempfile.TemporaryDirectory() as directory:
                server.tls_context = make_tls_context(directory)
        except (OSError, subprocess.SubprocessError) as error:
            print(0, flush=True)
            print("wish_server: no TLS: %s" % error, file=sys.stderr)
            return
    print(server.server_address[1], flush=True)

    parent = os.getppid()

    def watch_parent():
        # An orphan is re-parented, so a changed parent id means the test has gone.
        while not stopping.wait(0.2):
            if os.getppid() != parent:
                stopping.set()

    threading.Thread(target=watch_parent, daemon=True).start()
    threading.Thread(target=lambda: (stopping.wait(max_seconds), stopping.set()),
                     daemon=True).start()
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                     daemon=True).start()
    stopping.wait()
    server.shutdown()
    os._exit(0)


if __name__ == "__main__":
    main()
