#!/usr/bin/env python3
"""Writes the generated source files of the sample app: short sounds and the music loop (16-bit
PCM WAV), the pages' art (PNG: the bundles' textures, the launch page's pictures in the app's
resources, the content server's house ad and more-games icons) and a placeholder font (TrueType:
a box glyph for printable ASCII and the CJK unified ideographs). Every picture is drawn here from
shapes; none is made by hand. The outputs are committed, as the tests and the benchmark read the
sources; run this again only to change them. Same script, same bytes."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(path, data):
    full = os.path.join(HERE, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


# ---- sounds ----

def wav(samples, rate=22050):
    frames = b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(frames)) + frames
    return b"RIFF" + struct.pack("<I", len(body)) + body


def tone(seconds, frequency, rate=22050, volume=0.5, decay=8.0, sweep=0.0):
    count = int(seconds * rate)
    out = []
    phase = 0.0
    for i in range(count):
        t = i / rate
        f = frequency * (1.0 + sweep * t / seconds)
        phase += 2 * math.pi * f / rate
        out.append(volume * math.exp(-decay * t / seconds) * math.sin(phase))
    return out


def music(rate=11025):
    notes = [261.63, 329.63, 392.00, 523.25, 392.00, 329.63, 293.66, 349.23]
    out = []
    for frequency in notes:
        out += tone(0.25, frequency, rate=rate, volume=0.3, decay=2.5)
    return wav(out, rate)


# ---- textures ----

def png(width, height, pixel):
    rows = b""
    for y in range(height):
        rows += b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def line_pixel(x, y):
    # A dashed stripe, made to repeat along a line.
    on = (x // 8) % 2 == 0
    edge = y in (0, 7)
    return (255, 255, 255, 96 if edge else (255 if on else 40))


def panel_pixel(x, y):
    # A title plate on the left half, a play badge on the right half.
    if x < 96:
        border = x < 3 or x > 92 or y < 3 or y > 44
        return (40, 70, 140, 255) if border else (70, 120, 210, 235)
    cx, cy = 112, 24
    inside = (x - cx) ** 2 + (y - cy) ** 2 <= 14 ** 2
    return (250, 200, 60, 255) if inside else (0, 0, 0, 0)


def spinner_pixel(x, y):
    # Four frames of a loading ring side by side, 32 pixels each: frame i lights the quarter of
    # the ring i quarter turns clockwise from the top.
    frame, fx = divmod(x, 32)
    dx, dy = fx - 15.5, y - 15.5
    radius = math.hypot(dx, dy)
    if radius < 9 or radius > 14:
        return (0, 0, 0, 0)
    quarter = int((math.degrees(math.atan2(dx, -dy)) % 360) // 90)
    return (250, 200, 60, 255) if quarter == frame else (255, 255, 255, 70)


# ---- font ----

def font():
    units = 1000

    def glyph(contours):
        xs = [x for c in contours for x, _ in c]
        ys = [y for c in contours for _, y in c]
        data = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
        end = -1
        for c in contours:
            end += len(c)
            data += struct.pack(">H", end)
        data += struct.pack(">H", 0)  # no instructions
        points = [p for c in contours for p in c]
        data += bytes([0x01] * len(points))  # every point on the curve, long coordinates
        last = 0
        for x, _ in points:
            data += struct.pack(">h", x - last)
            last = x
        last = 0
        for _, y in points:
            data += struct.pack(">h", y - last)
            last = y
        return data + b"\x00" * (-len(data) % 4)

    notdef = glyph([[(50, 0), (50, 700), (450, 700), (450, 0)], [(100, 50), (400, 50), (400, 650), (100, 650)]])
    box = glyph([[(80, 0), (80, 600), (520, 600), (520, 0)]])
    glyf = notdef + box
    loca = struct.pack(">HHH", 0, len(notdef) // 2, len(glyf) // 2)

    head = struct.pack(">IIIIHHQQhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, units, 0, 0,
                       50, 0, 520, 700, 0, 8, 2, 0, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 600, 50, 0, 520, 1, 0, 0, 0, 0, 0, 0, 0, 2)
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, 2, 8, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    hmtx = struct.pack(">HhHh", 500, 50, 600, 80)

    ascii_count = 0x7E - 0x20 + 1
    seg = 2
    format4 = struct.pack(">HHHHHHH", 4, 14 + 8 * seg + 2 + 2 * ascii_count, 0, 2 * seg, 4, 1, 0)
    format4 += struct.pack(">HH", 0x7E, 0xFFFF) + struct.pack(">H", 0) + struct.pack(">HH", 0x20, 0xFFFF)
    format4 += struct.pack(">hh", 0, 1) + struct.pack(">HH", 4, 0) + struct.pack(">H", 1) * ascii_count
    format13 = struct.pack(">HHIII", 13, 0, 16 + 24, 0, 2)
    format13 += struct.pack(">III", 0x20, 0x7E, 1) + struct.pack(">III", 0x4E00, 0x9FFF, 1)
    cmap = struct.pack(">HH", 0, 2) + struct.pack(">HHI", 3, 1, 4 + 16) + struct.pack(">HHI", 3, 10, 4 + 16 + len(format4))
    cmap += format4 + format13

    names = [(1, "HubKit Placeholder"), (2, "Regular"), (4, "HubKit Placeholder Regular"), (6, "HubKitPlaceholder-Regular")]
    strings = b""
    records = b""
    for name_id, text in names:
        encoded = text.encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(encoded), len(strings))
        strings += encoded
    name = struct.pack(">HHH", 0, len(names), 6 + len(records)) + records + strings
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)

    tables = {b"cmap": cmap, b"glyf": glyf, b"head": head, b"hhea": hhea, b"hmtx": hmtx, b"loca": loca,
              b"maxp": maxp, b"name": name, b"post": post}

    def checksum(data):
        data += b"\x00" * (-len(data) % 4)
        return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF

    count = len(tables)
    power = 1 << (count.bit_length() - 1)
    directory = struct.pack(">IHHHH", 0x00010000, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)
    offset = 12 + 16 * count
    body = b""
    for tag in sorted(tables):
        data = tables[tag]
        directory += tag + struct.pack(">III", checksum(data), offset + len(body), len(data))
        body += data + b"\x00" * (-len(data) % 4)
    whole = directory + body
    adjustment = (0xB1B0AFBA - checksum(whole)) & 0xFFFFFFFF
    head_at = offset + sum(len(tables[t]) + (-len(tables[t]) % 4) for t in sorted(tables) if t < b"head")
    return whole[:head_at + 8] + struct.pack(">I", adjustment) + whole[head_at + 12:]


# ---- art ----
# The pages' pictures, drawn from shapes: each shape is a signed distance (negative inside, in
# pixels), so its edge is anti-aliased by the half pixel around zero. Labels are not drawn here:
# the pages set them as text, which the engine draws with the bundles' font.

def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


class Canvas:
    """Straight-alpha RGBA in 0..1, painted shape over shape."""

    def __init__(self, width, height, background=(0, 0, 0, 0)):
        self.width, self.height = width, height
        self.pixels = [list(background) for _ in range(width * height)]

    def paint(self, distance, colour, box=None):
        # colour: (r, g, b, a) in 0..1, or a function of (x, y) giving one.
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        for y in range(max(0, int(y0)), min(self.height, int(y1) + 1)):
            for x in range(max(0, int(x0)), min(self.width, int(x1) + 1)):
                px, py = x + 0.5, y + 0.5
                cover = clamp(0.5 - distance(px, py))
                if cover <= 0:
                    continue
                r, g, b, a = colour(px, py) if callable(colour) else colour
                a *= cover
                dst = self.pixels[y * self.width + x]
                out_a = a + dst[3] * (1 - a)
                if out_a <= 0:
                    continue
                for c, v in enumerate((r, g, b)):
                    dst[c] = (v * a + dst[c] * dst[3] * (1 - a)) / out_a
                dst[3] = out_a

    def png(self):
        return png(self.width, self.height,
                   lambda x, y: tuple(int(round(clamp(v) * 255)) for v in self.pixels[y * self.width + x]))


def rounded_box(cx, cy, half_w, half_h, radius):
    def distance(x, y):
        qx = abs(x - cx) - half_w + radius
        qy = abs(y - cy) - half_h + radius
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - radius
    return distance


def circle(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) - radius


def ring(cx, cy, radius, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - radius) - width / 2


def segment(ax, ay, bx, by, width):
    def distance(x, y):
        dx, dy = bx - ax, by - ay
        t = clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - width / 2
    return distance


def polygon(points):
    def distance(x, y):
        inside = False
        best = float("inf")
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
            dx, dy = bx - ax, by - ay
            t = clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy))
            best = min(best, math.hypot(x - ax - t * dx, y - ay - t * dy))
            if (ay > y) != (by > y) and x < ax + (y - ay) * dx / dy:
                inside = not inside
        return -best if inside else best
    return distance


def star(cx, cy, outer, inner, points=5, turn=0.0):
    corners = []
    for i in range(points * 2):
        angle = math.pi * i / points - math.pi / 2 + turn
        r = outer if i % 2 == 0 else inner
        corners.append((cx + r * math.cos(angle), cy + r * math.sin(angle)))
    return polygon(corners)


def united(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def cut(shape, hole):
    return lambda x, y: max(shape(x, y), -hole(x, y))


def vertical(top, bottom, height):
    return lambda x, y: mix(top, bottom, clamp(y / height))


def rgb(hex_colour, alpha=1.0):
    return tuple(int(hex_colour[i:i + 2], 16) / 255 for i in (0, 2, 4)) + (alpha,)


NAVY, BLUE, SKY = rgb("1b2a55"), rgb("2f5fb3"), rgb("4d8ae6")
YELLOW, ORANGE, GREEN, DEEP_GREEN = rgb("fcc93d"), rgb("f28c28"), rgb("4cc16a"), rgb("2a8a46")
PINK, PURPLE, WHITE = rgb("ef5d8f"), rgb("7b58d6"), rgb("ffffff")


def hub_emblem(canvas, cx, cy, size):
    """The hub: a bright centre with its games around it, joined by spokes."""
    satellites = [YELLOW, GREEN, PINK, SKY, ORANGE, PURPLE]
    orbit = size * 0.34
    places = [(cx + orbit * math.cos(math.pi / 3 * i - math.pi / 2), cy + orbit * math.sin(math.pi / 3 * i - math.pi / 2))
              for i in range(6)]
    canvas.paint(circle(cx, cy, size * 0.49), rgb("ffffff", 0.14))
    canvas.paint(ring(cx, cy, orbit, size * 0.025), rgb("ffffff", 0.55))
    for x, y in places:
        canvas.paint(segment(cx, cy, x, y, size * 0.035), rgb("ffffff", 0.8))
    for (x, y), colour in zip(places, satellites):
        canvas.paint(circle(x, y, size * 0.105), rgb("ffffff"))
        canvas.paint(circle(x, y, size * 0.08), colour)
    canvas.paint(circle(cx, cy, size * 0.17), rgb("ffffff"))
    canvas.paint(circle(cx, cy, size * 0.14), lambda x, y: mix(YELLOW, ORANGE, clamp((y - cy) / (size * 0.28) + 0.5)))
    canvas.paint(star(cx, cy, size * 0.09, size * 0.04), rgb("ffffff"))


def logo():
    canvas = Canvas(256, 256)
    hub_emblem(canvas, 128, 128, 256)
    return canvas.png()


def launch_background():
    # Stretched over the whole screen: a night-blue fall with a glow behind the logo.
    w, h = 192, 108

    def colour(x, y):
        base = mix(rgb("3a66c4"), rgb("141d3f"), clamp(y / h))
        glow = clamp(1 - math.hypot((x - w / 2) / (w * 0.45), (y - h * 0.3) / (h * 0.5)))
        return mix(base, rgb("5a86e0"), glow * glow * 0.6)
    canvas = Canvas(w, h)
    canvas.paint(lambda x, y: -1, colour)
    return canvas.png()


def header():
    # The main page's top half, stretched: it falls into the page's own navy at its foot.
    canvas = Canvas(8, 128)
    canvas.paint(lambda x, y: -1, vertical(rgb("1f3a7a"), (0.09, 0.13, 0.32, 1), 128))
    return canvas.png()


def pill(width, height, top, bottom, edge, shine=0.25):
    canvas = Canvas(width, height)
    r = height / 2 - 1
    canvas.paint(rounded_box(width / 2, height / 2, width / 2 - 1, height / 2 - 1, r), edge)
    inner = height / 2 - 1 - max(2, height * 0.06)
    canvas.paint(rounded_box(width / 2, height / 2, width / 2 - 1 - (r - inner), inner, inner), vertical(top, bottom, height))
    if shine:
        canvas.paint(rounded_box(width / 2, height * 0.3, width / 2 - r * 0.7, height * 0.14, height * 0.14),
                     rgb("ffffff", shine))
    return canvas.png()


def panel(width, height, radius, top, bottom, edge=None, border=2.0):
    canvas = Canvas(width, height)
    if edge:
        canvas.paint(rounded_box(width / 2, height / 2, width / 2 - 1, height / 2 - 1, radius), edge)
    inset = border if edge else 0
    canvas.paint(rounded_box(width / 2, height / 2, width / 2 - 1 - inset, height / 2 - 1 - inset, radius - inset),
                 vertical(top, bottom, height))
    return canvas.png()


def glow(width, height):
    # A soft light behind the play button, fading out to the edges.
    canvas = Canvas(width, height)

    def colour(x, y):
        r = math.hypot((x - width / 2) / (width / 2), (y - height / 2) / (height / 2))
        return (1, 1, 1, 0.3 * clamp(1 - r) ** 2)
    canvas.paint(lambda x, y: -1, colour)
    return canvas.png()


def loading_ring():
    canvas = Canvas(64, 64)
    canvas.paint(ring(32, 32, 24, 7), rgb("ffffff", 0.25))
    arc = ring(32, 32, 24, 7)
    canvas.paint(lambda x, y: max(arc(x, y), -(math.atan2(x - 32, -(y - 32)) % (2 * math.pi) - 4.2) * 24), YELLOW)
    return canvas.png()


def icon_plate(canvas, top, bottom):
    s = canvas.width
    canvas.paint(rounded_box(s / 2, s / 2 + 2, s / 2 - 4, s / 2 - 6, s * 0.22), rgb("000000", 0.25))
    canvas.paint(rounded_box(s / 2, s / 2, s / 2 - 4, s / 2 - 4, s * 0.22), vertical(top, bottom, s))
    canvas.paint(rounded_box(s / 2, s * 0.26, s / 2 - 14, s * 0.16, s * 0.16), rgb("ffffff", 0.12))


def target_icon():
    canvas = Canvas(128, 128)
    icon_plate(canvas, rgb("3fbf73"), rgb("1f7a47"))
    for radius, colour in [(44, WHITE), (36, PINK), (27, WHITE), (18, PINK), (9, WHITE)]:
        canvas.paint(circle(64, 64, radius), colour)
    return canvas.png()


def star_icon():
    canvas = Canvas(128, 128)
    icon_plate(canvas, rgb("8d6cf0"), rgb("4b2fa8"))
    canvas.paint(star(64, 68, 46, 20), rgb("000000", 0.25))
    canvas.paint(star(64, 64, 46, 20), lambda x, y: mix(YELLOW, ORANGE, clamp((y - 20) / 90)))
    canvas.paint(star(64, 64, 16, 7), rgb("ffffff", 0.7))
    return canvas.png()


def target_art():
    canvas = Canvas(180, 180)
    canvas.paint(circle(90, 94, 84), rgb("000000", 0.25))
    for radius, colour in [(84, WHITE), (72, PINK), (56, WHITE), (40, PINK), (22, WHITE)]:
        canvas.paint(circle(90, 90, radius), colour)
    return canvas.png()


def star_art():
    canvas = Canvas(180, 180)
    canvas.paint(star(90, 96, 86, 38), rgb("000000", 0.25))
    canvas.paint(star(90, 90, 86, 38), rgb("ffffff"))
    canvas.paint(star(90, 90, 76, 32), lambda x, y: mix(YELLOW, ORANGE, clamp((y - 10) / 160)))
    canvas.paint(star(90, 90, 26, 12), rgb("ffffff", 0.6))
    return canvas.png()


def more_games_icon(kind):
    canvas = Canvas(128, 128)
    if kind == "puzzle":
        icon_plate(canvas, rgb("4d8ae6"), rgb("2a55a8"))
        piece = united(rounded_box(64, 70, 30, 30, 6), circle(64, 36, 12), circle(98, 70, 12))
        canvas.paint(cut(piece, circle(30, 70, 12)), YELLOW)
    elif kind == "racer":
        icon_plate(canvas, rgb("ef5d8f"), rgb("a8264f"))
        canvas.paint(rounded_box(64, 72, 44, 16, 10), WHITE)
        canvas.paint(rounded_box(60, 52, 24, 14, 10), WHITE)
        canvas.paint(rounded_box(60, 53, 18, 9, 6), rgb("4d8ae6"))
        for x in (38, 90):
            canvas.paint(circle(x, 88, 12), rgb("1b2a55"))
            canvas.paint(circle(x, 88, 5), rgb("c9d3ea"))
    else:
        icon_plate(canvas, rgb("4cc16a"), rgb("21743c"))
        canvas.paint(segment(64, 70, 64, 108, 6), rgb("1b5e2f"))
        canvas.paint(rounded_box(80, 92, 12, 5, 5), rgb("1b5e2f"))
        for i in range(6):
            a = math.pi / 3 * i
            canvas.paint(circle(64 + 18 * math.cos(a), 52 + 18 * math.sin(a), 13), PINK)
        canvas.paint(circle(64, 52, 11), YELLOW)
    return canvas.png()


def more_games_frame():
    # Drawn over the button's icon: a rounded ring whose band also hides the corners of the
    # square the button lights behind an icon.
    canvas = Canvas(160, 160)
    window = rounded_box(80, 80, 66, 66, 28)
    canvas.paint(cut(rounded_box(80, 80, 72, 72, 32), window), lambda x, y: mix(YELLOW, ORANGE, y / 160))
    return canvas.png()


def close_button():
    canvas = Canvas(80, 80)
    canvas.paint(circle(40, 40, 38), rgb("ffffff"))
    canvas.paint(circle(40, 40, 34), rgb("1b2a55", 0.9))
    return canvas.png()


def promo_card():
    # The house ad's end card: a sunny game world with a star to catch.
    w, h = 480, 270
    canvas = Canvas(w, h)
    canvas.paint(lambda x, y: -1, vertical(rgb("5fb4ff"), rgb("bfe6ff"), h * 0.7))
    canvas.paint(circle(390, 70, 40), rgb("fff3b0", 0.5))
    canvas.paint(circle(390, 70, 30), YELLOW)
    for cx, cy, r in [(90, 60, 22), (120, 52, 28), (150, 62, 20), (250, 95, 16), (272, 88, 22), (296, 98, 15)]:
        canvas.paint(circle(cx, cy, r), rgb("ffffff", 0.9))
    canvas.paint(lambda x, y: 190 + 24 * math.sin(x / 60) - y, rgb("59c46d"))
    canvas.paint(lambda x, y: 220 + 18 * math.sin(x / 45 + 2) - y, rgb("2e9a4f"))
    canvas.paint(rounded_box(150, 215, 50, 12, 6), rgb("8a5a2b"))
    canvas.paint(star(240, 140, 46, 20, turn=0.15), rgb("ffffff"))
    canvas.paint(star(240, 140, 38, 16, turn=0.15), lambda x, y: mix(YELLOW, ORANGE, (y - 100) / 80))
    return canvas.png()


write("sounds/click.wav", wav(tone(0.05, 1200, decay=6)))
write("sounds/pop.wav", wav(tone(0.12, 600, decay=5, sweep=-0.5)))
write("sounds/coin.wav", wav(tone(0.08, 988, decay=2) + tone(0.12, 1319, decay=4)))
write("music/bgm1.wav", music())
write("textures/line.png", png(64, 8, line_pixel))
write("textures/panel.png", png(128, 48, panel_pixel))
write("textures/spinner.png", png(128, 32, spinner_pixel))
write("fonts/placeholder.ttf", font())

# The art: the launch page's, in the app's resources; the main app's and the sub apps', in their
# bundles; and the content server's house ad and more-games icons.
write("textures/logo.png", logo())
write("textures/header.png", header())
write("textures/bar.png", pill(450, 20, rgb("0f1734", 0.75), rgb("0f1734", 0.75), rgb("ffffff", 0.6), shine=0))
write("textures/card.png", panel(450, 120, 22, rgb("3a6fcf"), rgb("2a4f99"), edge=rgb("6f9be8"), border=2))
write("textures/button.png", pill(230, 46, rgb("ffd95a"), rgb("f2a92c"), rgb("c7791c")))
write("textures/icon_level1.png", target_icon())
write("textures/icon_tapstar.png", star_icon())
write("textures/target.png", target_art())
write("textures/star.png", star_art())
write("textures/back.png", pill(220, 90, rgb("ffffff"), rgb("dde4f4"), rgb("9aa8c8"), shine=0))
write("../sampleapp/Resources/art/background.png", launch_background())
write("../sampleapp/Resources/art/logo.png", logo())
write("../sampleapp/Resources/art/plate.png", glow(230, 90))
write("../sampleapp/Resources/art/play.png", pill(360, 110, rgb("6fdc7e"), rgb("2f9e4a"), rgb("1d6e33")))
write("../sampleapp/Resources/art/bar.png", pill(400, 20, rgb("0f1734", 0.75), rgb("0f1734", 0.75), rgb("ffffff", 0.6), shine=0))
write("../sampleapp/Resources/art/loading.png", loading_ring())
write("../sampleapp/Resources/art/moregame_frame.png", more_games_frame())
write("../sampleapp/Resources/art/close.png", close_button())
write("../server/ads/vitial/promo_image.png", promo_card())
for kind in ("puzzle", "racer", "garden"):
    write("../server/ads/moregame/%s.png" % kind, more_games_icon(kind))
