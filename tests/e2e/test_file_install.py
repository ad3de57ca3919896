"""File installation end to end: a packed product installed in automatic
mode into a fresh prefix, and what it leaves behind (the installed tree and
its dates, the lines of Install.LOG, Uninstall.DAT).

The product mixes the kinds that go to the installation folder, the shared
folder and the system folder, nested folders and an empty file, the four
overwrite modes against files placed beforehand, DLLs with version
resources older and newer than the product's, and dates one second apart.
The failure cases: a destination folder that is a file, and a read-only
file with and without the product's attribute-clearing flag.

Helpers for test_restart.py live here too: small Windows programs compiled on
the spot (a program that holds a file open without sharing, DLLs with a
version resource), dates on the Unix side of a prefix, and the packing.
"""

from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
import textwrap
from datetime import datetime, timezone
from pathlib import Path

import pytest

import winehelp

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


def utc(text: str) -> float:
    """'2020-01-02T03:04:05' (UTC) as a Unix time."""
    return datetime.fromisoformat(text).replace(tzinfo=timezone.utc).timestamp()


def set_date(path: Path, text: str) -> None:
    t = utc(text)
    os.utime(path, (t, t))


def file_date(path: Path) -> str:
    return datetime.fromtimestamp(path.stat().st_mtime, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")


def write(path: Path, data: bytes | str) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    return path


def pack(packer: Path, product_dir: Path, toml: str, engine: Path) -> Path:
    """Writes product.toml into product_dir and packs it; the installer's path."""
    (product_dir / "product.toml").write_text(textwrap.dedent(toml))
    out = product_dir / "setup.exe"
    done = subprocess.run([str(packer), "build", str(product_dir / "product.toml"), "-o", str(out), "--engine",
                           str(engine), "--quiet"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"orvanta-pack failed:\n{done.stderr}{done.stdout}"
    return out


def read_text(path: Path) -> str:
    """A narrow text file of the engine (ANSI, CR LF) as Python text."""
    return path.read_bytes().decode("cp1252")


def uninstall_sections(text: str) -> dict[str, list[str]]:
    """Uninstall.DAT cut into its file list ("") and sections, by lines."""
    sections: dict[str, list[str]] = {"": []}
    current = ""
    for line in text.split("\r\n"):
        if line.startswith("[") and line.endswith("]") and line in (
                "[Strings]", "[AutoClose]", "[Associations]", "[Firewall]", "[INF]", "[MSI]", "[Registry]",
                "[Registry2]", "[ConditionalDelete]"):
            current = line
            sections[current] = []
            continue
        sections[current].append(line)
    return sections


def run_silent(scenario: winehelp.Scenario, setup: Path, folder: str = r"C:\setup", timeout: float = 180) -> int:
    """Installs in automatic mode; the exit code."""
    exe = scenario.prefix.install(setup, folder)
    with scenario.started(f'"{exe}" /a', cwd=folder, label="install") as pid:
        return scenario.probe.wait(pid, timeout=timeout)


def run_silent_as_other_user(setup: Path, folder: Path, prepare, timeout: float = 180) -> int:
    """Installs in automatic mode in a prefix of its own (folder/"prefix"),
    run by the user "nobody" when the tests run as root: Wine keeps the
    read-only attribute as the file's Unix write permission, which root may
    ignore, so only another user is refused a read-only file. prepare(prefix)
    places files before the run. Answers the exit code."""
    prefix = folder / "prefix"
    home = folder / "home"
    subprocess.run(["cp", "-a", str(winehelp.template(32)), str(prefix)], check=True, timeout=120)
    prepare(prefix)
    home.mkdir(parents=True)
    target = prefix / "drive_c" / "setup"
    target.mkdir()
    shutil.copy2(setup, target / "setup.exe")
    env = {"PATH": os.environ["PATH"], "WINEPREFIX": str(prefix), "WINEDEBUG": "-all", "HOME": str(home),
           "TMPDIR": str(home), "DISPLAY": os.environ.get("DISPLAY", "")}
    as_nobody = []
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            pytest.skip("setpriv is needed to run a prefix as another user than root")
        subprocess.run(["chown", "-R", "65534:65534", str(prefix), str(home)], check=True, timeout=120)
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    try:
        done = subprocess.run(as_nobody + ["wine", r"C:\setup\setup.exe", "/a"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
        return done.returncode
    finally:
        subprocess.run(as_nobody + ["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


# ------------------------------------------------------------------ the tree

INSTALL = r"C:\FT"
SHARED = r"C:\Program Files\Common Files\FT Shared"
SYSTEM = r"C:\windows\system32"

TREE_PRODUCT = """
    [product]
    name = "FileTest"
    version = "1.0"
    install_dir = 'C:\\FT'

    [product.shared]
    folder = "FT Shared"

    [flags]
    uninstall_support = true
    log_after_success = true
    detailed_log = true
    no_background_window = true

    [uninstall]
    subdir = "Uninstall"

    [[languages]]
    messages = "en"

    [[files]]
    source = "app"
    date = 2020-05-06T07:08:09

    [[files]]
    source = "modes/never.txt"
    overwrite = "never"

    [[files]]
    source = "modes/ifmissing_*.txt"
    overwrite = "if-missing"

    [[files]]
    source = "modes/ifexists_*.txt"
    overwrite = "if-exists"

    [[files]]
    source = "modes/unlessnewer_keep.txt"
    overwrite = "unless-newer"
    date = 2020-01-01T00:00:00

    [[files]]
    source = "modes/unlessnewer_replace.txt"
    overwrite = "unless-newer"
    date = 2022-01-01T00:00:00

    [[files]]
    source = "shared/*.dll"
    kind = "shared"
    date = 2021-03-03T03:03:03

    [[files]]
    source = "system/*.dll"
    kind = "system"
    version = "2.0"
    date = 2022-02-02T02:02:02

    [[files]]
    source = "versioned/ver.dll"
    kind = "versioned"
    date = 2021-01-01T00:00:01
"""


C_BIN = bytes(range(256)) * 100


@pytest.fixture(scope="module")
def installed(module_scenario, packer, engine, tmp_path_factory):
    """The tree product packed and installed once; the prefix's to_unix and
    the DLL images the checks compare with."""
    src = tmp_path_factory.mktemp("tree") / "product"
    write(src / "app" / "a.txt", "alpha")
    write(src / "app" / "empty.txt", b"")
    write(src / "app" / "sub" / "b.txt", "beta")
    write(src / "app" / "sub" / "deeper" / "c.bin", C_BIN)
    for name in ("never", "ifmissing_old", "ifmissing_new", "ifexists_absent", "ifexists_present",
                 "unlessnewer_keep", "unlessnewer_replace"):
        write(src / "modes" / f"{name}.txt", "new")
    write(src / "shared" / "lib.dll", "new")
    write(src / "shared" / "lib2.dll", "new")
    dlls = {"new": version_dll((2, 0, 0, 0)).read_bytes(), "old": version_dll((1, 0, 0, 0)).read_bytes(),
            "newer": version_dll((5, 0, 0, 0)).read_bytes()}
    write(src / "system" / "ftsys_old.dll", dlls["new"])
    write(src / "system" / "ftsys_new.dll", dlls["new"])
    write(src / "versioned" / "ver.dll", "new")
    setup = pack(packer, src, TREE_PRODUCT, engine)

    # What the prefix holds before the installation.
    u = module_scenario.prefix.to_unix
    write(u(INSTALL + r"\ifmissing_old.txt"), "old")
    write(u(INSTALL + r"\ifexists_present.txt"), "old")
    set_date(write(u(INSTALL + r"\unlessnewer_keep.txt"), "old"), "2023-01-01T00:00:00")
    set_date(write(u(INSTALL + r"\unlessnewer_replace.txt"), "old"), "2021-01-01T00:00:00")
    set_date(write(u(INSTALL + r"\ver.dll"), "old"), "2021-01-01T00:00:00")
    set_date(write(u(SHARED + r"\lib.dll"), "old"), "2021-03-03T03:03:04")   # one second apart: the same
    set_date(write(u(SHARED + r"\lib2.dll"), "old"), "2021-03-03T03:03:05")  # two seconds: another date
    set_date(write(u(SYSTEM + r"\ftsys_old.dll"), dlls["old"]), "2020-01-01T00:00:00")
    set_date(write(u(SYSTEM + r"\ftsys_new.dll"), dlls["newer"]), "2020-01-01T00:00:00")

    code = run_silent(module_scenario, setup)
    return u, dlls, code


def test_installed_tree(installed):
    u, dlls, code = installed
    assert code == 0
    assert u(INSTALL + r"\a.txt").read_bytes() == b"alpha"
    assert file_date(u(INSTALL + r"\a.txt")) == "2020-05-06T07:08:09"
    assert u(INSTALL + r"\empty.txt").stat().st_size == 0
    assert u(INSTALL + r"\sub\b.txt").read_bytes() == b"beta"
    assert u(INSTALL + r"\sub\deeper\c.bin").read_bytes() == C_BIN
    expected_contents = {
        "never.txt": None, "ifmissing_old.txt": b"old", "ifmissing_new.txt": b"new", "ifexists_absent.txt": None,
        "ifexists_present.txt": b"new", "unlessnewer_keep.txt": b"old", "unlessnewer_replace.txt": b"new",
        "ver.dll": b"old",
    }
    for name, contents in expected_contents.items():
        path = u(INSTALL + "\\" + name)
        assert (path.read_bytes() if path.exists() else None) == contents, name
    assert file_date(u(INSTALL + r"\unlessnewer_replace.txt")) == "2022-01-01T00:00:00"
    assert u(SHARED + r"\lib.dll").read_bytes() == b"old"
    assert u(SHARED + r"\lib2.dll").read_bytes() == b"new"
    assert file_date(u(SHARED + r"\lib2.dll")) == "2021-03-03T03:03:03"
    assert u(SYSTEM + r"\ftsys_old.dll").read_bytes() == dlls["new"]
    assert u(SYSTEM + r"\ftsys_new.dll").read_bytes() == dlls["newer"]


def test_install_log_lines(installed):
    """The run log inside Install.LOG: every decision in fixed wording, and a
    "name >>> path" line for every file written (detailed log)."""
    u, _, _ = installed
    log = read_text(u(INSTALL + r"\Uninstall\Install.LOG"))
    decisions = [
        INSTALL + r"\ifmissing_old.txt was not installed because it already exists.",
        INSTALL + r"\ifexists_absent.txt was not installed because it does not already exist.",
        INSTALL + r"\unlessnewer_keep.txt was not installed because the existing file is newer.",
        SHARED + r"\lib.dll is up to date.",
        SHARED + r"\lib2.dll is out of date and will be replaced.",
        SYSTEM + r"\ftsys_old.dll needs replacement because its version (2.0) is newer than 1.0.0.0 and its date "
                 r"(2022/2/02 2:02:02) is newer than 2020/1/01 0:00:00",
        SYSTEM + r"\ftsys_new.dll was not installed because its version (2.0) is not newer than 5.0.0.0",
        INSTALL + r"\ver.dll was not installed because its date (2021/1/01 0:00:01) is not newer than "
                  r"2021/1/01 0:00:00.",
    ]
    written = ["a.txt", "empty.txt", r"sub\b.txt", r"sub\deeper\c.bin", "ifmissing_new.txt", "ifexists_present.txt",
               "unlessnewer_replace.txt"]
    details = [f"{Path(name.replace(chr(92), '/')).name} >>> {INSTALL}\\{name}" for name in written]
    details += [f"lib2.dll >>> {SHARED}\\lib2.dll", f"ftsys_old.dll >>> {SYSTEM}\\ftsys_old.dll"]
    lines = log.split("\r\n")
    for line in decisions + details:
        assert line in lines, f"{line!r} is not a line of Install.LOG:\n{log}"
    # Mode 1 does nothing at all for its record, and skipped files get no
    # detail line.
    assert "never.txt" not in log
    for skipped in ("ifmissing_old.txt", "unlessnewer_keep.txt", "ver.dll", "lib.dll", "ftsys_new.dll"):
        assert not any(line.startswith(f"{skipped} >>> ") for line in lines), skipped
    assert "*** FAILURE SUMMARY ***" not in log


def test_uninstall_data(installed):
    # Uninstall.DAT: the product files (written, or skipped by modes 2 and 4
    # and by the versioned file's check) with their sub-folders, each folder
    # once; nothing of the shared and system kinds, of mode 1, of a mode 3
    # record that found nothing; and the uninstaller's messages.
    u, _, _ = installed
    path = u(INSTALL + r"\Uninstall\Uninstall.DAT")
    assert path.exists(), "Uninstall.DAT was not written by the uninstall registration step"
    data = read_text(path)
    sections = uninstall_sections(data)
    file_list = [line for line in sections[""] if line]
    assert file_list == [
        INSTALL + r"\a.txt", INSTALL + r"\empty.txt", "~" + INSTALL + r"\sub", INSTALL + r"\sub\b.txt",
        "~" + INSTALL + r"\sub\deeper", INSTALL + r"\sub\deeper\c.bin",
        INSTALL + r"\ifmissing_new.txt", INSTALL + r"\ifmissing_old.txt", INSTALL + r"\ifexists_present.txt",
        INSTALL + r"\unlessnewer_keep.txt", INSTALL + r"\unlessnewer_replace.txt", INSTALL + r"\ver.dll",
    ], data
    strings = sections["[Strings]"]
    assert strings[0] == "~10"
    at = strings.index("~53")
    assert strings[at + 1:at + 3] == ["Do you want to remove FileTest and all of its components from your computer?",
                                      "~55"]
    assert "~999" in strings
    assert not (set(sections) - {"", "[Strings]"}), f"sections without content are written: {list(sections)}"


# ------------------------------------------------------------------ failures

FAILURE_PRODUCT = """
    [product]
    name = "FailTest"
    version = "1.0"
    install_dir = 'C:\\FF'

    [flags]
    log_after_success = true
    no_background_window = true
    {flags}

    [[languages]]
    messages = "en"

    [[files]]
    source = "files"
"""


def test_destination_folder_that_is_a_file(scenario, packer, engine, tmp_path):
    src = tmp_path / "product"
    write(src / "files" / "blocked" / "x.txt", "x")
    write(src / "files" / "fine.txt", "fine")
    setup = pack(packer, src, FAILURE_PRODUCT.format(flags=""), engine)
    u = scenario.prefix.to_unix
    write(u(r"C:\FF\blocked"), "I am a file")

    assert run_silent(scenario, setup) == 1
    assert u(r"C:\FF\fine.txt").read_bytes() == b"fine"
    assert u(r"C:\FF\blocked").read_bytes() == b"I am a file"
    log = read_text(u(r"C:\FF\Install.LOG"))
    entry = ("The following folder could not be created: C:\\FF\\blocked\r\n"
             "Cannot create directory because there is a file with the same name.\r\n\r\n"
             "Not installed: C:\\FF\\blocked\\x.txt\r\n\r\n")
    summary = log[log.index("*** FAILURE SUMMARY ***"):]
    assert entry in summary, log


@pytest.mark.parametrize("clear_attributes", [False, True], ids=["as-is", "clearing-flag"])
def test_read_only_existing_file(packer, engine, tmp_path, clear_attributes):
    src = tmp_path / "product"
    write(src / "files" / "ro.txt", "new")
    flags = "clear_blocking_attributes = true" if clear_attributes else ""
    setup = pack(packer, src, FAILURE_PRODUCT.format(flags=flags), engine)

    def prepare(prefix: Path) -> None:
        ro = write(prefix / "drive_c" / "FF" / "ro.txt", "old")
        ro.chmod(0o444)  # how Wine keeps the read-only attribute

    # Not under tmp_path: the other user must be able to reach the prefix.
    folder = winehelp.e2e_dir() / f"read-only-{'clearing' if clear_attributes else 'as-is'}"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    code = run_silent_as_other_user(setup, folder, prepare)
    installed = folder / "prefix" / "drive_c" / "FF"
    if clear_attributes:
        assert code == 0
        assert (installed / "ro.txt").read_bytes() == b"new"
    else:
        assert code == 1
        assert (installed / "ro.txt").read_bytes() == b"old"
        log = read_text(installed / "Install.LOG")
        assert "Could not write C:\\FF\\ro.txt\r\n" in log, log
        assert "Access denied" in log, log
    shutil.rmtree(folder, ignore_errors=True)
