"""Shared pieces of the wizard and progress tests: small products packed on
the fly, the default English messages as the installer shows them, and runs
of an installer with an exact command line."""

from __future__ import annotations

import re
import subprocess
import tomllib
from pathlib import Path
from typing import Optional

import winehelp

REPO = winehelp.REPO
WINDOWS_DIR = r"C:\windows"
UNINSTALL_BRANCH = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


def _english() -> dict[int, str]:
    with open(REPO / "messages" / "en.toml", "rb") as f:
        table = tomllib.load(f)["messages"]
    return {int(k): v for k, v in table.items()}


ENGLISH = _english()


def message(number: int, product: str, *args, description: Optional[str] = None) -> str:
    """Message n as the installer shows it: placeholders replaced, line
    breaks as CR LF, and the arguments filled in."""
    text = ENGLISH.get(number, "")
    for name, value in (("<product>", product), ("<description>", description or product), ("<os>", WINDOWS_DIR)):
        text = re.sub(re.escape(name), lambda _: value, text, flags=re.IGNORECASE)
    text = text.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r\n")
    return text % args if args else text


def pack(packer: Path, engine: Path, folder: Path, name: str, toml_text: str) -> Path:
    """Packs a product file written from toml_text; returns the installer."""
    folder.mkdir(parents=True, exist_ok=True)
    product = folder / f"{name}.toml"
    product.write_text(toml_text, encoding="utf-8")
    setup = folder / f"{name}.exe"
    done = subprocess.run([str(packer), "build", str(product), "-o", str(setup), "--engine", str(engine), "--quiet"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"orvanta-pack failed for {name}: {done.stderr}{done.stdout}"
    return setup


def product_toml(name: str, version: str = "1.0", install_dir: str = r"C:\WizApp", flags: tuple[str, ...] = (),
                 product_extra: str = "", extra: str = "", subdir: str = "") -> str:
    """A product without files; every test names the flags it needs."""
    flag_lines = "\n".join(f"{f} = true" for f in flags)
    dir_text = install_dir.replace("\\", "\\\\")
    return f"""[product]
name = "{name}"
version = "{version}"
install_dir = "{dir_text}"
{product_extra}

[flags]
{flag_lines}

[uninstall]
subdir = "{subdir}"

{extra}

[[languages]]
messages = "en"
"""


def reg_add(prefix: winehelp.WinePrefix, key: str, name: str, data: str) -> None:
    done = prefix.run(["reg", "add", key, "/v", name, "/d", data, "/f"])
    assert done.returncode == 0, f"reg add {key} {name}: {done.stderr}"


def wait_exit(probe: winehelp.Probe, pid: int, timeout: float = 60.0) -> int:
    return probe.wait(pid, timeout=timeout)
