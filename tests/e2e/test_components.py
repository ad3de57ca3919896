"""Component registration and system integration end to end: a product
with a COM server, a type library and a Windows Installer package of the
tests' own, a TrueType font, two file associations (one over another
program's) and firewall exceptions, installed in automatic mode; then what
the system shows of it, read with clients no one here wrote (Wine's reg and
cmd), and the uninstall passes run against it (tests/tools/uninstall_passes).

The COM server and the type library are built in the Windows tree
(tests/tools); the package with wixl (msitools), the font comes from
fonts-dejavu-core.
"""

from __future__ import annotations

import shutil
import subprocess
import time
from pathlib import Path

import pytest

import winehelp
from producthelp import QUIET_FLAGS, pack, product_toml, read_text, reg_add, run_silent, run_to_exit, write
from test_file_install import uninstall_sections

INSTALL = r"C:\Comp"
SYSTEM = r"C:\windows\system32"
CLASS = r"HKCR\CLSID\{6F1A0C2E-3B7D-4E59-9A21-0C5D7E8B4F13}\InprocServer32"
TYPELIB = r"HKCR\TypeLib\{2B9E6D41-7C3A-4F8E-B5D0-19A4C6E2F870}"
FONTS = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts"
SHARED_DLLS = r"HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs"
FONT_NAME = "Orvanta Comp Sans (TrueType)"
DEJAVU = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
PACKAGE_FILE = r"C:\Program Files\OrvantaPkg\payload.txt"

PACKAGE_WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="7C1D3E55-2A4B-4F6C-9D8E-0A1B2C3D4E5F" Name="Orvanta Test Package" Language="1033" Version="1.0.0"
           Manufacturer="Orvanta Tests" UpgradeCode="5E4D3C2B-1A09-4F8E-B7D6-C5B4A3928170">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="p.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="OrvantaPkg">
          <Component Id="Main" Guid="3A2B1C0D-9E8F-4A7B-8C6D-5E4F3A2B1C0D">
            <File Id="payload" Source="payload.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
"""

# The command copies the opened document, so that a start of it shows.
COMMAND = r'\"C:\\windows\\system32\\cmd.exe\" /c copy \"%1\" \"C:\\opened.txt\"'

PRODUCT_EXTRA = f"""
[[files]]
source = "app/app.exe"

[[files]]
source = "com/orvcomp_server.dll"
kind = "com"

[[files]]
source = "com/orvcomp.tlb"
kind = "typelib"

[[files]]
source = "package/orvcomp.msi"
kind = "package"
extra = 2
remove_package = true

[[files]]
source = "fonts/OrvComp.ttf"
kind = "font"
font_name = "{FONT_NAME}"

[[associations]]
flags = 1
extension = "orvdoc"
type_name = "Orvanta.CompDoc"
description = "Orvanta document"
verb = "open"
verb_caption = "&Open"
command = "{COMMAND}"
icon = "%InstallDir%\\\\app.exe,0"

[[associations]]
extension = ".orvold"
type_name = "Orvanta.CompDoc"
verb = "open"
verb_caption = "&Open"
command = "{COMMAND}"
"""

FIREWALL = """firewall_text = '''
8080;Comp web;3;0
%InstallDir%\\app.exe;Comp app;0;0
missing.exe;Missing;0;0
9090;Kept;1;1'''"""


def tools(name: str) -> Path:
    return winehelp.build_dir() / "win32" / "tests" / "tools" / name


@pytest.fixture(scope="module")
def installed(module_scenario, packer, engine, tmp_path_factory):
    for needed in (tools("orv_test_com.dll"), tools("orv_test.tlb"), tools("uninstall_passes.exe")):
        if not needed.is_file():
            pytest.skip(f"{needed.name} is not built: run make win32 (the type library needs mingw-w64-tools)")
    if not shutil.which("wixl"):
        pytest.skip("wixl (msitools) is needed to build the test's installer package")
    if not DEJAVU.is_file():
        pytest.skip("fonts-dejavu-core is needed for the font")
    src = tmp_path_factory.mktemp("components") / "product"
    write(src / "app" / "app.exe", b"MZ not really a program")
    (src / "com").mkdir(parents=True)
    shutil.copy2(tools("orv_test_com.dll"), src / "com" / "orvcomp_server.dll")
    shutil.copy2(tools("orv_test.tlb"), src / "com" / "orvcomp.tlb")
    (src / "fonts").mkdir()
    shutil.copy2(DEJAVU, src / "fonts" / "OrvComp.ttf")
    build = src.parent / "package"
    write(build / "payload.txt", "payload")
    write(build / "p.wxs", PACKAGE_WXS)
    (src / "package").mkdir()
    subprocess.run(["wixl", "-o", str(src / "package" / "orvcomp.msi"), str(build / "p.wxs")], cwd=build, check=True,
                   capture_output=True, timeout=120)
    toml = product_toml("Orvanta Comp", install_dir=INSTALL, flags=QUIET_FLAGS + ("uninstall_support",),
                        product_extra=FIREWALL, extra=PRODUCT_EXTRA)
    setup = pack(packer, engine, src, "setup", toml)

    # Another program's association, there before the product.
    prefix = module_scenario.prefix
    reg_add(prefix, r"HKCR\.orvold", "", "Other.Doc")
    reg_add(prefix, r"HKCR\Other.Doc\shell\open\command", "", "other.exe %1")
    code = run_silent(module_scenario, setup)
    log = read_text(prefix.to_unix(INSTALL + r"\Install.LOG"))
    data = uninstall_sections(read_text(prefix.to_unix(INSTALL + r"\Uninstall.DAT")))
    return module_scenario, code, log, data


def cmd(prefix: winehelp.WinePrefix, *args: str) -> str:
    done = prefix.run(["cmd", "/c", *args])
    return done.stdout.strip()


def test_installation_succeeds(installed):
    _, code, log, _ = installed
    assert code == 0, log


def test_com_server_and_type_library_registered(installed):
    scenario, _, log, _ = installed
    prefix = scenario.prefix
    server = SYSTEM + r"\orvcomp_server.dll"
    assert prefix.reg_query(CLASS, "").data.lower() == server.lower()
    assert prefix.reg_query(TYPELIB) is not None
    assert f'Registering COM File "{server}"...OK\r\n' in log
    assert f'Registering Type Library "{SYSTEM}\\orvcomp.tlb"...OK\r\n' in log
    # Kinds 7 and 8 are shared files: counted once each.
    assert prefix.reg_query(SHARED_DLLS, server).data == 1


def test_package_installed_and_recorded(installed):
    scenario, _, log, data = installed
    package = INSTALL + r"\orvcomp.msi"
    assert f'Installing MSI package "{package}"...OK\r\n' in log
    assert scenario.prefix.to_unix(PACKAGE_FILE).read_text() == "payload"
    assert data["[MSI]"][:1] == [f'"{package}",2']


def test_font_installed_and_registered(installed):
    scenario, _, _, _ = installed
    assert scenario.prefix.reg_query(FONTS, FONT_NAME).data == "OrvComp.ttf"
    assert scenario.prefix.to_unix(r"C:\windows\Fonts\OrvComp.ttf").read_bytes() == DEJAVU.read_bytes()


def test_associations_seen_by_cmd_and_start_runs_the_command(installed):
    scenario, _, _, data = installed
    prefix = scenario.prefix
    assert cmd(prefix, "assoc", ".orvdoc") == ".orvdoc=Orvanta.CompDoc"
    assert cmd(prefix, "assoc", ".orvold") == ".orvold=Orvanta.CompDoc"
    assert cmd(prefix, "ftype", "Orvanta.CompDoc") == \
        'Orvanta.CompDoc="C:\\windows\\system32\\cmd.exe" /c copy "%1" "C:\\opened.txt"'
    assert prefix.reg_query(r"HKCR\.orvold", "Orvanta Comp Backup").data == "Other.Doc"
    assert data["[Associations]"][:2] == [".orvdoc~!~Orvanta.CompDoc~!~open", ".orvold~!~Orvanta.CompDoc~!~open"]

    write(prefix.to_unix(r"C:\docs\note.orvdoc"), "a note")
    opened = prefix.to_unix(r"C:\opened.txt")
    run_to_exit(scenario, r'C:\windows\system32\cmd.exe /c start "" /wait C:\docs\note.orvdoc', "start", cwd="C:\\")
    deadline = time.monotonic() + 30
    while not opened.exists() and time.monotonic() < deadline:
        time.sleep(0.2)
    assert opened.read_text() == "a note"


def test_firewall_log_and_record(installed):
    # Wine's firewall manager answers every port as open already and adds
    # programs: only the program is this run's, and only it is recorded.
    _, _, log, data = installed
    assert f"Added firewall exception: {INSTALL}\\app.exe\r\n" in log
    assert f'Failed to add firewall exception for "{INSTALL}\\missing.exe": file does not exist\r\n' in log
    for line in ("Firewall exception already present: TCP port 8080", "Firewall exception already present: UDP "
                 "port 8080", "Firewall exception already present: TCP port 9090"):
        assert line + "\r\n" in log
    assert [l for l in data["[Firewall]"] if l] == [r"%InstallDir%\app.exe;Comp app;0;0"]


def test_uninstall_passes_undo_it(installed):
    scenario, _, _, _ = installed
    prefix = scenario.prefix
    server = SYSTEM + r"\orvcomp_server.dll"
    shared = write(prefix.to_unix(r"C:\passes\shared.txt"),
                   f'"{server}^";"{SYSTEM}\\orvcomp.tlb'.encode("cp1252") + b'\xa9"')
    fonts = write(prefix.to_unix(r"C:\passes\fonts.txt"), f'"{FONT_NAME}" "OrvComp.ttf" ')
    exe = prefix.install(tools("uninstall_passes.exe"), r"C:\passes")
    command = (f'"{exe}" "{INSTALL}\\Uninstall.DAT" "Orvanta Comp" "{INSTALL}" '
               f'"{prefix.to_windows(shared)}" "{prefix.to_windows(fonts)}"')
    assert run_to_exit(scenario, command, "passes", timeout=120, cwd="C:\\passes") == 0

    assert cmd(prefix, "assoc", ".orvold") == ".orvold=Other.Doc"
    assert prefix.reg_query(r"HKCR\.orvold", "Orvanta Comp Backup") is None
    assert prefix.reg_query(r"HKCR\.orvdoc") is None
    assert prefix.reg_query(r"HKCR\Orvanta.CompDoc") is None
    assert prefix.reg_query(r"HKCR\Other.Doc\shell\open\command", "").data == "other.exe %1"
    assert prefix.reg_query(FONTS, FONT_NAME) is None
    assert not prefix.to_unix(r"C:\windows\Fonts\OrvComp.ttf").exists()
    assert prefix.reg_query(CLASS) is None
    assert prefix.reg_query(TYPELIB) is None
    assert prefix.reg_query(SHARED_DLLS, server) is None
    assert not prefix.to_unix(server).exists()
    assert not prefix.to_unix(PACKAGE_FILE).exists()
