#!/usr/bin/env python3
"""Works out the colour-scheme palette without the product's code, for the expected values in
StyleSheetTest.cpp.

It re-does JUCE 7.0.5's 8-bit colour arithmetic (juce_Colour.cpp, juce_PixelFormats.h) in plain
Python, with every float operation rounded to single precision as the C++ code does it, and then
follows the scheme's derivation step by step. Run it and paste the rows into the test when the
derivation or the seeds change:

    python3 tests/ui/palette_reference.py
"""

import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def round_to_int(x):
    # juce::roundToInt adds 1.5 * 2^52 to the double: round half to even, like Python's round().
    return int(round(float(x)))


def float_to_uint8(n):
    n = f32(n)
    return 0 if n <= 0 else (255 if n >= 1 else round_to_int(f32(n * 255.0)) & 0xFF)


class Colour:
    def __init__(self, argb):
        self.a = (argb >> 24) & 0xFF
        self.r = (argb >> 16) & 0xFF
        self.g = (argb >> 8) & 0xFF
        self.b = argb & 0xFF

    @staticmethod
    def of(a, r, g, b):
        return Colour((a << 24) | (r << 16) | (g << 8) | b)

    def argb(self):
        return (self.a << 24) | (self.r << 16) | (self.g << 8) | self.b

    def __repr__(self):
        return "0x%08x" % self.argb()

    # --- HSB, as ColourHelpers::HSB -----------------------------------------------------------
    def hue(self):
        r, g, b = self.r, self.g, self.b
        hi, lo = max(r, g, b), min(r, g, b)
        hue = 0.0
        if hi > 0 and hi != lo:
            inv = f32(1.0 / f32(hi - lo))
            red, green, blue = (f32(f32(hi - c) * inv) for c in (r, g, b))
            if r == hi:
                hue = f32(blue - green)
            elif g == hi:
                hue = f32(f32(2.0 + red) - blue)
            else:
                hue = f32(f32(4.0 + green) - red)
            hue = f32(hue * f32(1.0 / 6.0))
            if hue < 0.0:
                hue = f32(hue + 1.0)
        return hue

    def hsb(self):
        r, g, b = self.r, self.g, self.b
        hi, lo = max(r, g, b), min(r, g, b)
        h = s = v = 0.0
        if hi > 0:
            s = f32(f32(hi - lo) / f32(hi))
            if s > 0.0:
                h = self.hue()
            v = f32(f32(hi) / f32(255.0))
        return h, s, v

    def brightness(self):
        return self.hsb()[2]

    @staticmethod
    def from_hsb(h, s, v, alpha):
        v = f32(v * 255.0)
        v = 0.0 if v < 0.0 else (255.0 if 255.0 < v else v)
        int_v = round_to_int(v) & 0xFF
        if s <= 0:
            return Colour.of(alpha, int_v, int_v, int_v)
        s = min(1.0, s)
        h = f32(f32(f32(h - math.floor(h)) * 360.0) / 60.0)
        f = f32(h - math.floor(h))
        x = round_to_int(f32(v * f32(1.0 - s))) & 0xFF

        def rising():       # v * (1 - (s * (1 - f)))
            return round_to_int(f32(v * f32(1.0 - f32(s * f32(1.0 - f))))) & 0xFF

        def falling():      # v * (1 - s * f)
            return round_to_int(f32(v * f32(1.0 - f32(s * f)))) & 0xFF

        if h < 1.0: return Colour.of(alpha, int_v, rising(), x)
        if h < 2.0: return Colour.of(alpha, falling(), int_v, x)
        if h < 3.0: return Colour.of(alpha, x, int_v, rising())
        if h < 4.0: return Colour.of(alpha, x, falling(), int_v)
        if h < 5.0: return Colour.of(alpha, rising(), x, int_v)
        return Colour.of(alpha, int_v, x, falling())

    def with_hsb(self, h=None, s=None, v=None):
        h0, s0, v0 = self.hsb()
        return Colour.from_hsb(h0 if h is None else h, s0 if s is None else s,
                               v0 if v is None else v, self.a)

    def with_brightness(self, v):           return self.with_hsb(v=f32(v))
    def with_saturation(self, s):           return self.with_hsb(s=f32(s))

    def with_rotated_hue(self, d):
        h, s, v = self.hsb()
        return Colour.from_hsb(f32(h + f32(d)), s, v, self.a)

    def with_multiplied_brightness(self, k):
        h, s, v = self.hsb()
        return Colour.from_hsb(h, s, min(1.0, f32(v * f32(k))), self.a)

    def with_multiplied_saturation(self, k):
        h, s, v = self.hsb()
        return Colour.from_hsb(h, min(1.0, f32(s * f32(k))), v, self.a)

    def with_alpha(self, a):
        return Colour.of(a, self.r, self.g, self.b)

    # --- darker / brighter with the default amount 0.4 ----------------------------------------
    def darker(self):
        k = f32(1.0 / f32(1.0 + f32(0.4)))
        return Colour.of(self.a, int(f32(k * self.r)), int(f32(k * self.g)), int(f32(k * self.b)))

    def brighter(self):
        k = f32(1.0 / f32(1.0 + f32(0.4)))
        up = lambda c: int(f32(255.0 - f32(k * (255 - c))))
        return Colour.of(self.a, up(self.r), up(self.g), up(self.b))

    # --- interpolatedWith: premultiply, PixelARGB::tween, unpremultiply -----------------------
    def premultiplied(self):
        a = self.a
        if a == 255:
            return Colour.of(a, self.r, self.g, self.b)
        if a == 0:
            return Colour.of(0, 0, 0, 0)
        p = lambda c: ((c * a + 0x7F) >> 8) & 0xFF
        return Colour.of(a, p(self.r), p(self.g), p(self.b))

    def unpremultiplied(self):
        a = self.a
        if a == 255:
            return self
        if a == 0:
            return Colour.of(0, 0, 0, 0)
        u = lambda c: min(255, (c * 255) // a)
        return Colour.of(a, u(self.r), u(self.g), u(self.b))

    def interpolated_with(self, other, p):
        p = f32(p)
        if p <= 0:
            return self
        if p >= 1.0:
            return other
        c1, c2 = self.premultiplied().argb(), other.premultiplied().argb()
        amount = round_to_int(f32(p * 255.0))
        M = 0xFFFFFFFF
        even1, even2 = c1 & 0x00FF00FF, c2 & 0x00FF00FF
        odd1, odd2 = (c1 >> 8) & 0x00FF00FF, (c2 >> 8) & 0x00FF00FF
        even = (even1 + ((((even2 - even1) & M) * amount & M) >> 8)) & M & 0x00FF00FF
        odd = (odd1 + ((((odd2 - odd1) & M) * amount & M) >> 8)) & M & 0x00FF00FF
        return Colour(((odd << 8) | even) & M).unpremultiplied()


GOLD = Colour(0xFFFFD700)
WHITE = Colour(0xFFFFFFFF)
BLACK = Colour(0xFF000000)


def jlimit(lo, hi, v):
    return lo if v < lo else (hi if hi < v else v)


def scheme(seed, saturation, contrast):
    """The palette, step by step as the look derives it."""
    ids = {}
    B = seed.brightness()
    light = B >= 0.5
    h = jlimit(f32(0.1), f32(0.7), B)
    ids[10022] = seed
    sc = jlimit(f32(0.05), f32(0.25), f32(saturation))
    ids[10021] = seed.with_saturation(sc)
    l = f32(min(0.25 - 0.2 * h, sc))
    c10000 = seed.with_saturation(l)
    c10034 = c10000.with_multiplied_brightness(1.1 if light else 0.25)
    c10001 = seed.with_brightness(f32(h + f32(0.1))).with_saturation(l)
    c10020 = seed.with_brightness(f32(h + f32(0.3))).with_saturation(l)
    v = jlimit(0.0, f32(0.5), f32(h - f32(0.66))) if light else jlimit(f32(0.7), 1.0, f32(h + f32(0.7)))
    c10002 = seed.with_brightness(v).with_multiplied_saturation(f32(1.1 * l))
    c10006 = seed.with_brightness(v).with_saturation(0.05 if light else 0.07)
    c10008 = c10006.with_alpha(204)
    a = jlimit(0.0, 1.0, f32(l + f32(contrast)))
    c10005 = (c10020.with_rotated_hue(0.5).with_saturation(a).with_brightness(0.5)
              .interpolated_with(GOLD, 0.5))
    c10009 = c10006.interpolated_with(c10005, 0.5)
    c10010 = c10006.interpolated_with(c10005, 0.75)
    ids.update({10000: c10000, 10001: c10001, 10020: c10020, 10002: c10002, 10005: c10005,
                10006: c10006, 10007: c10006.with_brightness(0.75), 10008: c10008,
                10009: c10009, 10010: c10010, 10033: WHITE,
                10023: Colour(0xFFAAAAEE).interpolated_with(c10006, 0.3), 10034: c10034,
                10024: Colour(0xFFFF0000), 10030: Colour(0xFFFF4500), 10025: Colour(0xFF008000),
                10026: Colour(0xFF0000FF), 10027: Colour(0xFF808080), 10028: Colour(0xFFFFFF00),
                10029: Colour(0xFFADD8E6)})
    if light:
        ids[10031] = c10005.with_multiplied_brightness(1.5).with_saturation(0.2)
        ids[10032] = c10005.interpolated_with(BLACK, 0.55)
    else:
        ids[10031] = c10005.with_multiplied_brightness(0.33).with_saturation(0.6)
        ids[10032] = c10005.interpolated_with(WHITE, 0.55)
    ids[10017] = c10001.darker()

    # A few of the JUCE widget ids, from the same palette.
    juce_ids = {
        "TextEditor::highlightColourId": c10006.with_alpha(102),
        "TreeView::oddItemsColourId": c10001.with_rotated_hue(0.02),
        "TreeView::evenItemsColourId": c10001.with_rotated_hue(-0.02),
        "PopupMenu::headerTextColourId": c10006.brighter(),
        "PopupMenu::highlightedBackgroundColourId": c10002.with_alpha(128),
        "Slider::textBoxTextColourId": c10006.darker().with_alpha(217),
        "Slider::rotarySliderFillColourId": c10001.brighter(),
        "ComboBox::textColourId": c10006.with_brightness(0.8),
        "TabbedButtonBar::frontOutlineColourId": c10001.with_multiplied_brightness(1.3),
        "MidiKeyboardComponent::blackNoteColourId": c10020.with_brightness(0.1),
        "HyperlinkButton::textColourId": ids[10023],
    }
    return ids, juce_ids


SEEDS = [
    ("sky blue at brightness 0.1 (the look's own)", Colour(0xFF87CEEB).with_brightness(0.1), 1.0, 0.0),
    ("steel blue at brightness 0.1 (the compressor's)", Colour(0xFF4682B4).with_brightness(0.1), 1.0, 0.0),
    ("a light apricot seed, saturation 0.5, contrast 0.3", Colour(0xFFE8A87C), 0.5, 0.3),
]

if __name__ == "__main__":
    for name, seed, sat, contrast in SEEDS:
        ids, juce_ids = scheme(seed, sat, contrast)
        print("// %s: seed %r" % (name, seed))
        print("    " + ", ".join("{ %d, 0x%08x }" % (k, ids[k].argb()) for k in sorted(ids)))
        for k, c in juce_ids.items():
            print("    // %s = %r" % (k, c))
