"""The setup script end to end: a product file that uses every row and list
is packed by orvanta-pack, read back by the host reader (inspect, verify),
and loaded by the engine under Wine; damaged scripts end the engine with the
corrupt-installer message and their codes.

The damaged installers are made from the sound one: the script is taken out
of the .setup section (unscrambled and inflated), one row is changed at the
offset that `orvanta-pack inspect --rows` names, and the script is put back
with a fresh checksum. So each case is one small, named edit, and the
packer, which refuses to write such scripts, is not needed for them.
"""

from __future__ import annotations

import re
import struct
import subprocess
import zlib
from dataclasses import dataclass
from pathlib import Path

import pytest

import winehelp
from producthelp import CORRUPT, FOLDER, build, expect_box, setup_section

# The product's own corrupt-installer text (message 13); the engine uses it
# once the message table is loaded, i.e. for damage found after it.
OWN_CORRUPT = "<product> is damaged. Error code: %d"

PRODUCT = r'''
[product]
name = "E2E Full"
version = "3.1.4"
publisher = "Orvanta Tests"
description = "the end-to-end product"
key = "OrvantaE2EFull"
uninstall_key = "OrvantaE2EFullUninstall"
install_dir = "Orvanta Tests\\E2E"
start_menu_group = "Orvanta Tests"
previous_folder_value = "HKLM\\Software\\OrvantaE2E\\Dir"
registry_text = "\\HKLM\\Software\\OrvantaE2E"
firewall_text = "e2e.exe;E2E;0;0"
warning_version = "1.0"
min_inplace_version = "2.0"
automatic = "on"
excluded_systems = 0
extra_disk_space = 4096
icon = "icon.ico"
master = { key = "OrvantaE2EMaster", name = "E2E Master" }
finish = { first_document = "readme.txt", application = "e2e.exe", second_document = "notes.txt" }
shared = { base = "app-data", folder = "E2E Shared", portable_folder = "E2E Portable" }
batches = { pre_install = "echo pre", post_install = "echo post", exit = "echo exit", upgrade = "echo up", reinstall = "echo re" }
notify = { install = "http://127.0.0.1:9/i", upgrade = "http://127.0.0.1:9/u", downgrade = "http://127.0.0.1:9/d", reinstall = "http://127.0.0.1:9/r" }

[flags]
uninstall_support = true
errors_in_automatic_mode = true
detailed_log = true

[flags2]
summary_application_checked = true

[background]
taskbar_text = "E2E"
title = "Grüße von <product>"
title_size = 1.25
title_color = "#FFEEDD"
title_shadow = 2
title_position = 3
title_font = "Tahoma"
top_color = "#000080"
bottom_color = "#0000FF"
picture = "picture.bmp"
picture_tpi = 96
bitmap_size = 100
stretch_mode = 1
copyright = { position = 6, color = "#C0C0C0", size = 0.5, text = "© Orvanta Tests", font = "Arial" }

[progress]
placement = { horizontal = "right", vertical = "top" }
step_delay = 9999

[pages]
header_title = "<product> Setup"
side_picture_frame = 1
layout = "side-picture"
layouts = { summary = "header-band" }
licence = ["licence.txt"]
readme = ["readme.txt"]

[shortcuts]
mode = "current-user"
desktop_folder = "E2E Desk"
desktop_folder_icon = "icon.ico"
root_target = "e2e.exe"
root_name = "E2E"
taskbar_pin = "%InstallDir%\\e2e.exe"

[[shortcuts.item]]
target = "%InstallDir%\\e2e.exe"
name = "Привет"
start_menu = true

[uninstall]
subdir = "Uninstall"
file_name = "remove.exe"
date = 2024-02-29T12:34:56
notify_url = "http://127.0.0.1:9/x"
batch1 = "echo u1"
batch2 = "echo u2"
icon = "icon.ico"

[[uninstall.values]]
name = "HelpLink"
type = "text"
value = "http://127.0.0.1:9/help"

[[deletions]]
pattern = "%InstallDir%\\*.old"
condition = 1
value = "x"

[[associations]]
extension = ".e2e"
type_name = "E2E.Document"
command = "\"%InstallDir%\\e2e.exe\" \"%1\""

[[auto_close]]
class = "E2EWindow"
program = "E2E"
action = "close"

[[languages]]
messages = "en"
texts = { 13 = "<product> is damaged. Error code: %d" }

[[languages]]
messages = "de"

[[files]]
source = "files"
'''


@dataclass
class Row:
    offset: int
    length: int
    name: str
    value: str


def run(*args: str, check: bool = True) -> subprocess.CompletedProcess:
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300)
    if check:
        assert done.returncode == 0, f"{' '.join(map(str, args))}: {done.stderr}{done.stdout}"
    return done


def rows_of(packer: Path, installer: Path) -> list[Row]:
    out = run(packer, "inspect", "--rows", installer).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"^\s+@(\d+)\s+(\d+)\s+(\S+)\s?(.*)$", line)
        if m:
            rows.append(Row(int(m[1]), int(m[2]), m[3], m[4].strip()))
    assert rows, out
    return rows


def row(rows: list[Row], name: str, nth: int = 0) -> Row:
    found = [r for r in rows if r.name == name]
    assert len(found) > nth, f"no row {name} #{nth}"
    return found[nth]


# ------------------------------------------------------------------ the section


def checksum(data: bytes) -> int:
    """The archive's additive checksum: a seed, the little-endian 32-bit
    groups, the last bytes as signed values, and the length."""
    total = 0x79E2BC9D
    whole = len(data) // 4 * 4
    total += sum(struct.unpack_from(f"<{whole // 4}I", data, 0)) if whole else 0
    total += sum(b - 256 if b >= 128 else b for b in data[whole:])
    total += len(data)
    return total & 0xFFFFFFFF


def scramble(data: bytes, word: int) -> bytes:
    out = bytearray(data)
    whole = len(out) // 4
    for i in range(whole):
        struct.pack_into("<I", out, 4 * i, struct.unpack_from("<I", out, 4 * i)[0] ^ word)
    for k in range(len(out) % 4):
        out[4 * whole + k] ^= (word >> (8 * k)) & 0xFF
    return bytes(out)


class Installer:
    """A packed installer's .setup section, enough to replace its script."""

    def __init__(self, data: bytes):
        self.data = bytearray(data)
        self.raw, self.raw_size = setup_section(data)
        o = self.raw
        assert struct.unpack_from("<I", data, o)[0] == 0xA4F23DE5
        end = data.index(b"\0", o + 4)
        self.version = bytes(data[o + 4:end + 1])
        fields = end + 1
        (self.flags2, self.script_length, self.word, self.engine_checksum, self.payload_length, self.file_count,
         self.data_length, self.data_checksum) = struct.unpack_from("<IiIIiiiI", data, fields)
        assert not self.flags2 & 0x1000, "an enciphered script is not edited here"
        self.sizes = bytes(data[fields + 32:fields + 32 + 4 * self.file_count])
        self.header_length = fields + 32 + 4 * self.file_count - o
        stored = bytes(data[o + self.header_length:o + self.header_length + self.script_length])
        self.script = zlib.decompress(scramble(stored, self.word))
        area = o + self.header_length + self.script_length
        self.data_area = bytes(data[area:area + self.data_length])

    def with_script(self, plain: bytes, word: int | None = None) -> bytes:
        """The installer with another decoded script; its checksum becomes
        the script word unless a word is given."""
        word = checksum(plain) if word is None else word
        stored = scramble(zlib.compress(plain, 9), word)
        payload_length = self.header_length + len(stored) + self.data_length
        header = (struct.pack("<I", 0xA4F23DE5) + self.version +
                  struct.pack("<IiIIiiiI", self.flags2, len(stored), word, self.engine_checksum, payload_length,
                              self.file_count, self.data_length, self.data_checksum) + self.sizes)
        payload = header + stored + self.data_area
        assert len(payload) <= self.raw_size, "the edited payload does not fit the section"
        out = bytearray(self.data)
        out[self.raw:self.raw + self.raw_size] = payload + b"\0" * (self.raw_size - len(payload))
        return bytes(out)


# ------------------------------------------------------------------ fixtures


# The smallest icon the packer takes: one 1x1 image of 32 bits (bitmap
# header, one pixel, one mask row), 70 bytes in all.
ICON = (struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, 48, 22)
        + struct.pack("<IiiHHIIiiII", 40, 1, 2, 1, 32, 0, 0, 0, 0, 0, 0) + b"\xff\0\0\xff" + b"\0" * 4)


@pytest.fixture(scope="module")
def product_dir(module_scenario) -> Path:
    folder = module_scenario.folder / "product"
    (folder / "files" / "bin").mkdir(parents=True, exist_ok=True)
    (folder / "files" / "readme.txt").write_bytes(b"Read me\r\n")
    (folder / "files" / "bin" / "e2e.txt").write_bytes(b"e2e payload\r\n")
    (folder / "licence.txt").write_bytes(b"Licence\r\n")
    (folder / "readme.txt").write_bytes(b"Read me first\r\n")
    (folder / "picture.bmp").write_bytes(b"BM" + b"\0" * 62)
    (folder / "icon.ico").write_bytes(ICON)
    (folder / "product.toml").write_text(PRODUCT, encoding="utf-8")
    return folder


@pytest.fixture(scope="module")
def sound(packer, engine, product_dir) -> Path:
    return build(packer, engine, product_dir / "product.toml", product_dir / "e2e-setup.exe")


# ------------------------------------------------------------------ host side


EXPECTED_ROWS = [
    ("automatic_byte", "1"),
    ("display_title", '"Grüße von <product>"'),
    ("title_size", "1.25"),
    ("progress_placement", "10 (0x0000000A)"),
    ("step_delay", "9999"),
    ("uninstaller_date", "2024/02/29 12:34:56"),
    ("publisher", '"Orvanta Tests"'),
    ("product_name", '"E2E Full"'),
    ("bitness", "0"),
    ("shared_folder_base", "1"),
    ("portable_shared_folder", '"E2E Portable"'),
    ("product_version", '"3.1.4"'),
    ("bitmap_size", "100"),
    ("licence_texts", "1"),
    ("uninstaller_file_name", '"remove.exe"'),
    ("header_title", '"<product> Setup"'),
    ("title_color", "14544639 (0x00DDEEFF)"),
    ("bitmap_tpi", "96"),
    ("copyright_pos", "6"),
    ("copyright_text", '"© Orvanta Tests"'),
    ("copyright_font", '"Arial"'),
    ("master_key_name", '"OrvantaE2EMaster"'),
    ("master_display_name", '"E2E Master"'),
    ("reinstall_batch", '"echo re"'),
    ("reserved", "20 bytes"),
    ("second_document", '"notes.txt"'),
    ("notify_uninstall_url", '"http://127.0.0.1:9/x"'),
    ("extra_disk_space", "4096 (0x0000000000001000)"),
    ("uninstall_icon", "70 bytes"),
    ("file_deletions", '"%InstallDir%\\*.old"'),  # the first item's first field
    ("associations", "1"),
    ("shortcuts", "1"),
    ("name", '"Привет"'),
    ("taskbar_pin_command", '"%InstallDir%\\e2e.exe"'),
    ("uninstall_data", "1"),
    ("product_icon", "70 bytes"),
    ("auto_close", '"E2EWindow"'),
    ("language_count", "2"),
    ("message_count", "105"),
    ("end_marker", "3555208087 (0xD3E82B97)"),
]


def test_every_row_is_stored_as_the_product_file_says(packer, sound):
    rows = rows_of(packer, sound)
    for name, value in EXPECTED_ROWS:
        assert row(rows, name).value == value, name
    # Each terminated list ends with its own end text.
    assert [r.value for r in rows if r.name == "file_deletions"][-1] == '"~~THE END~~"'
    assert [r.value for r in rows if r.name == "auto_close"][-1] == '"~~THE~END~~"'
    # Rows in order, back to back, up to the end of the script.
    script = Installer(sound.read_bytes()).script
    position = 0
    for r in rows:
        assert r.offset == position, r
        position += r.length
    assert position == len(script)
    assert run(packer, "verify", sound).returncode == 0


# ------------------------------------------------------------------ under Wine


def test_full_product_loads_under_wine(module_scenario, sound, request):
    # The whole script loads; the wizard's first check that this product
    # fails is its master product, named by row 40 in message 12 of the
    # product's table, shown even in automatic mode (ProductFlags bit 35).
    path = module_scenario.prefix.install(sound, FOLDER, name="e2e-setup.exe")
    expect_box(module_scenario, f'"{path}"',
               "E2E Full requires E2E Master, which is not installed. Please install it first.",
               winehelp.safe_name(request.node.name))


def set_u32(script: bytearray, r: Row, value: int) -> None:
    assert r.length == 4
    struct.pack_into("<i" if value < 0 else "<I", script, r.offset, value)


def damage_step_delay(script, rows):
    struct.pack_into("<H", script, row(rows, "step_delay").offset, 10000)


def damage_count(name: str, value: int):
    def edit(script, rows):
        r = row(rows, name)
        if r.length == 1:
            script[r.offset] = value
        else:
            set_u32(script, r, value)
    return edit


def damage_terminated(name: str, item: bytes, count: int):
    """Puts `count` more items in front of the list's end text."""
    def edit(script, rows):
        end = row(rows, name)
        script[end.offset:end.offset] = item * count
    return edit


def damage_end_marker(script, rows):
    script[-1] ^= 0x01


def damage_bitmap_size(script, rows):
    set_u32(script, row(rows, "bitmap_size"), 101)


DAMAGES = [
    ("step-delay-10000", 19, damage_step_delay),
    ("licence-count-21", 24, damage_count("licence_texts", 21)),
    ("readme-count-21", 26, damage_count("readme_texts", 21)),
    ("no-language", 30, damage_count("language_count", 0)),
    ("201-languages", 30, damage_count("language_count", 201)),
    ("no-message", 31, damage_count("message_count", 0)),
    ("10001-messages", 31, damage_count("message_count", 10001)),
    ("end-marker", 32, damage_end_marker),
    ("1001-associations", 36, damage_count("associations", 1001)),
    ("negative-uninstall-values", 37, damage_count("uninstall_data", -1)),
    ("1002-file-deletions", 38, damage_terminated("file_deletions", b"x\0\0\0\0", 1001)),
    ("bitmap-size-101", 39, damage_bitmap_size),
    ("1001-auto-close", 41, damage_terminated("auto_close", b"x\0\0\0\0\0", 1000)),
    ("1001-shortcuts", 48, damage_count("shortcuts", 1001)),
]


@pytest.mark.parametrize("name,code,edit", DAMAGES, ids=[d[0] for d in DAMAGES])
def test_damaged_script_ends_with_its_code(module_scenario, packer, sound, name, code, edit, request):
    installer = Installer(sound.read_bytes())
    script = bytearray(installer.script)
    edit(script, rows_of(packer, sound))
    damaged = sound.parent / f"{name}.exe"
    damaged.write_bytes(installer.with_script(bytes(script)))
    # The host reader reports the same code.
    done = run(packer, "verify", damaged, check=False)
    assert done.returncode == 1 and f"error code {code})" in done.stderr, done.stderr
    # Under Wine: the message table's own text once it is loaded (the end
    # marker follows the table), the built-in text before.
    text = (OWN_CORRUPT.replace("<product>", "E2E Full") if code == 32 else CORRUPT) % code
    path = module_scenario.prefix.install(damaged, FOLDER, name=damaged.name)
    expect_box(module_scenario, f'"{path}"', text, winehelp.safe_name(request.node.name))


def test_script_checksum_is_checked_before_the_rows_that_follow_the_display_rows(module_scenario, packer, sound,
                                                                                 request):
    # A changed step delay under the old script word: the checksum check
    # after row 6 reports 25 before row 7's own check could report 19.
    installer = Installer(sound.read_bytes())
    script = bytearray(installer.script)
    damage_step_delay(script, rows_of(packer, sound))
    damaged = sound.parent / "checksum.exe"
    damaged.write_bytes(installer.with_script(bytes(script), word=installer.word))
    # (The unchanged word still unscrambles the new stored bytes, so only the
    # checksum differs.)
    path = module_scenario.prefix.install(damaged, FOLDER, name=damaged.name)
    expect_box(module_scenario, f'"{path}"', CORRUPT % 25, winehelp.safe_name(request.node.name))
