r"""Shortcuts and registry entries end to end: a product named with "&" and
"%", installed in automatic mode into C:\Programme\Übersicht, read back with
clients no one here wrote: Wine's reg (query and export) for the registry,
Debian's lnkinfo for the links, the prefix's 32-bit cmd.exe for what the
links point at. Then the uninstaller's registry pass (tests/tools/
registry_pass.exe over the installed Uninstall.DAT) leaves nothing of the
product's keys; a 64-bit product keeps to the 64-bit view.
"""

from __future__ import annotations

import re
import shutil
import subprocess
from pathlib import Path

import pytest

import winehelp
from producthelp import QUIET_FLAGS, pack, product_toml, run_silent, write

NAME = "Fish & Chips 100%"
INSTALL = "C:\\Programme\\\u00dcbersicht"
DATA = INSTALL + r"\uninst"

REGISTRY_TEXT = r"""
\HKLM\Software\Orv E2E
\HKLM\Software\Orv E2E\Values
\HKLM\Software\Orv E2E\Values,Dir,1,%InstallDir%\bin,0,0
\HKLM\Software\Orv E2E\Values,Expand,2,%InstallDir%\bin,0,0
\HKLM\Software\Orv E2E\Values,,1,"Fish, & Chips",0,0
\HKLM\Software\Orv E2E\Values,Bytes,3,0A 1b ff,0,0
\HKLM\Software\Orv E2E\Values,Count,4,-1,0,0
\HKLM\Software\Orv E2E\Values,Big,11,1099511627776,0,0
\HKLM\Software\Orv E2E\Values,List,7,%InstallDir%,0,0
\HKLM\Software\Orv E2E\Values,Skipped,1,x,1,0
\HKCU\Software\Orv E2E
\HKCU\Software\Orv E2E\User
\HKCU\Software\Orv E2E\User\Deep
\HKCU\Software\Orv E2E\User,Greeting,1,100% sure,0,0
\HKAU\Software\Orv E2E\All
\HKAU\Software\Orv E2E\All,Folder,1,%InstallDir%,0,0
"""

LINKS_PRODUCT = product_toml(
    NAME, install_dir=INSTALL, subdir="uninst",
    flags=QUIET_FLAGS + ("uninstall_support", "uninstaller_start_menu_shortcut", "uninstaller_shortcut_in_data_folder",
                         "detailed_log", "log_shortcut"),
    product_extra="key = 'Orv E2E\\Fish'\nregistry_text = '''" + REGISTRY_TEXT + "'''\nstart_menu_group = 'Orv E2E Group'",
    extra=r"""
[shortcuts]
mode = "current-user"

[[shortcuts.item]]
target = '%InstallDir%\tool.cmd'
name = "Werkzeug & Co"
arguments = '"%InstallDir%\data\notes.txt" /x'
working_folder = '%InstallDir%\data\'
icon = 'tool.ico'
desktop = true
start_menu = true
window = "maximized"

[[shortcuts.item]]
target = '\\server\share\remote.exe'
name = 'Net\Remote'
start_menu = true

[[files]]
source = "tool.cmd"

[[files]]
source = "data"
target = "data"
""").replace('subdir = "uninst"', 'subdir = "uninst"\nfile_name = "unins.exe"')


def lnkinfo(path: Path) -> dict[str, str]:
    """The fields lnkinfo prints for a link ("Local path", ...)."""
    if shutil.which("lnkinfo") is None:
        pytest.skip("lnkinfo (liblnk-utils) is not installed: run make deps")
    done = subprocess.run(["lnkinfo", str(path)], capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    fields = {}
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        m = re.match(r"^\t([A-Za-z ]+?)\s*: (.*)$", line)
        if m and m.group(1) not in fields:
            fields[m.group(1)] = m.group(2)
    return fields


def show_command(path: Path) -> int:
    """The show command of a link's header (lnkinfo 20181227 prints 0)."""
    return int.from_bytes(path.read_bytes()[0x3C:0x40], "little")


def user_folder(prefix: winehelp.WinePrefix, *parts: str) -> Path:
    (profile,) = [p for p in (prefix.drive_c / "users").iterdir() if p.name not in ("Public", "public")]
    return profile.joinpath(*parts)


def product_keys(prefix: winehelp.WinePrefix, view: int | None = None) -> dict:
    keys = {}
    for root in (r"HKLM\Software\Orv E2E", r"HKCU\Software\Orv E2E"):
        if prefix.reg_query(root, view=view) is not None:
            keys.update(prefix.reg_export(root, view=view))
    return keys


def registry_pass(scenario: winehelp.Scenario, data_folder: str, product_key: str, view64: bool = False) -> None:
    tool = winehelp.build_dir() / "win32" / "tests" / "tools" / "registry_pass.exe"
    if not tool.is_file():
        pytest.skip("registry_pass.exe is not built: run make win32")
    exe = scenario.prefix.install(tool, r"C:\orv")
    # The file at an ASCII path: Wine hands program arguments over in the
    # locale's character set.
    dat = scenario.prefix.install(scenario.prefix.to_unix(data_folder + r"\Uninstall.DAT"), r"C:\orv")
    done = scenario.prefix.run([exe, dat, product_key] + (["64"] if view64 else []))
    assert done.returncode == 0, done.stderr


def test_links_and_registry_of_a_product_in_a_non_ascii_folder(scenario, packer, engine, tmp_path):
    write(tmp_path / "tool.cmd", "@echo tool\r\n")
    write(tmp_path / "data" / "notes.txt", "notes\r\n")
    setup = pack(packer, engine, tmp_path, "links", LINKS_PRODUCT)
    prefix = scenario.prefix
    assert run_silent(scenario, setup) == 0

    # --- the registry, as reg export reads it
    keys = product_keys(prefix)
    values = keys[r"HKEY_LOCAL_MACHINE\Software\Orv E2E\Values"]
    assert {n: (v.type, v.data) for n, v in values.items()} == {
        "Dir": ("REG_SZ", INSTALL + r"\bin"),
        "Expand": ("REG_EXPAND_SZ", r"%InstallDir%\bin"),
        "": ("REG_SZ", "Fish, & Chips"),
        "Bytes": ("REG_BINARY", b"\x0a\x1b\xff"),
        "Count": ("REG_DWORD", 0xFFFFFFFF),
        "Big": ("REG_QWORD", 1 << 40),
        "List": ("REG_MULTI_SZ", ["%InstallDir%"]),
    }
    assert keys[r"HKEY_CURRENT_USER\Software\Orv E2E\User"]["Greeting"].data == "100% sure"
    assert r"HKEY_CURRENT_USER\Software\Orv E2E\User\Deep" in keys
    # The all-users record reached the user's own profile.
    assert keys[r"HKEY_CURRENT_USER\Software\Orv E2E\All"]["Folder"].data == INSTALL
    assert prefix.reg_query(r"HKLM\Software\Orv E2E\Fish") == {}

    # --- the links, as lnkinfo reads them
    desktop = user_folder(prefix, "Desktop", "Werkzeug & Co.LNK")
    group = user_folder(prefix, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Orv E2E Group")
    for link in (desktop, group / "Werkzeug & Co.LNK"):
        info = lnkinfo(link)
        assert info["Local path"] == INSTALL + r"\tool.cmd"
        assert info["Command line arguments"] == '"' + INSTALL + r'\data\notes.txt" /x'
        assert info["Working directory"] == INSTALL + r"\data"
        assert info["Icon location"] == DATA + r"\tool.ico"
        assert show_command(link) == 3
    remote = lnkinfo(group / "Net" / "Remote.LNK")
    assert r"\\server\share\remote.exe" in remote.values(), remote
    uninstaller = lnkinfo(group / f"Uninstall {NAME}.LNK")
    assert uninstaller["Command line arguments"] == f'/u:"{NAME}"'
    assert uninstaller["Local path"] == DATA + r"\unins.exe"
    assert lnkinfo(group / f"Installation log of {NAME}.LNK")["Local path"] == DATA + r"\Install.LOG"

    # --- what they point at, as the prefix's cmd.exe sees it
    # (a batch file, in the OEM code page the interpreter reads it in)
    for link in (desktop, group / "Werkzeug & Co.LNK", group / f"Installation log of {NAME}.LNK"):
        target = lnkinfo(link)["Local path"]
        check = write(prefix.drive_c / "orv" / "check.bat",
                      f'@if exist "{target}" (echo found) else (echo missing)\r\n'.encode("cp437"))
        assert prefix.run(["cmd", "/c", prefix.to_windows(check)]).stdout.strip() == "found", target

    # --- Uninstall.DAT lists the links, the folder the run made, the text
    # (the library's narrow form of a non-ASCII path: "|" and UTF-8)
    dat = prefix.to_unix(DATA + r"\Uninstall.DAT").read_bytes().decode("utf-8", "replace")
    listed = dat.split("\r\n\r\n[Strings]")[0].split("\r\n")
    assert any(line.endswith(r"\Desktop\Werkzeug & Co.LNK") for line in listed), listed
    assert any(line.startswith("~") and line.endswith(r"\Orv E2E Group\Net") for line in listed), listed
    assert "|" + DATA + f"\\Uninstall {NAME}.LNK" in listed, listed
    assert "[Registry2]" in dat

    # --- the uninstaller's registry pass leaves nothing of the product
    registry_pass(scenario, DATA, r"Orv E2E\Fish")
    assert product_keys(prefix) == {}


def test_a_64_bit_product_keeps_to_the_64_bit_view(scenario64, packer, engine, tmp_path):
    text = "\\HKLM\\Software\\Orv E2E\n\\HKLM\\Software\\Orv E2E\\Wide\n\\HKLM\\Software\\Orv E2E\\Wide,V,4,7,0,0\n"
    toml = product_toml("Orv Wide", install_dir=r"C:\OrvWide", flags=QUIET_FLAGS + ("uninstall_support",),
                        product_extra="key = 'Orv E2E\\Wide Product'\nbitness = \"64-bit\"\nregistry_text = '''\n"
                                      + text + "'''")
    setup = pack(packer, engine, tmp_path, "wide", toml)
    prefix = scenario64.prefix
    assert run_silent(scenario64, setup) == 0
    assert prefix.reg_query(r"HKLM\Software\Orv E2E\Wide", "V", view=64).data == 7
    assert prefix.reg_query(r"HKLM\Software\Orv E2E\Wide Product", view=64) == {}
    assert prefix.reg_query(r"HKLM\Software\Orv E2E", view=32) is None
    registry_pass(scenario64, r"C:\OrvWide", r"Orv E2E\Wide Product", view64=True)
    assert prefix.reg_query(r"HKLM\Software\Orv E2E", view=64) is None
