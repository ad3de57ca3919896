"""The uninstaller as deployment tools and users meet it: the registration
that Wine's own "uninstaller" lists, the quiet uninstall command run
verbatim, the self-removal batch, a repeated uninstall after a failure, and
what must survive (other programs' pending operations, the rest of the
system path).
"""

from __future__ import annotations

import re
import struct
import time
from pathlib import Path

import winehelp
from producthelp import holder_exe, message, pack, read_text, run_silent, run_to_exit, write

INSTALL = r"C:\UnApp"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\UnApp Key"
SESSION_MANAGER = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager"
ENVIRONMENT = SESSION_MANAGER + r"\Environment"

PRODUCT = """
    [product]
    name = "UnApp"
    version = "2.15"
    publisher = "Orvanta Tests"
    uninstall_key = "UnApp Key"
    install_dir = 'C:\\UnApp'

    [flags]
    uninstall_support = true
    add_to_path = true
    no_greeting_page = true
    no_closing_message = true
    no_background_window = true

    [flags2]
    uninstaller_without_section = true

    [uninstall]
    subdir = 'Uninstall\\Data'
    file_name = "unins.exe"
    icon = "un.ico"
    batch1 = 'echo before>>C:\\windows\\temp\\unmarks.txt'
    batch2 = 'echo after>>C:\\windows\\temp\\unmarks.txt'

    [[uninstall.values]]
    name = "HelpLink"
    value = 'file://%InstallDir%\\app.txt'

    [[uninstall.values]]
    name = "NoModify"
    type = "number"
    value = "1"

    [[deletions]]
    pattern = 'C:\\UnData\\*.tmp'
    condition = 5
    value = "1000"
    flags = 8

    [[languages]]
    messages = "en"

    [[files]]
    source = "files"
"""


def wait_for(predicate, what: str, timeout: float = 40.0) -> None:
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.1)


def listed_programs(prefix) -> str:
    result = prefix.run(["uninstaller", "--list"], timeout=60)
    return result.stdout


def icon_file() -> bytes:
    """A 16x16 icon of one 32-bit image."""
    header = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 16 * 16 * 4 + 16 * 4, 0, 0, 0, 0)
    image = header + bytes([0x20, 0x60, 0xC0, 0xFF]) * 256 + bytes(64)
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), 22) + image


def resources(path: Path) -> dict:
    """{(type, id): data} of a program's resources in language 1033."""
    import pefile
    pe = pefile.PE(str(path))
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                if language.id == 1033:
                    rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                    found[(kind.id, entry.id)] = pe.get_data(rva, size)
    return found


def product(packer, engine, tmp_path: Path, extra_flags: str = "") -> Path:
    src = tmp_path / "product"
    write(src / "un.ico", icon_file())
    write(src / "files" / "app.txt", "the app")
    write(src / "files" / "bin" / "tool.txt", "a tool")
    write(src / "files" / "docs" / "deep" / "guide.txt", "a guide")
    return pack(packer, engine, src, "setup", PRODUCT.replace("[flags]\n", "[flags]\n" + extra_flags))


def software_registry(prefix) -> dict:
    """HKLM\\Software without the keys Wine itself rewrites as programs run."""
    export = prefix.reg_export(r"HKLM\Software")
    return {k: v for k, v in export.items() if "\\Wine\\" not in k and not k.endswith("\\Wine")}


def set_path(prefix, text: str) -> None:
    result = prefix.run(["reg", "add", ENVIRONMENT, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", text, "/f"])
    assert result.returncode == 0, result.stderr


def set_pending(prefix, entries: list[str], tmp_path: Path) -> None:
    data = "".join(e + "\0" for e in entries) + "\0"
    hex_data = ",".join(f"{b:02x}" for b in data.encode("utf-16-le"))
    reg = prefix.to_unix(r"C:\tools\pending.reg")
    reg.parent.mkdir(parents=True, exist_ok=True)
    text = ("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager]\r\n"
            f'"PendingFileRenameOperations"=hex(7):{hex_data}\r\n')
    reg.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
    result = prefix.run(["regedit", "/s", prefix.to_windows(reg)])
    assert result.returncode == 0, result.stderr


def pending(prefix) -> list[str]:
    key = prefix.reg_export(SESSION_MANAGER)[r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager"]
    value = key.get("PendingFileRenameOperations")
    return [] if value is None else value.data


def drive_c_files(prefix) -> set[str]:
    root = prefix.drive_c
    skip = ("windows/temp/", "users/")  # temporary files and profiles change on their own
    return {str(p.relative_to(root)).lower() for p in root.rglob("*")
            if not str(p.relative_to(root)).lower().startswith(skip)}


def test_quiet_uninstall_string_removes_everything_and_the_uninstaller_itself(scenario, packer, engine, tmp_path):
    prefix, probe = scenario.prefix, scenario.probe
    u = prefix.to_unix
    set_path(prefix, r"%SystemRoot%\system32;C:\Tools")
    # Another program's move, a deletion (empty target) and one more move.
    other = [r"\??\C:\Other\new.tmp", r"!\??\C:\Other\lib.dll", r"\??\C:\Other\gone.log", "",
             r"\??\C:\Other\b.tmp", r"\??\C:\Other\b.dll"]
    # A move that waits to overwrite a file the installation writes.
    waiting = write(u(r"C:\windows\temp\waiting.tmp"), "old")
    set_pending(prefix, other + [r"\??\C:\windows\temp\waiting.tmp", r"!\??\C:\UnApp\app.txt"], tmp_path)
    setup = product(packer, engine, tmp_path)
    exe = prefix.install(setup, r"C:\setup")
    files_before = drive_c_files(prefix)
    registry_before = software_registry(prefix)

    assert run_to_exit(scenario, f'"{exe}" /a', "install", cwd=r"C:\setup") == 0
    found = probe.reg(UNINSTALL_KEY)
    assert found is not None, "no Uninstall key"
    key = {name: value.data for name, value in found["values"].items()}
    uninstaller = INSTALL + r"\Uninstall\Data\unins.exe"
    assert key["UninstallString"] == f'"{uninstaller}" /u:"UnApp Key"'
    assert key["QuietUninstallString"] == f'"{uninstaller}" /a /u:"UnApp Key"'
    assert key["DisplayName"] == "UnApp" and key["DisplayVersion"] == "2.15"
    assert (key["VersionMajor"], key["VersionMinor"]) == (2, 15)
    assert key["InstallLocation"] == INSTALL
    assert key["HelpLink"] == r"file://C:\UnApp\app.txt" and key["NoModify"] == 1
    assert re.fullmatch(r"20\d{6}", key["InstallDate"]), key["InstallDate"]
    digest = key["UninstallDataSHA256"]
    import hashlib
    assert digest == hashlib.sha256(u(INSTALL + r"\Uninstall\Data\Uninstall.DAT").read_bytes()).hexdigest()
    # Without the payload: the bare engine, with the product's uninstall
    # icon as its main icon.
    assert u(uninstaller).stat().st_size < engine.stat().st_size + 8192
    icon = icon_file()
    found = resources(u(uninstaller))
    assert found[(3, 1)] == icon[22:]                                 # RT_ICON 1
    assert found[(14, 1)] == icon[:6] + icon[6:18] + struct.pack("<H", 1)  # RT_GROUP_ICON 1
    assert u(INSTALL + r"\Uninstall\Data\uninstall.ico").read_bytes() == icon
    assert "UnApp" in listed_programs(prefix)
    path = prefix.reg_query(ENVIRONMENT, "Path")
    assert path.type == "REG_EXPAND_SZ" and path.data == r"%SystemRoot%\system32;C:\Tools;C:\UnApp", path
    # The installation took its file's pending move out (the waiting file
    # went to the recycle bin); the uninstallation will do the same for a
    # deletion of a file it deletes itself.
    assert pending(prefix) == other and not waiting.exists()
    set_pending(prefix, other + [r"\??\C:\UnApp\docs\deep\guide.txt", ""], tmp_path)

    # As a deployment tool runs it: the registered command, verbatim.
    assert run_to_exit(scenario, key["QuietUninstallString"], "uninstall", cwd=r"C:\\") == 0
    assert probe.reg(UNINSTALL_KEY) is None
    wait_for(lambda: not u(INSTALL).exists(), "the self-removal batch to remove the uninstaller and its folders")
    assert "UnApp" not in listed_programs(prefix)
    path = prefix.reg_query(ENVIRONMENT, "Path")
    assert path.type == "REG_EXPAND_SZ" and path.data == r"%SystemRoot%\system32;C:\Tools", path
    assert pending(prefix) == other
    # The prefix as it was, apart from the downloaded installer's folder
    # (which stays) and the batch, which deleted itself.
    wait_for(lambda: not any(u(r"C:\windows\temp").glob("delunins.bat")), "the batch to delete itself", 10)
    assert drive_c_files(prefix) ^ files_before == set()
    assert u(r"C:\setup\setup.exe").is_file()
    registry_after = software_registry(prefix)
    changed = {k for k in registry_before.keys() | registry_after.keys()
               if registry_before.get(k) != registry_after.get(k)}
    assert changed == set(), changed


def test_a_repeated_uninstall_removes_what_a_held_file_kept(scenario, packer, engine, tmp_path):
    prefix, probe = scenario.prefix, scenario.probe
    u = prefix.to_unix
    setup = product(packer, engine, tmp_path)
    assert run_silent(scenario, setup) == 0
    # The product's uninstall-pass deletion (files of at least 1,000 bytes)
    # is on record.
    assert b"\r\n[ConditionalDelete]\r\n" in u(INSTALL + r"\Uninstall\Data\Uninstall.DAT").read_bytes()
    write(u(r"C:\UnData\big.tmp"), b"x" * 1000)
    write(u(r"C:\UnData\small.tmp"), b"x" * 999)
    holder = prefix.install(holder_exe(), r"C:\tools")
    holder_pid = probe.start(rf'"{holder}" "{INSTALL}\bin\tool.txt" "C:\tools\stop" "C:\tools\held"', cwd=r"C:\tools")
    wait_for(lambda: u(r"C:\tools\held").exists(), "the holder to open the file")

    uninstaller = INSTALL + r"\Uninstall\Data\unins.exe"
    assert run_to_exit(scenario, f'"{uninstaller}" /a /u:"UnApp Key"', "first", cwd=r"C:\\") == 1
    # The held file, its folder and the record stay; the rest is gone.
    assert probe.reg(UNINSTALL_KEY) is not None
    assert u(INSTALL + r"\bin\tool.txt").is_file()
    assert not u(INSTALL + r"\app.txt").exists() and not u(INSTALL + r"\docs").exists()
    record = u(INSTALL + r"\Uninstall\Data\Uninstall.DAT").read_bytes().decode("latin-1")
    head = record.split("\r\n\r\n[Strings]")[0].split("\r\n")
    assert r"C:\UnApp\bin\tool.txt" in head and r"~C:\UnApp\bin" in head, head
    assert r"C:\UnApp\app.txt" not in head
    # The deletion was done: its file went, and it is no longer on record.
    assert not u(r"C:\UnData\big.tmp").exists() and u(r"C:\UnData\small.tmp").is_file()
    assert "[ConditionalDelete]" not in record
    # The first batch ran (and is done), the second waits for a run that
    # removes everything.
    marks = u(r"C:\windows\temp\unmarks.txt")
    assert marks.read_text().split() == ["before"]
    time.sleep(2)
    assert u(uninstaller).is_file(), "a failed run must not remove the uninstaller"
    # The Path value was not touched by a failed run.
    assert r"C:\UnApp" in prefix.reg_query(ENVIRONMENT, "Path").data

    write(u(r"C:\tools\stop"), "")
    assert probe.wait(holder_pid, timeout=30) == 0
    # Started from the downloaded installer this time: it removes the
    # product but must not delete itself.
    assert run_to_exit(scenario, r'"C:\setup\setup.exe" /a /u:"UnApp Key"', "second", cwd=r"C:\setup") == 0
    assert probe.reg(UNINSTALL_KEY) is None
    assert r"C:\UnApp" not in (prefix.reg_query(ENVIRONMENT, "Path").data or "")
    wait_for(lambda: not u(INSTALL).exists(), "the registered uninstaller and the folders to go")
    assert marks.read_text().split() == ["before", "after"]
    assert u(r"C:\setup\setup.exe").is_file()


def test_refusals_end_with_exit_code_1(scenario, packer, engine, tmp_path):
    exe = scenario.prefix.install(engine, r"C:\orv")
    assert run_to_exit(scenario, f'"{exe}" /a /u:"Not Installed"', "missing") == 1


def test_a_second_installation_finds_the_first_and_wines_uninstaller_removes_it(scenario, packer, engine, tmp_path):
    prefix, probe = scenario.prefix, scenario.probe
    u = prefix.to_unix
    setup = product(packer, engine, tmp_path, "log_after_success = true\n")
    assert run_silent(scenario, setup) == 0
    assert "Install type: New\r\n" in read_text(u(INSTALL + r"\Uninstall\Data\Install.LOG"))
    assert run_silent(scenario, setup) == 0
    log = read_text(u(INSTALL + r"\Uninstall\Data\Install.LOG"))
    assert log.count("Install type: New\r\n") == 1 and log.count("Install type: Reinstall\r\n") == 1, log

    # Declining the confirmation removes nothing and fails.
    key = probe.reg(UNINSTALL_KEY)["values"]
    with scenario.started(key["UninstallString"].data, cwd="C:\\", label="declined") as pid:
        box = probe.message_box(pid, title=message(55, "UnApp"), timeout=60)
        probe.answer(box, winehelp.IDNO)
        assert probe.wait(pid, timeout=60) == 1
    assert probe.reg(UNINSTALL_KEY) is not None and u(INSTALL + r"\app.txt").is_file()

    # Wine's own list of installed programs runs the (asking) uninstall
    # command: the confirmation, then the closing message.
    pid = probe.start('uninstaller --remove "UnApp Key"', cwd="C:\\")
    window = probe.wait_window(title=message(55, "UnApp"), cls="#32770", timeout=60)
    box = winehelp.MessageBox.from_dump(probe.dump(window["hwnd"]))
    assert box.text == message(53, "UnApp"), box.text
    probe.answer(box, winehelp.IDYES)
    window = probe.wait_window(title=message(15, "UnApp"), cls="#32770", timeout=60)
    box = winehelp.MessageBox.from_dump(probe.dump(window["hwnd"]))
    assert box.text == message(34, "UnApp"), box.text
    probe.answer(box, winehelp.IDOK)
    probe.wait(pid, timeout=60)
    wait_for(lambda: not u(INSTALL).exists(), "the uninstaller and its folders to go")
    assert probe.reg(UNINSTALL_KEY) is None
    assert "UnApp" not in listed_programs(prefix)


def test_a_changed_uninstall_record_is_not_acted_on(scenario, packer, engine, tmp_path):
    prefix, probe = scenario.prefix, scenario.probe
    u = prefix.to_unix
    assert run_silent(scenario, product(packer, engine, tmp_path)) == 0
    record = u(INSTALL + r"\Uninstall\Data\Uninstall.DAT")
    victim = write(u(r"C:\victim\important.txt"), "keep me")
    record.write_bytes(b"C:\\victim\\important.txt\r\n~C:\\victim\r\n" + record.read_bytes())

    uninstaller = INSTALL + r"\Uninstall\Data\unins.exe"
    assert run_to_exit(scenario, f'"{uninstaller}" /a /u:"UnApp Key"', "uninstall", cwd=r"C:\\") == 1
    assert victim.read_text() == "keep me"
    assert u(INSTALL + r"\app.txt").is_file()
    assert probe.reg(UNINSTALL_KEY) is not None


def test_the_uninstaller_shows_the_installations_background_and_notifies_its_address(scenario, packer, engine,
                                                                                    tmp_path):
    from loopback import LoopbackServer
    from test_pages import background_pixel
    prefix, probe = scenario.prefix, scenario.probe
    src = tmp_path / "product"
    write(src / "un.ico", icon_file())
    write(src / "files" / "app.txt", "the app")
    # An 8 x 4 palette picture, its left half red and its right half green
    # (the stretch is smooth, so only the middle blends).
    palette = bytes([0, 0, 255, 0]) + bytes([0, 255, 0, 0]) + bytes(56)
    info = struct.pack("<IiiHHIIiiII", 40, 8, 4, 1, 4, 0, 16, 0, 0, 0, 0)
    dib = info + palette + bytes([0x00, 0x00, 0x11, 0x11]) * 4
    write(src / "picture.bmp", b"BM" + struct.pack("<IIII", 14 + len(dib), 0, 14 + 40 + 64, 0)[:12] + dib)
    with LoopbackServer() as server:
        text = PRODUCT.replace("    no_background_window = true\n",
                               "    keep_background_for_uninstaller = true\n    background_full_screen = true\n")
        text = text.replace('    file_name = "unins.exe"\n',
                            f'    file_name = "unins.exe"\n    notify_url = "{server.url("/gone?v=%version%")}"\n')
        text += ('\n    [background]\n    title_position = 2\n    top_color = 0x502010\n    bottom_color = 0xE0B060\n'
                 '    picture = "picture.bmp"\n    bitmap_size = 50\n    stretch_mode = 1\n')
        setup = pack(packer, engine, src, "setup", text)
        assert run_silent(scenario, setup) == 0
        uninstaller = INSTALL + r"\Uninstall\Data\unins.exe"
        with scenario.started(f'"{uninstaller}" /u:"UnApp Key"', cwd=r"C:\\", label="uninstall") as pid:
            box = probe.message_box(pid, title=None)
            back = [w for w in probe.windows(pid=pid) if w["class"] == "RAZ Window Class"]
            assert len(back) == 1 and back[0]["visible"], probe.windows(pid=pid)
            time.sleep(0.5)
            shot = scenario.screenshot("uninstall-background")
            if shot:
                # Half of the 1280 x 1024 screen, the picture's shape kept:
                # 640 x 320 from (320, 336), its left half red, its right
                # half green.
                assert background_pixel(shot, 360, 400) == (255, 0, 0)
                assert background_pixel(shot, 920, 400) == (0, 255, 0)
            probe.answer(box, winehelp.IDYES)
            # The closing box, still in front of the background.
            done = probe.message_box(pid, title=None, timeout=60)
            assert [w["visible"] for w in probe.windows(pid=pid) if w["class"] == "RAZ Window Class"] == [True]
            probe.answer(done)
            assert probe.wait(pid, timeout=60) == 0
        # The removal is reported once, with the version in the address.
        assert [(r.method, r.path) for r in server.wait_for(1)] == [("GET", "/gone?v=2.15")]
    wait_for(lambda: not prefix.to_unix(INSTALL).exists(), "the uninstaller and its folders to go")


def test_a_log_that_went_to_the_temporary_folder_goes_with_the_product(scenario, packer, engine, tmp_path):
    """Install.LOG of the data folder cannot be written (a folder stands
    there): the report goes to the temporary folder, the Uninstall key names
    that file, and the uninstaller removes it."""
    prefix, probe = scenario.prefix, scenario.probe
    u = prefix.to_unix
    setup = product(packer, engine, tmp_path, "log_after_success = true\n")
    exe = prefix.install(setup, r"C:\setup")
    u(INSTALL + r"\Uninstall\Data\Install.LOG").mkdir(parents=True)
    assert run_to_exit(scenario, f'"{exe}" /a', "install", cwd=r"C:\setup") == 0
    key = {name: value.data for name, value in probe.reg(UNINSTALL_KEY)["values"].items()}
    log = key["InstallLog"]
    assert log.lower().endswith("\\temp\\install.log"), log
    assert "Installation log for: UnApp\r\n" in u(log).read_bytes().decode("ascii")
    assert run_to_exit(scenario, key["QuietUninstallString"], "uninstall", cwd=r"C:\\") == 0
    assert probe.reg(UNINSTALL_KEY) is None
    assert not u(log).exists()
