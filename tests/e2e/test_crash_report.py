"""The crash handler end to end, with the test build of the engine
(tests/tools/crash_engine.cpp), which plants a fault inside the restore-point
call of the target preparation; the fault and the report addresses come from
the environment the test gives it, never from the command line.

- A write to address 0x10 on a thread: the "Illegal Operation" dialog with
  the report, read back with the probe; "Copy Report" puts it on the
  clipboard; "Inform Us" posts it to a loopback server, which first refuses
  (the dialog says so and comes back with the user's words kept) and then
  takes it; the report is in Install.LOG after the run log's "CRASHED!".
- A stack overflow, reported from a fresh thread; without a sender address
  "Inform Us" is disabled, and "Exit" leaves the crash to the system.
- A fault inside the guarded system call ends only that call: the run goes
  on and logs the restore point as "Crashed".
"""

from __future__ import annotations

import re
import time
from pathlib import Path

import pytest

import winehelp
from loopback import LoopbackServer
from producthelp import FOLDER, batch_product_toml, last_report, pack_to_prefix, run_log, run_to_exit

TITLE = "Illegal Operation"
APOLOGY = ("We apologize for the inconvenience, but the program has performed an illegal operation and must close.  "
           "Please report this problem to Tramwell by clicking the \"Inform Us\" button below.")
INFORM, EXIT, REPORT, COPY, EMAIL, COMMENTS = 2700, 2701, 2703, 2704, 2705, 2707


@pytest.fixture(scope="session")
def crash_engine() -> Path:
    path = winehelp.build_dir() / "win32" / "tests" / "tools" / "crash_engine.exe"
    if not path.is_file():
        pytest.skip(f"{path} is not built: run make win32")
    return path


def crashing_setup(scenario, packer, crash_engine, tmp_path, name: str) -> str:
    toml_text = batch_product_toml(name, rf"C:\{name}", ("uninstall_support",), flags2=("restore_point",))
    return pack_to_prefix(scenario, packer, crash_engine, tmp_path, name.lower(), toml_text)


def crash_dialog(probe, pid) -> tuple[int, dict[int, dict]]:
    window = probe.wait_window(pid=pid, title=TITLE, cls="#32770", timeout=90)
    return window["hwnd"], {c["id"]: c for c in probe.dump(window["hwnd"])["controls"]}


def form_fields(body: bytes) -> dict[str, str]:
    fields = {}
    for part in body.split(b"--AaB03x")[1:-1]:
        head, _, value = part.partition(b"\r\n\r\n")
        name = re.search(rb'name="([^"]*)"', head).group(1).decode()
        fields[name] = value[:-2].decode("cp1252")  # the part's own CR LF
    return fields


def wait_for_clipboard(probe, expected: str, timeout: float = 10) -> str:
    end = time.monotonic() + timeout
    while True:
        text = probe.clipboard()
        if text == expected or time.monotonic() > end:
            return text
        time.sleep(0.1)


def test_report_copied_and_sent_after_a_refusal(scenario, packer, crash_engine, tmp_path):
    probe = scenario.probe
    setup = crashing_setup(scenario, packer, crash_engine, tmp_path, "Crashing")
    with LoopbackServer([(500, b""), (500, b""), (200, b"thanks")]) as server:
        env = {"ORV_TEST_CRASH": "write", "ORV_TEST_REPORT_FORM": server.url("/report"),
               "ORV_TEST_REPORT_FROM": "crash@example.com"}
        with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="write", env=env) as pid:
            hwnd, controls = crash_dialog(probe, pid)
            scenario.screenshot("crash-dialog")
            assert controls[2702]["text"] == APOLOGY
            report = controls[REPORT]["text"]
            assert report.startswith("Exception: Illegal memory access.\r\n\r\nProduct: Orvanta Setup  Standard Edition"
                                     "\r\nException code: C0000005\r\nAddress: "), report
            assert "\r\nRead/write: write\r\nMemory address: 00000010\r\n" in report
            thread, main = map(int, re.search(r"\r\nThread ID: (\d+)  Main Thread: (\d+)\r\n", report).groups())
            assert thread != main  # the fault was on the thread the call started
            for line in ("\r\nOS: ", "\r\nLanguage: ", "\r\nLocale: 0x", "\r\nCPU Registers:\r\nFlags: ",
                         "\r\n   SS: ", "\r\n\r\nModules:\r\n", "\r\nCall Stack:\r\n"):
                assert line in report, line
            assert re.search(r"\r\nModules:\r\n[0-9A-F]{8} [0-9A-F]{8} crashing\.exe\r\n", report, re.I), report
            assert controls[INFORM]["enabled"]

            probe.click(hwnd, id=COPY)  # posted: the dialog copies when it gets to it
            assert wait_for_clipboard(probe, report) == report

            probe.set_text(hwnd, "me@home.example", id=EMAIL)
            probe.set_text(hwnd, "Clicked Next.", id=COMMENTS)
            probe.click(hwnd, id=INFORM)
            box = probe.message_box(pid, title=TITLE, timeout=60)
            assert box.text.startswith("The report could not be sent (answer 500)."), box.text
            probe.answer(box)
            hwnd, controls = crash_dialog(probe, pid)
            assert controls[EMAIL]["text"] == "me@home.example"  # kept for the next try
            probe.click(hwnd, id=INFORM)
            # Handled once sent: the process ends with the fault's code.
            assert probe.wait(pid, timeout=60) == 0xC0000005

    posts = [r for r in server.requests if r.method == "POST"]
    assert len(posts) == 3  # the refused one once more (a 500 is asked twice), then the accepted one
    assert posts[-1].path == "/report"
    fields = form_fields(posts[-1].body)
    assert fields["from"] == "crash@example.com"
    assert fields["subject"] == "Exception - Installer 29.0.8: crashing.exe"
    assert fields["headers"] == ("X-Tramwell-Internal: 2\r\nX-Exception-Email: me@home.example\r\n"
                                 "Reply-To: me@home.example\r\n")
    assert fields["body"] == report + "\r\nEmail: me@home.example\r\n\r\nComments:\r\nClicked Next."

    # The run's report in Install.LOG: the open step completed by CRASHED!,
    # the crash report in the failure summary.
    log = last_report(scenario, r"C:\Crashing")
    assert "Creating restore point...CRASHED!\r\n" in run_log(log)
    assert "*** FAILURE SUMMARY ***\r\n\r\n\r\nINSTALLER CRASHED!\r\nException: Illegal memory access.\r\n" in log


def test_stack_overflow_without_a_sender(scenario, packer, crash_engine, tmp_path):
    probe = scenario.probe
    setup = crashing_setup(scenario, packer, crash_engine, tmp_path, "Overflowing")
    env = {"ORV_TEST_CRASH": "stack", "ORV_TEST_REPORT_FORM": "http://127.0.0.1:9/report"}
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="stack", env=env) as pid:
        hwnd, controls = crash_dialog(probe, pid)
        assert controls[REPORT]["text"].startswith("Exception: Stack overflow.\r\n"), controls[REPORT]["text"]
        assert not controls[INFORM]["enabled"]
        probe.click(hwnd, id=EXIT)
        assert probe.wait(pid, timeout=90) != 0
    assert "INSTALLER CRASHED!\r\nException: Stack overflow.\r\n" in last_report(scenario, r"C:\Overflowing")


def test_guarded_fault_ends_only_the_system_call(scenario, packer, crash_engine, tmp_path):
    setup = crashing_setup(scenario, packer, crash_engine, tmp_path, "Surviving")
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="guarded", env={"ORV_TEST_CRASH": "guarded"}) as pid:
        assert scenario.probe.wait(pid, timeout=90) == 0
    log = run_log(last_report(scenario, r"C:\Surviving"))
    assert "Creating restore point...FAILED\r\nCrashed\r\n\r\n" in log
    assert "CRASHED!" not in log
