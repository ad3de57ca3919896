"""Products for the end-to-end tests: product files written from a few
arguments, packing them into installers, files for products to install,
runs of an installer, and the checks many tests share (a message box and
its exit code, the reports of Install.LOG, the values a batch saw).

winehelp.py is the Wine side (prefixes, the probe, screenshots); this module
is what the tests build on it.
"""

from __future__ import annotations

import hashlib
import os
import re
import shutil
import subprocess
import textwrap
import tomllib
from datetime import datetime, timezone
from pathlib import Path
from typing import ContextManager, Optional

import pytest

import winehelp

REPO = winehelp.REPO
# Where the tests put installers inside a prefix.
FOLDER = r"C:\orv"
WINDOWS_DIR = r"C:\windows"
UNINSTALL_BRANCH = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Between two reports of one Install.LOG.
LOG_SEPARATOR = "\r\n\r\n" + "*" * 46 + "\r\n"

# The engine's built-in texts, shown before a message table is loaded.
CORRUPT = ("This installation program is corrupt.  This is usually caused by a faulty download, but it can also "
           "be caused by a virus on your computer.  The installation cannot proceed.\r\n\r\nDelete the corrupted "
           "installer (to prevent caching), then re-download it.  If the problem persists, check your system for "
           "viruses.\r\n\r\nError code: %d")
NO_INSTALLATION_DATA = ("This program performs installations and uninstallations.\r\n"
                        "There is no installation data present.\r\n"
                        "No uninstallation parameters were specified.\r\n\r\n"
                        "You should not delete this program or execute it directly.")

# The flags of a product that runs through without a question: no greeting,
# no closing message, and Install.LOG written all the same.
QUIET_FLAGS = ("no_greeting_page", "no_closing_message", "log_after_success")


# ------------------------------------------------------------------ messages


def _english() -> dict[int, str]:
    with open(REPO / "messages" / "en.toml", "rb") as f:
        table = tomllib.load(f)["messages"]
    return {int(k): v for k, v in table.items()}


ENGLISH = _english()


def message(number: int, product: str, *args, description: Optional[str] = None) -> str:
    """Message n as the installer shows it: placeholders replaced, line
    breaks as CR LF, and the arguments filled in."""
    text = ENGLISH.get(number, "")
    for name, value in (("<product>", product), ("<description>", description or product), ("<os>", WINDOWS_DIR)):
        text = re.sub(re.escape(name), lambda _: value, text, flags=re.IGNORECASE)
    text = text.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r\n")
    return text % args if args else text


# ------------------------------------------------------------------ product files


def toml_string(text: str) -> str:
    """A TOML basic string."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def product_toml(name: str, version: str = "1.0", install_dir: str = r"C:\WizApp", flags: tuple[str, ...] = (),
                 flags2: tuple[str, ...] = (), product_extra: str = "", extra: str = "", subdir: str = "",
                 shared: str | dict[str, str] | None = None, batches: dict[str, str] | None = None) -> str:
    """A product without files, in English; every test names the flags it
    needs. product_extra goes into [product] (keys, then [product.x]
    tables); shared is the [product.shared] folder, or its keys; batches
    are the [product.batches] texts by name; extra follows the other tables
    (lists, [[files]], [pages])."""
    lines = [
        "[product]",
        f"name = {toml_string(name)}",
        f"version = {toml_string(version)}",
        f"install_dir = {toml_string(install_dir)}",
        product_extra,
        "",
        "[flags]",
        *(f"{f} = true" for f in flags),
        "",
        "[flags2]",
        *(f"{f} = true" for f in flags2),
        "",
        "[uninstall]",
        f"subdir = {toml_string(subdir)}",
        "",
    ]
    if shared is not None:
        keys = {"folder": shared} if isinstance(shared, str) else shared
        lines += ["[product.shared]", *(f"{k} = {toml_string(v)}" for k, v in keys.items()), ""]
    if batches:
        lines += ["[product.batches]", *(f"{k} = {toml_string(v)}" for k, v in batches.items()), ""]
    lines += [extra, "", "[[languages]]", 'messages = "en"', ""]
    return "\n".join(lines)


def batch_product_toml(name: str, install_dir: str, flags: tuple[str, ...] = (), flags2: tuple[str, ...] = (),
                       batches: dict[str, str] | None = None, subdir: str = "",
                       shared: str | dict[str, str] = "", product_extra: str = "") -> str:
    """A quiet product (QUIET_FLAGS) of version 2.0 without files, whose
    batches are given as text."""
    return product_toml(name, "2.0", install_dir, QUIET_FLAGS + tuple(flags), flags2, product_extra=product_extra,
                        subdir=subdir, shared=shared, batches=batches)


# ------------------------------------------------------------------ packing


def build(packer: Path, engine: Path, product: Path, out: Path) -> Path:
    """Packs a product file into an installer; a refusal fails the test with
    what the packer said."""
    done = subprocess.run([str(packer), "build", str(product), "-o", str(out), "--engine", str(engine), "--quiet"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"orvanta-pack failed for {product.name}:\n{done.stderr}{done.stdout}"
    return out


def pack(packer: Path, engine: Path, folder: Path, name: str, toml_text: str) -> Path:
    """Writes folder/<name>.toml from toml_text (common indentation removed)
    and packs it into folder/<name>.exe; answers the installer. Sources in
    the product file are relative to folder."""
    folder.mkdir(parents=True, exist_ok=True)
    product = folder / f"{name}.toml"
    product.write_text(textwrap.dedent(toml_text), encoding="utf-8")
    return build(packer, engine, product, folder / f"{name}.exe")


def pack_to_prefix(scenario: winehelp.Scenario, packer: Path, engine: Path, folder: Path, name: str,
                   toml_text: str, target: str = FOLDER) -> str:
    """pack, then the installer copied into the scenario's prefix; answers
    its Windows path."""
    return scenario.prefix.install(pack(packer, engine, folder, name, toml_text), target)


# ------------------------------------------------------------------ files for products


def write(path: Path, data: bytes | str) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    return path


def utc(text: str) -> float:
    """'2020-01-02T03:04:05' (UTC) as a Unix time."""
    return datetime.fromisoformat(text).replace(tzinfo=timezone.utc).timestamp()


def set_date(path: Path, text: str) -> None:
    t = utc(text)
    os.utime(path, (t, t))


def file_date(path: Path) -> str:
    return datetime.fromtimestamp(path.stat().st_mtime, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")


CC = "i686-w64-mingw32-gcc"
WINDRES = "i686-w64-mingw32-windres"

HOLDER_SOURCE = r"""
#include <windows.h>
#include <stdio.h>
/* holder <file> <stop file> <held file>: opens the file without sharing,
   creates the held file, and keeps the file open until the stop file exists
   (at most two minutes). */
int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HANDLE h = CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) { printf("failed %lu\n", GetLastError()); fflush(stdout); return 1; }
  CloseHandle(CreateFileW(argv[3], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  for (int i = 0; i < 2400 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  CloseHandle(h);
  return 0;
}
"""

DLL_SOURCE = "int __stdcall DllMain(void* h, unsigned long r, void* p) { return 1; }\n"

VERSION_RC = """
1 VERSIONINFO
FILEVERSION {a},{b},{c},{d}
PRODUCTVERSION {a},{b},{c},{d}
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileVersion", "{a}.{b}.{c}.{d}"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
"""


def tools_dir() -> Path:
    path = winehelp.build_dir() / "e2e" / "install-tools"
    path.mkdir(parents=True, exist_ok=True)
    return path


def _compiler() -> None:
    if not shutil.which(CC) or not shutil.which(WINDRES):
        pytest.skip(f"{CC} and {WINDRES} are needed to build the test's helper programs")


def holder_exe() -> Path:
    """A Win32 console program that holds a file open without sharing."""
    _compiler()
    out = tools_dir() / f"holder-{hashlib.sha1(HOLDER_SOURCE.encode()).hexdigest()[:10]}.exe"
    if not out.is_file():
        source = tools_dir() / "holder.c"
        source.write_text(HOLDER_SOURCE)
        subprocess.run([CC, "-O1", "-municode", "-static", "-o", str(out), str(source)], check=True,
                       capture_output=True, timeout=120)
    return out


def version_dll(version: tuple[int, int, int, int]) -> Path:
    """A DLL whose version resource says version."""
    _compiler()
    recipe = hashlib.sha1((VERSION_RC + DLL_SOURCE).encode()).hexdigest()[:10]
    name = "v" + "_".join(map(str, version)) + "-" + recipe
    out = tools_dir() / f"{name}.dll"
    if not out.is_file():
        rc = tools_dir() / f"{name}.rc"
        obj = tools_dir() / f"{name}.res.o"
        src = tools_dir() / "dll.c"
        a, b, c, d = version
        rc.write_text(VERSION_RC.format(a=a, b=b, c=c, d=d))
        src.write_text(DLL_SOURCE)
        subprocess.run([WINDRES, str(rc), "-O", "coff", "-o", str(obj)], check=True, capture_output=True, timeout=120)
        subprocess.run([CC, "-shared", "-nostdlib", "-e", "_DllMain@12", "-o", str(out), str(src), str(obj)],
                       check=True, capture_output=True, timeout=120)
    return out


# ------------------------------------------------------------------ runs


def run_to_exit(scenario: winehelp.Scenario, command_line: str, label: str, timeout: float = 90,
                cwd: str = FOLDER) -> int:
    """Runs a program through the probe until it ends; its exit code."""
    with scenario.started(command_line, cwd=cwd, label=label) as pid:
        return scenario.probe.wait(pid, timeout=timeout)


def run_silent(scenario: winehelp.Scenario, setup: Path, folder: str = r"C:\setup", timeout: float = 180) -> int:
    """Copies an installer into the prefix and installs in automatic mode;
    the exit code."""
    exe = scenario.prefix.install(setup, folder)
    return run_to_exit(scenario, f'"{exe}" /a', "install", timeout=timeout, cwd=folder)


def reg_add(prefix: winehelp.WinePrefix, key: str, name: str, data: str) -> None:
    done = prefix.run(["reg", "add", key, "/v", name, "/d", data, "/f"])
    assert done.returncode == 0, f"reg add {key} {name}: {done.stderr}"


# ------------------------------------------------------------------ checks


def expect_box(scenario: winehelp.Scenario, command_line: str, text: str, label: str, exit_code: int = 1,
               caption: Optional[str] = None, buttons: Optional[dict[int, str]] = None,
               started: Optional[ContextManager[int]] = None, timeout: float = 60) -> None:
    """The run shows one message box with exactly this text (and this
    caption and these buttons, when given), is answered OK, and then ends
    with exit_code. started: another way to start the program (a context
    manager that yields its pid)."""
    probe = scenario.probe
    with started or scenario.started(command_line, cwd=FOLDER, label=label) as pid:
        box = probe.message_box(pid, title=None, timeout=timeout)
        if caption is not None:
            assert box.title == caption
        assert box.text == text
        if buttons is not None:
            assert box.buttons == buttons
        probe.answer(box, winehelp.IDOK)
        assert probe.wait(pid, timeout=timeout) == exit_code


def read_text(path: Path) -> str:
    """A narrow text file of the engine (ANSI, CR LF) as Python text;
    Install.LOG with a byte-order mark is UTF-8."""
    data = path.read_bytes()
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:].decode("utf-8")
    return data.decode("cp1252")


def reports(log_text: str) -> list[str]:
    """The reports of an Install.LOG, oldest first."""
    return log_text.split(LOG_SEPARATOR)


def last_report(scenario: winehelp.Scenario, log_folder: str) -> str:
    """The last report in the Install.LOG of a folder."""
    return reports(read_text(scenario.prefix.to_unix(log_folder + r"\Install.LOG")))[-1]


def run_log(report: str) -> str:
    """The run log inside one Install.LOG report: after the head lines and
    the empty line that ends them, before the closing line."""
    head, sep, rest = report.partition("\r\n\r\n")
    assert sep, report
    return rest


def set_values(path: Path) -> dict[str, str]:
    """The NAME=value lines of a file a batch wrote with "set" (only the
    ASCII values are compared; the interpreter writes the others in its
    console's code page)."""
    values = {}
    for line in path.read_bytes().decode("latin-1").split("\r\n"):
        name, sep, value = line.partition("=")
        if sep:
            values[name] = value
    return values


def setup_section(image: bytes) -> tuple[int, int]:
    """The file offset and the raw size of an installer's .setup section."""
    pe = int.from_bytes(image[0x3C:0x40], "little")
    count = int.from_bytes(image[pe + 6:pe + 8], "little")
    table = pe + 24 + int.from_bytes(image[pe + 20:pe + 22], "little")
    for i in range(count):
        entry = table + 40 * i
        if image[entry:entry + 8].rstrip(b"\0") == b".setup":
            return (int.from_bytes(image[entry + 20:entry + 24], "little"),
                    int.from_bytes(image[entry + 16:entry + 20], "little"))
    raise AssertionError("no .setup section")
