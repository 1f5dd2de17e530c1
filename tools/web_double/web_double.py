#!/usr/bin/python3
"""A local stand-in for the maker's web service, for tests only.

It listens on 127.0.0.1 (never on another interface), on a port the system picks, and writes
that port into the file given by --port-file once it accepts connections. It exits when the
process that started it goes away, or after --max-seconds, so no test can leave it behind.

Service endpoints: the ENDPOINTS table below, path (after the service base URL) -> handler.
Most answer with their entry in fixtures.json; to add an endpoint, add its reply there and its
path to the table.

Control paths (never recorded):
  GET  /_double/ping         answers {"ok": true}
  GET  /_double/requests     every recorded request, in the order they arrived
  POST /_double/reset        forgets the requests and the behaviours
  POST /_double/behaviour    JSON body: how to answer one path ("*" for every path)
       {"path": "...", "mode": "...", "delay_ms": 0, "times": n, ...}
       modes: "normal" (the endpoint's reply), "status" (HTTP "status" with "body"),
              "raw" ("body" as the 200 reply), "malformed" (JSON cut off),
              "nested" ("depth" levels of arrays), "large" (valid JSON of about "bytes"),
              "drop" (close the connection without a reply),
              "drop_mid_body" (announce a body, send part of it, close).
       delay_ms waits before answering (any mode); times limits the behaviour to the next n
       requests of that path.

Recorded request: {"seq", "method", "path", "query": [[name, value]...],
  "fields": [[name, value]...] (form fields of the body in order, repeated and empty ones
  included; for a multipart body its parts without a file name),
  "parts": [{"name", "filename", "content_type", "size", "data"}...] (multipart parts in order),
  "content_type", "arrived_ms", "done_ms" (null while the reply is still pending)}
"""

import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote_plus, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
STARTED = time.monotonic()
SHUTTING_DOWN = threading.Event()

with open(os.path.join(HERE, "fixtures.json"), encoding="utf-8") as f:
    FIXTURES = json.load(f)


def now_ms():
    return int((time.monotonic() - STARTED) * 1000)


#-------------------------------------------------------------------------------------------------
# Endpoint handlers: request record -> (status, body as str or JSON value).

def fixture(path):
    return lambda request: (200, FIXTURES[path])


def echo(request):
    """Answers with what it received, so a test can tell which request a reply belongs to."""
    return 200, {"seq": request["seq"], "method": request["method"], "path": request["path"],
                 "fields": {name: value for name, value in request["fields"] + request["query"]}}


ENDPOINTS = {path: fixture(path) for path in FIXTURES}
ENDPOINTS["_double/echo/"] = echo


#-------------------------------------------------------------------------------------------------
class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.behaviours = {}

    def record(self, request):
        with self.lock:
            request["seq"] = len(self.requests) + 1
            self.requests.append(request)

    def mark_done(self, request):
        with self.lock:
            request["done_ms"] = now_ms()

    def snapshot(self):
        with self.lock:
            return json.loads(json.dumps(self.requests))

    def reset(self):
        with self.lock:
            self.requests.clear()
            self.behaviours.clear()

    def set_behaviour(self, behaviour):
        with self.lock:
            self.behaviours[behaviour.get("path", "*")] = dict(behaviour)

    def take_behaviour(self, path):
        with self.lock:
            key = path if path in self.behaviours else "*" if "*" in self.behaviours else None
            if key is None:
                return {"mode": "normal"}
            behaviour = self.behaviours[key]
            if "times" in behaviour:
                behaviour["times"] -= 1
                if behaviour["times"] <= 0:
                    del self.behaviours[key]
            return dict(behaviour)


STATE = State()


#-------------------------------------------------------------------------------------------------
def parse_form(text):
    """Form fields in order; "a&b=" gives two empty fields, as JUCE writes them."""
    fields = []
    for piece in text.split("&"):
        if piece == "":
            continue
        name, _, value = piece.partition("=")
        fields.append([unquote_plus(name), unquote_plus(value)])
    return fields


def header_parameter(header, name):
    for item in header.split(";")[1:]:
        key, _, value = item.strip().partition("=")
        if key.lower() == name:
            return value.strip().strip('"')
    return None


def parse_multipart(body, boundary):
    parts = []
    delimiter = b"--" + boundary.encode("latin-1")
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            headers[key.strip().lower()] = value.strip()
        disposition = headers.get("content-disposition", "")
        parts.append({"name": header_parameter(disposition, "name"),
                      "filename": header_parameter(disposition, "filename"),
                      "content_type": headers.get("content-type"),
                      "size": len(data),
                      "data": data.decode("utf-8", "replace")})
    return parts


def nested_body(depth):
    return "[" * depth + "]" * depth


def large_body(size):
    item = '"' + "x" * 1000 + '"'
    count = max(1, size // (len(item) + 1))
    return '{"items":[' + ",".join([item] * count) + "]}"


#-------------------------------------------------------------------------------------------------
class Handler(BaseHTTPRequestHandler):
    # 1.1 so that curl's "Expect: 100-continue" on larger uploads is answered at once.
    protocol_version = "HTTP/1.1"
    server_version = "TWWebDouble/1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body, content_type="application/json"):
        if not isinstance(body, (str, bytes)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def handle_any(self):
        split = urlsplit(self.path)
        path = split.path.lstrip("/")
        body = self.read_body()

        if path.startswith("_double/") and path != "_double/echo/":
            return self.handle_control(path, body)

        content_type = self.headers.get("Content-Type", "")
        request = {"method": self.command, "path": path,
                   "query": parse_form(split.query), "fields": [], "parts": [],
                   "content_type": content_type, "arrived_ms": now_ms(), "done_ms": None}

        if content_type.startswith("multipart/form-data"):
            request["parts"] = parse_multipart(body, header_parameter(content_type, "boundary") or "")
            request["fields"] = [[p["name"], p["data"]] for p in request["parts"] if p["filename"] is None]
        elif body:
            request["fields"] = parse_form(body.decode("utf-8", "replace"))

        STATE.record(request)
        try:
            self.answer(request, STATE.take_behaviour(path))
        finally:
            STATE.mark_done(request)

    def answer(self, request, behaviour):
        if SHUTTING_DOWN.wait(behaviour.get("delay_ms", 0) / 1000.0):
            return

        mode = behaviour.get("mode", "normal")
        path = request["path"]

        if mode == "drop":
            self.close_connection = True
            return
        if mode == "drop_mid_body":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b'{"presets": [')
            self.wfile.flush()
            self.close_connection = True
            return
        if mode == "status":
            return self.send(behaviour.get("status", 500), behaviour.get("body", ""), "text/html")
        if mode == "raw":
            return self.send(200, behaviour.get("body", ""), behaviour.get("content_type", "application/json"))
        if mode == "malformed":
            return self.send(200, '{"presets": [{"id": 1, "name": "cut')
        if mode == "nested":
            return self.send(200, nested_body(behaviour.get("depth", 100000)))
        if mode == "large":
            return self.send(200, large_body(behaviour.get("bytes", 1 << 20)))

        handler = ENDPOINTS.get(path)
        if handler is None:
            return self.send(404, {"error_message": "Unknown endpoint " + path})
        status, reply = handler(request)
        self.send(status, reply, "application/json" if not isinstance(reply, str) else "application/octet-stream")

    def handle_control(self, path, body):
        if path == "_double/ping":
            return self.send(200, {"ok": True})
        if path == "_double/requests":
            return self.send(200, {"requests": STATE.snapshot()})
        if path == "_double/reset":
            STATE.reset()
            return self.send(200, {"ok": True})
        if path == "_double/behaviour":
            try:
                STATE.set_behaviour(json.loads(body.decode("utf-8")))
            except ValueError as error:
                return self.send(400, {"error_message": str(error)})
            return self.send(200, {"ok": True})
        return self.send(404, {"error_message": "Unknown control path " + path})


#-------------------------------------------------------------------------------------------------
def watch_parent(parent_pid, max_seconds):
    deadline = time.monotonic() + max_seconds
    while time.monotonic() < deadline:
        if os.getppid() != parent_pid:
            break
        time.sleep(0.2)
    SHUTTING_DOWN.set()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--max-seconds", type=float, default=900)
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True

    threading.Thread(target=watch_parent, args=(os.getppid(), args.max_seconds), daemon=True).start()

    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)

    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
