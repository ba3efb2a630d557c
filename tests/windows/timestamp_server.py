#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on loopback: each POSTed time-stamp query is answered with
the reply that `openssl ts -reply` makes from it under the given openssl configuration.

Usage: timestamp_server.py OPENSSL_TS_CONFIG
It prints its port on the first line of standard output and stops by itself after ten
minutes, so that a test that dies never leaves it behind.
"""
import http.server
import subprocess
import sys
import threading


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        signer = subprocess.run(
            ["openssl", "ts", "-reply", "-config", self.server.openssl_config,
             "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
            input=query, capture_output=True)
        if signer.returncode != 0:
            sys.stderr.write(signer.stderr.decode(errors="replace"))
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(signer.stdout)))
        self.end_headers()
        self.wfile.write(signer.stdout)

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
    server.openssl_config = sys.argv[1]
    print(server.server_address[1], flush=True)
    threading.Timer(600, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
