"""The wizard flow under Wine, with small products packed on the fly.

- An automatic run completes through the flow, ends with exit code 0 and
  appends its report to Install.LOG (checked line by line); a second run
  appends a second report after the separator.
- When the installation folder is a file, the report goes to Install.LOG in
  the temporary folder, and the question about it names that file.
- A folder with letters outside ASCII makes Install.LOG UTF-8 with a
  byte-order mark (an ASCII log stays as it was) and reads right there and
  in the question.
- Each refusal shows its message and ends with exit code 1: a 64-bit product
  on a 32-bit system (message 81, silent in automatic mode), an excluded
  system class (61), a missing master product (12), a second installer while
  the first holds the single-instance mutex (91).
- An earlier installation found through its Uninstall key: the
  over-installation question (answered No: the cancel notice, exit code 1;
  answered Yes: the installation goes on into the earlier folder, exit code
  0), and the earlier version that must be removed first: "utrri.bat" runs
  the uninstall command and then this installer again with its own command
  line, whose "%" characters survive the command interpreter.

Products carry no files; they need nothing the wizard does not do itself.
"""

from __future__ import annotations

import codecs
import re
import shutil
import subprocess
import time

import pytest

import winehelp
from producthelp import FOLDER, UNINSTALL_BRANCH, message, pack_to_prefix, product_toml, reg_add, reports

DATE = r"\d{1,2}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d{1,2}:\d{2}:\d{2}[ap]"


def check_report(report: str, product: str, location: str, install_type: str | None, version: str,
                 overwriting: str | None = None, run_log: list[str] | None = None) -> None:
    """One Install.LOG report: its head lines, the run log, the closing line.
    install_type None: a product without an uninstaller has no such line.
    run_log: the run log's lines exactly (None: not compared)."""
    lines = report.split("\r\n")
    assert lines[0] == f"Installation log for: {product}"
    assert re.fullmatch(f"Install date: {DATE}", lines[1]), lines[1]
    expected = [f"Install type: {install_type}"] if install_type else []
    expected += [f"Install location: {location}", "Installer version: 29.0.8", f"Product version: {version}"]
    if overwriting:
        expected.append(f"Overwriting version: {overwriting}")
    assert lines[2:2 + len(expected)] == expected
    system = lines[2 + len(expected)]
    assert re.fullmatch(r"Operating system: Windows \S.*\S", system), system
    assert lines[3 + len(expected)] == ""
    # The run log (whatever the engine's steps wrote), an empty line, and the
    # closing message.
    assert lines[-3:] == ["", message(43, product), ""]
    if run_log is not None:
        assert lines[4 + len(expected):-3] == run_log


def test_automatic_run_completes_with_exit_code_0_and_appends_reports(scenario, packer, engine, tmp_path):
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "auto",
                           product_toml("Wiz Auto", "1.2", r"C:\WizAuto",
                                        ("progress_window", "log_after_success", "uninstall_support")))
    probe = scenario.probe
    log = scenario.prefix.to_unix(r"C:\WizAuto\Install.LOG")
    for run in (1, 2):
        with scenario.started(f'"{setup}" /a', cwd=FOLDER, label=f"run{run}") as pid:
            assert probe.wait(pid, timeout=60) == 0
        # Automatic mode asks nothing: no window was left.
        assert not probe.windows(pid=pid)
        data = log.read_bytes()
        assert not data.startswith(codecs.BOM_UTF8), "an ASCII log stays plain ASCII"
        assert b"\n" not in data.replace(b"\r\n", b""), "every line ends with CR LF"
        logged = reports(data.decode("ascii"))
        assert len(logged) == run
        assert logged[0] != "" and not data.startswith(b"\r\n")
        for number, report in enumerate(logged):
            # A product without files, batches or restore point logs nothing
            # between the head and the closing message; the second run finds
            # the first one's registration.
            check_report(report, "Wiz Auto", r"C:\WizAuto", "Reinstall" if number else "New", "1.2",
                         overwriting="1.2" if number else None, run_log=[])


def test_failed_run_offers_the_log_and_exits_1(scenario, packer, engine, tmp_path):
    # A folder where the product's file belongs: writing the file fails.
    product = "Wiz Fail"
    files = tmp_path / "files"
    files.mkdir()
    (files / "a.txt").write_text("a")
    toml_text = product_toml(product, "1.0", r"C:\WizFail", ("log_after_success",),
                             extra='[[files]]\nsource = "files"\n')
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "fail", toml_text)
    scenario.prefix.to_unix(r"C:\WizFail\a.txt").mkdir(parents=True)
    probe = scenario.probe
    log_path = r"C:\WizFail\Install.LOG"
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="failed") as pid:
        greeting = probe.message_box(pid, title=message(65, product), timeout=60)
        probe.answer(greeting)
        question = probe.message_box(pid, title=message(41, product), timeout=60)
        assert question.text == message(40, product, log_path)
        probe.answer(question, winehelp.IDNO)
        assert probe.wait(pid, timeout=30) == 1
    report = scenario.prefix.to_unix(log_path).read_bytes().decode("ascii")
    summary = report.split("\r\n\r\n*** FAILURE SUMMARY ***\r\n")
    assert len(summary) == 2 and summary[1], report
    # In automatic mode nothing is asked; the second report follows the first.
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="failed-auto") as pid:
        assert probe.wait(pid, timeout=60) == 1
    logged = reports(scenario.prefix.to_unix(log_path).read_bytes().decode("ascii"))
    assert len(logged) == 2 and "*** FAILURE SUMMARY ***" in logged[1]


def test_the_log_goes_to_the_temporary_folder_when_the_installation_folder_is_a_file(scenario, packer, engine,
                                                                                     tmp_path):
    product = "Wiz File"
    files = tmp_path / "files"
    files.mkdir()
    (files / "a.txt").write_text("a")
    toml_text = product_toml(product, "1.0", r"C:\WizFile", ("log_shortcut",), extra='[[files]]\nsource = "files"\n')
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "file", toml_text)
    scenario.prefix.to_unix(r"C:\WizFile").write_text("I am a file")
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="folder-is-a-file") as pid:
        probe.answer(probe.message_box(pid, title=message(65, product), timeout=60))
        question = probe.message_box(pid, title=message(41, product), timeout=60)
        match = re.fullmatch(re.escape(message(40, product, "@")).replace("@", "(.+)"), question.text, re.DOTALL)
        assert match, question.text
        log_path = match.group(1)
        assert log_path.lower().endswith("\\temp\\install.log"), log_path
        probe.answer(question, winehelp.IDNO)
        assert probe.wait(pid, timeout=30) == 1
    report = reports(scenario.prefix.to_unix(log_path).read_bytes().decode("ascii"))[-1]
    assert report.startswith(f"Installation log for: {product}\r\n"), report
    assert "Install location: C:\\WizFile\r\n" in report and "*** FAILURE SUMMARY ***" in report, report
    assert scenario.prefix.to_unix(r"C:\WizFile").read_text() == "I am a file"
    # The Start-menu link to the log leads where the log is.
    if shutil.which("lnkinfo") is None:
        pytest.skip("lnkinfo (liblnk-utils) is not installed: run make deps")
    (profile,) = [p for p in (scenario.prefix.drive_c / "users").iterdir() if p.name.lower() != "public"]
    links = list((profile / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs").rglob(message(86, product) + ".LNK"))
    assert len(links) == 1, links
    info = subprocess.run(["lnkinfo", str(links[0])], capture_output=True, timeout=60).stdout.decode("utf-8", "replace")
    assert re.search(r"Local path\s*: " + re.escape(log_path) + r"\s*$", info, re.MULTILINE | re.IGNORECASE), info


def test_a_folder_with_other_letters_reads_right_in_the_log_and_in_the_question(scenario, packer, engine, tmp_path):
    """The installation folder "Ärger Tools" beside English message texts:
    Install.LOG becomes UTF-8 with its byte-order mark and holds the folder
    as it is, never the internal "|" form; the question names the log right."""
    product = "Wiz Umlaut"
    folder = "C:\\\u00c4rger Tools"
    files = tmp_path / "files"
    (files / "sub").mkdir(parents=True)
    (files / "a.txt").write_text("a")
    (files / "sub" / "b.txt").write_text("b")
    toml_text = product_toml(product, "1.0", folder, (), extra='[[files]]\nsource = "files"\n')
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "umlaut", toml_text)
    target = scenario.prefix.to_unix(folder)
    target.mkdir()
    (target / "sub").write_text("I am a file")  # the folder of sub\b.txt cannot be made
    probe = scenario.probe
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="umlaut-auto") as pid:
        assert probe.wait(pid, timeout=60) == 1
    data = (target / "Install.LOG").read_bytes()
    assert data.startswith(codecs.BOM_UTF8), data[:40]
    text = data[len(codecs.BOM_UTF8):].decode("utf-8")
    assert "|" not in text, text
    assert f"Install location: {folder}\r\n" in text, text
    summary = text.split("\r\n*** FAILURE SUMMARY ***\r\n")[1]
    assert f"{message(25, product)} {folder}\\sub\r\n" in summary, summary
    assert f"Not installed: {folder}\\sub\\b.txt\r\n" in summary, summary
    assert (target / "a.txt").read_text() == "a"

    log_path = folder + "\\Install.LOG"
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="umlaut") as pid:
        probe.answer(probe.message_box(pid, title=message(65, product), timeout=60))
        question = probe.message_box(pid, title=message(41, product), timeout=60)
        assert question.text == message(40, product, log_path)
        probe.answer(question, winehelp.IDNO)
        assert probe.wait(pid, timeout=30) == 1
    data = (target / "Install.LOG").read_bytes()
    assert data.startswith(codecs.BOM_UTF8) and data.count(codecs.BOM_UTF8) == 1
    logged = reports(data[len(codecs.BOM_UTF8):].decode("utf-8"))
    assert len(logged) == 2 and all(f"Install location: {folder}\r\n" in r for r in logged), logged


# --- refusals ---------------------------------------------------------------------

REFUSALS = [
    # name, product extras, flags, expected text
    ("bitness", 'bitness = "64-bit"', (), lambda p: message(81, p, 64)),
    ("excluded_system", "excluded_systems = 4294967295", (), None),
    ("master_product", '[product.master]\nkey = "No Such Master"\nname = "Master Suite"', ("needs_master_product",),
     lambda p: message(12, p, "Master Suite")),
]


@pytest.mark.parametrize("case", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_refusal_shows_its_message_and_exits_1(module_scenario, packer, engine, tmp_path, case):
    name, product_extra, flags, expected = case
    product = f"Wiz {name}"
    setup = pack_to_prefix(module_scenario, packer, engine, tmp_path, name,
                           product_toml(product, product_extra=product_extra, flags=flags))
    probe = module_scenario.probe
    with module_scenario.started(f'"{setup}"', cwd=FOLDER, label=name) as pid:
        box = probe.message_box(pid, title=message(21, product), timeout=60)
        if expected:
            assert box.text == expected(product)
        else:
            # The system's bare name, such as "Windows 7".
            assert re.fullmatch(re.escape(product) + r" cannot be installed on Windows [^ ]+\.", box.text), box.text
        assert box.buttons == {winehelp.IDOK: "OK"}
        probe.answer(box)
        assert probe.wait(pid, timeout=30) == 1
    # In automatic mode the same refusal is silent.
    with module_scenario.started(f'"{setup}" /a', cwd=FOLDER, label=f"{name}-auto") as pid:
        assert probe.wait(pid, timeout=60) == 1


def test_second_installer_is_refused_while_the_first_runs(scenario, packer, engine, tmp_path):
    product = "Wiz Single"
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "single",
                           product_toml(product, flags=("single_instance",)))
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="first") as first:
        # The first installer waits at its greeting, holding the mutex.
        greeting = probe.message_box(first, title=message(65, product), timeout=60)
        with scenario.started(f'"{setup}"', cwd=FOLDER, label="second") as second:
            box = probe.message_box(second, title=message(21, product), timeout=60)
            assert box.text == message(91, product)
            probe.answer(box)
            assert probe.wait(second, timeout=30) == 1
        probe.answer(greeting, winehelp.IDCANCEL)
        assert probe.wait(first, timeout=30) == 1
    # Once the first has ended, another one runs.
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="third") as third:
        greeting = probe.message_box(third, title=message(65, product), timeout=60)
        probe.answer(greeting, winehelp.IDCANCEL)
        assert probe.wait(third, timeout=30) == 1


# --- programs closed before installing -------------------------------------------------


def close_entry(action: str) -> str:
    return f'[[auto_close]]\nclass = "Note*"\nprogram = "the editor"\naction = "{action}"\n'


def start_notepad(scenario) -> tuple[int, int]:
    pid = scenario.probe.start(r"C:\windows\notepad.exe")
    window = scenario.probe.wait_window(pid=pid, cls="Notepad", timeout=60)
    return pid, window["hwnd"]


@pytest.mark.parametrize("action", ["close", "terminate"])
def test_running_program_is_closed_before_installing(scenario, packer, engine, tmp_path, action):
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, action,
                           product_toml("Wiz Closer", extra=close_entry(action)))
    probe = scenario.probe
    notepad, _ = start_notepad(scenario)
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label=action) as pid:
        assert probe.wait(pid, timeout=60) == 0
    probe.wait(notepad, timeout=30)


def test_running_program_the_user_must_close(scenario, packer, engine, tmp_path):
    product = "Wiz Asker"
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "ask", product_toml(product, extra=close_entry("ask")))
    probe = scenario.probe
    notepad, editor = start_notepad(scenario)
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="ask") as pid:
        box = probe.message_box(pid, title=message(65, product), timeout=60)
        assert box.text == message(99, product, "the editor")
        assert set(box.buttons) == {winehelp.IDRETRY, winehelp.IDCANCEL}
        # Retry while the program still runs asks again.
        probe.answer(box, winehelp.IDRETRY)
        box = probe.message_box(pid, title=message(65, product), timeout=30)
        probe.close_window(editor)
        probe.wait(notepad, timeout=30)
        probe.answer(box, winehelp.IDRETRY)
        assert probe.wait(pid, timeout=60) == 0
    # Cancel ends the installation (automatic mode: without the notice).
    notepad, _ = start_notepad(scenario)
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="ask-cancel") as pid:
        box = probe.message_box(pid, title=message(65, product), timeout=60)
        probe.answer(box, winehelp.IDCANCEL)
        assert probe.wait(pid, timeout=30) == 1
    probe.kill(notepad)


# --- an earlier installation -----------------------------------------------------------


def write_earlier_installation(prefix, key_name: str, folder: str, version: str, uninstall: str = "") -> None:
    prefix.to_unix(folder).mkdir(parents=True, exist_ok=True)
    key = f"{UNINSTALL_BRANCH}\\{key_name}"
    reg_add(prefix, key, "InstallLocation", folder)
    reg_add(prefix, key, "DisplayVersion", version)
    if uninstall:
        reg_add(prefix, key, "UninstallString", uninstall)


def test_earlier_installation_question_no_cancels_yes_installs_over_it(scenario, packer, engine, tmp_path):
    product, old = "Wiz Again", r"C:\OldWiz"
    write_earlier_installation(scenario.prefix, product, old, "1.0")
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "again",
                           product_toml(product, "2.0", r"C:\NewWiz",
                                        ("uninstall_support", "version_overinstall_texts", "no_greeting_page",
                                         "log_after_success")))
    probe = scenario.probe
    question = message(5, product) + "\r\n" + old + "\r\n\r\n" + message(7, product)

    with scenario.started(f'"{setup}"', cwd=FOLDER, label="no") as pid:
        box = probe.message_box(pid, title=message(2, product), timeout=60)
        assert box.text == question
        assert box.buttons == {winehelp.IDYES: "&Yes", winehelp.IDNO: "&No"}
        probe.answer(box, winehelp.IDNO)
        notice = probe.message_box(pid, title=message(65, product), timeout=30)
        assert notice.text == message(98, product)
        probe.answer(notice)
        assert probe.wait(pid, timeout=30) == 1

    with scenario.started(f'"{setup}"', cwd=FOLDER, label="yes") as pid:
        box = probe.message_box(pid, title=message(2, product), timeout=60)
        assert box.text == question
        probe.answer(box, winehelp.IDYES)
        closing = probe.message_box(pid, title=message(43, product), timeout=60)
        assert closing.text == message(42, product)
        probe.answer(closing)
        assert probe.wait(pid, timeout=30) == 0
    # The earlier folder was used, and the report says so.
    report = scenario.prefix.to_unix(old + r"\Install.LOG").read_bytes().decode("ascii")
    check_report(report, product, old, "Reinstall", "2.0", overwriting="1.0")


def test_earlier_version_without_uninstall_command_is_refused(scenario, packer, engine, tmp_path):
    product = "Wiz NoCommand"
    write_earlier_installation(scenario.prefix, product, r"C:\OldNoCommand", "1.0")
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "nocommand",
                           product_toml(product, "2.0", flags=("uninstall_support", "must_uninstall_older")))
    probe = scenario.probe
    # Even in automatic mode: the user must learn why nothing happens.
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="no-command") as pid:
        box = probe.message_box(pid, title=message(21, product), timeout=60)
        assert box.text == message(9, product)
        probe.answer(box)
        assert probe.wait(pid, timeout=30) == 1


def test_old_version_warning_cancel_ends_the_run(scenario, packer, engine, tmp_path):
    product = "Wiz Warn"
    write_earlier_installation(scenario.prefix, product, r"C:\OldWarn", "1.0")
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "warn",
                           product_toml(product, "2.0", flags=("uninstall_support", "old_version_warning",
                                                               "no_overinstall_question"),
                                        product_extra='warning_version = "1.5"'))
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="warn") as pid:
        box = probe.message_box(pid, title=message(20, product), timeout=60)
        assert box.text == message(72, product)
        assert set(box.buttons) == {winehelp.IDOK, winehelp.IDCANCEL}
        probe.answer(box, winehelp.IDCANCEL)
        # Ended at once: no cancel notice.
        assert probe.wait(pid, timeout=30) == 1


def test_installation_folder_from_the_registry(scenario, packer, engine, tmp_path):
    product, reference = "Wiz Ref", r"HKLM\Software\WizRef\Folder"
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "ref",
                           product_toml(product, install_dir=reference,
                                        flags=("log_after_success", "no_greeting_page")))
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="ref-empty") as pid:
        box = probe.message_box(pid, title=message(21, product), timeout=60)
        assert box.text == f'Failed to obtain installation directory from "{reference}"'
        probe.answer(box)
        assert probe.wait(pid, timeout=30) == 1
    reg_add(scenario.prefix, r"HKLM\Software\WizRef", "Folder", r"C:\NotThere")
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="ref-missing") as pid:
        box = probe.message_box(pid, title=message(21, product), timeout=60)
        assert box.text == f'Installation directory "C:\\NotThere" obtained from "{reference}" does not exist.'
        probe.answer(box)
        assert probe.wait(pid, timeout=30) == 1
    scenario.prefix.to_unix(r"C:\NotThere").mkdir()
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="ref-found") as pid:
        assert probe.wait(pid, timeout=60) == 0
    check_report(scenario.prefix.to_unix(r"C:\NotThere\Install.LOG").read_bytes().decode("ascii"), product,
                 r"C:\NotThere", None, "1.0")


def test_restart_question_after_the_closing_message(scenario, packer, engine, tmp_path):
    product = "Wiz Restart"
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "restart",
                           product_toml(product, flags=("restart_needed", "no_greeting_page")))
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="restart") as pid:
        closing = probe.message_box(pid, title=message(43, product), timeout=60)
        probe.answer(closing)
        question = probe.message_box(pid, title=message(20, product), timeout=30)
        assert question.text == message(37, product)
        probe.answer(question, winehelp.IDNO)
        assert probe.wait(pid, timeout=30) == 0


def test_earlier_version_is_removed_first_and_the_installer_runs_again(scenario, packer, engine, tmp_path):
    product, old = "Wiz Upgrade", r"C:\OldUpgrade"
    # The earlier version's uninstaller: here it only removes its key, so
    # that the installer, run again by the batch, finds nothing to remove.
    key = f"{UNINSTALL_BRANCH}\\{product}"
    write_earlier_installation(scenario.prefix, product, old, "1.0", uninstall=f'reg delete "{key}" /f')
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "upgrade",
                           product_toml(product, "2.0", r"C:\Unused",
                                        ("uninstall_support", "must_uninstall_older", "no_greeting_page",
                                         "log_after_success"),
                                        product_extra='min_inplace_version = "2.0"'))
    # %OS% is set in every session: unescaped, the interpreter would expand it.
    target = r"C:\Tools %OS% 100%"
    probe = scenario.probe
    # Automatic mode is switched off for the decision, and back on for the
    # run the batch starts (it repeats the command line).
    with scenario.started(f'"{setup}" /a /d:"{target}"', cwd=FOLDER, label="must-uninstall") as pid:
        dialog = probe.wait_window(pid=pid, title=message(21, product), timeout=60)
        controls = {c["id"]: c for c in probe.dump(dialog["hwnd"])["controls"]}
        assert controls[1009]["text"] == message(9, product)
        assert controls[1001]["text"] == message(104, product)
        assert controls[1003]["text"] == message(49, product)
        probe.click(dialog["hwnd"], id=1001)
        assert probe.wait(pid, timeout=30) == 1
    # The batch removes the key, then runs the installer again, which
    # installs into the folder named with its "%" intact.
    log = scenario.prefix.to_unix(target + r"\Install.LOG")
    deadline = time.monotonic() + 90
    while not log.exists() and time.monotonic() < deadline:
        time.sleep(0.5)
    assert log.exists(), "the installer run by utrri.bat did not install into " + target
    check_report(log.read_bytes().decode("ascii"), product, target, "New", "2.0")
    # The earlier key went with the earlier version; the key now is the new
    # installation's.
    registered = scenario.prefix.reg_query(key)
    assert registered["InstallLocation"].data == target and registered["DisplayVersion"].data == "2.0", registered
    # The batch deleted itself.
    temp = scenario.prefix.drive_c / "users"
    assert not list(temp.rglob("utrri.bat"))
