"""orvanta-pack's command line: exit codes, what it prints on a terminal and
off one, that a refused product leaves no installer behind, links and
outputs, errors named by their cause, the PE checksum, and the memory a
large product needs. None of them runs the engine."""

from __future__ import annotations

import os
import pty
import re
import resource
import select
import signal
import subprocess
import tempfile
from pathlib import Path

import pytest

from producthelp import REPO, setup_section

HELLO = REPO / "examples" / "hello" / "product.toml"


def run(*args, **kw) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120, **kw)


def run_on_terminal(*args) -> tuple[int, str, str]:
    """Runs the program with a pseudo-terminal as its standard error (where
    the progress goes); its exit code, what it wrote on the terminal and on
    standard output."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([str(a) for a in args], stdout=subprocess.PIPE, stderr=terminal,
                               stdin=subprocess.DEVNULL)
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
    stdout = process.stdout.read().decode("utf-8", "replace")
    return process.wait(timeout=60), out.decode("utf-8", "replace"), stdout


def test_help_version_and_usage_errors(packer):
    done = run(packer, "--help")
    assert done.returncode == 0 and "orvanta-pack build PRODUCT.toml -o SETUP.exe" in done.stdout
    done = run(packer, "--version")
    assert done.returncode == 0 and done.stdout.startswith("orvanta-pack ")
    for args in ([], ["build"], ["build", str(HELLO)], ["frobnicate"], ["build", str(HELLO), "-o", "x.exe", "--bogus"],
                 ["build", str(HELLO), "extra.toml", "-o", "x.exe"], ["verify", "a.exe", "b.exe"],
                 ["inspect", "a.exe", "-o", "x.exe"], ["verify", "a.exe", "--rows"], ["build", "--", str(HELLO), "-o", "x"]):
        done = run(packer, *args)
        assert done.returncode == 2, args
        assert "Usage:" in done.stderr


def test_progress_and_summary_go_to_stderr_and_data_to_stdout(packer, engine, tmp_path):
    out = tmp_path / "hello.exe"
    done = run(packer, "build", HELLO, "-o", out, "--engine", engine)
    assert done.returncode == 0, done.stderr
    # Off a terminal: no progress bar, the summary all the same.
    assert done.stdout == ""
    assert done.stderr.startswith(f"Wrote {out}: 3 files") and "[" not in done.stderr
    assert out.stat().st_size > engine.stat().st_size
    assert not (tmp_path / "hello.exe.part").exists()
    assert run(packer, "build", HELLO, "-o", out, "--engine", engine, "--quiet").stderr == ""

    code, terminal, stdout = run_on_terminal(packer, "build", HELLO, "-o", out, "--engine", engine)
    assert code == 0 and stdout == ""
    assert "[" in terminal and "3/3 files" in terminal          # the progress bar, files done
    assert "Wrote " in terminal and "3 files" in terminal and " s\r\n" in terminal  # the summary with the time
    code, terminal, stdout = run_on_terminal(packer, "build", HELLO, "-o", out, "--engine", engine, "--quiet")
    assert code == 0 and terminal == "" and stdout == ""

    # The other spellings of the output, and -- before a name that looks
    # like an option.
    dashed = tmp_path / "-hello.toml"
    dashed.write_text(HELLO.read_text(encoding="utf-8").replace('source = "files"', f'source = "{HELLO.parent / "files"}"'),
                      encoding="utf-8")
    (tmp_path / "licence.txt").write_bytes((HELLO.parent / "licence.txt").read_bytes())
    # (The same file name in both: the installer's version information names it.)
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    for args in (["-oa/setup.exe", "--", dashed.name], ["--output=b/setup.exe", "--", dashed.name]):
        done = run(packer, "build", "--engine", engine, "-q", *args, cwd=tmp_path)
        assert done.returncode == 0, (args, done.stderr)
    assert (tmp_path / "a" / "setup.exe").read_bytes() == (tmp_path / "b" / "setup.exe").read_bytes()

    verify = run(packer, "verify", out)
    assert verify.returncode == 0 and verify.stderr == ""
    assert verify.stdout.count("\n") == 1 and "a sound installer" in verify.stdout
    assert run(packer, "verify", "-q", out).stdout == ""
    inspect = run(packer, "inspect", out)
    assert inspect.returncode == 0
    for expected in ('"Hello"', '"Deutsch"', '"bin\\hello.bat"', "checksum"):
        assert expected in inspect.stdout


def test_every_example_product_packs_and_verifies(packer, engine, tmp_path):
    """The products a new user starts from: examples/notes also holds the
    shortcuts, registry text, association, uninstaller and second language
    the documentation describes."""
    for product in sorted((REPO / "examples").glob("*/product.toml")):
        out = tmp_path / f"{product.parent.name}.exe"
        done = run(packer, "build", product, "-o", out, "--engine", engine)
        assert done.returncode == 0 and "warning" not in done.stderr, (product, done.stderr)
        assert run(packer, "verify", "-q", out).returncode == 0
    inspect = run(packer, "inspect", tmp_path / "notes.exe").stdout
    assert "associations 1, shortcuts 2" in inspect and "uninstall_support" in inspect
    assert '"Français"' in inspect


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


# ------------------------------------------------------------------ links and outputs

def _tree(folder: Path) -> None:
    (folder / "src" / "real").mkdir(parents=True)
    (folder / "src" / "real.txt").write_text("real")
    (folder / "src" / "real" / "a.txt").write_text("inside")
    (folder / "outside").mkdir()
    (folder / "outside" / "o.txt").write_text("from outside")
    (folder / "product.toml").write_text('[product]\nname = "Links"\n\n[[files]]\nsource = "src"\n', encoding="utf-8")


def _copy_engine(folder: Path, engine: Path) -> Path:
    copy = folder / "engine.exe"
    copy.write_bytes(engine.read_bytes())
    return copy


# Each case: what is added to the tree, the output (relative to the case's
# folder; None: out.exe), and what must come of it: the installed names, or
# a piece of the error (a source problem names the [[files]] source key,
# line 5).
LINK_AND_OUTPUT_CASES = [
    ("link to a file", lambda f: os.symlink("real.txt", f / "src" / "link.txt"), None,
     ["link.txt", "real.txt", "real\\a.txt"]),
    ("link to a folder", lambda f: os.symlink("real", f / "src" / "linkdir"), None,
     ["linkdir\\a.txt", "real.txt", "real\\a.txt"]),
    ("link out of the tree", lambda f: os.symlink("../outside/o.txt", f / "src" / "o.txt"), None,
     ["o.txt", "real.txt", "real\\a.txt"]),
    ("link loop", lambda f: os.symlink("..", f / "src" / "real" / "up"), None, "a loop that never ends"),
    ("dangling link", lambda f: os.symlink("nothing", f / "src" / "gone"), None, 'a link to "nothing", which does not exist'),
    ("named pipe", lambda f: os.mkfifo(f / "src" / "pipe"), None, "is a named pipe (FIFO), not a file"),
    ("output is the product file", lambda f: None, "product.toml", "it is one of the inputs"),
    ("output is the engine", lambda f: None, "engine.exe", "it is one of the inputs"),
    ("output is a source under another name", lambda f: os.link(f / "src" / "real.txt", f / "same.exe"), "same.exe",
     'it is the input "src/real.txt" under another name'),
    ("output is a folder", lambda f: (f / "out.exe").mkdir(), None, "cannot write \"out.exe\": it is a folder"),
]


@pytest.mark.parametrize("name,add,output,expected", LINK_AND_OUTPUT_CASES, ids=[c[0] for c in LINK_AND_OUTPUT_CASES])
def test_links_and_outputs(packer, engine, tmp_path, name, add, output, expected):
    _tree(tmp_path)
    add(tmp_path)
    engine_copy = _copy_engine(tmp_path, engine)
    before = {p: p.read_bytes() for p in (tmp_path / "product.toml", engine_copy, tmp_path / "src" / "real.txt")}
    out = output or "out.exe"
    done = run(packer, "build", "product.toml", "-o", out, "--engine", "engine.exe", "-q", cwd=tmp_path)
    if isinstance(expected, list):
        assert done.returncode == 0, done.stderr
        listing = run(packer, "inspect", tmp_path / out).stdout.split("Files\n", 1)[1]
        assert re.findall(r'"([^"]+)"$', listing, re.MULTILINE) == expected
        return
    assert done.returncode == 1 and expected in done.stderr, done.stderr
    if "output" not in name:
        assert done.stderr.startswith("product.toml:5:10: files.source: "), done.stderr
    # Nothing was overwritten, nothing was left behind.
    assert {p: p.read_bytes() for p in before} == before
    assert not list(tmp_path.glob("*.part"))


# ------------------------------------------------------------------ errors in words

def _limit_file_size(limit: int):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write then fails with EFBIG
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def _limit_address_space(limit: int):
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


# Each case: the product file's text (None: no product file), the command,
# what stderr must hold, and what it must not.
ERROR_CASES = [
    ("missing product file", None, ["build", "product.toml", "-o", "out.exe"],
     ['orvanta-pack: cannot read "product.toml": No such file or directory'], [":0:0:"]),
    ("every problem at once, in file order",
     '[product]\nname = 7\n[[files]]\nsource = "gone1"\n[[files]]\nsource = "gone2"\n[flags]\nbogus = true\n',
     ["build", "product.toml", "-o", "out.exe"],
     ['product.toml:2:8: product.name: expected a string, found an integer\n', 'product.toml:4:10: files.source: "gone1" does not exist\n'
      'product.toml:6:10: files.source: "gone2" does not exist\nproduct.toml:8:1: unknown key "flags.bogus"\n'], []),
    ("unknown default table", '[product]\nname = "P"\n[[languages]]\nmessages = "es"\n',
     ["build", "product.toml", "-o", "out.exe"],
     ['product.toml:4:12: languages.messages: "es" is not one of the default message tables ("de", "en", "fr")'],
     [str(REPO)]),
    ("output is a folder", '[product]\nname = "P"\n', ["build", "product.toml", "-o", "."],
     ['cannot write ".": it is a folder'], ["Success"]),
    ("a write the system refuses", '[product]\nname = "P"\n', ["build", "product.toml", "-o", "out.exe"],
     ['orvanta-pack: cannot write "out.exe": File too large'], [], _limit_file_size(100_000)),
    # 64 MiB blocks (the largest) cannot be had twice under this limit.
    ("out of memory", '[product]\nname = "P"\n[archive]\nblock_size = 67108864\n[[files]]\nsource = "product.toml"\n',
     ["build", "product.toml", "-o", "out.exe"], ["orvanta-pack: ", "out of memory"], ["terminate"],
     _limit_address_space(160 << 20)),
    ("inspect of a file that is no program", '[product]\nname = "P"\n', ["inspect", "product.toml"],
     ['orvanta-pack: product.toml: not an installer: not a 32-bit Windows executable'], []),
]


@pytest.mark.parametrize("case", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_errors_name_their_cause(packer, engine, tmp_path, case):
    name, product, args, present, absent, *limit = case
    if product is not None:
        (tmp_path / "product.toml").write_text(product, encoding="utf-8")
    extra = ["--engine", str(engine)] if args[0] == "build" else []
    done = subprocess.run([str(packer), *args, *extra], capture_output=True, text=True, timeout=120, cwd=tmp_path,
                          preexec_fn=limit[0] if limit else None)
    assert done.returncode == 1, done.stderr
    for text in present:
        assert text in done.stderr, done.stderr
    for text in absent:
        assert text not in done.stderr, done.stderr
    assert done.stdout == ""  # no header or summary after an error
    assert not (tmp_path / "out.exe").exists() and not list(tmp_path.glob("*.part"))


# ------------------------------------------------------------------ the PE checksum

def test_installer_carries_its_own_pe_checksum(packer, engine, tmp_path):
    pefile = pytest.importorskip("pefile", reason="python3-pefile checks the PE checksum independently")
    out = tmp_path / "hello.exe"
    assert run(packer, "build", HELLO, "-o", out, "--engine", engine, "-q").returncode == 0
    pe = pefile.PE(str(out), fast_load=True)
    assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()
    assert pe.OPTIONAL_HEADER.CheckSum != pefile.PE(str(engine), fast_load=True).OPTIONAL_HEADER.CheckSum


# ------------------------------------------------------------------ memory

def test_memory_stays_bounded_whatever_the_product_size(packer, engine):
    """300 MiB of random bytes (they do not compress, so every stored block is
    as large as it can be) packed with the default settings: the packer's
    own peak resident memory, as the kernel reports it for the process,
    stays under 256 MiB."""
    with tempfile.TemporaryDirectory(prefix="orv-big-") as folder:
        root = Path(folder)
        (root / "files").mkdir()
        with open(root / "files" / "random.bin", "wb") as f:
            for _ in range(300):
                f.write(os.urandom(1 << 20))
        (root / "product.toml").write_text('[product]\nname = "Big"\n\n[[files]]\nsource = "files"\n', encoding="utf-8")
        out = root / "big.exe"
        process = subprocess.Popen([str(packer), "build", str(root / "product.toml"), "-o", str(out), "--engine",
                                    str(engine), "-q"], stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        stderr = process.stderr.read().decode()
        process.returncode = os.waitstatus_to_exitcode(status)
        assert process.returncode == 0, stderr
        peak = usage.ru_maxrss * 1024  # kilobytes on Linux
        assert out.stat().st_size > 300 << 20
        assert peak < 256 << 20, f"peak resident memory {peak >> 20} MiB"
        assert run(packer, "verify", "-q", out).returncode == 0
