"""Readers of the files a run leaves: the report, the graph file (the 1.61 layout and the wide
2.0 one), the per-station CSV, the run's JSON record, and the chart's PNG. They decode the bytes
here, independently of the programs' own code, so that a fault shared by writer and reader cannot
hide.
"""

import json
import os
import re
import struct
import zlib

# "  %4d bytes.  %6.2f KBps.  %6.2f Aggregate KBps." and the closing pair, each ending in CR LF.
REPORT_LINE = re.compile(r"^  +(\d+) bytes\.  +(\d+\.\d\d) KBps\.  +(\d+\.\d\d) Aggregate KBps\.$")
CLOSING_LINE = re.compile(r"^  (\d+\.\d\d) Maximum KBps\.    (\d+\.\d\d) Average KBps\.$")

V161 = (1, 61)
WIDE = (2, 0)
# Byte offsets: five texts of 25 bytes from 4, step size and test seconds at 130, the scale
# fields and the point count at 136, the points after the header.
TEXT_FIELDS = ("title", "graph_name", "y_axis_label", "x_axis_label", "station_label")
SCALE_FIELDS = ("y_min", "y_max", "y_step", "y_divisions", "point_count")
LAYOUTS = {V161: ("<hhhhh", "<Ii", 146), WIDE: ("<qqqhh", "<Iq", 164)}


def read_report(path):
    """The report's pass lines as (size, own KBps text, aggregate text) and the closing pair
    (maximum text, average text), or None for the pair when the file has none. Raises
    AssertionError unless every line ends in CR LF and has the widths byte for byte."""
    with open(path, "rb") as f:
        data = f.read().decode("latin-1")
    assert data == "" or data.endswith("\r\n"), repr(data[-40:])
    lines = data.split("\r\n")[:-1]
    assert all("\n" not in l and "\r" not in l for l in lines), repr(data)
    passes, closing = [], None
    for i, line in enumerate(lines):
        m = REPORT_LINE.match(line)
        if m:
            assert closing is None, "a pass line after the closing line"
            size, own, agg = int(m.group(1)), m.group(2), m.group(3)
            assert line == "  %4d bytes.  %6.2f KBps.  %6.2f Aggregate KBps." % (
                size, float(own), float(agg)), repr(line)
            passes.append((size, own, agg))
            continue
        m = CLOSING_LINE.match(line)
        assert m and i == len(lines) - 1, "unexpected report line %r" % line
        closing = (m.group(1), m.group(2))
    return passes, closing


def read_graph(path):
    """Decodes a graph file of either layout: (header dict, [(file size, KBps x 1000)]).

    The header holds "version" (the pair at offset 0), "length" (the file's size in bytes),
    the texts and the numeric fields. A file of another version (the mark of a run that stopped
    early) is decoded with the 1.61 header fields and no points."""
    with open(path, "rb") as f:
        data = f.read()
    version = struct.unpack_from("<hh", data, 0)
    fields, point, first = LAYOUTS.get(version, LAYOUTS[V161])
    assert len(data) >= first, "graph file shorter than its header: %d bytes" % len(data)
    texts = [data[4 + 25 * i:29 + 25 * i].split(b"\0")[0].decode("latin-1") for i in range(5)]
    h = dict(zip(TEXT_FIELDS, texts), version=version, length=len(data))
    h["step_size"], h["test_seconds"] = struct.unpack_from("<IH", data, 130)
    h.update(zip(SCALE_FIELDS, struct.unpack_from(fields, data, 136)))
    size = struct.calcsize(point)
    count = max(h["point_count"], 0) if version in LAYOUTS else 0
    assert first + size * count <= len(data), "graph file ends before its last point"
    return h, [struct.unpack_from(point, data, first + size * i) for i in range(count)]


def chart_top(peak):
    """The top of the y axis that a run writes for its peak aggregate KBps: a tenth above the
    peak, rounded up to the next leading digit, and at least 100."""
    v, u = 11 * peak // 10, 1
    while v > 9 or u < 100:
        v, u = v // 10, u * 10
    return (v + 1) * u


WIDE_UNITS = ("KiB/s", "MiB/s", "GiB/s", "TiB/s", "PiB/s", "EiB/s")


def wide_unit(top):
    """(KBps per unit, name) of the binary unit in which a wide chart shows its scale: the
    largest power of 1024 of which the scale top is at least 10."""
    power = 0
    while power < len(WIDE_UNITS) - 1 and top >= 10 * 1024 ** (power + 1):
        power += 1
    return 1024 ** power, WIDE_UNITS[power]


def wide_scale_labels(h, peak):
    """The labels that a wide header's scale must show for a run's whole peak, bottom to top,
    and their unit. AssertionError unless the step is 1, 2 or 5 times a power of ten in that
    unit and the top is the first multiple of it above 1.1 x the peak, within 10 steps."""
    unit, name = wide_unit(h["y_max"])
    step, steps = h["y_step"], h["y_divisions"]
    assert step % unit == 0, "step %d is no whole number of %s" % (step, name)
    units = step // unit
    while units % 10 == 0:
        units //= 10
    assert units in (1, 2, 5), "step of %d %s" % (step // unit, name)
    assert 1 <= steps <= 10 and h["y_min"] == 0 and h["y_max"] == steps * step, str(h)
    target = 11 * peak // 10
    assert h["y_max"] - step <= target < h["y_max"], "top %d for peak %d" % (h["y_max"], peak)
    return [str(j * step // unit) for j in range(steps + 1)], name


def read_csv(path):
    """The CSV's rows as lists of fields; every row must end in CR LF."""
    with open(path, "rb") as f:
        data = f.read().decode("ascii")
    assert data.endswith("\r\n")
    return [row.split(",") for row in data.split("\r\n")[:-1]]


def line_count(path):
    """Lines (CR LF) in a file so far; 0 while it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\r\n")
    except FileNotFoundError:
        return 0


def png_size(path):
    """(width, height) of a PNG file; AssertionError when it is none."""
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % path
    return struct.unpack(">II", head[16:24])


def _strict_json(data):
    """One JSON text of printable ASCII ended by a line feed, standard JSON only (no NaN or
    Infinity), no key twice in one object. Raises AssertionError or ValueError otherwise."""
    assert data.endswith(b"\n"), repr(data[-40:])
    assert all(32 <= b < 127 or b in b"\n" for b in data), "a byte beyond printable ASCII"

    def no_constants(name):
        raise ValueError("not JSON: " + name)

    def unique(pairs):
        keys = [k for k, _ in pairs]
        assert len(keys) == len(set(keys)), "a key twice: %s" % keys
        return dict(pairs)

    return json.loads(data.decode("ascii"), parse_constant=no_constants,
                      object_pairs_hook=unique)


def read_record(path):
    """The run's JSON record, read strictly (see _strict_json), with its passes under "passes"
    whatever its schema: schema 2 keeps them in the passes file that its "pass_file" names, one
    line each, of which the record is the first "count" lines, "bytes" bytes. The result has the
    shape of schema 1 apart from the two keys that say so ("schema" and "pass_file")."""
    with open(path, "rb") as f:
        record = _strict_json(f.read())
    if record["schema"] == 1:
        return record
    assert record["schema"] == 2 and "passes" not in record, sorted(record)
    ref = record["pass_file"]
    assert "/" not in ref["name"], ref
    if ref["count"] == 0:  # the passes file may not be there yet
        assert ref["bytes"] == 0, ref
        record["passes"] = []
        return record
    with open(os.path.join(os.path.dirname(path), ref["name"]), "rb") as f:
        data = f.read()
    assert len(data) >= ref["bytes"], (len(data), ref)
    lines = data[:ref["bytes"]].splitlines(keepends=True)
    assert len(lines) == ref["count"], (len(lines), ref)
    record["passes"] = [_strict_json(line) for line in lines]
    return record


def record_files(name):
    """The names of the record's files of the run `name` (its first 8 characters, upper-cased,
    as the station names its files): the head and its passes file."""
    stem = name[:8].upper()
    return {stem + ".JSON", stem + ".JSP"}


def png_chunks(path):
    """The chunks of a PNG file as a dict of kind to the bodies in file order, each chunk's CRC
    checked."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % path
    chunks, at = {}, 8
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack_from(">I", data, at + 8 + length)
        assert crc == zlib.crc32(kind + body), "bad CRC in %s" % kind
        chunks.setdefault(kind, []).append(body)
        at += 12 + length
    return chunks


def png_texts(path):
    """The tEXt chunks of a PNG file as a dict (Latin-1), each chunk's CRC checked."""
    texts = {}
    for body in png_chunks(path).get(b"tEXt", []):
        key, text = body.split(b"\0", 1)
        texts[key.decode("latin-1")] = text.decode("latin-1")
    return texts


def png_pixels(path):
    """(width, height, rows): the PNG's pixels as rows of (r, g, b), decoded here (8-bit
    samples or a palette of 1 to 8 bits, no interlace) so that two programs' PNGs compare by
    what they show and not by how they were compressed."""
    chunks = png_chunks(path)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    assert interlace == 0 and colour in (2, 3), (colour, interlace)
    channels = 3 if colour == 2 else 1
    stride = (width * channels * depth + 7) // 8
    step = max(1, channels * depth // 8)
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    lines, prior = [], bytes(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = prior[i], prior[i - step] if i >= step else 0
            predictor = (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]
            line[i] = (line[i] + predictor) & 0xFF
        lines.append(bytes(line))
        prior = line
    if colour == 2:
        return width, height, [[tuple(l[3 * x:3 * x + 3]) for x in range(width)] for l in lines]
    palette = chunks[b"PLTE"][0]
    per_byte = 8 // depth

    def index(line, x):
        byte = line[x // per_byte]
        return (byte >> (8 - depth * (x % per_byte + 1))) & ((1 << depth) - 1)

    return width, height, [[tuple(palette[3 * index(l, x):3 * index(l, x) + 3])
                            for x in range(width)] for l in lines]


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def xwd_pixels(data):
    """(width, height, rows of (r, g, b)) of a window dump as xwd writes it (a 24- or 32-bit
    TrueColor image, as on Xvfb at depth 24)."""
    header = struct.unpack_from(">25I", data, 0)
    size, bpp, bytes_per_line = header[0], header[11], header[12]
    width, height, byte_order, ncolors = header[4], header[5], header[7], header[19]
    masks = header[14:17]
    assert bpp in (24, 32), "a %d-bit window dump" % bpp
    image = data[size + 12 * ncolors:]
    order = "little" if byte_order == 0 else "big"
    shifts = [(m & -m).bit_length() - 1 for m in masks]

    def rgb(v):
        return tuple((v & m) >> s for m, s in zip(masks, shifts))

    return width, height, [
        [rgb(int.from_bytes(image[y * bytes_per_line + x * bpp // 8:
                                  y * bytes_per_line + (x + 1) * bpp // 8], order))
         for x in range(width)] for y in range(height)]
