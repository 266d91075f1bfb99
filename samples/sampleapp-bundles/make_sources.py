#!/usr/bin/env python3
"""Writes the generated source files of the sample app's bundles: short sounds and the music
loop (16-bit PCM WAV), two small textures (PNG) and a placeholder font (TrueType: a box glyph
for printable ASCII and the CJK unified ideographs). The outputs are committed; run this again
only to change them. Same script, same bytes."""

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


write("sounds/click.wav", wav(tone(0.05, 1200, decay=6)))
write("sounds/pop.wav", wav(tone(0.12, 600, decay=5, sweep=-0.5)))
write("sounds/coin.wav", wav(tone(0.08, 988, decay=2) + tone(0.12, 1319, decay=4)))
write("music/bgm1.wav", music())
write("textures/line.png", png(64, 8, line_pixel))
write("textures/panel.png", png(128, 48, panel_pixel))
write("textures/spinner.png", png(128, 32, spinner_pixel))
write("fonts/placeholder.ttf", font())
