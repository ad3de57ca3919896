"""The setup archive under Wine: an installer made by the writer core starts
and reads its own .setup section; every damage of the archive header and the
section table ends with the corrupt-installer message naming its code and
exit code 1; a payload built for another engine version and an engine with
no section end with their own messages; a signed installer passes.

The installers come from orv-archive-tool (packer/tools/archive_tool.cpp),
which takes each damage from the writer core's damage catalogue, so a case
here is one named edit of a sound installer. Damage that the system loader
would refuse (a broken PE header) cannot reach the engine under Wine: the
engine opens only its own module, never a file its command line names, so
those cases are left to the host test of the damage catalogue
(packer/archive_writer_hosttest.cpp), which reads them as the engine would.

The damages met later in a run (script checksum, engine checksum, data area,
blocks and records) need a real product: for them the tool writes a complete
automatic-mode script whose file records install into a folder, so the engine
gets as far as the damaged part, and a damage met among the files leaves
nothing behind (the run is rolled back); so does a file record whose contents
checksum is wrong, whether it lies in one block or spans blocks. The same
products, sound, must install their files from either data source, enciphered
or not, signed or not.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import winehelp
from producthelp import CORRUPT, FOLDER, expect_box, read_text, reports
from producthelp import NO_INSTALLATION_DATA as NO_DATA

MISMATCH = ("The installer version (29.0.8) does not match the version of Orvanta Setup (29.0.9).  "
            "Close all applications and reinstall Orvanta Setup.")
VERSION_MISMATCH, NO_INSTALLATION_DATA = -2, -1

# Damages the engine meets while it opens its archive, before the script is
# read; the rest of the catalogue is read later in a run.
OPEN_STAGE_CODES = {9, 10, 20, 22, 27, 28, 29, 43, 44, 45, 47, VERSION_MISMATCH, NO_INSTALLATION_DATA}


def archive_tool() -> Path:
    built = [p for p in (winehelp.build_dir() / tree / "packer" / "orv-archive-tool" for tree in ("host-release", "host"))
             if p.is_file()]
    if not built:
        pytest.skip("orv-archive-tool is not built: run make host or make release")
    return max(built, key=lambda p: p.stat().st_mtime)  # the tree built last


def tool(*args: str) -> str:
    done = subprocess.run([str(archive_tool()), *args], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"orv-archive-tool {' '.join(args)}: {done.stderr}{done.stdout}"
    return done.stdout


def damage_table() -> list[dict]:
    lines = tool("damages").splitlines()
    names = lines[0].split("\t")
    rows = []
    for line in lines[1:]:
        row = dict(zip(names, line.split("\t")))
        row["code"] = int(row["code"])
        for key in names[2:]:
            row[key] = row[key] == "1"
        rows.append(row)
    return rows


def expected_text(code: int) -> str:
    if code == VERSION_MISMATCH:
        return MISMATCH
    if code == NO_INSTALLATION_DATA:
        return NO_DATA
    return CORRUPT % code


def damage_cases(open_stage: bool) -> list:
    try:
        rows = damage_table()
    except BaseException:  # not built: the fixtures skip the module's tests
        return [pytest.param(None, id="tool-missing")]
    return [pytest.param(r, id=f"{r['name']}-{r['code']}") for r in rows
            if (r["code"] in OPEN_STAGE_CODES) == open_stage]


@pytest.fixture(scope="module")
def workdir(module_scenario) -> Path:
    path = module_scenario.folder / "installers"
    path.mkdir(parents=True, exist_ok=True)
    return path


def expect_fatal_box(scenario, command_line: str, expected: str, label: str, app: str | None = None) -> None:
    started = _started_with_app(scenario, command_line, app) if app is not None else None
    expect_box(scenario, command_line, expected, label, caption=winehelp.PROGRAM_TITLE, started=started)


class _started_with_app:
    """Starts the program file `app` with a command line that names another
    file first: the engine then opens that file as its own."""

    def __init__(self, scenario, command_line: str, app: str):
        self.scenario, self.command_line, self.app = scenario, command_line, app

    def __enter__(self) -> int:
        probe = self.scenario.probe
        self.pid = probe.call("start", cmdline=self.command_line, cwd=FOLDER, app=self.app)["pid"]
        probe.started.append(self.pid)
        return self.pid

    def __exit__(self, exc_type, *rest) -> None:
        if exc_type is not None:
            self.scenario.screenshot("damage-with-app")
            self.scenario.probe.kill(self.pid)


@pytest.mark.parametrize("damage", damage_cases(open_stage=True))
def test_damaged_installer_ends_with_its_message(module_scenario, engine, workdir, damage, request):
    if damage is None:
        archive_tool()
    name = damage["name"]
    if damage["loader_would_refuse"]:
        pytest.skip("the system does not start this file, and the engine opens only its own module")
    out = workdir / f"{name}.exe"
    sound = workdir / f"{name}-sound.exe"
    tool("build", str(engine), str(out), "--damage", name, "--sound-out", str(sound))
    prefix = module_scenario.prefix
    damaged_path = prefix.install(out, FOLDER, name=f"{name}.exe")
    label = winehelp.safe_name(request.node.name)
    expect_fatal_box(module_scenario, f'"{damaged_path}"', expected_text(damage["code"]), label)


def test_engine_without_section_says_there_is_no_installation_data(module_scenario, engine, request):
    path = module_scenario.prefix.install(engine, FOLDER, name="bare-engine.exe")
    expect_fatal_box(module_scenario, f'"{path}"', NO_DATA, winehelp.safe_name(request.node.name))


@pytest.mark.parametrize("flags2", ["0", "0x1000", "0x20"], ids=["scrambled", "enciphered", "bit5"])
def test_sound_installer_opens(module_scenario, engine, workdir, flags2):
    # The archive opens and the script loads, the engine checksum included:
    # the run ends on its own, with no corrupt-installer box.
    out = workdir / f"sound-{flags2}.exe"
    files = records(workdir, [3000])
    tool("build", str(engine), str(out), "--flags2", flags2, "--engine-checksum",
         *product_args(files, PRODUCT_DIR + f"-sound-{flags2}"))
    path = module_scenario.prefix.install(out, FOLDER, name=out.name)
    assert run_to_end(module_scenario, path) == []


def make_test_certificate(folder: Path) -> tuple[Path, Path]:
    key, cert = folder / "test.key", folder / "test.crt"
    if not cert.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Orvanta Test Vendor", "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True, timeout=60)
    return key, cert


def test_signed_installer_passes_every_archive_check(module_scenario, engine, workdir):
    if shutil.which("osslsigncode") is None:
        pytest.skip("osslsigncode is not installed (scripts/install-deps.sh)")
    key, cert = make_test_certificate(workdir)
    files = records(workdir, [100, 9000, 120000])
    for flags2 in ("0", "0x1000", "0x20"):
        unsigned = workdir / f"unsigned-{flags2}.exe"
        signed = workdir / f"signed-{flags2}.exe"
        tool("build", str(engine), str(unsigned), "--flags2", flags2, "--engine-checksum",
             *product_args(files, PRODUCT_DIR + f"-signed-check-{flags2}"))
        signed.unlink(missing_ok=True)
        subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-n", "Orvanta Test",
                        "-in", str(unsigned), "-out", str(signed)], check=True, capture_output=True, timeout=60)
        assert signed.stat().st_size > unsigned.stat().st_size
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(signed)],
                                capture_output=True, text=True, timeout=60)
        assert "Signature verification: ok" in verify.stdout, verify.stdout + verify.stderr
        # Both data sources, the engine checksum included.
        for source in ([], ["--from-file"]):
            tool("check", str(signed), "--compressed", "--engine-checksum", *source)
        path = module_scenario.prefix.install(signed, FOLDER, name=f"signed-{flags2}.exe")
        assert run_to_end(module_scenario, path) == []


PRODUCT_DIR = r"C:\ArchiveTest"


def records(workdir: Path, sizes: list[int]) -> list[Path]:
    paths = []
    for i, size in enumerate(sizes):
        path = workdir / f"record{i + 1}.bin"
        # Compressible and incompressible halves, distinct per file.
        path.write_bytes((f"file {i} ".encode() * (size // 14 + 1))[: size // 2] + os.urandom(size - size // 2))
        paths.append(path)
    return paths


def product_args(files: list[Path], folder: str, block_size: int = 65536) -> list[str]:
    args = ["--product", folder, "--block-size", str(block_size)]
    for f in files:
        args += ["--record", str(f)]
    return args


def run_to_end(scenario, path: str, timeout: float = 90) -> list:
    """Runs an installer in automatic mode until it ends; the texts of the
    windows it still shows when it does not end on its own, else []."""
    probe = scenario.probe
    pid = probe.start(f'"{path}" /a', cwd=FOLDER)
    try:
        probe.wait(pid, timeout=timeout)
        return []
    except winehelp.ProbeTimeout:
        scenario.screenshot(Path(path.replace("\\", "/")).stem)
        texts = []
        for w in probe.windows(pid):
            try:
                texts.append(winehelp.MessageBox.from_dump(probe.dump(w["hwnd"])).text)
            except winehelp.ProbeError:
                texts.append(w.get("title"))
        probe.kill(pid)
        return texts or ["(no window)"]


@pytest.mark.parametrize("damage", damage_cases(open_stage=False))
def test_damaged_product_ends_with_its_message(module_scenario, engine, workdir, damage, request):
    if damage is None:
        archive_tool()
    name = damage["name"]
    if damage["loader_would_refuse"]:
        pytest.skip("the system does not start this file, and the engine opens only its own module")
    out = workdir / f"{name}.exe"
    files = records(workdir, [5000, 70000])
    tool("build", str(engine), str(out), "--damage", name, *product_args(files, PRODUCT_DIR + "-" + name))
    path = module_scenario.prefix.install(out, FOLDER, name=f"{name}.exe")
    expect_fatal_box(module_scenario, f'"{path}" /a', expected_text(damage["code"]),
                     winehelp.safe_name(request.node.name))
    # A damage met among the files rolls the run back: the folder it made
    # goes with what it had written.
    folder = module_scenario.prefix.to_unix(PRODUCT_DIR + "-" + name)
    assert not folder.exists(), sorted(p.name for p in folder.iterdir())


# The second of two files has a record whose stored checksum differs from
# its contents. A record inside one block is checked whole before its file
# is written; one that spans blocks (3 MiB in 1 MiB blocks) is written from
# its pieces as they are decoded, and its checksum is known only after the
# last, so the file already written from it must go again, never having been
# put in place. Either way the run ends with code 100 in the corrupt-installer
# box and exit code 1, and is rolled back: the first file and the folder go
# too, and the rollback (in the temporary folder's Install.LOG, the folder
# being gone) has no file of the damaged record to remove.
@pytest.mark.parametrize("size", [20000, 3 << 20], ids=["inside-a-block", "spanning-blocks"])
def test_file_record_with_a_wrong_checksum_leaves_nothing(module_scenario, engine, workdir, size, request):
    folder = PRODUCT_DIR + f"-wrong-checksum-{size}"
    out = workdir / f"wrong-checksum-{size}.exe"
    files = records(workdir, [5000, size])
    tool("build", str(engine), str(out), "--wrong-checksum", "2", *product_args(files, folder, block_size=1 << 20))
    path = module_scenario.prefix.install(out, FOLDER, name=out.name)
    expect_fatal_box(module_scenario, f'"{path}" /a', CORRUPT % 100, winehelp.safe_name(request.node.name))
    target = module_scenario.prefix.to_unix(folder)
    assert not target.exists(), sorted(p.name for p in target.iterdir())
    logs = list((module_scenario.prefix.to_unix("C:\\") / "users").rglob("Install.LOG"))
    assert len(logs) == 1, logs
    report = reports(read_text(logs[0]))[-1]
    assert f"Install location: {folder}\r\n" in report
    assert f"Removing file {folder}\\file1.bin...OK\r\n" in report, report
    assert "file2.bin" not in report, report
    assert re.search(r"\r\nRollback: \d+ changes undone, 0 could not be undone\.\r\n", report), report
    assert "Error code: 100" in report, report


def install_and_compare(scenario, installer: Path, files: list[Path], folder: str) -> None:
    path = scenario.prefix.install(installer, FOLDER, name=installer.name)
    left = run_to_end(scenario, path)
    assert not left, f"{installer.name} did not end on its own; windows: {left}"
    target = scenario.prefix.to_unix(folder)
    for i, f in enumerate(files):
        written = target / f"file{i + 1}.bin"
        assert written.is_file(), f"{written} was not installed"
        assert written.read_bytes() == f.read_bytes(), f"{written} differs from what was packed"


@pytest.mark.parametrize("flags2, source", [("0", "mapped"), ("0x1000", "file"), ("0x1020", "mapped")],
                         ids=["scrambled-mapped", "enciphered-file", "enciphered-bit5-mapped"])
def test_sound_product_installs_its_files(module_scenario, engine, workdir, flags2, source):
    files = records(workdir, [1, 5000, 300000])
    folder = PRODUCT_DIR + f"-{flags2}-{source}"
    out = workdir / f"product-{flags2}-{source}.exe"
    extra = ["--from-file"] if source == "file" else []
    tool("build", str(engine), str(out), "--flags2", flags2, "--engine-checksum", *extra,
         *product_args(files, folder))
    install_and_compare(module_scenario, out, files, folder)


def test_signed_product_installs_from_both_sources(module_scenario, engine, workdir):
    if shutil.which("osslsigncode") is None:
        pytest.skip("osslsigncode is not installed (scripts/install-deps.sh)")
    key, cert = make_test_certificate(workdir)
    files = records(workdir, [7000, 200000])
    for source in ("mapped", "file"):
        folder = PRODUCT_DIR + f"-signed-{source}"
        unsigned = workdir / f"product-unsigned-{source}.exe"
        signed = workdir / f"product-signed-{source}.exe"
        extra = ["--from-file"] if source == "file" else []
        tool("build", str(engine), str(unsigned), "--flags2", "0x20", "--engine-checksum", *extra,
             *product_args(files, folder))
        signed.unlink(missing_ok=True)
        subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-n", "Orvanta Test",
                        "-in", str(unsigned), "-out", str(signed)], check=True, capture_output=True, timeout=60)
        install_and_compare(module_scenario, signed, files, folder)
