"""Fixtures of the end-to-end tests (run them through tests/harness/with-wine).

- scenario: a fresh Wine prefix for one test in $ORV_BUILD/e2e/<test name>/,
  copied from the 32-bit template, with its persistent wineserver and a
  probe on demand (scenario.probe). scenario64 is the same on a 64-bit system.
- module_scenario: one such world shared by the tests of a module, for tables
  of cases that would otherwise pay the prefix and probe start per case.
- small_drive: drive E: of the scenario's prefix on a file system of 3 MB
  (a tmpfs, mounted for the test; skipped where no mount is possible).
- engine, uiprobe, packer: paths of the built programs; a test that needs a
  program that is not built is skipped, saying which.
- ORV_E2E_WITHOUT_WINE=1 (make test on a machine that cannot start 32-bit
  programs): every test that needs a Wine prefix is skipped, saying why; the
  tests of the packaging tool alone still run.

After a failure the folder is kept for inspection and screenshots are saved
under $ORV_BUILD/e2e/artifacts/ (emptied when a run starts); the servers are
stopped in every case. Scenario.started runs a program so that a failing
test saves the screen while the program's windows are still up.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import winehelp  # noqa: E402


_failed_key = pytest.StashKey[set]()


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        item.session.stash.setdefault(_failed_key, set()).add(item.nodeid)
    setattr(item, f"orv_report_{report.when}", report)


def _test_failed(item) -> bool:
    return any(getattr(item, f"orv_report_{when}", None) is not None and getattr(item, f"orv_report_{when}").failed
               for when in ("setup", "call"))


def _module_failed(request) -> bool:
    module_id = request.node.nodeid
    failed = request.session.stash.get(_failed_key, set())
    return any(nodeid.startswith(module_id + "::") for nodeid in failed)


def _open(name: str, bits: int) -> winehelp.Scenario:
    winehelp.skip_without_wine()
    if not winehelp.uiprobe_exe().is_file():
        pytest.skip(f"uiprobe is not built ({winehelp.uiprobe_exe()}): run make win32")
    try:
        return winehelp.Scenario(name, bits).open()
    except winehelp.WineError as e:
        pytest.fail(str(e), pytrace=False)


def pytest_sessionstart(session):
    # The artifacts folder shows the latest run only.
    shutil.rmtree(winehelp.e2e_dir() / "artifacts", ignore_errors=True)


def _test_scenario(request, bits: int):
    world = _open(request.node.name, bits)
    yield world
    failed = _test_failed(request.node)
    if failed:
        world.screenshot("failure")
    world.close(keep=failed)


@pytest.fixture
def scenario(request):
    yield from _test_scenario(request, 32)


@pytest.fixture
def scenario64(request):
    yield from _test_scenario(request, 64)


@pytest.fixture
def small_drive(scenario, tmp_path):
    """Drive E: of the prefix on a file system of 3 MB."""
    mount = tmp_path / "small"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", str(mount)], capture_output=True,
                          timeout=60)
    if done.returncode != 0:
        pytest.skip(f"no small file system to fill: {done.stderr.decode(errors='replace').strip()}")
    try:
        os.symlink(mount, scenario.prefix.path / "dosdevices" / "e:")
        yield mount
    finally:
        scenario.prefix.stop_server()
        subprocess.run(["umount", str(mount)], capture_output=True, timeout=60)


@pytest.fixture(scope="module")
def module_scenario(request):
    # Each test saves its own screenshots (Scenario.started); by the end of
    # the module nothing is left on the screen.
    world = _open(Path(request.node.name).stem, 32)
    yield world
    world.close(keep=_module_failed(request))


def _built(path: Path, how: str) -> Path:
    if not path.is_file():
        pytest.skip(f"{path.name} is not built ({path}): run {how}")
    return path


@pytest.fixture(scope="session")
def engine() -> Path:
    return _built(winehelp.engine_exe(), "make win32")


@pytest.fixture(scope="session")
def uiprobe() -> Path:
    return _built(winehelp.uiprobe_exe(), "make win32")


@pytest.fixture(scope="session")
def packer() -> Path:
    return _built(winehelp.packer_exe(), "make release")
