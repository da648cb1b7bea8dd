#!/usr/bin/env python3
# Two GLBs that differ at most in their PNG images' bytes: the same JSON but for
# the lengths and offsets of the buffer views and the buffer's length, the same
# bytes in every view that is not an image's, and the same pixels in every image
# (inflated and unfiltered here). The Windows programs deflate their PNG images with
# zlib, the Linux ones with libdeflate. Prints what differs; status 1 then.
#   same_pictures.py A.glb B.glb
import json
import struct
import sys
import zlib


def load(path):
    data = open(path, "rb").read()
    length = struct.unpack("<I", data[12:16])[0]
    doc = json.loads(data[20:20 + length])
    return doc, data[20 + length + 8:]


def view(doc, binary, i):
    v = doc["bufferViews"][i]
    return binary[v.get("byteOffset", 0):v.get("byteOffset", 0) + v["byteLength"]]


def pixels(png):
    at, idat = 8, b""
    while at < len(png):
        n = struct.unpack(">I", png[at:at + 4])[0]
        kind, body = png[at + 4:at + 8], png[at + 8:at + 8 + n]
        if kind == b"IHDR":
            width, height, _, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    step = 3 if colour == 2 else 4
    stride = width * step
    rows, above = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = row[x - step] if x >= step else 0
            b = above[x]
            c = above[x - step] if x >= step else 0
            if f == 1:
                p = a
            elif f == 2:
                p = b
            elif f == 3:
                p = (a + b) // 2
            elif f == 4:
                e = a + b - c
                p = a if abs(e - a) <= abs(e - b) and abs(e - a) <= abs(e - c) else b if abs(e - b) <= abs(e - c) else c
            else:
                p = 0
            row[x] = (row[x] + p) & 255
        rows.append(bytes(row))
        above = row
    return width, height, colour, b"".join(rows)


def main():
    (a, abin), (b, bbin) = load(sys.argv[1]), load(sys.argv[2])
    problems = []
    images = {im["bufferView"] for im in a.get("images", []) if "bufferView" in im}

    def plain(doc):
        doc = json.loads(json.dumps(doc))
        for v in doc.get("bufferViews", []):
            v.pop("byteLength", None)
            v.pop("byteOffset", None)
        for buf in doc.get("buffers", []):
            buf.pop("byteLength", None)
        return doc

    if plain(a) != plain(b):
        problems.append("the JSON differs")
    else:
        for i in range(len(a.get("bufferViews", []))):
            va, vb = view(a, abin, i), view(b, bbin, i)
            if i in images:
                if pixels(va) != pixels(vb):
                    problems.append(f"the pixels of view {i} differ")
            elif va != vb:
                problems.append(f"the bytes of view {i} differ")
    for p in problems:
        print(f"same_pictures: {p}")
    sys.exit(1 if problems else 0)


main()
