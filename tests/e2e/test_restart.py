"""Replacement at restart end to end: a file that another program holds open
without sharing is written to a temporary file beside it and the move is
left to the system's restart; the report goes to the run log, the
installation asks for a restart, and after Wine's restart processing
(wineboot -r) the new file is in place.
"""

from __future__ import annotations

import time

import winehelp
from producthelp import file_date, holder_exe, pack, read_text, set_date, write

PRODUCT = """
    [product]
    name = "RestartTest"
    version = "1.0"
    install_dir = 'C:\\RT'

    [flags]
    log_after_success = true
    no_background_window = true
    ask_restart_in_automatic_mode = true

    [[languages]]
    messages = "en"

    [[files]]
    source = "files/busy.dll"
    kind = "versioned"
    date = 2022-02-02T02:02:02

    [[files]]
    source = "files/other.txt"
"""

SESSION_MANAGER = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager"


def wait_for(predicate, what: str, timeout: float = 30.0) -> None:
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def test_file_in_use_is_replaced_at_restart(scenario, packer, engine, tmp_path):
    src = tmp_path / "product"
    write(src / "files" / "busy.dll", "new contents")
    write(src / "files" / "other.txt", "other")
    setup = pack(packer, engine, src, "setup", PRODUCT)
    prefix, probe = scenario.prefix, scenario.probe
    u = prefix.to_unix
    # The file was there before (so it may be replaced), older than the
    # product's, and a program holds it.
    set_date(write(u(r"C:\RT\busy.dll"), "old contents"), "2020-01-01T00:00:00")
    holder = prefix.install(holder_exe(), r"C:\tools")
    holder_pid = probe.start(rf'"{holder}" "C:\RT\busy.dll" "C:\tools\stop" "C:\tools\held"', cwd=r"C:\tools")
    wait_for(lambda: u(r"C:\tools\held").exists(), "the holder to open the file")

    exe = prefix.install(setup, r"C:\setup")
    with scenario.started(f'"{exe}" /a', cwd=r"C:\setup", label="install") as pid:
        box = probe.message_box(pid, title="RestartTest Setup", timeout=120)
        assert box.text.replace("\r\n", "\n") == ("Your computer must be restarted to complete the installation of "
                                                  "RestartTest.\n\nDo you want to restart now?")
        probe.answer(box, winehelp.IDNO)
        assert probe.wait(pid, timeout=60) == 0

    # Not written yet; the report is in the log (not a failure).
    assert u(r"C:\RT\busy.dll").read_bytes() == b"old contents"
    assert u(r"C:\RT\other.txt").read_bytes() == b"other"
    log = read_text(u(r"C:\RT\Install.LOG"))
    head = "\r\nCould not write C:\\RT\\busy.dll\r\n"
    assert head in log, log
    report = log[log.index(head):]
    assert '"C:\\RT\\busy.dll" was successfully registered for replacement.\r\nTemporary file is "' in report, log
    assert "Reboot will be required.\r\n\r\n" in report, log
    assert "*** FAILURE SUMMARY ***" not in log
    temp = report.split('Temporary file is "', 1)[1].split('"', 1)[0]
    assert temp.upper().startswith("C:\\RT\\"), temp
    temp_unix = u(temp)
    assert temp_unix.read_bytes() == b"new contents"

    pending = prefix.reg_query(SESSION_MANAGER, "PendingFileRenameOperations")
    assert pending is not None, "no pending file operations"
    items = [item.lstrip("\\?!").upper() for item in pending.data]
    assert "C:\\RT\\BUSY.DLL" in items, pending.data

    # The program lets go; the restart carries out the move.
    write(u(r"C:\tools\stop"), "")
    assert probe.wait(holder_pid, timeout=30) == 0
    result = prefix.run(["wineboot", "-r"], timeout=120)
    assert result.returncode == 0, result.stderr
    wait_for(lambda: u(r"C:\RT\busy.dll").read_bytes() == b"new contents", "the move at restart")
    assert not temp_unix.exists()
    assert file_date(u(r"C:\RT\busy.dll")) == "2022-02-02T02:02:02"
