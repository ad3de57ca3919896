"""Rollback under Wine: an installation that does not complete leaves the
machine as it found it.

- Cancelled on the progress window at about half of its 2,000 files, over
  an earlier version (installed first by an older product, with its own
  uninstall registration) of three of them: afterwards the prefix's files
  and its registry (HKLM and HKCU Software, through reg export, without
  Wine's own session values) are what they were before, apart from Install.LOG, which holds the rollback line
  by line.
- In automatic mode on a small drive that the Pre-Installation batch fills
  after the space check: the run stops at the first file that no longer
  fits, is rolled back (its folder goes too) and ends with exit code 1; the
  report goes to the temporary folder. What the batch wrote stays: batches
  are not undone.
"""

from __future__ import annotations

import hashlib
import os
import time
from pathlib import Path

import winehelp
from producthelp import FOLDER, message, pack, product_toml, read_text, reports, write

PRODUCT = "Rollback Demo"
TARGET = r"C:\RollbackDemo"
FILES = 2000
EARLIER = (0, 1000, 1999)  # the files the older product installed


def name_of(i: int) -> str:
    return f"f{i:04d}.txt"


def state_of(prefix: winehelp.WinePrefix, skip: tuple[str, ...]) -> tuple[dict[str, str], dict]:
    """The prefix's files (relative path -> digest, or "dir") and its
    registry, leaving out the temporary folders and the paths in skip."""
    files: dict[str, str] = {}
    root = prefix.drive_c
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d.lower() != "temp"]
        for entry in dirs + names:
            path = Path(folder) / entry
            rel = path.relative_to(root).as_posix().lower()
            if rel not in skip:
                files[rel] = "dir" if entry in dirs else hashlib.sha1(path.read_bytes()).hexdigest()
    registry = {}
    for root_key in (r"HKEY_LOCAL_MACHINE\Software", r"HKEY_CURRENT_USER\Software"):
        # Wine's own scratch values (the desktop's settings of the session).
        registry[root_key] = {k: v for k, v in prefix.reg_export(root_key).items()
                              if "\\wine\\temporary system parameters" not in k.lower()}
    return files, registry


def diff(before: dict, after: dict) -> list[str]:
    keys = sorted(set(before) | set(after))
    return [f"{k}: {before.get(k)!r} -> {after.get(k)!r}" for k in keys if before.get(k) != after.get(k)]


def test_a_cancel_at_half_of_the_files_leaves_the_prefix_as_it_was(scenario, packer, engine, tmp_path):
    old_src, new_src = tmp_path / "old", tmp_path / "new"
    for i in EARLIER:
        write(old_src / "data" / name_of(i), f"version 1 of file {i}\n" * 20)
    for i in range(FILES):
        write(new_src / "data" / name_of(i), os.urandom(3000))
    flags = ("uninstall_support", "no_greeting_page")
    files = '[[files]]\nsource = "data"\ndestination = "data\\\\"\n'
    old = pack(packer, engine, old_src, "old", product_toml(PRODUCT, "1.0", TARGET, flags, extra=files))
    new = pack(packer, engine, new_src, "new", product_toml(
        PRODUCT, "2.0", TARGET, flags + ("progress_window", "no_overinstall_question"), extra=files))
    prefix = scenario.prefix
    old_exe = prefix.install(old, FOLDER)
    new_exe = prefix.install(new, FOLDER)
    probe = scenario.probe
    with scenario.started(f'"{old_exe}" /a', cwd=FOLDER, label="older") as pid:
        assert probe.wait(pid, timeout=120) == 0
    data = prefix.to_unix(TARGET + r"\data")
    assert sorted(p.name for p in data.iterdir()) == [name_of(i) for i in EARLIER]
    log_path = "rollbackdemo/install.log"
    before = state_of(prefix, (log_path,))

    with scenario.started(f'"{new_exe}"', cwd=FOLDER, label="cancel") as pid:
        window = probe.wait_window(pid=pid, title=message(54, PRODUCT), cls="#32770", timeout=60)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if sum(1 for e in os.scandir(data) if e.name.startswith("f")) >= FILES // 2:
                break
            time.sleep(0.01)
        probe.click(window["hwnd"], id=1003)
        question = probe.message_box(pid, title=message(20, PRODUCT), timeout=30)
        written = sum(1 for e in os.scandir(data) if e.name.startswith("f"))
        probe.answer(question, winehelp.IDYES)
        notice = probe.message_box(pid, title=message(65, PRODUCT), timeout=120)
        assert notice.text == message(98, PRODUCT)
        probe.answer(notice)
        assert probe.wait(pid, timeout=30) == 1
    assert FILES // 2 <= written < FILES, f"cancelled after {written} of {FILES} files"

    after = state_of(prefix, (log_path,))
    assert diff(before[0], after[0]) == [], "files differ"
    for key in before[1]:
        assert diff(before[1][key], after[1][key]) == [], key
    for i in EARLIER:
        assert (data / name_of(i)).read_text() == f"version 1 of file {i}\n" * 20
    report = reports(read_text(prefix.to_unix(TARGET + r"\Install.LOG")))[-1]
    assert "\r\nRolling back the installation:\r\n" in report, report[-3000:]
    assert f"Restoring file {TARGET}\\data\\{name_of(0)}...OK\r\n" in report
    assert f"Removing file {TARGET}\\data\\{name_of(1)}...OK\r\n" in report
    assert ", 0 could not be undone.\r\n" in report, report[-3000:]
    assert "*** FAILURE SUMMARY ***\r\nThe installation was cancelled.\r\n" in report


def test_a_drive_that_fills_up_rolls_the_run_back(scenario, small_drive, packer, engine, tmp_path):
    src = tmp_path / "product"
    write(src / "files" / "a-new.txt", "new file")
    write(src / "files" / "b-sub" / "new.txt", "new file in a new folder")
    write(src / "files" / "zz-big.bin", os.urandom(1_000_000))
    toml_text = product_toml("FullDrive", "2.0", r"E:\Full", ("log_after_success", "no_background_window"),
                             extra='[[files]]\nsource = "files"\n')
    setup = pack(packer, engine, src, "setup", toml_text)
    # The batch takes all but 300 kB of the drive once the space was found
    # sufficient.
    stat = os.statvfs(small_drive)
    filler = write(scenario.prefix.to_unix(r"C:\fill.bin"), bytes(stat.f_bavail * stat.f_frsize - 300_000))
    exe = scenario.prefix.install(setup, FOLDER)
    probe = scenario.probe
    with scenario.started(f'"{exe}" /a /b1:"copy /b C:\\fill.bin E:\\fill.bin"', cwd=FOLDER, label="full") as pid:
        assert probe.wait(pid, timeout=120) == 1
    left = sorted(p.relative_to(small_drive).as_posix() for p in small_drive.rglob("*"))
    assert left == ["fill.bin"], (left, [read_text(p)[-3000:] for p in small_drive.rglob("Install.LOG")])
    assert (small_drive / "fill.bin").stat().st_size == filler.stat().st_size
    drive_c = scenario.prefix.drive_c
    temp_logs = list((drive_c / "users").rglob("Install.LOG")) + list(drive_c.glob("windows/temp/Install.LOG"))
    assert len(temp_logs) == 1, temp_logs
    report = reports(read_text(temp_logs[0]))[-1]
    assert "The drive of E:\\Full\\zz-big.bin is full: the installation stops.\r\n" in report, report
    assert "Removing file E:\\Full\\a-new.txt...OK\r\n" in report, report
    assert "Removing folder E:\\Full...OK\r\n" in report, report
    assert "The target drive is full: the installation was stopped." in report
