#!/usr/bin/env python3
"""Loopback stand-in for the update server, for tests.

    update_server.py [--tls CERT KEY]

Prints its base address ("http://127.0.0.1:PORT" or "https://...") as the first line.
Every path answers by a route the test sets:

    PUT  /_test/routes   {"/updates/latest.json": ROUTE, ...}   replaces all routes
    GET  /_test/log      ["GET /updates/latest.json", ...]       requests so far (not /_test)
    POST /_test/reset    empties the log

ROUTE: {"status": 200, "headers": {...}, "body": TEXT | "bodyBase64": B64, "mode": MODE}
MODE: "normal"; "stall-headers" (never answers); "stall-body" (headers and half the body,
then silence); "cut" (announces the whole body, sends half, closes); "endless" (a chunked
body that never ends); "declare" (announces Content-Length from the route's "length",
sends nothing more and closes).
"""
import base64
import json
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

routes = {}
log = []
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _control(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path == "/_test/routes" and self.command == "PUT":
            with lock:
                routes.clear()
                routes.update(json.loads(body))
            return self._send(200, {}, b"null")
        if self.path == "/_test/log":
            with lock:
                return self._send(200, {"Content-Type": "application/json"}, json.dumps(log).encode())
        if self.path == "/_test/reset":
            with lock:
                log.clear()
            return self._send(200, {}, b"null")
        return self._send(404, {}, b"no such control")

    def _send(self, status, headers, body, length=None):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def _serve(self):
        if self.path.startswith("/_test/"):
            return self._control()
        with lock:
            log.append(self.command + " " + self.path)
            route = routes.get(self.path)
        if route is None:
            return self._send(404, {"Content-Type": "text/plain"}, b"not here")
        if "bodyBase64" in route:
            body = base64.b64decode(route["bodyBase64"])
        else:
            body = route.get("body", "").encode()
        status = route.get("status", 200)
        headers = route.get("headers", {})
        mode = route.get("mode", "normal")
        if mode == "stall-headers":
            time.sleep(3600)
            return
        if mode == "normal":
            return self._send(status, headers, body)
        if mode == "declare":
            self.close_connection = True
            return self._send(status, headers, b"", length=route["length"])
        if mode in ("stall-body", "cut"):
            self.close_connection = True
            self._send(status, headers, body[: len(body) // 2], length=len(body))
            if mode == "stall-body":
                time.sleep(3600)
            return
        if mode == "endless":
            self.close_connection = True
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"\0" * (1 << 20)
            frame = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
            try:
                while True:
                    self.wfile.write(frame)
            except OSError:
                return

    do_GET = _serve
    do_PUT = _serve
    do_POST = _serve


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    scheme = "http"
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    print("%s://127.0.0.1:%d" % (scheme, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
