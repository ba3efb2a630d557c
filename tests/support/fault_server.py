#!/usr/bin/env python3
"""An HTTP server on loopback that misbehaves on request, for what nginx will not do.

It prints its port on the first line of standard output. Each path asks for one answer:
  /data/N                N bytes (byte i is i % 251), with Range support
  /status/CODE           that status with a short body
  /html                  an HTML error page served with 200
  /truncated/N           Content-Length N, half the bytes, then the connection closes
  /reset/N               half of N bytes, then a TCP reset
  /stall/N               a few bytes of N, then nothing for a long time
  /trickle/N             N bytes at one byte a second
  /drip/N/RATE           N bytes at RATE bytes a second (above the stall limit, never done soon)
  /endless               200 without a length, bytes without end
  /redirect/N            a redirect chain N long ending at /data/100
  /redirect-to?URL       a redirect to URL
  /redirect-loop         a redirect to itself
  /flaky/KEY/N           the first request for KEY breaks off half way; later ones serve N bytes
  /flaky-norange/KEY/N   like flaky, but later requests ignore Range and send everything
  /fail-once/KEY/CODE/N  the first request for KEY answers CODE; later ones serve N bytes
  /agent                 the User-Agent that the request named
  /header/NAME           the value of the request's header NAME (empty when absent)
  /connections           how many TCP connections were accepted so far
  /requests/NAME         how many requests asked for the --root file NAME so far
Every loop is bounded in time; the server stops by itself after ten minutes.

With --root DIR it also serves the files of DIR, and --rule NAME=KIND makes the file NAME
misbehave: reset (every request breaks off half way, after naming the file's entity tag),
reset-once (the first request breaks off half way, later ones are served with Range support),
stall-once or trickle-once (the first
request stalls, or sends a byte a second, then later ones are served), endless (the file's
bytes, then more without end), swap:OTHER (OTHER's content instead), stale-once:OTHER (OTHER's
content the first time, as a cache that still holds an old copy would). --every KIND answers
every path alike: status:CODE, stall (a few bytes, then nothing) or html (an HTML page with 200).
Every request's path is appended, one a line, to the file that --log names. --port N picks the
port.
"""
import argparse
import hashlib
import os
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

MAX_LIFETIME_S = 600
STALL_S = 120
RESET_DELAY_S = 0.5
seen_keys = set()
seen_lock = threading.Lock()
connections = 0
requests_for = {}  # --root file name: requests that asked for it


def payload(start, end):
    return bytes((i % 251) for i in range(start, end))


def entity_tag(content):
    return '"%s"' % hashlib.sha256(content).hexdigest()[:16]


def first_time(key):
    with seen_lock:
        if key in seen_keys:
            return False
        seen_keys.add(key)
        return True


ROOT = None
LOG = None
EVERY = None
RULES = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        global connections
        with seen_lock:
            connections += 1
        super().setup()

    def log_message(self, *args):
        pass

    def send_plain(self, code, body, extra=()):
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_bytes(self, content):
        """Serves content with Range support; If-Range must name the content's entity tag."""
        start = 0
        range_header = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if if_range is not None and if_range != entity_tag(content):
            range_header = None
        if range_header and range_header.startswith("bytes="):
            start = int(range_header[6:].split("-")[0])
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(content) - 1, len(content)))
        else:
            self.send_response(200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", entity_tag(content))
        self.send_header("Content-Length", str(len(content) - start))
        self.end_headers()
        self.wfile.write(content[start:])

    def serve_root(self, name):
        """A file of --root, misbehaving as its --rule says; False when there is no such file."""
        path = os.path.join(ROOT, name)
        if ".." in name.split("/") or not os.path.isfile(path):
            return False
        with seen_lock:
            requests_for[name] = requests_for.get(name, 0) + 1
        with open(path, "rb") as f:
            content = f.read()
        rule = RULES.get(name, "")
        if rule == "reset":
            self.start_body(len(content), [("ETag", entity_tag(content))])
            self.wfile.write(content[: len(content) // 2])
            self.reset()
        elif rule == "reset-once" and first_time(name):
            self.start_body(len(content), [("ETag", entity_tag(content))])
            self.wfile.write(content[: len(content) // 2])
            self.reset()
        elif rule in ("stall-once", "trickle-once") and first_time(name):
            self.start_body(len(content))
            deadline = time.time() + STALL_S
            if rule == "stall-once":
                self.wfile.write(content[:10])
                self.wfile.flush()
                time.sleep(STALL_S)
            else:
                for i in range(len(content)):
                    if time.time() > deadline:
                        break
                    self.wfile.write(content[i : i + 1])
                    self.wfile.flush()
                    time.sleep(1)
            self.close_connection = True
        elif rule == "endless":
            self.start_body(None)
            deadline = time.time() + STALL_S
            try:
                self.wfile.write(content)
                while time.time() < deadline:
                    self.wfile.write(b"x" * 65536)
            except OSError:
                pass
            self.close_connection = True
        elif rule.startswith("stale-once:") and first_time(name):
            with open(os.path.join(ROOT, rule[11:]), "rb") as f:
                self.send_bytes(f.read())
        elif rule.startswith("swap:"):
            with open(os.path.join(ROOT, rule[5:]), "rb") as f:
                self.send_bytes(f.read())
        else:
            self.send_bytes(content)
        return True

    def send_data(self, size, honour_range=True):
        start = 0
        range_header = self.headers.get("Range")
        if honour_range and range_header and range_header.startswith("bytes="):
            start = int(range_header[6:].split("-")[0])
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            self.send_response(200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        self.wfile.write(payload(start, size))

    def start_body(self, length, extra=()):
        self.send_response(200)
        for name, value in extra:
            self.send_header(name, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()

    def reset(self):
        self.wfile.flush()
        # A reset drops whatever the client's system holds unread: the client is given time to
        # take what was sent, or on a loaded machine the "half that arrived" would be nothing.
        time.sleep(RESET_DELAY_S)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def do_GET(self):
        if LOG is not None:
            with seen_lock, open(LOG, "a") as log:
                asked = self.headers.get("Range")
                log.write(self.path + (" " + asked if asked else "") + "\n")
        name = unquote(self.path.split("?")[0].lstrip("/"))
        if EVERY is not None:
            name = EVERY.replace(":", "/")
        elif ROOT is not None and self.serve_root(name):
            return
        parts = name.strip("/").split("/")
        kind = parts[0]
        if kind == "data":
            self.send_data(int(parts[1]))
        elif kind == "status":
            self.send_plain(int(parts[1]), b"<html><body>error</body></html>")
        elif kind == "html":
            self.send_plain(200, b"<html><head><title>Oops</title></head><body>Not here</body></html>\n",
                            [("Content-Type", "text/html")])
        elif kind == "truncated":
            size = int(parts[1])
            self.start_body(size)
            self.wfile.write(payload(0, size // 2))
            self.wfile.flush()
            self.close_connection = True
        elif kind == "reset":
            size = int(parts[1])
            self.start_body(size)
            self.wfile.write(payload(0, size // 2))
            self.reset()
        elif kind == "stall":
            self.start_body(int(parts[1]) if len(parts) > 1 else 1000)
            self.wfile.write(payload(0, 10))
            self.wfile.flush()
            time.sleep(STALL_S)
            self.close_connection = True
        elif kind == "trickle":
            size = int(parts[1])
            self.start_body(size)
            deadline = time.time() + STALL_S
            for i in range(size):
                if time.time() > deadline:
                    break
                self.wfile.write(payload(i, i + 1))
                self.wfile.flush()
                time.sleep(1)
            self.close_connection = True
        elif kind == "drip":
            size, rate = int(parts[1]), int(parts[2])
            self.start_body(size)
            deadline = time.time() + STALL_S
            sent = 0
            try:
                while sent < size and time.time() < deadline:
                    piece = payload(sent, min(size, sent + rate))
                    self.wfile.write(piece)
                    self.wfile.flush()
                    sent += len(piece)
                    time.sleep(1)
            except OSError:
                pass
            self.close_connection = True
        elif kind == "endless":
            self.start_body(None)
            chunk = payload(0, 65536)
            deadline = time.time() + STALL_S
            try:
                while time.time() < deadline:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif kind == "redirect":
            left = int(parts[1])
            target = "/data/100" if left <= 1 else "/redirect/%d" % (left - 1)
            self.send_plain(302, b"", [("Location", target)])
        elif kind == "redirect-to":
            self.send_plain(302, b"", [("Location", self.path.split("?", 1)[1])])
        elif kind == "redirect-loop":
            self.send_plain(302, b"", [("Location", "/redirect-loop")])
        elif kind in ("flaky", "flaky-norange"):
            size = int(parts[2])
            if first_time(self.path):
                self.start_body(size)
                self.wfile.write(payload(0, size // 2))
                self.reset()
            else:
                self.send_data(size, honour_range=(kind == "flaky"))
        elif kind == "fail-once":
            if first_time(self.path):
                self.send_plain(int(parts[2]), b"try again")
            else:
                self.send_data(int(parts[3]))
        elif kind == "agent":
            self.send_plain(200, self.headers.get("User-Agent", "").encode())
        elif kind == "header":
            self.send_plain(200, self.headers.get(parts[1], "").encode())
        elif kind == "connections":
            self.send_plain(200, str(connections).encode())
        elif kind == "requests":
            with seen_lock:
                count = requests_for.get("/".join(parts[1:]), 0)
            self.send_plain(200, str(count).encode())
        else:
            self.send_plain(404, b"no such fault")


def main():
    global ROOT, LOG, EVERY
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root")
    parser.add_argument("--rule", action="append", default=[])
    parser.add_argument("--log")
    parser.add_argument("--every")
    options = parser.parse_args()
    ROOT = options.root
    EVERY = options.every
    LOG = options.log
    for rule in options.rule:
        name, kind = rule.split("=", 1)
        RULES[name] = kind
    ThreadingHTTPServer.allow_reuse_address = True
    # Clients that give up mid-answer are the point of most faults here: no tracebacks.
    ThreadingHTTPServer.handle_error = lambda self, request, address: None
    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Timer(MAX_LIFETIME_S, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
