"""orvanta-pack's command line: exit codes, what it prints on a terminal and
off one, and that a refused product leaves no installer behind."""

from __future__ import annotations

import os
import pty
import select
import subprocess

import pytest

from producthelp import REPO, setup_section

HELLO = REPO / "examples" / "hello" / "product.toml"


def run(*args, **kw) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120, **kw)


def run_on_terminal(*args) -> tuple[int, str]:
    """Runs the program with a pseudo-terminal as its standard output."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([str(a) for a in args], stdout=terminal, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    os.close(terminal)
    out = b""
    while True:
        ready, _, _ = select.select([controller], [], [], 60)
        if not ready:
            process.kill()
            pytest.fail("no output from the program on the terminal")
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal closed with the program
            break
        if not chunk:
            break
        out += chunk
    os.close(controller)
    return process.wait(timeout=60), out.decode("utf-8", "replace")


def test_help_version_and_usage_errors(packer):
    done = run(packer, "--help")
    assert done.returncode == 0 and "orvanta-pack build PRODUCT.toml -o SETUP.exe" in done.stdout
    done = run(packer, "--version")
    assert done.returncode == 0 and done.stdout.startswith("orvanta-pack ")
    for args in ([], ["build"], ["build", str(HELLO)], ["frobnicate"], ["build", str(HELLO), "-o", "x.exe", "--bogus"]):
        done = run(packer, *args)
        assert done.returncode == 2, args
        assert "Usage:" in done.stderr


def test_build_is_silent_off_a_terminal_and_reports_on_one(packer, engine, tmp_path):
    out = tmp_path / "hello.exe"
    done = run(packer, "build", HELLO, "-o", out, "--engine", engine)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "" and done.stderr == ""
    assert out.stat().st_size > engine.stat().st_size
    assert not (tmp_path / "hello.exe.part").exists()

    code, text = run_on_terminal(packer, "build", HELLO, "-o", out, "--engine", engine)
    assert code == 0
    assert "[" in text and "3/3 files" in text          # the progress bar, files done
    assert "Wrote " in text and "3 files" in text and " s\r\n" in text  # the summary with the time
    code, text = run_on_terminal(packer, "build", HELLO, "-o", out, "--engine", engine, "--quiet")
    assert code == 0 and text == ""

    assert run(packer, "verify", out).returncode == 0
    inspect = run(packer, "inspect", out)
    assert inspect.returncode == 0
    for expected in ('"Hello"', '"Deutsch"', '"bin\\hello.bat"', "checksum"):
        assert expected in inspect.stdout


def test_refused_product_writes_no_installer(packer, engine, tmp_path):
    product = tmp_path / "bad.toml"
    product.write_text('[product]\nname = "Bad"\n\n[progress]\nstep_delay = 10000\n', encoding="utf-8")
    out = tmp_path / "bad.exe"
    out.write_bytes(b"an older file")
    done = run(packer, "build", product, "-o", out, "--engine", engine)
    assert done.returncode == 1
    assert f"{product}:5:" in done.stderr and "step_delay" in done.stderr
    assert out.read_bytes() == b"an older file"  # untouched
    assert not (tmp_path / "bad.exe.part").exists()

    done = run(packer, "build", HELLO, "-o", out, "--engine", tmp_path / "no-engine.exe")
    assert done.returncode == 1 and "engine" in done.stderr


def test_damaged_installer_fails_verify(packer, engine, tmp_path):
    out = tmp_path / "hello.exe"
    assert run(packer, "build", HELLO, "-o", out, "--engine", engine).returncode == 0
    data = bytearray(out.read_bytes())
    data[setup_section(data)[0] + 200] ^= 0xFF  # a byte of the stored script
    damaged = tmp_path / "damaged.exe"
    damaged.write_bytes(bytes(data))
    done = run(packer, "verify", damaged)
    assert done.returncode == 1 and "damaged installer" in done.stderr
    assert run(packer, "verify", engine).returncode == 1  # no .setup section at all
