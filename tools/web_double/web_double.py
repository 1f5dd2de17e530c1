#!/usr/bin/python3
"""A local stand-in for the maker's web service, for tests only.

It listens on 127.0.0.1 (never on another interface), on a port the system picks, and writes
that port into the file given by --port-file once it accepts connections. It exits when the
process that started it goes away, or after --max-seconds, so no test can leave it behind.

Service endpoints: the ENDPOINTS table below, path (after the service base URL) -> handler.
Most answer with their entry in fixtures.json; to add an endpoint, add its reply there and its
path to the table. In a fixture, "{base}" inside a text stands for the double's own base URL,
so the links it hands out are absolute and lead back to it. A fixture of the form
  {"_cases": [{"when": {"field": "value", ...}, "status": 200, "reply": ...}, ...]}
answers with the first case whose fields all match the request's (form fields or query); a
case without "when" matches every request.

The maker's web site, apart from the service: the fixture "site" answers its update check
(GET "site?action=checkUpdate&product=...&os=..."), with an update for "TW Compressor" newer
than any build, an older one for "Tesselo Player", none for other products and an error for
other actions; FILES serves the installer it names below "site/downloads/".

Files: the FILES table (built below) serves presets, sample banks, clips, previews, images, zip
packs and installers by GET at their paths; "presets/download_preset/" answers with a real
preset file for the asked "preset_name" (a sample bank for the product "SFZ");
"pack/get_pack_image/" answers with a PNG for the packs of PACK_IMAGES by "pack_id".

Demo store (--demo, for scripts/demo-store): demo_content.py adds a catalogue of packs, presets
and clips with synthesised pictures and clips, a news feed, versions and a demo user who can log
in and buy with a credit balance; its endpoints and files take the place of the test ones of the
same path, and demo_fixtures.json's replies those of fixtures.json. Each request's method and
path are printed on stderr. Without --demo none of it is loaded.

Control paths (never recorded):
  GET  /_double/ping         answers {"ok": true}
  GET  /_double/requests     every recorded request, in the order they arrived
  GET  /_double/file/<path>  {"size", "base64"} of what FILES serves at <path>
  POST /_double/reset        forgets the requests and the behaviours
  POST /_double/behaviour    JSON body: how to answer one path ("*" for every path)
       {"path": "...", "mode": "...", "delay_ms": 0, "times": n, "when": {...}, "append": false, ...}
       modes: "normal" (the endpoint's reply or file), "status" (HTTP "status" with "body"),
              "raw" ("body" as the 200 reply, of type "content_type", JSON unless said; an
              HTML page in place of a picture, say), "malformed" (JSON cut off),
              "nested" ("depth" levels of arrays), "large" (valid JSON of about "bytes"),
              "drop" (close the connection without a reply),
              "drop_mid_body" (announce a body, send part of it, close),
              "file" (the bytes of "body_b64", or of the FILES entry "file", as a 200 reply),
              "redirect" (HTTP "status", default 302, to "location"; "{base}" is replaced).
       How any body goes out: "transfer": "length" (default, with Content-Length),
              "no_length" (no length, the end of the connection ends the body) or "chunked";
              "trickle_bytes" / "trickle_ms" send it in pieces with a pause after each;
              "truncate_at" sends only that many bytes of it (the announced length or the
              chunked framing promise more) and closes.
       delay_ms waits before answering (any mode); times limits the behaviour to the next n
       requests it answers; when limits it to requests whose fields hold those values. A path
       keeps a list of behaviours, tried in order: "append": true adds one at the end (a
       sequence of scripted replies), otherwise the list is replaced. The "*" list is tried
       when none of the path's own behaviours matches.

Recorded request: {"seq", "method", "path", "query": [[name, value]...],
  "headers": [[name, value]...] (as they arrived, in order),
  "fields": [[name, value]...] (form fields of the body in order, repeated and empty ones
  included; for a multipart body its parts without a file name),
  "parts": [{"name", "filename", "content_type", "size", "data", "base64"}...] (multipart parts
  in order; "base64" holds the part's bytes exactly, "data" the same as text, or null when they
  are no UTF-8 text or hold a NUL),
  "content_type", "arrived_ms", "done_ms" (null while the reply is still pending)}
"""

import argparse
import base64
import io
import json
import math
import os
import struct
import sys
import threading
import time
import wave
import zipfile
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote_plus, urlsplit
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
STARTED = time.monotonic()
SHUTTING_DOWN = threading.Event()

with open(os.path.join(HERE, "fixtures.json"), encoding="utf-8") as f:
    FIXTURES = json.load(f)


def now_ms():
    return int((time.monotonic() - STARTED) * 1000)


#-------------------------------------------------------------------------------------------------
# Files the service hands out. Each one is what its name says, so code that opens a download
# (a preset, a WAV clip, a PNG, a zip) can be tested on it.

PRODUCT_VERSION = "8.28"

PRESETS = {
    "Gentle Glue": {"id": 701, "pack": "Bus Glue", "tags": "bus;glue", "owned": 1},
    "Slam": {"id": 702, "pack": "Bus Glue", "tags": "drums", "owned": 0},
    "Warm Bus": {"id": 703, "pack": "Bus Glue", "tags": "bus;warm", "owned": 1},
}


def empty_state_tree():
    """JUCE's binary value-tree form of an empty tree of type "state"."""
    return b"state\x00" + b"\x00" + b"\x00"


def preset_file(name, product):
    """A preset file as the plug-in writes it: XML with CR LF line ends, the attributes wrapped
    once a line passes 60 characters, the state as spaced lowercase hex."""
    record = PRESETS[name]
    attributes = [("name", name), ("pack", record["pack"]), ("preset_name", name),
                  ("tags", record["tags"]), ("id", str(record["id"])), ("owned", str(record["owned"])),
                  ("product_name", product), ("product_version", PRODUCT_VERSION),
                  ("state", " ".join("%02x" % b for b in empty_state_tree()))]
    text = '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<Preset'
    line_length = 0
    for key, value in attributes:
        if line_length > 60:
            text += "\r\n" + " " * (len("Preset") + 1)
            line_length = 0
        piece = " " + key + "=" + quoteattr(value, {"\r": "&#13;", "\n": "&#10;"})
        text += piece
        line_length += len(piece)
    return (text + "/>\r\n").encode("utf-8")


def sample_bank_file(name):
    return ("// " + name + "\r\n<region> sample=" + name + ".wav lokey=36 hikey=60\r\n").encode("utf-8")


def wav_file(seconds, frequency, rate=44100):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = int(seconds * rate)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * frequency * i / rate)))
                               for i in range(frames)))
    return out.getvalue()


def mp3_file(frames):
    """An ID3 tag followed by silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz)."""
    return b"ID3\x03\x00\x00\x00\x00\x00\x00" + (b"\xff\xfb\x90\x00" + b"\x00" * 413) * frames


def png_file(width, height, rgb):
    return banded_png_file(width, height, [rgb])


def banded_png_file(width, height, bands):
    """A PNG cut into horizontal bands of equal height, top to bottom, one flat colour each."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    rows = b"".join(b"\x00" + bytes(bands[y * len(bands) // height]) * width for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def jpeg_file(width, height, colour_of_block):
    """A baseline JPEG in which every 8 x 8 block is one flat colour, colour_of_block(bx, by) ->
    (r, g, b): only the DC coefficients are coded (quantised by 1), so it decodes to those
    colours within rounding. Huffman tables of our own: the twelve DC sizes as 4-bit codes, and
    end-of-block, the only AC symbol, as a 1-bit code."""
    def segment(marker, payload):
        return bytes([0xff, marker]) + struct.pack(">H", len(payload) + 2) + payload

    def category(value):
        return abs(value).bit_length()

    bits = []

    def put(value, count):
        bits.extend((value >> (count - 1 - i)) & 1 for i in range(count))

    columns, rows = (width + 7) // 8, (height + 7) // 8
    previous = [0, 0, 0]
    for by in range(rows):
        for bx in range(columns):
            r, g, b = colour_of_block(bx, by)
            ycc = (0.299 * r + 0.587 * g + 0.114 * b,
                   128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
                   128 + 0.5 * r - 0.418688 * g - 0.081312 * b)
            for component, value in enumerate(ycc):
                dc = max(-1024, min(1016, int(round(8 * (value - 128)))))
                diff = dc - previous[component]
                previous[component] = dc
                size = category(diff)
                put(size, 4)
                if size > 0:
                    put(diff if diff > 0 else diff + (1 << size) - 1, size)
                put(0, 1)    # end of block
    bits.extend([1] * (-len(bits) % 8))

    scan = bytearray()
    for i in range(0, len(bits), 8):
        byte = int("".join(map(str, bits[i:i + 8])), 2)
        scan.append(byte)
        if byte == 0xff:
            scan.append(0)

    dc_table = bytes([0x00]) + bytes([0, 0, 0, 12] + [0] * 12) + bytes(range(12))
    ac_table = bytes([0x10]) + bytes([1] + [0] * 15) + bytes([0])
    return (b"\xff\xd8"
            + segment(0xe0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
            + segment(0xdb, bytes([0]) + bytes([1] * 64))
            + segment(0xc0, struct.pack(">BHHB", 8, height, width, 3) + bytes([1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0]))
            + segment(0xc4, dc_table + ac_table)
            + segment(0xda, bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0]))
            + bytes(scan) + b"\xff\xd9")


def zip_file(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return out.getvalue()


def pattern_file(size):
    """Bytes that differ from position to position, so a shifted or repeated piece shows."""
    return bytes((i * 7 + (i >> 8)) & 0xff for i in range(size))


CANARY_SCRIPT = b'#!/bin/sh\ntouch "$(dirname "$0")/canary"\n'

FILES = {
    "media/clips/dusty_break_92.wav": ("audio/wav", wav_file(0.5, 220.0)),
    "media/previews/dusty_break_92_p.mp3": ("audio/mpeg", mp3_file(40)),
    "media/previews/tape_pad_c_p.mp3": ("audio/mpeg", mp3_file(30)),
    "media/images/night_drums.png": ("image/png", png_file(4, 4, (200, 40, 40))),
    "media/images/user_12.png": ("image/png", png_file(2, 2, (40, 40, 200))),
    # A square picture in three bands (red, green, blue from the top), to see which part of it a
    # view shows.
    "media/images/three_bands.png": ("image/png", banded_png_file(300, 300, [(220, 40, 40), (40, 200, 60), (40, 60, 220)])),
    # Green above, yellow below; and a file name with the upper-case extension of some cameras.
    "media/images/studio.jpg": ("image/jpeg", jpeg_file(16, 16, lambda bx, by: (40, 170, 60) if by == 0 else (230, 210, 30))),
    "media/images/Stage_Photo.JPG": ("image/jpeg", jpeg_file(16, 16, lambda bx, by: (60, 90, 220))),
    # Profile pictures of the users of "registration/get_user_info/": one each as PNG, JPEG and
    # a PNG named with an upper-case extension.
    "media/images/users/user_21.png": ("image/png", png_file(8, 8, (230, 130, 30))),
    "media/images/users/user_22.jpg": ("image/jpeg", jpeg_file(16, 16, lambda bx, by: (30, 160, 190))),
    "media/images/users/User_23.PNG": ("image/png", png_file(8, 8, (150, 60, 200))),
    "media/Tape%20Pad%20C.wav": ("audio/wav", wav_file(0.2, 330.0)),
    "audio-market/packs/12/clip.mp3": ("audio/mpeg", mp3_file(20)),
    "packs/night_drums.zip": ("application/zip", zip_file([
        ("Samples/Downloads/Night Drums/kick.wav", wav_file(0.1, 60.0)),
        ("Presets/Compressor/Night Drums/Gentle Glue.fx", preset_file("Gentle Glue", "Compressor"))])),
    "downloads/compressor_8_28.zip": ("application/zip", zip_file([
        ("install.sh", b"#!/bin/sh\necho 'installing TW Compressor 8.28'\n")])),
    "downloads/tesselo_2_1.zip": ("application/zip", zip_file([("install.sh", b"#!/bin/sh\necho 'installing'\n")])),
    # An installer that must never be run: run in any way, it leaves a file "canary" beside itself
    # and in the folder it was started from.
    "downloads/canary_setup.exe": ("application/octet-stream",
                                   b'#!/bin/sh\ntouch "$(dirname "$0")/canary" canary\n'),
    "media/big.bin": ("application/octet-stream", pattern_file(256 * 1024)),
    # The maker's site (tests point its address at "{base}site"): the installer its update check
    # names, a script that leaves a file "canary" beside itself if anything ever runs it.
    "site/downloads/TW%20Compressor%208.29.exe": ("application/octet-stream", CANARY_SCRIPT),
}


#-------------------------------------------------------------------------------------------------
def fields_of(request):
    values = {}
    for name, value in request["query"] + request["fields"]:
        values.setdefault(name, value)
    return values


def matches(when, request):
    if not when:
        return True
    values = fields_of(request)
    return all(name in values and values[name] == str(value) for name, value in when.items())


def with_base(value, base):
    """The fixture with every "{base}" inside its texts replaced by the double's base URL."""
    if isinstance(value, str):
        return value.replace("{base}", base)
    if isinstance(value, list):
        return [with_base(v, base) for v in value]
    if isinstance(value, dict):
        return {k: with_base(v, base) for k, v in value.items()}
    return value


#-------------------------------------------------------------------------------------------------
# Endpoint handlers: request record -> (status, body as str, bytes or JSON value, content type).

def fixture(path):
    def answer(request):
        entry = FIXTURES[path]
        if isinstance(entry, dict) and "_cases" in entry:
            for case in entry["_cases"]:
                if matches(case.get("when"), request):
                    return case.get("status", 200), case.get("reply", {}), "application/json"
            return 404, {"error_message": "No case of " + path + " matches"}, "application/json"
        return 200, entry, "application/json"
    return answer


def echo(request):
    """Answers with what it received, so a test can tell which request a reply belongs to."""
    return 200, {"seq": request["seq"], "method": request["method"], "path": request["path"],
                 "fields": {name: value for name, value in request["fields"] + request["query"]}}, "application/json"


def download_preset(request):
    values = fields_of(request)
    name, product = values.get("preset_name", ""), values.get("product_name", "")
    if name not in PRESETS:
        return 404, {"error_message": "Preset not found"}, "application/json"
    if product == "SFZ":
        return 200, sample_bank_file(name), "text/plain"
    return 200, preset_file(name, product), "text/xml"


# The pack pictures of "pack/get_pack_image/", by "pack_id": a PNG of one colour per pack.
PACK_IMAGES = {
    "7": png_file(8, 8, (200, 170, 40)),
    "8": png_file(8, 8, (70, 150, 220)),
    "41": png_file(8, 8, (200, 40, 40)),
    "42": png_file(8, 8, (120, 200, 230)),
}


def pack_image(request):
    picture = PACK_IMAGES.get(fields_of(request).get("pack_id", ""))
    if picture is None:
        return 404, {"error_message": "No such pack"}, "application/json"
    return 200, picture, "image/png"


ENDPOINTS = {path: fixture(path) for path in FIXTURES}
ENDPOINTS["_double/echo/"] = echo
ENDPOINTS["presets/download_preset/"] = download_preset
ENDPOINTS["pack/get_pack_image/"] = pack_image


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
        behaviour = dict(behaviour)
        path = behaviour.get("path", "*")
        with self.lock:
            if behaviour.pop("append", False):
                self.behaviours.setdefault(path, []).append(behaviour)
            else:
                self.behaviours[path] = [behaviour]

    def take_behaviour(self, path, request):
        with self.lock:
            for key in (path, "*"):
                entries = self.behaviours.get(key, [])
                for behaviour in entries:
                    if not matches(behaviour.get("when"), request):
                        continue
                    if "times" in behaviour:
                        behaviour["times"] -= 1
                        if behaviour["times"] <= 0:
                            entries.remove(behaviour)
                    return dict(behaviour)
            return {"mode": "normal"}


STATE = State()

# With --demo, each request is named on stderr as it arrives.
LOG_REQUESTS = False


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
    delimiter = b"\r\n--" + boundary.encode("latin-1")
    # The first delimiter has no line end before it; a leading one makes every split the same.
    for chunk in (b"\r\n" + body).split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            headers[key.strip().lower()] = value.strip()
        disposition = headers.get("content-disposition", "")
        parts.append({"name": header_parameter(disposition, "name"),
                      "filename": header_parameter(disposition, "filename"),
                      "content_type": headers.get("content-type"),
                      "size": len(data),
                      "data": text_of(data),
                      "base64": base64.b64encode(data).decode("ascii")})
    return parts


def text_of(data):
    """The bytes as text when they are UTF-8 without NUL (JSON readers stop at one), else None."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return None if "\x00" in text else text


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

    def base_url(self):
        return "http://127.0.0.1:%d/" % self.server.server_address[1]

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body, content_type="application/json", how=None, headers=()):
        """Sends a whole reply; how (a behaviour) says how its body travels."""
        how = how or {}
        if not isinstance(body, (str, bytes)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8")

        transfer = how.get("transfer", "length")
        truncate_at = how.get("truncate_at")
        sent = body if truncate_at is None else body[:max(0, int(truncate_at))]

        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        if transfer == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif transfer != "no_length":
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        piece_size = int(how.get("trickle_bytes", 0)) or max(1, len(sent))
        pause = how.get("trickle_ms", 0) / 1000.0
        try:
            for start in range(0, len(sent), piece_size):
                piece = sent[start:start + piece_size]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if transfer == "chunked" else piece)
                self.wfile.flush()
                if pause > 0 and SHUTTING_DOWN.wait(pause):
                    return
            if transfer == "chunked" and truncate_at is None:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def handle_any(self):
        split = urlsplit(self.path)
        path = split.path.lstrip("/")
        body = self.read_body()

        if path.startswith("_double/") and path != "_double/echo/":
            return self.handle_control(path, body)

        content_type = self.headers.get("Content-Type", "")
        request = {"method": self.command, "path": path,
                   "query": parse_form(split.query), "fields": [], "parts": [],
                   "headers": [[name, value] for name, value in self.headers.items()],
                   "content_type": content_type, "arrived_ms": now_ms(), "done_ms": None}

        if content_type.startswith("multipart/form-data"):
            request["parts"] = parse_multipart(body, header_parameter(content_type, "boundary") or "")
            request["fields"] = [[p["name"], p["data"]] for p in request["parts"] if p["filename"] is None]
        elif body:
            request["fields"] = parse_form(body.decode("utf-8", "replace"))

        STATE.record(request)
        if LOG_REQUESTS:
            # The path only: a request's fields may hold a password.
            print("web double: %s %s" % (self.command, path), file=sys.stderr, flush=True)
        try:
            self.answer(request, STATE.take_behaviour(path, request))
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
            return self.send(200, '{"presets": [' + " " * 987, how={"truncate_at": 13})
        if mode == "status":
            return self.send(behaviour.get("status", 500), behaviour.get("body", ""), "text/html", behaviour)
        if mode == "raw":
            return self.send(200, behaviour.get("body", ""), behaviour.get("content_type", "application/json"), behaviour)
        if mode == "malformed":
            return self.send(200, '{"presets": [{"id": 1, "name": "cut', how=behaviour)
        if mode == "nested":
            return self.send(200, nested_body(behaviour.get("depth", 100000)), how=behaviour)
        if mode == "large":
            return self.send(200, large_body(behaviour.get("bytes", 1 << 20)), how=behaviour)
        if mode == "redirect":
            location = behaviour.get("location", "").replace("{base}", self.base_url())
            return self.send(behaviour.get("status", 302), b"", "text/html", headers=[("Location", location)])
        if mode == "file":
            if "body_b64" in behaviour:
                data = base64.b64decode(behaviour["body_b64"])
            else:
                data = FILES[behaviour.get("file", path)][1]
            return self.send(200, data, behaviour.get("content_type", "application/octet-stream"), behaviour)

        if path in FILES:
            content_type, data = FILES[path]
            return self.send(200, data, content_type, behaviour)

        handler = ENDPOINTS.get(path)
        if handler is None:
            return self.send(404, {"error_message": "Unknown endpoint " + path}, how=behaviour)
        status, reply, content_type = handler(request)
        self.send(status, with_base(reply, self.base_url()), content_type, behaviour)

    def handle_control(self, path, body):
        if path == "_double/ping":
            return self.send(200, {"ok": True})
        if path == "_double/requests":
            return self.send(200, {"requests": STATE.snapshot()})
        if path.startswith("_double/file/"):
            entry = FILES.get(path[len("_double/file/"):])
            if entry is None:
                return self.send(404, {"error_message": "No file " + path})
            return self.send(200, {"size": len(entry[1]), "base64": base64.b64encode(entry[1]).decode("ascii")})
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


def load_demo():
    global FILES, LOG_REQUESTS
    LOG_REQUESTS = True
    import demo_content
    FIXTURES.update(demo_content.load_fixtures())
    ENDPOINTS.update({path: fixture(path) for path in FIXTURES})
    ENDPOINTS.update(demo_content.build_handlers(demo_content.Shop(), fields_of))
    # The demo's pictures and clips take seconds to make: each is made when first asked for,
    # and all of them meanwhile in the background.
    FILES = demo_content.LazyFiles(FILES)
    FILES.update(demo_content.build_files(zip_file))
    threading.Thread(target=FILES.make_all, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--max-seconds", type=float, default=900)
    parser.add_argument("--demo", action="store_true", help="serve the demo store (demo_content.py)")
    args = parser.parse_args()

    if args.demo:
        load_demo()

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
