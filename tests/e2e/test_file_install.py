"""File installation end to end: a packed product installed in automatic
mode into a fresh prefix, and what it leaves behind (the installed tree and
its dates, the lines of Install.LOG, Uninstall.DAT).

The product mixes the kinds that go to the installation folder, the shared
folder and the system folder, nested folders and an empty file, the four
overwrite modes against files placed beforehand, DLLs with version
resources older and newer than the product's, and dates one second apart.
The failure cases: a destination folder that is a file, and a read-only
file with and without the product's attribute-clearing flag. On a drive
too small for the product, automatic mode is refused before anything is
written; a person may go on anyway, and a write that then fails keeps the
file it would have replaced (and the run is rolled back).

The DLLs with version resources are compiled on the spot (producthelp).
"""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

import winehelp
from producthelp import FOLDER, expect_box, file_date, message, pack, read_text, run_silent, set_date, version_dll, write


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
    setup = pack(packer, engine, src, "setup", TREE_PRODUCT)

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
    # Uninstall.DAT: the product files this run wrote, with their
    # sub-folders, each folder once; nothing of the shared and system kinds,
    # of mode 1, of a mode 3 record that found nothing, and no file that was
    # there before and left alone (skipped by modes 2 and 4 and by the
    # versioned file's check); and the uninstaller's messages.
    u, _, _ = installed
    path = u(INSTALL + r"\Uninstall\Uninstall.DAT")
    assert path.exists(), "Uninstall.DAT was not written by the uninstall registration step"
    data = read_text(path)
    sections = uninstall_sections(data)
    file_list = [line for line in sections[""] if line]
    assert file_list == [
        INSTALL + r"\a.txt", INSTALL + r"\empty.txt", "~" + INSTALL + r"\sub", INSTALL + r"\sub\b.txt",
        "~" + INSTALL + r"\sub\deeper", INSTALL + r"\sub\deeper\c.bin",
        INSTALL + r"\ifmissing_new.txt", INSTALL + r"\ifexists_present.txt", INSTALL + r"\unlessnewer_replace.txt",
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
    setup = pack(packer, engine, src, "setup", FAILURE_PRODUCT.format(flags=""))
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
    setup = pack(packer, engine, src, "setup", FAILURE_PRODUCT.format(flags=flags))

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


# ------------------------------------------------------------------ hardening

NATIVE_PRODUCT = """
    [product]
    name = "Native"
    version = "1.0"
    install_dir = 'C:\\Native'
    bitness = "64-bit"

    [flags]
    log_after_success = true
    no_background_window = true

    [[languages]]
    messages = "en"

    [[files]]
    source = "app"

    [[files]]
    source = "system/orvnative.dll"
    kind = "system"
    date = 2022-02-02T02:02:02

    [[files]]
    source = "tools/orvtool.exe"
    destination = '%SystemDir%\\'
"""


def test_64bit_product_writes_system_files_into_the_native_folder(scenario64, packer, engine, tmp_path):
    """Every first write attempt runs on a writer thread: the writers turn
    the file-system redirection off for their own calls, so a 64-bit
    product's system files land in System32 and the 32-bit copies in
    SysWOW64 stay as they were."""
    scenario = scenario64
    src = tmp_path / "product"
    for i in range(40):
        write(src / "app" / f"f{i:02}.txt", f"file {i}\n" * 50)
    write(src / "system" / "orvnative.dll", b"native system file")
    write(src / "tools" / "orvtool.exe", b"native tool")
    setup = pack(packer, engine, src, "setup", NATIVE_PRODUCT)
    wow = scenario.prefix.drive_c / "windows" / "syswow64"
    write(wow / "orvnative.dll", b"the 32-bit copy")

    assert run_silent(scenario, setup) == 0
    native = scenario.prefix.drive_c / "windows" / "system32"
    assert (native / "orvnative.dll").read_bytes() == b"native system file"
    assert (native / "orvtool.exe").read_bytes() == b"native tool"
    assert (wow / "orvnative.dll").read_bytes() == b"the 32-bit copy"
    assert not (wow / "orvtool.exe").exists()
    assert (scenario.prefix.drive_c / "Native" / "f39.txt").read_bytes() == b"file 39\n" * 50


FULL_DISK_PRODUCT = """
    [product]
    name = "FullDisk"
    version = "2.0"
    install_dir = 'E:\\Full'

    [flags]
    log_after_success = true
    no_background_window = true

    [[languages]]
    messages = "en"

    [[files]]
    source = "files"
"""


def test_a_write_that_fails_midway_keeps_the_old_file(scenario, small_drive, packer, engine, tmp_path):
    """The disk fills up while the new big.bin is written: the old big.bin
    is still there, whole, and no temporary file is left beside it; the run
    stops there and is rolled back, so small.txt keeps its old contents too,
    and the person is offered the log."""
    src = tmp_path / "product"
    new_big = os.urandom(3_300_000)  # more than the whole drive
    write(src / "files" / "big.bin", new_big)
    write(src / "files" / "small.txt", "new small")
    setup = pack(packer, engine, src, "setup", FULL_DISK_PRODUCT)
    old_big = b"old contents " * 50_000  # 650,000 bytes
    write(small_drive / "Full" / "big.bin", old_big)
    write(small_drive / "Full" / "small.txt", "old small")

    exe = scenario.prefix.install(setup, r"C:\setup")
    probe = scenario.probe
    with scenario.started(f'"{exe}"', cwd=r"C:\setup", label="install") as pid:
        probe.answer(probe.message_box(pid, title=message(65, "FullDisk"), timeout=60))
        # Short of space: the person is asked, and installs anyway.
        space = probe.message_box(pid, title=message(20, "FullDisk"), timeout=60)
        assert space.text.startswith("The installation needs "), space.text
        probe.answer(space, winehelp.IDYES)
        probe.answer(probe.message_box(pid, title=message(41, "FullDisk"), timeout=120), winehelp.IDNO)
        assert probe.wait(pid, timeout=60) == 1
    assert (small_drive / "Full" / "big.bin").read_bytes() == old_big
    assert (small_drive / "Full" / "small.txt").read_bytes() == b"old small"
    left = sorted(p.name for p in (small_drive / "Full").iterdir())
    assert left == ["Install.LOG", "big.bin", "small.txt"], left
    log = read_text(small_drive / "Full" / "Install.LOG")
    assert "E:\\Full\\big.bin" in log[log.index("*** FAILURE SUMMARY ***"):], log


def test_automatic_mode_short_of_space_writes_nothing(scenario, small_drive, packer, engine, tmp_path):
    """A 10 MiB product onto the 3 MB drive: refused at once with the space
    message (a box only when the product shows errors in automatic mode),
    exit code 1, and the drive as empty as before."""
    src = tmp_path / "product"
    write(src / "files" / "big.bin", bytes(10 << 20))
    stat = os.statvfs(small_drive)
    free = f"{stat.f_bavail * stat.f_frsize / (1 << 20):.2f} MB"
    for errors_shown in (False, True):
        flags = "    errors_in_automatic_mode = true\n" if errors_shown else ""
        toml_text = FULL_DISK_PRODUCT.replace("    [flags]\n", "    [flags]\n" + flags)
        setup = pack(packer, engine, src, f"setup-{errors_shown}", toml_text)
        if errors_shown:
            exe = scenario.prefix.install(setup, FOLDER)
            expect_box(scenario, f'"{exe}" /a', message(19, "FullDisk", "10.00 MB", "E", free), "errors-shown")
        else:
            assert run_silent(scenario, setup) == 1
        assert list(small_drive.iterdir()) == [], errors_shown
