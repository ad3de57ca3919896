"""A product whose tree is deeper than the system's ordinary path limit: its
files are written (also over an earlier installation), logged and recorded
under their ordinary names and are removed again by the registered
uninstaller."""

from __future__ import annotations

import time

import pytest

from producthelp import holder_exe, pack, read_text, reports, run_to_exit, set_date, write

INSTALL = r"C:\DeepApp"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\DeepApp"

PRODUCT = """
    [product]
    name = "DeepApp"
    version = "1.0"
    publisher = "Orvanta Tests"
    uninstall_key = "DeepApp"
    install_dir = 'C:\\DeepApp'

    [flags]
    uninstall_support = true
    log_after_success = true
    detailed_log = true
    no_greeting_page = true
    no_closing_message = true
    no_background_window = true

    [flags2]
    uninstaller_without_section = true

    [[languages]]
    messages = "en"

    [[files]]
    source = "files"
"""

# Eleven folders of 50 characters and one with letters outside ASCII: the
# deepest file's path is over 600 characters, every component well under the
# host's own limit of 255 bytes.
FOLDERS = [f"level{n:02d}-" + "n" * 42 for n in range(1, 7)] + ["Bibliothek-\u00dcbers\u00e9tzung"] + \
          [f"level{n:02d}-" + "m" * 42 for n in range(7, 12)]
DEEP = "\\".join(FOLDERS)
PAYLOAD = {
    DEEP + "\\module-index.js": bytes(range(256)) * 40,
    DEEP + "\\empty.txt": b"",
    FOLDERS[0] + "\\top.txt": b"near the top",
}


# The folder as the product names it, and as a command line may give it:
# with ".." and a trailing backslash, which the log and the record hold in
# its plain form.
DOTTED = pytest.param(r'/d:"C:\Other\..\DeepApp\"', INSTALL, id="dotted")


@pytest.mark.parametrize("folder_option,folder_text", [pytest.param("", INSTALL, id="default"), DOTTED])
def test_a_deep_tree_installs_is_recorded_plainly_and_uninstalls_completely(scenario, packer, engine, tmp_path,
                                                                             folder_option, folder_text):
    prefix, probe = scenario.prefix, scenario.probe
    u = prefix.to_unix
    src = tmp_path / "product"
    for name, data in PAYLOAD.items():
        write(src / "files" / name.replace("\\", "/"), data)
    deepest = folder_text + "\\" + DEEP + "\\module-index.js"
    assert len(deepest) >= 600
    setup = pack(packer, engine, src, "setup", PRODUCT)

    # A first installation, and one over it that replaces every file.
    for _ in range(2):
        exe = prefix.install(setup, r"C:\setup")
        assert run_to_exit(scenario, f'"{exe}" /a {folder_option}', "install", timeout=180, cwd=r"C:\setup") == 0
        for name, data in PAYLOAD.items():
            assert u(INSTALL + "\\" + name).read_bytes() == data, name
    logs = list(u(INSTALL).rglob("Install.LOG"))
    records = list(u(INSTALL).rglob("Uninstall.DAT"))
    assert len(logs) == 1 and len(records) == 1, sorted(p.name for p in u(INSTALL).iterdir())
    log = read_text(logs[0])
    record = records[0].read_bytes()
    # The ordinary form, never the extended one, in whichever text the
    # engine keeps (ANSI, or UTF-8 behind its marker).
    assert f"module-index.js >>> {deepest}" in log.split("\r\n"), log[-2000:]
    assert "\\\\?\\" not in log
    assert deepest.encode("cp1252") in record or deepest.encode("utf-8") in record
    assert b"\\\\?\\" not in record

    found = probe.reg(UNINSTALL_KEY)
    assert found is not None, "no Uninstall key"
    quiet = found["values"]["QuietUninstallString"].data
    assert run_to_exit(scenario, quiet, "uninstall", cwd="C:\\\\") == 0
    assert probe.reg(UNINSTALL_KEY) is None
    deadline = time.monotonic() + 40
    while u(INSTALL).exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    left = [str(p) for p in u(INSTALL).rglob("*")] if u(INSTALL).exists() else []
    assert not u(INSTALL).exists(), left


# ---------------------------------------------------------------- what the system still limits

def deep_folder(component: str, length: int) -> str:
    """C:\\ and components until the folder is at least length characters."""
    folder = "C:"
    n = 0
    while len(folder) < length:
        n += 1
        folder += "\\" + component.format(n=n % 10)
    return folder


LIMITED = """
    [product]
    name = "DeepLimits"
    version = "1.0"
    install_dir = 'C:\\DeepLimits'

    [product.batches]
    pre_install = "echo ran > batch-ran.txt"

    [flags]
    log_after_success = true
    detailed_log = true
    no_greeting_page = true
    no_closing_message = true
    no_background_window = true

    [flags2]
    capture_pre_install_batch = true

    [[languages]]
    messages = "en"

    [[files]]
    source = "files/tool.exe"
    desktop_shortcut = true
    shortcut_name = "Deep Tool"

    [[files]]
    source = "files/near.txt"
"""


def test_a_folder_too_deep_for_links_and_the_interpreter_is_reported(scenario, packer, engine, tmp_path):
    # Eight-letter names have no shorter form: the folder stays too long for
    # the command interpreter and the link's target too long for a link.
    folder = deep_folder("abcdefg{n}", 270)
    src = tmp_path / "product"
    write(src / "files" / "tool.exe", b"MZ tool")
    write(src / "files" / "near.txt", b"near")
    setup = pack(packer, engine, src, "limits", LIMITED)
    prefix = scenario.prefix
    u = prefix.to_unix
    exe = prefix.install(setup, r"C:\setup")
    assert run_to_exit(scenario, f'"{exe}" /a /d:"{folder}"', "install", timeout=180, cwd=r"C:\setup") == 1
    assert u(folder + r"\tool.exe").read_bytes() == b"MZ tool"
    assert u(folder + r"\near.txt").read_bytes() == b"near"
    assert not u(folder + r"\batch-ran.txt").exists()
    log = read_text(u(folder + r"\Install.LOG"))
    failures = reports(log)[-1]
    assert "Unable to launch batch file \"" in failures, failures[-3000:]
    assert (f"The command interpreter cannot be started in a folder of {len(folder)} characters; "
            "it takes at most 258.") in failures, failures[-3000:]
    target = folder + r"\tool.exe"
    link_failure = failures[failures.index("Could not write "):]
    assert link_failure.split("\r\n", 1)[0].endswith(r"\Desktop\Deep Tool.LNK"), link_failure[:400]
    assert (f"The shortcut's target is {len(target)} characters long; a shortcut holds at most 259."
            in link_failure.split("\r\n\r\n", 1)[0]), link_failure[:400]
    assert not list(u(r"C:\users").rglob("Deep Tool*")), "a link was made with a cut target"


RESTART = """
    [product]
    name = "DeepRestart"
    version = "1.0"
    install_dir = 'C:\\RT'

    [flags]
    log_after_success = true
    no_background_window = true

    [[languages]]
    messages = "en"

    [[files]]
    source = "files"
    kind = "versioned"
    date = 2022-02-02T02:02:02
"""


def test_a_file_in_use_in_a_deep_folder_is_replaced_at_restart(scenario, packer, engine, tmp_path):
    src = tmp_path / "product"
    name = DEEP + "\\busy.dll"
    write(src / "files" / name.replace("\\", "/"), "new contents")
    setup = pack(packer, engine, src, "restart", RESTART)
    prefix, probe = scenario.prefix, scenario.probe
    u = prefix.to_unix
    path = "C:\\RT\\" + name
    assert len(path) > 590
    set_date(write(u(path), "old contents"), "2020-01-01T00:00:00")
    holder = prefix.install(holder_exe(), r"C:\tools")
    holder_pid = probe.start(rf'"{holder}" "\\?\{path}" "C:\tools\stop" "C:\tools\held"', cwd=r"C:\tools")
    deadline = time.monotonic() + 30
    while not u(r"C:\tools\held").exists():
        assert time.monotonic() < deadline, "the holder did not open the file"
        time.sleep(0.05)

    exe = prefix.install(setup, r"C:\setup")
    # No restart question in automatic mode; the run ends without failures.
    assert run_to_exit(scenario, f'"{exe}" /a', "install", timeout=180, cwd=r"C:\setup") == 0
    assert u(path).read_bytes() == b"old contents"
    log = read_text(u(r"C:\RT\Install.LOG"))
    assert f'"{path}" was successfully registered for replacement.\r\nTemporary file is "' in log, log[-3000:]
    # The new copy waits beside the file (named in the log by its short
    # form).
    temp = log.split('Temporary file is "', 1)[1].split('"', 1)[0]
    assert "\\\\?\\" not in temp and temp.startswith("C:\\RT\\"), temp
    waiting = list(u(path).parent.glob("BRT*.tmp"))
    assert [p.name.upper() for p in waiting] == [temp.rsplit("\\", 1)[1].upper()], (waiting, temp)
    assert waiting[0].read_bytes() == b"new contents"

    write(u(r"C:\tools\stop"), "")
    assert probe.wait(holder_pid, timeout=30) == 0
    result = prefix.run(["wineboot", "-r"], timeout=120)
    assert result.returncode == 0, result.stderr
    deadline = time.monotonic() + 30
    while u(path).read_bytes() != b"new contents":
        assert time.monotonic() < deadline, "the move at restart did not happen"
        time.sleep(0.05)
    assert not waiting[0].exists()


def test_the_uninstaller_removes_itself_from_a_deep_installation_folder(scenario, packer, engine, tmp_path):
    # Long names, which have a short form: the removal batch names the
    # uninstaller and the folders by it.
    folder = deep_folder("Component Folder Number {n}", 300)
    src = tmp_path / "product"
    for name, data in PAYLOAD.items():
        write(src / "files" / name.replace("\\", "/"), data)
    setup = pack(packer, engine, src, "setup", PRODUCT)
    prefix, probe = scenario.prefix, scenario.probe
    u = prefix.to_unix
    exe = prefix.install(setup, r"C:\setup")
    assert run_to_exit(scenario, f'"{exe}" /a /d:"{folder}"', "install", timeout=180, cwd=r"C:\setup") == 0
    for name, data in PAYLOAD.items():
        assert u(folder + "\\" + name).read_bytes() == data, name
    found = probe.reg(UNINSTALL_KEY)
    assert found is not None, "no Uninstall key"
    quiet = found["values"]["QuietUninstallString"].data
    assert folder in quiet, quiet
    assert run_to_exit(scenario, quiet, "uninstall", cwd="C:\\\\") == 0
    deadline = time.monotonic() + 40
    while u(folder).exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not u(folder).exists(), [str(p) for p in u(folder).rglob("*")]


TEMP_PRODUCT = """
    [product]
    name = "DeepTemp"
    version = "1.0"
    install_dir = 'C:\\DeepTemp'

    [product.batches]
    pre_install = "echo batch output & echo ran > batch-ran.txt"

    [flags]
    log_after_success = true
    no_greeting_page = true
    no_closing_message = true
    no_background_window = true

    [flags2]
    capture_pre_install_batch = true

    [[languages]]
    messages = "en"

    [[files]]
    source = "files/near.txt"
"""


@pytest.mark.parametrize("component", [pytest.param("Temporary Folder Number {n}", id="long-names"),
                                       pytest.param("tmpfold{n}", id="no-short-form")])
def test_a_deep_temporary_folder_takes_the_run_log_and_the_batch(scenario, packer, engine, tmp_path, component):
    temp = deep_folder(component, 300)
    src = tmp_path / "product"
    write(src / "files" / "near.txt", b"near")
    setup = pack(packer, engine, src, "temp", TEMP_PRODUCT)
    prefix = scenario.prefix
    u = prefix.to_unix
    u(temp).mkdir(parents=True)
    exe = prefix.install(setup, r"C:\setup")
    # The installer started with the deep folder as its TEMP and TMP.
    write(u(r"C:\setup\deep-temp.bat"), f'@set "TEMP={temp}"\r\n@set "TMP={temp}"\r\n@"{exe}" /a\r\n'
                                         '@exit %ERRORLEVEL%\r\n')
    done = prefix.run(["cmd", "/c", r"C:\setup\deep-temp.bat"], timeout=180)
    assert done.returncode == 0, done.stdout + done.stderr
    assert u(r"C:\DeepTemp\batch-ran.txt").exists()
    log = read_text(u(r"C:\DeepTemp\Install.LOG"))
    assert "\r\nRunning Pre-Installation Batch...\r\nbatch output" in log, log[-2000:]
    assert list(u(temp).iterdir()) == [], "left in the temporary folder"
