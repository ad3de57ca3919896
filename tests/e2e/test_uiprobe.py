"""The probe itself, on a fixture window (tests/tools/probe_fixture.cpp): the
other end-to-end tests rely on it to read and drive the installer's windows,
so what it does to controls must be what a user's actions do."""

from __future__ import annotations

import struct
from pathlib import Path

import pytest

import winehelp

FIXTURE_TITLE = "Probe Fixture"
EDIT, CHECK, APPLY, ANSWER, DISABLED = 100, 101, 102, 103, 104


@pytest.fixture(scope="module")
def fixture_exe(module_scenario) -> str:
    exe = winehelp.uiprobe_exe().parent / "probe_fixture.exe"
    if not exe.is_file():
        pytest.skip(f"probe_fixture is not built ({exe}): run make win32")
    return module_scenario.prefix.install(exe, r"C:\fixture")


def controls_by_id(dump: dict) -> dict[int, dict]:
    return {c["id"]: c for c in dump["controls"]}


def test_drives_controls_like_a_user(module_scenario, fixture_exe):
    probe = module_scenario.probe
    with module_scenario.started(f'"{fixture_exe}"', label="drives-controls") as pid:
        window = probe.wait_window(pid=pid, title=FIXTURE_TITLE, timeout=60)
        hwnd = window["hwnd"]
        before = controls_by_id(probe.dump(hwnd))
        assert before[CHECK]["checked"] == 0
        assert before[DISABLED]["enabled"] is False

        assert probe.set_text(hwnd, "grüße \"quoted\" C:\\x", id=EDIT) == "grüße \"quoted\" C:\\x"
        probe.click(hwnd, caption="Remember")  # the caption without its mnemonic
        # Apply opens a modal box from inside the click: the probe must not
        # wait for the click's handling to end.
        probe.click(hwnd, caption="&Apply")
        box = probe.message_box(pid, title="Probe Fixture")
        assert box.text == "Text: grüße \"quoted\" C:\\x\r\nChecked: 1"
        assert box.buttons == {winehelp.IDYES: "&Yes", winehelp.IDNO: "&No"}
        probe.answer(box, winehelp.IDNO)
        assert controls_by_id(probe.dump(hwnd))[ANSWER]["text"] == "no"

        with pytest.raises(winehelp.ProbeError, match="disabled"):
            probe.click(hwnd, id=DISABLED)
        probe.click(hwnd, id=winehelp.IDOK)
        assert probe.wait(pid, timeout=30) == 11  # 10 + checked


def test_measures_a_window_with_the_controls_own_fonts(module_scenario, fixture_exe):
    probe = module_scenario.probe
    with module_scenario.started(f'"{fixture_exe}"', label="layout") as pid:
        window = probe.wait_window(pid=pid, title=FIXTURE_TITLE, timeout=60)
        layout = probe.layout(window["hwnd"], cells=(DISABLED,), grid=2)
        controls = controls_by_id(layout)
        assert layout["dpi"] == 96 and "dialog_unit" not in layout  # not a dialog
        assert controls[EDIT]["rect"] == [10, 10, 210, 34]
        # Measured with the label's own font, the text does not fit; with
        # the system font it would.
        label = controls[ANSWER]
        assert (label["font"]["face"], label["font"]["height"]) == ("Arial", -40)
        assert label["extent"][1] > label["room"][1] == 24, label
        ok = controls[winehelp.IDOK]
        assert ok["font"]["face"] == "System" and 0 < ok["extent"][0] <= ok["room"][0] < 90, ok
        # The pixels of the disabled button: its face colour in every cell.
        cells = controls[DISABLED]["cells"]
        assert len(cells) == 4 and len({tuple(c) for c in cells}) == 1, cells
        assert "cells" not in controls[EDIT]
        probe.close_window(window["hwnd"])
        assert probe.wait(pid, timeout=30) == 3


def test_close_and_kill(module_scenario, fixture_exe):
    probe = module_scenario.probe
    with module_scenario.started(f'"{fixture_exe}"', label="close") as pid:
        window = probe.wait_window(pid=pid, cls="OrvProbeFixture", timeout=60)
        probe.close_window(window["hwnd"])
        assert probe.wait(pid, timeout=30) == 3
    with module_scenario.started(f'"{fixture_exe}"', label="kill") as pid:
        probe.wait_window(pid=pid, title=FIXTURE_TITLE, timeout=60)
        assert probe.exit_code(pid) is None
        assert probe.kill(pid) is True
        assert probe.exit_code(pid) == 1


def test_waits_fail_fast_and_say_what_they_waited_for(module_scenario):
    probe = module_scenario.probe
    # A program that ends without a window: the wait ends with it, not at
    # its timeout.
    pid = probe.start(r'C:\windows\system32\cmd.exe /c exit 7')
    with pytest.raises(winehelp.ProbeError, match="ended with exit code 7 before showing"):
        probe.wait_window(pid=pid, title="never", timeout=60)
    with pytest.raises(winehelp.ProbeTimeout, match='titled "never"'):
        probe.wait_window(title="never", timeout=0.2)
    with pytest.raises(winehelp.ProbeError, match="CreateProcessW failed"):
        probe.start(r'"C:\no\such\program.exe"')


def test_reads_the_registry_of_the_running_prefix(module_scenario):
    prefix, probe = module_scenario.prefix, module_scenario.probe
    key = r"HKCU\Software\OrvantaProbeTest"
    result = prefix.run(["reg", "add", key, "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"])
    assert result.returncode == 0, result.stderr
    prefix.run(["reg", "add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "42", "/f"])
    values = probe.reg(key)["values"]
    assert values["Multi"] == winehelp.RegValue("REG_MULTI_SZ", ["a", "b"])
    assert values["Count"] == winehelp.RegValue("REG_DWORD", 42)
    assert prefix.reg_query(key, "Count") == winehelp.RegValue("REG_DWORD", 42)
    exported = prefix.reg_export(key)
    assert exported[r"HKEY_CURRENT_USER\Software\OrvantaProbeTest"]["Multi"].data == ["a", "b"]
    assert probe.reg(key + r"\Missing") is None


def shell_link(target: str, arguments: str, working_folder: str) -> bytes:
    """A shell link as the shell writes one for a file on a local drive: the
    header, the link information with the local path, and the working folder
    and the arguments as UTF-16 strings."""
    flags = 0x02 | 0x10 | 0x20 | 0x80  # link info, working folder, arguments, Unicode strings
    header = struct.pack("<I16sIIQQQIIIHHII", 0x4C, bytes.fromhex("0114020000000000c000000000000046"), flags,
                         0x20, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0)
    volume = struct.pack("<IIII", 0x11, 3, 0, 0x10) + b"\0"  # a fixed drive without a label
    base = target.encode("latin-1") + b"\0"
    volume_at, base_at = 0x1C, 0x1C + len(volume)
    suffix_at = base_at + len(base)
    info = struct.pack("<IIIIIII", suffix_at + 1, 0x1C, 1, volume_at, base_at, 0, suffix_at) + volume + base + b"\0"

    def text(t: str) -> bytes:
        return struct.pack("<H", len(t)) + t.encode("utf-16-le")
    return header + info + text(working_folder) + text(arguments) + b"\0\0\0\0"


def test_reads_a_shell_link_as_the_shell_does(module_scenario):
    link = module_scenario.prefix.drive_c / "links" / "Run me.lnk"
    link.parent.mkdir(parents=True, exist_ok=True)
    link.write_bytes(shell_link(r"C:\App\run.bat", '--flag "x y"', r"C:\App"))
    answer = module_scenario.probe.call("shortcut", path=r"C:\links\Run me.lnk")
    assert (answer["target"], answer["arguments"], answer["working_folder"]) == \
        (r"C:\App\run.bat", '--flag "x y"', r"C:\App")
    with pytest.raises(winehelp.ProbeError, match="loading the shell link failed"):
        module_scenario.probe.call("shortcut", path=r"C:\links\missing.lnk")
