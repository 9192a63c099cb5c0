"""The Windows zip as a Windows user gets it: its layout, the Windows README's CR LF line ends,
every relative link of its text files resolved inside the zip, and each program's subsystem,
version block and manifest read back from the PE file in the zip.

Run by the cross build's CTest (cmake/windows.cmake), after the zip is made:
    TALVORIX_ZIP=build-windows/talvorix-1.61-win64.zip TALVORIX_VERSION=1.61 \
        python3 tests/windows/check_zip.py
"""

import os
import posixpath
import re
import struct
import unittest
import xml.etree.ElementTree as ET
import zipfile

ZIP = os.environ.get("TALVORIX_ZIP", "")
VERSION = os.environ.get("TALVORIX_VERSION", "")
PROGRAMS = {"talvorix.exe": "TALVORIX", "miralto.exe": "MIRALTO"}
RT_VERSION, RT_MANIFEST = 16, 24
CONSOLE_SUBSYSTEM = 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# [text](target) and ![alt](target); a target with a scheme or only an anchor is no file.
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


class Pe:
    """The parts of a 64-bit PE file that the checks read: its subsystem and its resources."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<2xH12xH", data, pe + 4)
        optional = pe + 24
        magic, = struct.unpack_from("<H", data, optional)
        if magic != 0x20B:
            raise ValueError(f"not PE32+ (magic {magic:#x})")
        self.subsystem, = struct.unpack_from("<H", data, optional + 68)
        # Data directory 2 (resources) of PE32+, whose directories start at offset 112.
        self.rsrc_rva, _ = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            vsize, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((rva, max(vsize, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} in no section")

    def resource(self, type_id, name_id):
        """The bytes of resource TYPE_ID/NAME_ID in its first language, or None."""
        if not self.rsrc_rva:
            return None
        base = self.offset(self.rsrc_rva)
        at = 0
        for wanted in (type_id, name_id, None):
            named, ids = struct.unpack_from("<12xHH", self.data, base + at)
            entries = [struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                       for i in range(named + ids)]
            found = [e for e in entries[named:] if wanted is None or e[0] == wanted]
            if not found:
                return None
            at = found[0][1] & 0x7FFFFFFF
        rva, size = struct.unpack_from("<II", self.data, base + at)
        start = self.offset(rva)
        return self.data[start:start + size]


def version_block(data):
    """VS_VERSIONINFO: (file version, product version, {string name: value})."""
    strings = {}
    fixed = None

    def node(at):
        nonlocal fixed
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = at + length
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        children = value
        if key == "VS_VERSION_INFO":
            fixed = struct.unpack_from("<IIIIII", data, value)
            children = (value + value_length + 3) & ~3
        elif kind == 1 and value_length and key not in ("StringFileInfo", "VarFileInfo") \
                and not re.fullmatch("[0-9A-Fa-f]{8}", key):
            strings[key] = data[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            return end
        elif key == "Translation":
            return end
        while children < end:
            children = (node(children) + 3) & ~3
        return end

    node(0)
    if fixed is None or fixed[0] != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")
    return (fixed[2], fixed[3]), (fixed[4], fixed[5]), strings


def pair(ms_ls):
    ms, ls = ms_ls
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not ZIP or not VERSION:
            raise unittest.SkipTest("TALVORIX_ZIP and TALVORIX_VERSION name the zip to check")
        with zipfile.ZipFile(ZIP) as z:
            cls.files = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        cls.names = sorted(cls.files)
        cls.top = f"talvorix-{VERSION}-win64/"

    def file(self, name):
        return self.files[self.top + name]

    def test_layout(self):
        for name in self.files:
            self.assertTrue(name.startswith(self.top), f"{name} outside {self.top}")
        expected = ["talvorix.exe", "miralto.exe", "README-Windows.txt", "README.md", "LICENSE",
                    "LICENSES/Hershey-fonts.txt", "talvorix.txt", "miralto.txt",
                    "docs/messages.md", "docs/protocol.md", "docs/viewer.md",
                    f"talvorix-{VERSION}-source.zip"]
        for name in expected:
            self.assertIn(self.top + name, self.names)
        readme = self.file("README-Windows.txt").decode("ascii")
        self.assertIn(f"TALVORIX {VERSION} for Windows", readme)
        self.assertIn(f"talvorix-{VERSION}-source.zip", readme)

    def test_windows_readme_has_cr_lf_line_ends(self):
        text = self.file("README-Windows.txt")
        self.assertTrue(text.endswith(b"\r\n"))
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), "a bare LF")
        self.assertEqual(text.count(b"\r"), text.count(b"\r\n"), "a bare CR")
        for topic in (b"%ERRORLEVEL%", b"$LASTEXITCODE", b"set TALVORIX_TIME_SCALE=",
                      b"$env:TALVORIX_TIME_SCALE", b"--join", b"console program", b"wine"):
            self.assertIn(topic, text)

    def test_every_relative_link_resolves_inside_the_zip(self):
        checked = {}
        for name, data in self.files.items():
            if not name.endswith((".md", ".txt")):
                continue
            links = [t for t in LINK.findall(data.decode("utf-8"))
                     if not re.match(r"[a-z][a-z0-9+.-]*:", t) and not t.startswith("#")]
            for target in links:
                path = posixpath.normpath(posixpath.join(posixpath.dirname(name),
                                                         target.split("#")[0]))
                self.assertIn(path, self.names, f"{name} links {target}")
            checked[name[len(self.top):]] = len(links)
        self.assertGreaterEqual(checked["README-Windows.txt"], 4, checked)
        self.assertGreaterEqual(checked["README.md"], 10, checked)

    def test_programs_are_console_programs_with_version_and_manifest(self):
        major, minor = (int(v) for v in VERSION.split("."))
        for program, product in PROGRAMS.items():
            with self.subTest(program=program):
                pe = Pe(self.file(program))
                self.assertEqual(pe.subsystem, CONSOLE_SUBSYSTEM)

                version = pe.resource(RT_VERSION, 1)
                self.assertIsNotNone(version, "no version resource")
                file_version, product_version, strings = version_block(version)
                self.assertEqual(pair(file_version), (major, minor, 0, 0))
                self.assertEqual(pair(product_version), (major, minor, 0, 0))
                self.assertEqual(strings["ProductName"], product)
                self.assertEqual(strings["ProductVersion"], VERSION)
                self.assertEqual(strings["FileVersion"], VERSION)
                self.assertEqual(strings["OriginalFilename"], program)
                self.assertEqual(strings["CompanyName"], "TALVORIX developers")
                self.assertTrue(strings["FileDescription"].startswith(product + " "))

                manifest = pe.resource(RT_MANIFEST, 1)
                self.assertIsNotNone(manifest, "no manifest")
                root = ET.fromstring(manifest)
                found = {el.tag.split("}")[1]: (el.text, el.attrib) for el in root.iter()}
                self.assertEqual(found["longPathAware"][0], "true")
                self.assertEqual(found["activeCodePage"][0], "UTF-8")
                self.assertEqual(found["supportedOS"][1]["Id"], WINDOWS_10_AND_11)
                self.assertEqual(found["requestedExecutionLevel"][1]["level"], "asInvoker")


if __name__ == "__main__":
    unittest.main(verbosity=2)
