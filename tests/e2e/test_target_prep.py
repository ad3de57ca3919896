"""Target preparation end to end: small packed products installed in
automatic mode, and what the preparation settled and logged.

The folders are seen by the products' own Pre-Installation batches, which
write their SET lines to a file and leave a file in the shared folder (an
empty one is removed again at the end of the run); the log lines are read
from the run log inside Install.LOG.

- The folder rules: the uninstall-data folder with and without a name of
  its own, the shared folder against both bases, an absolute shared folder
  text, a 64-bit product's shared folder in the native Common Files.
- Portable mode on a removable drive (a Wine drive of type "floppy"): the
  shared folder goes beside the product and the uninstall support is off
  for the rest of the run (the report has no "Install type:" line).
- The failure lines: a shared folder that cannot be made, and the rights
  then refused with code 3.
- The restore-point lines: Wine's own srclient.dll refuses with status 0;
  without srclient.dll, "System Restore is not present.".
"""

from __future__ import annotations

import os
import re

import pytest

from producthelp import (batch_product_toml, last_report, pack_to_prefix, read_text, reg_add, run_log, run_to_exit,
                         set_values)

KEEP_SHARED = 'set > vars.txt\necho x> "%SharedDir%\\keep.txt"'


FOLDER_CASES = [
    # id, install folder, uninstall-data name, shared text, shared base, uninstall-data folder, shared folder
    ("no-data-name", r"C:\Rule1", "", "Rule One", "common-files", r"C:\Rule1",
     r"C:\Program Files\Common Files\Rule One"),
    ("data-name", r"C:\Rule2", "Uninstall Data", "Rule Two", "app-data", r"C:\Rule2\Uninstall Data",
     r"C:\ProgramData\Rule Two"),
    ("absolute-shared", r"C:\Rule3", "Data", r"C:\Elsewhere\Rule Three", "common-files", r"C:\Rule3\Data",
     r"C:\Elsewhere\Rule Three"),
]


def test_folder_rules(scenario, packer, engine, tmp_path):
    for case_id, folder, subdir, shared, base, data_folder, shared_folder in FOLDER_CASES:
        toml_text = batch_product_toml(f"Rules {case_id}", folder, ("uninstall_support",),
                                       batches={"pre_install": KEEP_SHARED}, subdir=subdir,
                                       shared={"base": base, "folder": shared})
        setup = pack_to_prefix(scenario, packer, engine, tmp_path / case_id, case_id, toml_text)
        assert run_to_exit(scenario, f'"{setup}" /a', case_id) == 0, case_id
        values = set_values(scenario.prefix.to_unix(folder + r"\vars.txt"))
        assert values["UninstallDir"] == data_folder, case_id
        assert values["SharedDir"] == shared_folder, case_id
        assert scenario.prefix.to_unix(shared_folder + r"\keep.txt").is_file(), case_id
        # Install.LOG is written into the uninstall-data folder, which the
        # preparation made when it has a name of its own.
        report = last_report(scenario, data_folder)
        assert run_log(report).startswith("\r\n"), report  # nothing but the closing text: no failures


def test_64bit_product_shares_the_native_common_files(scenario64, packer, engine, tmp_path):
    scenario = scenario64
    toml_text = batch_product_toml("Wide Rules", r"C:\Rule64", ("uninstall_support",),
                                   batches={"pre_install": KEEP_SHARED}, shared="Rule Sixty-Four",
                                   product_extra='bitness = "64-bit"')
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "wide", toml_text)
    assert run_to_exit(scenario, f'"{setup}" /a', "wide") == 0
    values = set_values(scenario.prefix.to_unix(r"C:\Rule64\vars.txt"))
    assert values["Bits"] == "64"
    assert values["SharedDir"] == r"C:\Program Files\Common Files\Rule Sixty-Four"
    assert (scenario.prefix.drive_c / "Program Files" / "Common Files" / "Rule Sixty-Four" / "keep.txt").is_file()
    assert not (scenario.prefix.drive_c / "Program Files (x86)" / "Common Files" / "Rule Sixty-Four").exists()


@pytest.fixture
def removable_drive(scenario, tmp_path):
    """Drive E: of the prefix as a removable disk (Wine reads the drive
    types when its services start, so the server is restarted)."""
    media = scenario.prefix.path / "removable-media"
    media.mkdir()
    os.symlink(media, scenario.prefix.path / "dosdevices" / "e:")
    reg_add(scenario.prefix, r"HKLM\Software\Wine\Drives", "e:", "floppy")
    scenario.prefix.stop_server()
    scenario.prefix.start_server()
    return scenario


def test_portable_mode_on_a_removable_drive(removable_drive, packer, engine, tmp_path):
    scenario = removable_drive
    toml_text = batch_product_toml("Portable", r"C:\Unused", ("uninstall_support", "portable_on_removable"),
                                   batches={"pre_install": KEEP_SHARED},
                                   shared={"portable_folder": "Beside", "folder": "Portable Shared"})
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "portable", toml_text)

    assert run_to_exit(scenario, f'"{setup}" /a /d:"E:\\PortApp"', "removable") == 0
    values = set_values(scenario.prefix.path / "removable-media" / "PortApp" / "vars.txt")
    assert values["SharedDir"] == r"E:\PortApp\Beside"
    report = read_text(scenario.prefix.path / "removable-media" / "PortApp" / "Install.LOG")
    assert "\r\nInstall type: " not in report, "the uninstall support is off after a portable installation"

    # The same product on a fixed drive.
    assert run_to_exit(scenario, f'"{setup}" /a /d:"C:\\PortApp"', "fixed") == 0
    values = set_values(scenario.prefix.to_unix(r"C:\PortApp\vars.txt"))
    assert values["SharedDir"] == r"C:\Program Files\Common Files\Portable Shared"
    assert "\r\nInstall type: New\r\n" in last_report(scenario, r"C:\PortApp")


def test_shared_folder_failure_and_refused_rights_are_logged(scenario, packer, engine, tmp_path):
    blocked = r"C:\FailApp\Blocked"
    target = scenario.prefix.to_unix(r"C:\FailApp")
    target.mkdir()
    (target / "Blocked").write_bytes(b"a file where the shared folder should go")
    toml_text = batch_product_toml("Rights", r"C:\FailApp",
                                   ("uninstall_support", "grant_folder_rights", "grant_shared_folder_rights"),
                                   shared=blocked)
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "rights", toml_text)
    assert run_to_exit(scenario, f'"{setup}" /a', "rights") == 0
    log = run_log(last_report(scenario, r"C:\FailApp"))
    # C:\FailApp was there before the run: it keeps its rights.
    pattern = (r"Rights not granted to directory \"C:\\FailApp\": it existed before the installation\.\r\n"
               r"Failed to create shared folder \"C:\\FailApp\\Blocked\": [^\r\n]+\r\n"
               r"Granting rights to directory \"C:\\FailApp\\Blocked\"\.\.\.FAILED code 3: [^\r\n]+\r\n\r\n")
    assert re.match(pattern, log), log


@pytest.mark.parametrize("library", ["wine", "missing"])
def test_restore_point_lines(scenario, packer, engine, tmp_path, library):
    reasons = {"wine": "Failed, code 0: ", "missing": "System Restore is not present."}
    if library == "missing":
        (scenario.prefix.drive_c / "windows" / "system32" / "srclient.dll").unlink()
    toml_text = batch_product_toml("Restore", r"C:\RestoreApp", flags2=("restore_point",))
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "restore", toml_text)
    assert run_to_exit(scenario, f'"{setup}" /a', "restore") == 0
    log = run_log(last_report(scenario, r"C:\RestoreApp"))
    assert log.startswith(f"Creating restore point...FAILED\r\n{reasons[library]}\r\n\r\n"), log
    assert "Failed to commit restore point." not in log
