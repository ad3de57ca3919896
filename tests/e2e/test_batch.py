"""Batch files end to end: packed products whose batches run through Wine's
command interpreter while the engine installs.

- The installer variables reach the batch as SET lines and stay literal:
  an installation folder with "&", "^" and "%" and a product name with
  "|", "<", ">" and quotes; the batch writes what it sees to a file.
- Captured output lands in Install.LOG under the batch's label; the
  Installation-Exit batch is never captured; the command line's /b1 to /b3
  additions run after the script's own commands.
- A hidden batch with "pause" lines runs to its end.
- A missing interpreter (COMSPEC naming no file) shows "Unable to launch
  batch file" outside automatic mode and nothing in automatic mode; the
  installation goes on either way.

Wine's interpreter reads batch lines in the OEM code page whatever the
chcp line says; a non-ASCII name therefore reaches a batch as its UTF-8
bytes read in code page 437, which the tests accept as the literal value
(every byte arrived, none became "?").
"""

from __future__ import annotations

import re
from pathlib import Path

import pytest

import winehelp
import wizardhelp

FOLDER = r"C:\orv"
SEPARATOR = "\r\n\r\n" + "*" * 46 + "\r\n"
ENVIRONMENT_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"


def toml_string(text: str) -> str:
    """A TOML basic string."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def product_toml(name: str, install_dir: str, flags: tuple[str, ...] = (), flags2: tuple[str, ...] = (),
                 batches: dict[str, str] | None = None, subdir: str = "", shared: str = "") -> str:
    """A product without files, whose batches are given as text."""
    lines = [
        "[product]",
        f"name = {toml_string(name)}",
        'version = "2.0"',
        f"install_dir = {toml_string(install_dir)}",
        "",
        "[flags]",
        "no_greeting_page = true",
        "no_closing_message = true",
        "log_after_success = true",
        *(f"{f} = true" for f in flags),
        "",
        "[flags2]",
        *(f"{f} = true" for f in flags2),
        "",
        "[uninstall]",
        f"subdir = {toml_string(subdir)}",
        "",
        "[product.shared]",
        f"folder = {toml_string(shared)}",
        "",
        "[product.batches]",
        *(f"{k} = {toml_string(v)}" for k, v in (batches or {}).items()),
        "",
        "[[languages]]",
        'messages = "en"',
        "",
    ]
    return "\n".join(lines)


def install(scenario, packer, engine, tmp_path, name: str, toml_text: str) -> str:
    return scenario.prefix.install(wizardhelp.pack(packer, engine, tmp_path, name, toml_text), FOLDER)


def run(scenario, command_line: str, label: str, timeout: float = 90) -> int:
    with scenario.started(command_line, cwd=FOLDER, label=label) as pid:
        return scenario.probe.wait(pid, timeout=timeout)


def set_values(path: Path) -> dict[str, str]:
    """The NAME=value lines of a file the batch wrote with "set" (only the
    ASCII values are compared; the interpreter writes the others in its
    console's code page)."""
    values = {}
    for line in path.read_bytes().decode("latin-1").split("\r\n"):
        name, sep, value = line.partition("=")
        if sep:
            values[name] = value
    return values


def read_as_interpreter_wrote(name: str, sent: str) -> bool:
    """Whether a name the batch made from a non-ASCII value is that value:
    itself, or (Wine) its UTF-8 bytes read in the OEM code page."""
    return name == sent or name == sent.encode("utf-8").decode("cp437")


def run_log(report: str) -> str:
    """The run log inside one Install.LOG report: after the head lines and
    the empty line that ends them, before the closing line."""
    head, sep, rest = report.partition("\r\n\r\n")
    assert sep, report
    return rest


def test_values_reach_the_batch_literally_and_output_is_captured(scenario, packer, engine, tmp_path):
    folder = r"C:\Apps\R&D ^ 100%"
    # A product name the ANSI code page cannot hold, from the command line.
    override = "\u03a9mega \u00e4 R&D"
    batches = {
        "pre_install": 'set > vars.txt\nmkdir "%ProductName%"\necho pre output\npause',
        "post_install": "echo post output",
        "exit": "echo exit ran> exit.txt",
    }
    setup = install(scenario, packer, engine, tmp_path, "values",
                    product_toml("Values A|B<C>D \"Q\"", r"C:\Unused", ("hide_pre_install_batch",),
                                 ("capture_pre_install_batch", "capture_post_install_batch"), batches,
                                 subdir="Data", shared=r"C:\Shared & Co"))
    command = (f'"{setup}" /a /d:"{folder}" /n:"{override}" '
               '/b1:"echo b1 `quoted & kept`~~echo b1 second" /b2:"echo b2 output" /b3:"echo b3 ran> b3.txt"')
    assert run(scenario, command, "values") == 0

    target = scenario.prefix.to_unix(folder)
    values = set_values(target / "vars.txt")
    assert values["InstallDir"] == folder
    assert values["UninstallDir"] == folder + r"\Data"
    assert values["SharedDir"] == r"C:\Shared & Co"
    assert values["InstallerDrive"] == "C:"
    assert values["InstallerFilepath"] == FOLDER + r"\values.exe"
    assert values["Version"] == "2.0"
    made = [p.name for p in target.iterdir() if p.is_dir() and p.name != "Data"]
    assert len(made) == 1 and read_as_interpreter_wrote(made[0], override), made

    report = (target / "Data" / "Install.LOG").read_bytes().decode("cp1252")
    log = run_log(report)
    assert ("\r\nRunning Pre-Installation Batch...\r\npre output\r\nb1 \"quoted & kept\"\r\nb1 second\r\n\r\n"
            in log), log
    assert "Press any key" not in log
    assert "\r\nRunning Post-Installation Batch...\r\npost output\r\nb2 output\r\n\r\n" in log, log
    # The Installation-Exit batch runs after the report and is never captured.
    assert (target / "exit.txt").read_bytes() == b"exit ran\r\n"
    assert (target / "b3.txt").read_bytes() == b"b3 ran\r\n"
    assert "exit ran" not in log
    # Nothing of the batch runner is left behind.
    assert not (target / "SETUPBAT.BAT").exists() and not (target / "ov_batch.log").exists()


def test_product_name_with_shell_characters_stays_literal(scenario, packer, engine, tmp_path):
    name = 'Acme | <Tools> "R&D" ^ 100% %PATH%'
    setup = install(scenario, packer, engine, tmp_path, "name",
                    product_toml(name, r"C:\NameApp", batches={"pre_install": "set > vars.txt"}))
    assert run(scenario, f'"{setup}" /a', "name") == 0
    values = set_values(scenario.prefix.to_unix(r"C:\NameApp\vars.txt"))
    assert values["ProductName"] == name


@pytest.fixture
def missing_interpreter(scenario):
    """COMSPEC names a file that does not exist, for every program started
    from here on (the probe and what it starts)."""
    wizardhelp.reg_add(scenario.prefix, ENVIRONMENT_KEY, "ComSpec", r"C:\orv-missing\cmd.exe")
    return scenario


def test_missing_interpreter_is_reported_only_outside_automatic_mode(missing_interpreter, packer, engine, tmp_path):
    scenario = missing_interpreter
    product = "No Interpreter"
    setup = install(scenario, packer, engine, tmp_path, "nocmd",
                    product_toml(product, r"C:\NoCmd", flags2=("capture_pre_install_batch",),
                                 batches={"pre_install": "echo never"}))
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="nocmd") as pid:
        box = probe.message_box(pid, title="Error", timeout=60)
        prefix = 'Unable to launch batch file "C:\\NoCmd\\SETUPBAT.BAT".\r\n\r\n'
        assert box.text.startswith(prefix) and len(box.text) > len(prefix), box.text
        probe.answer(box)
        # A batch that could not run is no failure of the installation.
        assert probe.wait(pid, timeout=60) == 0
    target = scenario.prefix.to_unix(r"C:\NoCmd")
    assert not (target / "SETUPBAT.BAT").exists() and not (target / "ov_batch.log").exists()

    # Automatic mode: no box, and the run ends by itself.
    assert run(scenario, f'"{setup}" /a', "nocmd-auto") == 0
    reports = (target / "Install.LOG").read_bytes().decode("cp1252").split(SEPARATOR)
    assert len(reports) == 2 and "Running Pre-Installation Batch" not in reports[1]


def test_hidden_batch_with_pause_lines_runs_to_its_end(scenario, packer, engine, tmp_path):
    # Not automatic: only the hidden setting removes the pause lines. A
    # pause left in would wait for a key in a console nobody sees.
    setup = install(scenario, packer, engine, tmp_path, "pause",
                    product_toml("Pause App", r"C:\PauseApp", ("hide_pre_install_batch",),
                                 ("capture_pre_install_batch",),
                                 {"pre_install": "echo before\npause\n  @PAUSE\necho after"}))
    assert run(scenario, f'"{setup}"', "pause", timeout=60) == 0
    report = scenario.prefix.to_unix(r"C:\PauseApp\Install.LOG").read_bytes().decode("cp1252")
    assert "\r\nRunning Pre-Installation Batch...\r\nbefore\r\nafter\r\n\r\n" in run_log(report), report
