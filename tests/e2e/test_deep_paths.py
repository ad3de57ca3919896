"""A product whose tree is deeper than the system's ordinary path limit: its
files are written (also over an earlier installation), logged and recorded
under their ordinary names and are removed again by the registered
uninstaller."""

from __future__ import annotations

import time

import pytest

from producthelp import pack, read_text, run_to_exit, write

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
