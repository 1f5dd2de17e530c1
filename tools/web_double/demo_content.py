"""The demo store that web_double.py serves with --demo (scripts/demo-store): a small catalogue
of preset packs, presets and audio-clip packs with pictures and clips, a news feed, the product
versions and a demo user with a credit balance who can log in and buy things.

Everything here is made up for the demo: the pictures and clips are synthesised when the double
starts (nothing comes from an existing product), and the presets under demo/presets/ were saved
by the plug-in itself from settings that were set on it and listened to.

The static replies (news, versions, the account) are in demo_fixtures.json; the catalogue is
here, because what it answers depends on what the demo user has bought since the double
started. Nothing is kept on disk: every start begins with the same balance and nothing owned.
"""

import array
import io
import json
import math
import os
import random
import struct
import threading
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_FOLDER = os.path.join(HERE, "demo")

PRODUCT = "Compressor"
PRODUCT_VERSION = "8.28"
RATE = 44100

DEMO_USER = {"id": 77, "email": "demo@tw-compressor.test", "password": "try-the-store",
             "name": "Demo User", "balance": 25}


#-------------------------------------------------------------------------------------------------
# The catalogue. Prices are in credits; 0 is free.

PRESET_PACKS = [
    {"id": 501, "name": "Night Shift Drums", "price": 3, "colours": ((32, 24, 72), (236, 120, 48)), "motif": "rings",
     "presets": [
         {"id": 5101, "name": "Night Shift Glue", "tags": "drums;bus;glue", "price": 2,
          "comments": "Holds a drum bus together after dark: slow attack, quick release."},
         {"id": 5102, "name": "Snare Snap", "tags": "drums;snare;transient", "price": 1,
          "comments": "Upward expansion that brings the crack of a snare forward."}]},
    {"id": 502, "name": "Vocal Air", "price": 0, "colours": ((18, 70, 96), (160, 228, 236)), "motif": "waves",
     "presets": [
         {"id": 5201, "name": "Airy Vocal Ride", "tags": "vocal;leveller", "price": 0,
          "comments": "Rides a lead vocal gently, keeping the breaths in the mix."},
         {"id": 5202, "name": "Whisper Leveller", "tags": "vocal;quiet;upward", "price": 0,
          "comments": "Lifts quiet, close-miked voices without touching the loud words."}]},
    {"id": 503, "name": "Tape Bus Warmth", "price": 5, "colours": ((70, 30, 20), (240, 200, 120)), "motif": "stripes",
     "presets": [
         {"id": 5301, "name": "Warm Tape Bus", "tags": "bus;tape;saturation", "price": 2,
          "comments": "A bus compressor into tape-style saturation: thicker, a little softer."},
         {"id": 5302, "name": "Soft Master Lift", "tags": "master;mix;gentle", "price": 2,
          "comments": "One or two dB off the loudest moments of a whole mix, and a little lift."}]},
]

CLIP_PACKS = [
    {"id": 601, "name": "Dusk Beats", "producer": "Mara Lind", "price": 4, "colours": ((40, 16, 48), (250, 96, 120)),
     "motif": "sun",
     "clips": [
         {"id": 6101, "name": "Dusk Beat 90", "bpm": 90, "price": 2, "sound": "beat"},
         {"id": 6102, "name": "Dusk Hats 120", "bpm": 120, "price": 1, "sound": "hats"}]},
    {"id": 602, "name": "Glass Pads", "producer": "Oren Vale", "price": 2, "colours": ((12, 40, 60), (120, 240, 200)),
     "motif": "rings",
     "clips": [
         {"id": 6201, "name": "Glass Pad A minor", "bpm": 0, "price": 1, "sound": "pad_a"},
         {"id": 6202, "name": "Glass Pad E major", "bpm": 0, "price": 1, "sound": "pad_e"}]},
    {"id": 603, "name": "Low Ground", "producer": "Ivo Marr", "price": 0, "colours": ((20, 20, 20), (120, 200, 60)),
     "motif": "stripes",
     "clips": [
         {"id": 6301, "name": "Sub Line 100", "bpm": 100, "price": 0, "sound": "bass"}]},
]


def slug(name):
    return "".join(c if c.isalnum() else "_" for c in name.lower()).strip("_")


def presets():
    for pack in PRESET_PACKS:
        for preset in pack["presets"]:
            yield pack, preset


def clips():
    for pack in CLIP_PACKS:
        for clip in pack["clips"]:
            yield pack, clip


#-------------------------------------------------------------------------------------------------
# Pictures: PNG files drawn pixel by pixel.

def png(width, height, pixel):
    """pixel(x, y) -> (r, g, b) in 0..255."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(max(0, min(255, int(v))) for v in pixel(x, y))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def artwork(size, colours, motif):
    """A square cover: a diagonal gradient between the pack's two colours and a motif in the
    light one."""
    dark, light = colours
    half = size / 2.0

    def pixel(x, y):
        base = mix(dark, mix(dark, light, 0.45), (x + y) / (2.0 * size))
        dx, dy = (x - half) / half, (y - half) / half
        r = math.hypot(dx, dy)
        if motif == "rings":
            t = max(0.0, math.cos(r * 18.0)) * max(0.0, 1.0 - r)
        elif motif == "waves":
            t = max(0.0, 1.0 - abs(dy * 6.0 - math.sin(dx * 7.0) * 1.5) % 2.0) * (1.0 - abs(dy)) * 0.9
        elif motif == "stripes":
            t = 0.8 if int((x - y) / (size / 12.0)) % 2 == 0 and r < 0.85 else 0.0
        else:   # sun: a disc low in the frame with a soft edge
            t = min(1.0, max(0.0, (0.45 - math.hypot(dx, dy - 0.35)) * 12.0))
        return mix(base, light, t)

    return png(size, size, pixel)


def avatar(size, colours):
    dark, light = colours
    half = size / 2.0

    def pixel(x, y):
        dx, dy = (x - half) / half, (y - half) / half
        head = math.hypot(dx, dy + 0.25) < 0.33
        shoulders = dy > 0.25 and math.hypot(dx, (dy - 0.95) * 1.3) < 0.75
        return light if head or shoulders else mix(dark, light, 0.15 + 0.2 * (1.0 - math.hypot(dx, dy) / 1.5))

    return png(size, size, pixel)


def waveform_picture(samples, width, height, colours):
    """A clip's thumbnail: its peak envelope, drawn around the middle."""
    dark, light = colours
    per_column = max(1, len(samples) // width)
    peaks = [max(abs(s) for s in samples[i * per_column:(i + 1) * per_column] or [0]) / 32768.0 for i in range(width)]

    def pixel(x, y):
        extent = abs(y - (height - 1) / 2.0) / (height / 2.0)
        return light if extent <= peaks[x] else dark

    return png(width, height, pixel)


#-------------------------------------------------------------------------------------------------
# Clips: 16-bit mono WAV files made from a few oscillators and noise.

def wav(samples):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(array.array("h", samples).tobytes())
    return out.getvalue()


def render(seconds, voices):
    """Adds voices(buffer) into a float buffer and converts it to 16-bit with a little headroom."""
    buffer = [0.0] * int(seconds * RATE)
    voices(buffer)
    peak = max(1e-9, max(abs(v) for v in buffer))
    scale = 0.8 * 32767.0 / peak
    return [int(v * scale) for v in buffer]


def add_kick(buffer, start):
    phase = 0.0
    for i in range(int(0.35 * RATE)):
        t = i / RATE
        phase += 2.0 * math.pi * (45.0 + 110.0 * math.exp(-t * 30.0)) / RATE
        if start + i < len(buffer):
            buffer[start + i] += math.sin(phase) * math.exp(-t * 9.0)


def add_noise_hit(buffer, start, seconds, decay, level, rng, tone=0.0):
    previous = 0.0
    for i in range(int(seconds * RATE)):
        t = i / RATE
        white = rng.uniform(-1.0, 1.0)
        bright = white - previous     # a first difference: the top end of the noise
        previous = white
        body = math.sin(2.0 * math.pi * tone * t) * 0.6 if tone else 0.0
        if start + i < len(buffer):
            buffer[start + i] += (bright * 0.5 + body) * level * math.exp(-t * decay)


def beat(bpm, kicks, snares, hats_per_beat, seed):
    beat_samples = int(60.0 / bpm * RATE)
    rng = random.Random(seed)

    def voices(buffer):
        for b in kicks:
            add_kick(buffer, int(b * beat_samples))
        for b in snares:
            add_noise_hit(buffer, int(b * beat_samples), 0.25, 18.0, 0.9, rng, tone=190.0)
        for i in range(4 * hats_per_beat):
            accent = 0.35 if i % hats_per_beat == 0 else 0.2
            add_noise_hit(buffer, i * beat_samples // hats_per_beat, 0.06, 70.0, accent, rng)

    return render(4 * 60.0 / bpm, voices)


def pad(frequencies, seconds=3.0):
    def voices(buffer):
        n = len(buffer)
        for f in frequencies:
            for detune in (-0.004, 0.0, 0.005):
                w = 2.0 * math.pi * f * (1.0 + detune) / RATE
                for i in range(n):
                    t = i / RATE
                    envelope = min(1.0, t / 0.8) * min(1.0, (seconds - t) / 1.0)
                    buffer[i] += math.sin(w * i + 0.3 * math.sin(2.0 * math.pi * 5.0 * t)) * envelope

    return render(seconds, voices)


def bass(bpm):
    notes = [41.2, 41.2, 55.0, 49.0, 41.2, 61.7, 55.0, 49.0]     # E1 E1 A1 G1 E1 B1 A1 G1, in eighths
    eighth = int(30.0 / bpm * RATE)

    def voices(buffer):
        for k, f in enumerate(notes):
            for i in range(eighth):
                t = i / RATE
                saw = 2.0 * ((f * t) % 1.0) - 1.0
                sine = math.sin(2.0 * math.pi * f * t)
                if k * eighth + i < len(buffer):
                    buffer[k * eighth + i] += (0.35 * saw + sine) * min(1.0, t * 200.0) * math.exp(-t * 3.0)

    return render(4 * 60.0 / bpm, voices)


SOUNDS = {
    "beat": lambda: beat(90, kicks=[0, 1.5, 2.5], snares=[1, 3], hats_per_beat=2, seed=1),
    "hats": lambda: beat(120, kicks=[0, 2], snares=[], hats_per_beat=4, seed=2),
    "pad_a": lambda: pad([220.0, 261.63, 329.63]),
    "pad_e": lambda: pad([164.81, 207.65, 246.94]),
    "bass": lambda: bass(100),
}


#-------------------------------------------------------------------------------------------------
# Links and files.

def pack_image_path(pack):
    return "demo/images/packs/%s.png" % slug(pack["name"])


def clip_paths(clip):
    name = slug(clip["name"])
    return {"clip": "demo/clips/%s.wav" % name, "preview": "demo/clips/previews/%s_p.wav" % name,
            "thumb": "demo/images/clips/%s.png" % name}


def preset_file_bytes(name):
    """The preset as the plug-in saved it (demo/presets/<name>.fx)."""
    with open(os.path.join(DEMO_FOLDER, "presets", name + ".fx"), "rb") as f:
        return f.read()


def pack_entry(folder, pack, name):
    """A pack archive's entry as the service lays it out: the path below the user data folder
    where the file belongs (a preset at Presets/<product>/<pack>/<preset>.fx, the pack folder of
    the plug-in's preset list), with no folder around it."""
    return "%s/%s/%s" % (folder, pack["name"], name)


def build_files(zip_of):
    """Every file the demo store serves, by its path after the base URL, each as a function that
    makes (content type, bytes): LazyFiles makes each once, when it is first asked for. zip_of
    makes a zip archive of (name, bytes) entries."""
    files = {}

    def later(content_type, make, *arguments):
        return lambda: (content_type, make(*arguments))

    for pack in PRESET_PACKS + CLIP_PACKS:
        files[pack_image_path(pack)] = later("image/png", artwork, 192, pack["colours"], pack["motif"])

    for pack in CLIP_PACKS:
        for clip in pack["clips"]:
            paths = clip_paths(clip)
            files[paths["clip"]] = later("audio/wav", lambda c: wav(clip_samples(c["sound"])), clip)
            files[paths["preview"]] = later("audio/wav", lambda c: wav(clip_samples(c["sound"])[:int(1.5 * RATE)]), clip)
            files[paths["thumb"]] = later("image/png", lambda c, p: waveform_picture(clip_samples(c["sound"]), 160, 40, p["colours"]),
                                          clip, pack)
        files["demo/packs/%s.zip" % slug(pack["name"])] = later("application/zip", lambda p: zip_of(
            [(pack_entry("Samples/Downloads", p, c["name"] + ".wav"), wav(clip_samples(c["sound"]))) for c in p["clips"]]), pack)

    for pack in PRESET_PACKS:
        files["demo/packs/%s.zip" % slug(pack["name"])] = later("application/zip", lambda p: zip_of(
            [(pack_entry("Presets/" + PRODUCT, p, preset["name"] + ".fx"), preset_file_bytes(preset["name"]))
             for preset in p["presets"]]), pack)

    files["demo/images/users/demo_user.png"] = later("image/png", avatar, 96, ((30, 50, 80), (230, 200, 160)))
    files["demo/images/news/welcome.png"] = later("image/png", artwork, 128, ((10, 30, 50), (90, 200, 255)), "rings")
    files["demo/images/news/release.png"] = later("image/png", artwork, 128, ((50, 10, 30), (255, 140, 90)), "sun")
    files["demo/images/news/free_pack.png"] = later("image/png", artwork, 128, PRESET_PACKS[1]["colours"], "waves")
    files["demo/news/release-notes.html"] = later("text/html; charset=utf-8", lambda: (
        "<!doctype html><title>TW Compressor 8.29</title><h1>TW Compressor 8.29</h1>"
        "<p>A demo page of the local demo store: there is no such release.</p>").encode("utf-8"))
    files["demo/downloads/tw_compressor_8_29.zip"] = later("application/zip", zip_of, [
        ("README.txt", b"A demo download of the local demo store: there is nothing to install.\n")])
    return files


_samples = {}
_samples_lock = threading.Lock()


def clip_samples(sound):
    with _samples_lock:
        if sound not in _samples:
            _samples[sound] = SOUNDS[sound]()
        return _samples[sound]


class LazyFiles(dict):
    """The double's table of files, where a value may be a function that makes the entry: it is
    made on its first use and kept. The test files stay as they are."""

    def __init__(self, *args):
        super().__init__(*args)
        self.lock = threading.Lock()

    def __getitem__(self, path):
        value = super().__getitem__(path)
        if callable(value):
            with self.lock:
                value = super().__getitem__(path)
                if callable(value):
                    value = value()
                    super().__setitem__(path, value)
        return value

    def get(self, path, default=None):
        return self[path] if path in self else default

    def make_all(self):
        """Makes every entry now (on a thread of its own, so the first requests find them)."""
        for path in list(self.keys()):
            self[path]


#-------------------------------------------------------------------------------------------------
# The shop: what the demo user owns and can still spend, since the double started.

class Shop:
    def __init__(self):
        self.lock = threading.Lock()
        self.balance = float(DEMO_USER["balance"])
        self.owned = set()      # ("pack" | "preset" | "clip", id)
        for pack in PRESET_PACKS + CLIP_PACKS:
            if pack["price"] == 0:
                self.own_pack(pack)

    def own_pack(self, pack):
        kind = "clip" if "clips" in pack else "preset"
        self.owned.add(("pack", pack["id"]))
        for item in pack.get("clips", pack.get("presets", [])):
            self.owned.add((kind, item["id"]))

    def is_owned(self, kind, item_id):
        with self.lock:
            return (kind, item_id) in self.owned

    def buy(self, kind, item_id):
        """(status, reply) of a purchase, as the service answers one."""
        found = find_item(kind, item_id)
        if found is None:
            return 404, {"error_message": "No such item"}
        pack, item = found
        with self.lock:
            if (kind, item_id) in self.owned:
                return 200, {"error_message": "Already Owned"}
            if item["price"] > self.balance:
                return 200, {"error_message": "Insufficient credit"}
            self.balance -= item["price"]
            if kind == "pack":
                self.own_pack(item)
            else:
                self.owned.add((kind, item_id))
            return 200, {"balance": round(self.balance, 2)}


def find_item(kind, item_id):
    for pack in PRESET_PACKS + CLIP_PACKS:
        if kind == "pack" and pack["id"] == item_id:
            return pack, pack
        for item in pack.get("presets" if kind == "preset" else "clips" if kind == "clip" else "", []):
            if item["id"] == item_id:
                return pack, item
    return None


#-------------------------------------------------------------------------------------------------
# Records as the service sends them. "{base}" is the double's base URL (web_double.with_base).

def preset_record(shop, pack, preset):
    return {"id": preset["id"], "name": preset["name"], "preset_name": preset["name"], "pack": pack["name"],
            "pack_id": pack["id"], "tags": preset["tags"], "comments": preset["comments"],
            "price": preset["price"], "owned": shop.is_owned("preset", preset["id"]),
            "product_name": PRODUCT, "product_version": PRODUCT_VERSION, "user_name": "Thornwell Demo",
            "image_link": "{base}" + pack_image_path(pack)}


def preset_pack_record(shop, pack, with_presets=False):
    record = {"id": pack["id"], "name": pack["name"], "pack_name": pack["name"], "price": pack["price"],
              "owned": shop.is_owned("pack", pack["id"]), "preset_count": len(pack["presets"]),
              "image_link": "{base}" + pack_image_path(pack),
              "download_link": "{base}demo/packs/%s.zip" % slug(pack["name"])}
    if with_presets:
        record["presets"] = [preset_record(shop, pack, p) for p in pack["presets"]]
    return record


def clip_record(shop, pack, clip):
    paths = clip_paths(clip)
    owned = shop.is_owned("clip", clip["id"])
    record = {"id": clip["id"], "name": clip["name"], "title": clip["name"], "bpm": clip["bpm"],
              "price": clip["price"], "owned": owned, "producer": pack["producer"], "pack": pack["name"],
              "pack_id": pack["id"], "preview_link": "{base}" + paths["preview"],
              "thumb_link": "{base}" + paths["thumb"]}
    if owned:
        record["download_link"] = "{base}" + paths["clip"]
    return record


def clip_pack_record(shop, pack):
    return {"id": pack["id"], "name": pack["name"], "producer": pack["producer"], "price": pack["price"],
            "owned": shop.is_owned("pack", pack["id"]), "image_link": "{base}" + pack_image_path(pack),
            "download_link": "{base}demo/packs/%s.zip" % slug(pack["name"])}


def matches_search(values, *texts):
    wanted = values.get("search", "").strip().lower()
    return not wanted or any(wanted in t.lower() for t in texts)


def as_int(text, default=0):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def one_page(key, items):
    return {key: items, "pagination": {"page": 1, "pages": 1}}


#-------------------------------------------------------------------------------------------------
def build_handlers(shop, fields_of):
    """Endpoint handlers of the catalogue: request record -> (status, reply, content type)."""
    json_type = "application/json"

    def get_presets(request):
        values = fields_of(request)
        pack_id = as_int(values.get("pack_id"), None)
        items = [preset_record(shop, pack, p) for pack, p in presets()
                 if (pack_id is None or pack["id"] == pack_id) and matches_search(values, p["name"], p["tags"], pack["name"])]
        return 200, one_page("presets", items), json_type

    def search_packs(request):
        values = fields_of(request)
        items = [preset_pack_record(shop, pack) for pack in PRESET_PACKS if matches_search(values, pack["name"])]
        return 200, one_page("packs", items), json_type

    def list_packs(request):
        return 200, {"packs": [{"id": pack["id"], "name": pack["name"], "price": pack["price"]} for pack in PRESET_PACKS]}, json_type

    def get_pack(request):
        values = fields_of(request)
        for pack in PRESET_PACKS:
            if as_int(values.get("pack_id")) == pack["id"] or values.get("pack_name") == pack["name"]:
                return 200, preset_pack_record(shop, pack, with_presets=True), json_type
        return 404, {"error_message": "No such pack"}, json_type

    def get_preset(request):
        values = fields_of(request)
        for pack, preset in presets():
            if as_int(values.get("preset_id")) == preset["id"] or values.get("preset_name") == preset["name"]:
                return 200, {"preset": preset_record(shop, pack, preset)}, json_type
        return 404, {"error_message": "No such preset"}, json_type

    def download_preset(request):
        values = fields_of(request)
        for pack, preset in presets():
            if values.get("preset_name") == preset["name"]:
                if not shop.is_owned("preset", preset["id"]):
                    return 403, {"error_message": "Not Owned"}, json_type
                return 200, preset_file_bytes(preset["name"]), "text/xml"
        return 404, {"error_message": "Preset not found"}, json_type

    def search_clips(request):
        values = fields_of(request)
        items = [clip_record(shop, pack, clip) for pack, clip in clips()
                 if matches_search(values, clip["name"], pack["name"], pack["producer"])]
        return 200, one_page("clips", items), json_type

    def search_clip_packs(request):
        values = fields_of(request)
        items = [clip_pack_record(shop, pack) for pack in CLIP_PACKS
                 if matches_search(values, pack["name"], pack["producer"])]
        return 200, one_page("packs", items), json_type

    def get_pack_info(request):
        values = fields_of(request)
        for pack in CLIP_PACKS:
            if as_int(values.get("id")) == pack["id"] or values.get("name") == pack["name"]:
                record = clip_pack_record(shop, pack)
                record["clips"] = [clip_record(shop, pack, clip) for clip in pack["clips"]]
                return 200, record, json_type
        return 404, {"error_message": "No such pack"}, json_type

    def get_audio_info(request):
        values = fields_of(request)
        for pack, clip in clips():
            if as_int(values.get("id")) == clip["id"]:
                return 200, clip_record(shop, pack, clip), json_type
        return 404, {"error_message": "No such clip"}, json_type

    def purchase(kind, field):
        def handler(request):
            status, reply = shop.buy(kind, as_int(fields_of(request).get(field)))
            return status, reply, json_type
        return handler

    def user_record(request):
        values = fields_of(request)
        if DEMO_USER["email"] in (values.get("user_email"), values.get("email")) \
                or as_int(values.get("user_id")) == DEMO_USER["id"]:
            return 200, account(shop), json_type
        return 404, {"error_message": "No such user"}, json_type

    def login(request):
        values = fields_of(request)
        if values.get("email") == DEMO_USER["email"] and values.get("password") == DEMO_USER["password"]:
            return 200, account(shop), json_type
        return 401, {"error_message": "Wrong e-mail address or password (the demo user is "
                                      + DEMO_USER["email"] + ", password " + DEMO_USER["password"] + ")"}, json_type

    return {
        "presets/get_presets/": get_presets,
        "presets/search_packs/": search_packs,
        "presets/list_packs/": list_packs,
        "presets/get_pack/": get_pack,
        "presets/get_preset/": get_preset,
        "presets/download_preset/": download_preset,
        "audioclip/search_audio/": search_clips,
        "pack/search/": search_clip_packs,
        "pack/get_pack_info/": get_pack_info,
        "audioclip/get_audio_info/": get_audio_info,
        "presets/purchase_pack/": purchase("pack", "pack_id"),
        "presets/purchase/": purchase("preset", "preset_id"),
        "clips/purchase": purchase("clip", "clip_id"),
        "registration/get_user_info/": user_record,
        "customer/login/": login,
    }


def account(shop):
    with shop.lock:
        balance = round(shop.balance, 2)
    return {"id": DEMO_USER["id"], "userId": DEMO_USER["id"], "email": DEMO_USER["email"],
            "name": DEMO_USER["name"], "user_name": DEMO_USER["name"], "balance": balance,
            "headline": "Tries the store", "url": "{base}demo/news/release-notes.html",
            "image": "{base}demo/images/users/demo_user.png",
            "profile_image": "{base}demo/images/users/demo_user.png"}


def load_fixtures():
    with open(os.path.join(HERE, "demo_fixtures.json"), encoding="utf-8") as f:
        return json.load(f)
