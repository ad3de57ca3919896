"""Batch files end to end: packed products whose batches run through Wine's
command interpreter while the engine installs.

- The installer variables reach the batch as SET lines and stay literal:
  an installation folder with "&", "^" and "%" and a product name with
  "|", "<", ">" and quotes; the batch writes what it sees to a file.
- Captured output lands in Install.LOG under the batch's label; the
  Installation-Exit batch is never captured; the command line's /b1 to /b3
  additions run after the script's own commands.
- A hidden batch with "pause" lines runs to its end.
- A missing interpreter (no cmd.exe in the system folder; COMSPEC is never
  asked) shows "Unable to launch batch file" outside automatic mode and
  puts it into the failure summary in automatic mode; the installation goes
  on either way.

Wine's interpreter reads batch lines in the OEM code page whatever the
chcp line says; a non-ASCII name therefore reaches a batch as its UTF-8
bytes read in code page 437, which the tests accept as the literal value
(every byte arrived, none became "?").
"""

from __future__ import annotations

import pytest

from producthelp import (FOLDER, batch_product_toml, pack_to_prefix, read_text, reg_add, reports, run_log,
                         run_to_exit, set_values)

ENVIRONMENT_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"


def read_as_interpreter_wrote(name: str, sent: str) -> bool:
    """Whether a name the batch made from a non-ASCII value is that value:
    itself, or (Wine) its UTF-8 bytes read in the OEM code page."""
    return name == sent or name == sent.encode("utf-8").decode("cp437")


def test_values_reach_the_batch_literally_and_output_is_captured(scenario, packer, engine, tmp_path):
    folder = r"C:\Apps\R&D ^ 100%"
    # A product name the ANSI code page cannot hold, from the command line.
    override = "\u03a9mega \u00e4 R&D"
    batches = {
        "pre_install": 'set > vars.txt\nmkdir "%ProductName%"\necho pre output\npause',
        "post_install": "echo post output",
        "exit": "echo exit ran> exit.txt",
    }
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "values",
                           batch_product_toml("Values A|B<C>D \"Q\"", r"C:\Unused", ("hide_pre_install_batch",),
                                              ("capture_pre_install_batch", "capture_post_install_batch"), batches,
                                              subdir="Data", shared=r"C:\Shared & Co"))
    command = (f'"{setup}" /a /d:"{folder}" /n:"{override}" '
               '/b1:"echo b1 `quoted & kept`~~echo b1 second" /b2:"echo b2 output" /b3:"echo b3 ran> b3.txt"')
    assert run_to_exit(scenario, command, "values") == 0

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

    report = read_text(target / "Data" / "Install.LOG")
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
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "name",
                           batch_product_toml(name, r"C:\NameApp", batches={"pre_install": "set > vars.txt"}))
    assert run_to_exit(scenario, f'"{setup}" /a', "name") == 0
    values = set_values(scenario.prefix.to_unix(r"C:\NameApp\vars.txt"))
    assert values["ProductName"] == name


@pytest.fixture
def missing_interpreter(scenario):
    """The system's cmd.exe is gone (the engine never asks COMSPEC, which
    names a file that does not exist either)."""
    reg_add(scenario.prefix, ENVIRONMENT_KEY, "ComSpec", r"C:\orv-missing\cmd.exe")
    (scenario.prefix.drive_c / "windows" / "system32" / "cmd.exe").unlink()
    return scenario


def test_missing_interpreter_is_reported_only_outside_automatic_mode(missing_interpreter, packer, engine, tmp_path):
    scenario = missing_interpreter
    product = "No Interpreter"
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "nocmd",
                           batch_product_toml(product, r"C:\NoCmd", flags2=("capture_pre_install_batch",),
                                              batches={"pre_install": "echo never"}))
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="nocmd") as pid:
        box = probe.message_box(pid, title="Error", timeout=60)
        # The batch is written into a private folder of its own.
        assert box.text.startswith('Unable to launch batch file "'), box.text
        end = box.text.index('\\SETUPBAT.BAT".\r\n\r\n')
        assert len(box.text) > end + 19, box.text
        probe.answer(box)
        # A batch that could not run is no failure of the installation the
        # user was told about.
        assert probe.wait(pid, timeout=60) == 0
    target = scenario.prefix.to_unix(r"C:\NoCmd")
    assert not (target / "SETUPBAT.BAT").exists() and not (target / "ov_batch.log").exists()

    # Automatic mode: no box, the run ends by itself, and as failed, with the
    # batch in the failure summary.
    assert run_to_exit(scenario, f'"{setup}" /a', "nocmd-auto") == 1
    logged = reports(read_text(target / "Install.LOG"))
    assert len(logged) == 2 and "Running Pre-Installation Batch" not in logged[1]
    assert "Unable to launch batch file" in logged[1], logged[1]


def test_hidden_batch_with_pause_lines_runs_to_its_end(scenario, packer, engine, tmp_path):
    # Not automatic: only the hidden setting removes the pause lines. A
    # pause left in would wait for a key in a console nobody sees.
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "pause",
                           batch_product_toml("Pause App", r"C:\PauseApp", ("hide_pre_install_batch",),
                                              ("capture_pre_install_batch",),
                                              {"pre_install": "echo before\npause\n  @PAUSE\necho after"}))
    assert run_to_exit(scenario, f'"{setup}"', "pause", timeout=60) == 0
    report = read_text(scenario.prefix.to_unix(r"C:\PauseApp\Install.LOG"))
    assert "\r\nRunning Pre-Installation Batch...\r\nbefore\r\nafter\r\n\r\n" in run_log(report), report
