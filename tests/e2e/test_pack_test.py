"""orvanta-pack test: an installer installed and removed in a throw-away
prefix, and the report of what it made and left.

The command runs outside any scenario: it makes its own prefix (copied from
the harness's template through ORVANTA_PACK_TEST_PREFIX, or booted), its own
server and, without DISPLAY, its own Xvfb. Every run is marked with an
environment variable that its programs inherit, so that the tests can tell
that nothing it started outlives it.
"""

from __future__ import annotations

import json
import os
import signal
import subprocess
import time
import uuid
from pathlib import Path

import pytest

import producthelp
import winehelp

UNINSTALL_KEY = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall"

# Leaves a file and a registry value that no uninstaller knows of, and
# registers an entry whose QuietUninstallString removes the entry alone: the
# report must name exactly the file and the value, however well the engine's
# own uninstaller works.
CRAFTED = r"""
[product]
name = "Crafted Leftovers"
version = "1.0"
install_dir = "C:\\Crafted"
uninstall_key = "CraftedLeftovers"

[product.batches]
post_install = '''
echo left behind>"C:\users\Public\crafted-leftover.txt"
reg add HKCU\Software /v CraftedLeftover /d behind /f
reg add HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\CraftedLeftovers /v QuietUninstallString /d "cmd /c reg delete HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\CraftedLeftovers /f" /f
'''

[flags]
no_greeting_page = true
no_closing_message = true

[[languages]]
messages = "en"
"""

# A Pre-Installation batch that waits forever, under a progress window.
HANGING = r"""
[product]
name = "Hanging Product"
version = "1.0"
install_dir = "C:\\Hanging"

[product.batches]
pre_install = '''
:wait
choice /t 1 /d y >nul
goto wait
'''

[flags]
no_greeting_page = true
no_closing_message = true
progress_window = true

[[languages]]
messages = "en"
"""


def _marked_processes(mark: str) -> list[str]:
    """Living processes that inherited the run's mark: what it left running."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"ORV_PACK_TEST_MARK={mark}".encode() not in f.read().split(b"\0"):
                    continue
            if winehelp._process_state(int(entry)) in (None, "Z"):
                continue
            found.append(Path(f"/proc/{entry}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace"))
        except OSError:
            continue
    return found


class PackTestRun:
    """One orvanta-pack test run: its exit code, its output and its JSON report."""

    def __init__(self, packer: Path, installer: Path, folder: Path, *args: str, template: bool = True,
                 own_display: bool = False, env: dict | None = None, timeout: float = 600):
        self.mark = uuid.uuid4().hex
        self.json_path = folder / f"{installer.stem}-report.json"
        environment = dict(os.environ, ORV_PACK_TEST_MARK=self.mark)
        environment.pop("ORVANTA_PACK_TEST_PREFIX", None)
        if template:
            environment["ORVANTA_PACK_TEST_PREFIX"] = str(winehelp.template())
        if own_display:
            environment.pop("DISPLAY", None)
        environment.update(env or {})
        self.command = [str(packer), "test", str(installer), "--json", str(self.json_path), *args]
        self.started = time.monotonic()
        self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment, text=True)
        self.timeout = timeout

    def finish(self) -> "PackTestRun":
        self.stdout, self.stderr = self.process.communicate(timeout=self.timeout)
        self.seconds = time.monotonic() - self.started
        self.code = self.process.returncode
        left = _marked_processes(self.mark)
        assert not left, f"still running after orvanta-pack test ended: {left}"
        self.report = json.loads(self.json_path.read_text()) if self.json_path.is_file() else None
        return self

    def __str__(self) -> str:
        return f"$ {' '.join(self.command)}\nexit code {self.code}\n{self.stdout}\n{self.stderr}"


def run_test(packer: Path, installer: Path, folder: Path, *args: str, **options) -> PackTestRun:
    return PackTestRun(packer, installer, folder, *args, **options).finish()


@pytest.fixture
def example(packer, engine, tmp_path) -> Path:
    return producthelp.build(packer, engine, producthelp.REPO / "examples" / "hello" / "product.toml",
                             tmp_path / "hello-setup.exe")


def test_the_example_product_installs_and_uninstalls_without_leftovers(packer, example, tmp_path):
    run = run_test(packer, example, tmp_path, "--timeout", "120")
    assert run.report["installation"]["exit_code"] == 0, run
    assert run.report["files"] == {"total": 3, "right": 3, "not_checked": 0, "problems": []}, run
    targets = {s["target"].lower() for s in run.report["shortcuts"]}
    assert r"c:\program files\orvanta samples\hello\bin\hello.bat" in targets, run
    entry = run.report["installed_programs_entry"]
    assert entry["key"].lower() == rf"{UNINSTALL_KEY}\Hello".lower(), run
    assert run.report["uninstallation"]["exit_code"] == 0 and run.report["self_removal_finished"], run
    assert [c for c in run.report["leftovers"] if not c["permanent"]] == [], run
    assert run.code == 0 and "PASSED" in run.stdout, run


def test_a_crafted_product_reports_exactly_what_it_left(packer, engine, tmp_path):
    setup = producthelp.pack(packer, engine, tmp_path, "crafted", CRAFTED)
    run = run_test(packer, setup, tmp_path, "--timeout", "120", own_display=True)
    assert run.code == 1, run
    left = [(c["change"], c["item"], c["path"], c.get("name"), c["permanent"]) for c in run.report["leftovers"]]
    assert left == [("added", "file", r"C:\users\Public\crafted-leftover.txt", None, False),
                    ("added", "value", r"HKEY_CURRENT_USER\Software", "CraftedLeftover", False)], run
    assert run.report["uninstallation"]["command"].startswith("cmd /c reg delete"), run
    assert run.report["uninstallation"]["exit_code"] == 0 and run.report["self_removal_finished"], run
    assert run.report["problems"] == ["2 things were left behind that the product does not declare permanent"], run
    # The terminal shows the same two.
    assert r"added file C:\users\Public\crafted-leftover.txt" in run.stdout, run
    assert 'added value HKEY_CURRENT_USER\\Software : "CraftedLeftover" = "behind"' in run.stdout, run


def test_a_damaged_installer_is_reported_with_its_error_code(packer, example, tmp_path):
    image = bytearray(example.read_bytes())
    offset, size = producthelp.setup_section(bytes(image))
    # A byte of the last block: the section ends in padding that nothing reads.
    end = offset + len(bytes(image[offset:offset + size]).rstrip(b"\0"))
    image[end - 16] ^= 0xFF
    damaged = producthelp.write(tmp_path / "damaged-setup.exe", bytes(image))
    verify = subprocess.run([str(packer), "verify", str(damaged)], capture_output=True, text=True, timeout=60)
    assert verify.returncode == 1
    code = int(verify.stderr.rsplit("error code ", 1)[1].split(")")[0])
    # A prefix booted for the run, on a display of its own.
    run = run_test(packer, damaged, tmp_path, "--timeout", "60", template=False, own_display=True)
    assert run.code == 1, run
    assert [b["error_code"] for b in run.report["boxes"]] == [code], run
    assert f"{code}" in run.report["boxes"][0]["text"], run  # the product's damage message or the built-in one
    assert run.report["installation"]["exit_code"] == 1, run
    assert f"error code {code}" in run.report["damage"], run


def test_a_hanging_installer_is_stopped_at_the_time_out(packer, engine, tmp_path):
    setup = producthelp.pack(packer, engine, tmp_path, "hanging", HANGING)
    run = run_test(packer, setup, tmp_path, "--timeout", "15")
    assert run.code == 1, run
    assert run.report["installation"]["timed_out"], run
    hung = run.report["installation"]["hung_at"]
    assert "cmd.exe" in hung and "SETUPBAT.BAT" in hung and "Installing Hanging Product" in hung, run
    # The time-out, the prefix and the snapshot, not a hang of its own.
    assert run.seconds < 90, run


def test_an_interrupted_run_stops_what_it_started(packer, engine, tmp_path):
    setup = producthelp.pack(packer, engine, tmp_path, "hanging", HANGING)
    test = PackTestRun(packer, setup, tmp_path, "--timeout", "300", own_display=True)
    deadline = time.monotonic() + 120
    seen = ""
    while "silent installation ..." not in seen and time.monotonic() < deadline:
        seen += test.process.stderr.readline()
    assert "silent installation ..." in seen, seen
    time.sleep(3)
    test.process.send_signal(signal.SIGINT)
    test.timeout = 60
    run = test.finish()  # fails when anything it started still runs
    assert run.code == 130, run


@pytest.mark.parametrize("name, data, reason", [
    ("text", b"just some text\n", "not an installer: not a 32-bit Windows executable"),
    ("engine", None, "not an installer: there is no .setup section"),
    ("folder", "folder", "cannot open the installer: not a file"),
])
def test_a_file_that_is_not_an_installer(packer, engine, tmp_path, name, data, reason):
    if data == "folder":
        path = tmp_path / "folder.exe"
        path.mkdir()
    else:
        path = producthelp.write(tmp_path / f"{name}.exe", data if data is not None else engine.read_bytes())
    run = run_test(packer, path, tmp_path, template=False)
    assert run.code == 1, run
    assert run.report["problems"][0].startswith(reason), run
    assert not run.report["installation"]["ran"], run


def test_missing_tools_name_their_packages(packer, example, tmp_path):
    empty = tmp_path / "bin"
    empty.mkdir()
    run = run_test(packer, example, tmp_path, template=False, own_display=True, env={"PATH": str(empty)})
    assert run.code == 2, run
    assert "apt-get install wine" in run.stderr and "xvfb" in run.stderr, run
    assert run.report is None, run


def test_usage_errors(packer, tmp_path):
    for args in (["test"], ["test", "a.exe", "b.exe"], ["test", "a.exe", "--timeout", "0"],
                 ["test", "a.exe", "--rows"]):
        done = subprocess.run([str(packer), *args], capture_output=True, text=True, timeout=30)
        assert done.returncode == 2, (args, done.stderr)


def test_screenshots_of_every_window_of_the_interactive_pass(packer, example, tmp_path):
    shots = tmp_path / "pages"
    run = run_test(packer, example, tmp_path, "--screenshots", str(shots), "--timeout", "120")
    listed = run.report["screenshots"]
    # At least the greeting page and the box that closes the installation.
    assert len(listed) >= 2, run
    assert sorted(str(p) for p in shots.iterdir()) == sorted(listed), run
    for path in listed:
        assert Path(path).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", path
    assert any(Path(p).name.startswith("01-install-") for p in listed), run


def test_a_product_that_refuses_this_system_is_reported_as_refused(packer, engine, tmp_path):
    refusing = producthelp.product_toml("Refusing Product", install_dir=r"C:\Refusing",
                                        flags=("no_greeting_page", "no_closing_message"),
                                        product_extra="excluded_systems = 4294967295")
    setup = producthelp.pack(packer, engine, tmp_path, "refusing", refusing)
    run = run_test(packer, setup, tmp_path, "--timeout", "60")
    assert run.code == 1, run
    assert run.report["installation"]["exit_code"] == 1 and run.report["made"] == [], run
    assert len(run.report["problems"]) == 1 and "refused to install in this prefix" in run.report["problems"][0], run
    assert not run.report["uninstallation"]["ran"], run
