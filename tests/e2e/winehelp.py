"""Helpers for the end-to-end tests: Wine prefixes copied from the template,
the uiprobe driver, registry reads and screenshots.

The tests run inside tests/harness/with-wine, which provides the display, the
template prefixes and a run folder whose "prefixes" list it uses to stop every
server that a test left running.

Two facts about Wine shape this module:
- The first program started in a prefix starts Wine's own services
  (services.exe, rpcss.exe, ...), and they inherit its stdout and stderr. A
  pipe read to its end would then wait for those services, which live as long
  as the persistent wineserver. So output of Wine programs goes to files, and
  every prefix is warmed up by one program whose output goes nowhere.
- Every program start costs between a few tenths of a second and seconds, so
  a scenario keeps one persistent wineserver and one uiprobe for its whole
  duration.
"""

from __future__ import annotations

import contextlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Optional

REPO = Path(__file__).resolve().parents[2]
HARNESS = REPO / "tests" / "harness"

# Control id of the text of a system message box, and its button ids.
MESSAGE_BOX_TEXT_ID = 0xFFFF
IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7

# The program title; the default caption of the engine's message boxes.
PROGRAM_TITLE = "Orvanta Setup"


class WineError(Exception):
    """The Wine world is missing or misbehaves (not a fault of the program under test)."""


class ProbeError(Exception):
    """A probe request failed; .answer holds the probe's answer, if any."""

    def __init__(self, message: str, answer: Optional[dict] = None):
        super().__init__(message)
        self.answer = answer or {}


class ProbeTimeout(ProbeError):
    """A probe wait ran out of time."""


# ------------------------------------------------------------------ locations


def build_dir() -> Path:
    return Path(os.environ.get("ORV_BUILD") or REPO / "build")


def engine_exe() -> Path:
    return build_dir() / "win32" / "app" / "OrvantaSetup.exe"


def uiprobe_exe() -> Path:
    return build_dir() / "win32" / "tests" / "tools" / "uiprobe.exe"


def packer_exe() -> Path:
    return build_dir() / "host-release" / "packer" / "orvanta-pack"


def e2e_dir() -> Path:
    return build_dir() / "e2e"


def artifacts_dir() -> Path:
    path = e2e_dir() / "artifacts"
    path.mkdir(parents=True, exist_ok=True)
    return path


def safe_name(name: str) -> str:
    """A test name as a folder name: test_x[a b] -> test_x-a_b."""
    name = name.replace("[", "-").replace("]", "")
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", name).strip("._") or "test"


def skip_without_wine() -> None:
    """Skips the calling test when the run has no Wine (ORV_E2E_WITHOUT_WINE:
    make test on a machine that cannot start 32-bit programs)."""
    if os.environ.get("ORV_E2E_WITHOUT_WINE"):
        import pytest
        pytest.skip("needs Wine, which cannot run the 32-bit engine on this machine (it cannot start 32-bit programs)")


def template(bits: int = 32) -> Path:
    """The template prefix for a 32- or 64-bit system; the 64-bit one is built
    on first use (10 to 20 s) and cached in the build folder."""
    skip_without_wine()
    if bits not in (32, 64):
        raise ValueError("bits must be 32 or 64")
    name = "ORV_WINE_TEMPLATE" if bits == 32 else "ORV_WINE_TEMPLATE64"
    path = os.environ.get(name)
    if path and Path(path, "system.reg").is_file():
        return Path(path)
    if bits == 32 or not os.environ.get("ORV_WINE_RUN_DIR"):
        raise WineError(f"{name} is not set: run the tests through tests/harness/with-wine")
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            subprocess.run([str(HARNESS / "wine-template"), "64"], stdout=out, stderr=err,
                           stdin=subprocess.DEVNULL, timeout=900, check=True)
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            err.seek(0)
            raise WineError(f"building the 64-bit template failed: {e}\n{err.read().decode(errors='replace')}")
        out.seek(0)
        path = out.read().decode().strip()
    os.environ[name] = path
    return Path(path)


# ------------------------------------------------------------------ processes


@dataclass
class RunResult:
    returncode: int
    stdout: str
    stderr: str


def _run_to_files(args: list[str], env: dict, timeout: float, cwd: Optional[Path] = None) -> RunResult:
    """Runs a program with its output in files, so that services it starts
    and that inherit the output cannot keep the call waiting."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            proc = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                  cwd=cwd, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WineError(f"{' '.join(args)} did not finish within {timeout} s")
        out.seek(0)
        err.seek(0)
        return RunResult(proc.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"))


def _process_state(pid: int) -> Optional[str]:
    """The kernel's state letter of a process, or None when it is gone. An
    ended process that nobody reaped stays as Z (this container's init reaps
    nothing), so Z counts as ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


# ------------------------------------------------------------------ prefixes


@dataclass
class RegValue:
    type: str  # "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_QWORD", "REG_BINARY", ...
    data: Any  # str, list[str], int or bytes


class WinePrefix:
    """A Wine prefix of a test, copied from a template."""

    def __init__(self, path: Path, bits: int = 32):
        self.path = Path(path)
        self.bits = bits
        self.server_running = False

    @classmethod
    def create(cls, path: Path, bits: int = 32) -> "WinePrefix":
        """Copies the template to path (which must not exist yet)."""
        source = template(bits)
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        result = subprocess.run(["cp", "-a", str(source), str(path)], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        if result.returncode != 0:
            raise WineError(f"copying {source} to {path} failed: {result.stderr.decode(errors='replace')}")
        return cls(path, bits)

    @property
    def env(self) -> dict:
        env = dict(os.environ)
        env["WINEPREFIX"] = str(self.path)
        env.setdefault("WINEDEBUG", "-all")
        env.pop("WINEARCH", None)  # the prefix knows its own
        return env

    @property
    def drive_c(self) -> Path:
        return self.path / "drive_c"

    # -- the server

    def start_server(self, timeout: float = 30) -> None:
        """Starts the persistent wineserver and warms the prefix up (see the
        head of this module); the server is listed for with-wine's clean-up."""
        run_dir = os.environ.get("ORV_WINE_RUN_DIR")
        if run_dir:
            with open(Path(run_dir) / "prefixes", "a") as f:
                f.write(f"{self.path}\n")
        with open(self.path.parent / f"{self.path.name}.wineserver.log", "ab") as log:
            try:
                subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=log, timeout=timeout, check=True)
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
                raise WineError(f"the persistent wineserver for {self.path} did not start: {e}")
        self.server_running = True
        result = _run_to_files(["wine", "cmd", "/c", "exit", "0"], self.env, timeout=120)
        if result.returncode != 0:
            raise WineError(f"warming up {self.path} failed with exit code {result.returncode}: {result.stderr}")

    def _server_pid(self) -> Optional[int]:
        """The wineserver of this prefix: it works in a folder named after the
        prefix's device and inode numbers."""
        st = os.stat(self.path)
        key = f"server-{st.st_dev:x}-{st.st_ino:x}"
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if not Path(f"/proc/{entry}/comm").read_text().startswith("wineserver"):
                    continue
                if os.path.basename(os.readlink(f"/proc/{entry}/cwd")) == key:
                    if _process_state(int(entry)) not in (None, "Z"):
                        return int(entry)
            except OSError:
                continue
        return None

    def stop_server(self, timeout: float = 20) -> None:
        """Ends the prefix's wineserver and with it every program of the prefix.

        Sends the server the interrupt that 'wineserver -k' sends, but watches
        for its end closely: 'wineserver -k' polls in growing steps and takes
        up to two seconds longer than the server needs."""
        pid = self._server_pid()
        if pid is not None:
            try:
                os.kill(pid, signal.SIGINT)
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pid = None
        deadline = time.monotonic() + timeout
        while pid is not None and time.monotonic() < deadline:
            if _process_state(pid) in (None, "Z"):
                pid = None
                break
            time.sleep(0.02)
        if pid is not None:
            _run_to_files(["wineserver", "-k"], self.env, timeout=timeout)
        self.server_running = False

    # -- programs and files

    def run(self, args: list[str], timeout: float = 120) -> RunResult:
        """Runs 'wine <args>' in this prefix and returns its exit code and output."""
        return _run_to_files(["wine", *args], self.env, timeout=timeout)

    def to_unix(self, windows_path: str) -> Path:
        r"""C:\x\y -> <prefix>/drive_c/x/y (drive C only)."""
        if not re.match(r"^[cC]:[\\/]", windows_path):
            raise ValueError(f"not a path on drive C: {windows_path}")
        parts = [p for p in re.split(r"[\\/]", windows_path[3:]) if p]
        return self.drive_c.joinpath(*parts)

    def to_windows(self, unix_path: Path) -> str:
        rel = Path(unix_path).resolve().relative_to(self.drive_c.resolve())
        return "C:\\" + "\\".join(rel.parts)

    def install(self, source: Path, folder: str = r"C:\orv", name: Optional[str] = None) -> str:
        """Copies a program (or any file) into the prefix and returns its Windows path."""
        target_dir = self.to_unix(folder)
        target_dir.mkdir(parents=True, exist_ok=True)
        target = target_dir / (name or Path(source).name)
        shutil.copy2(source, target)
        return folder.rstrip("\\") + "\\" + target.name

    # -- registry (through Wine's reg.exe; Probe.reg is faster inside a scenario)

    def reg_query(self, key: str, value: Optional[str] = None,
                  view: Optional[int] = None) -> Optional[dict[str, RegValue] | RegValue]:
        """The values of a key (or one value) as 'wine reg query' shows them;
        None when the key or value does not exist. Binary data is bytes, DWORD
        and QWORD are numbers, REG_MULTI_SZ is a list. On a 64-bit system the
        32-bit view is read unless view is 64."""
        args = ["reg", "query", key] + (["/v", value] if value is not None else [])
        args += [f"/reg:{view}"] if view else []
        result = self.run(args)
        if result.returncode != 0:
            return None
        values: dict[str, RegValue] = {}
        for line in result.stdout.splitlines():
            m = re.match(r"^    (.*?)    (REG_[A-Z_]+)    ?(.*)$", line)
            if not m:
                continue
            name, kind, data = m.group(1), m.group(2), m.group(3)
            if name == "(Default)":
                name = ""
            values[name] = RegValue(kind, _reg_query_data(kind, data))
        if value is not None:
            return values.get(value)
        return values

    def reg_export(self, key: str, view: Optional[int] = None) -> dict[str, dict[str, RegValue]]:
        """Every key under key (itself included) with its values, from 'wine reg export'."""
        with tempfile.TemporaryDirectory(dir=self.drive_c) as tmp:
            target = Path(tmp) / "export.reg"
            result = self.run(["reg", "export", key, self.to_windows(target), "/y"]
                              + ([f"/reg:{view}"] if view else []))
            if result.returncode != 0:
                raise WineError(f"reg export {key} failed ({result.returncode}): {result.stderr}{result.stdout}")
            return parse_reg_file(target.read_bytes())


def _reg_query_data(kind: str, data: str) -> Any:
    if kind in ("REG_DWORD", "REG_QWORD"):
        return int(data, 16)
    if kind == "REG_BINARY":
        return bytes.fromhex(data)
    if kind == "REG_MULTI_SZ":
        return data.split("\\0") if data else []
    return data


_REG_HEX_TYPES = {0: "REG_NONE", 1: "REG_SZ", 2: "REG_EXPAND_SZ", 3: "REG_BINARY", 4: "REG_DWORD",
                  7: "REG_MULTI_SZ", 11: "REG_QWORD"}


def parse_reg_file(raw: bytes) -> dict[str, dict[str, RegValue]]:
    """Parses a .reg file as reg.exe and regedit write it (UTF-16 with a byte
    order mark, or ANSI for REGEDIT4)."""
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("latin-1")
    lines = text.replace("\r\n", "\n").split("\n")
    # Join continuation lines (a trailing backslash in hex data).
    joined: list[str] = []
    for line in lines:
        if joined and joined[-1].endswith("\\") and not joined[-1].startswith("\""):
            joined[-1] = joined[-1][:-1] + line.strip()
        elif joined and re.search(r"=hex(\([0-9a-fA-F]+\))?:.*\\$", joined[-1]):
            joined[-1] = joined[-1][:-1] + line.strip()
        else:
            joined.append(line)
    keys: dict[str, dict[str, RegValue]] = {}
    current: Optional[dict[str, RegValue]] = None
    for line in joined:
        if line.startswith("[") and line.rstrip().endswith("]"):
            current = keys.setdefault(line.strip()[1:-1], {})
            continue
        if current is None or not line or line.startswith(";"):
            continue
        m = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
        if not m:
            continue
        name = "" if m.group(1) == "@" else _reg_unescape(m.group(1)[1:-1])
        current[name] = _reg_file_value(m.group(2))
    return keys


def _reg_unescape(text: str) -> str:
    return re.sub(r"\\(.)", r"\1", text)


def _reg_file_value(data: str) -> RegValue:
    if data.startswith('"'):
        return RegValue("REG_SZ", _reg_unescape(data[1:-1]))
    if data.startswith("dword:"):
        return RegValue("REG_DWORD", int(data[6:], 16))
    m = re.match(r"^hex(?:\(([0-9a-fA-F]+)\))?:(.*)$", data)
    if not m:
        return RegValue("UNKNOWN", data)
    kind_number = int(m.group(1), 16) if m.group(1) else 3
    raw = bytes.fromhex(m.group(2).replace(",", "").replace(" ", ""))
    kind = _REG_HEX_TYPES.get(kind_number, f"REG_TYPE_{kind_number}")
    if kind_number in (1, 2):
        return RegValue(kind, raw.decode("utf-16-le").rstrip("\0"))
    if kind_number == 7:
        parts = raw.decode("utf-16-le").split("\0")
        while parts and parts[-1] == "":
            parts.pop()
        return RegValue(kind, parts)
    if kind_number == 4 and len(raw) == 4:
        return RegValue(kind, int.from_bytes(raw, "little"))
    if kind_number == 11 and len(raw) == 8:
        return RegValue(kind, int.from_bytes(raw, "little"))
    return RegValue(kind, raw)


# ------------------------------------------------------------------ the probe


@dataclass
class MessageBox:
    """A system message box as the probe read it."""

    hwnd: int
    pid: int
    title: str
    text: str  # exactly what WM_GETTEXT returned for the text control
    buttons: dict[int, str]  # control id -> caption
    controls: list[dict] = field(default_factory=list)

    @classmethod
    def from_dump(cls, dump: dict) -> "MessageBox":
        texts = [c for c in dump["controls"] if c["id"] == MESSAGE_BOX_TEXT_ID and c["class"].lower() == "static"]
        if not texts:
            raise ProbeError(f"window {dump['hwnd']} ({dump['class']} \"{dump['title']}\") has no message text "
                             f"control: {dump['controls']}", dump)
        buttons = {c["id"]: c["text"] for c in dump["controls"] if c["class"].lower() == "button" and c["visible"]}
        return cls(dump["hwnd"], dump["pid"], dump["title"], texts[0]["text"], buttons, dump["controls"])


class Probe:
    """The uiprobe server (tests/tools/uiprobe.cpp) running in one prefix.

    Every request is one JSON line and every answer one JSON line; a failed
    request raises ProbeError (ProbeTimeout for waits). Programs started
    through the probe are killed when it closes, so that a failing test
    leaves nothing running."""

    # Seconds allowed on top of a request's own wait for the answer to arrive.
    SLACK = 20.0

    def __init__(self, prefix: WinePrefix, exe: Optional[Path] = None, log: Optional[Path] = None):
        exe = Path(exe or uiprobe_exe())
        if not exe.is_file():
            raise WineError(f"uiprobe is not built: {exe}")
        self.prefix = prefix
        self.log_path = Path(log or prefix.path.parent / "uiprobe.log")
        self._log = open(self.log_path, "ab")
        self._proc = subprocess.Popen(["wine", str(exe), "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=self._log, env=prefix.env, cwd=prefix.drive_c)
        self._buffer = b""
        self._seq = 0
        self.started: list[int] = []
        try:
            # The first start in a prefix takes the longest.
            self.pid = self.call("ping", wait=60)["pid"]
        except ProbeError:
            self.close()
            raise

    # -- the protocol

    def call(self, cmd: str, wait: float = 0.0, **args: Any) -> dict:
        """Sends one request; wait is the time the request itself may take."""
        self._seq += 1
        request = {"cmd": cmd, "seq": self._seq}
        request.update({k: v for k, v in args.items() if v is not None})
        try:
            self._proc.stdin.write((json.dumps(request) + "\n").encode())
            self._proc.stdin.flush()
        except (BrokenPipeError, OSError):
            raise ProbeError(f"{cmd}: the probe is gone ({self._describe_end()})")
        deadline = time.monotonic() + wait + self.SLACK
        while True:
            line = self._read_line(deadline, cmd)
            try:
                answer = json.loads(line)
            except ValueError:
                continue  # not ours: a line some other program wrote
            if answer.get("seq") != self._seq:
                continue
            if not answer.get("ok"):
                error = answer.get("error", "failed")
                kind = ProbeTimeout if "timed out" in error else ProbeError
                raise kind(f"{cmd}: {error}", answer)
            return answer

    def _read_line(self, deadline: float, cmd: str) -> str:
        fd = self._proc.stdout.fileno()
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ProbeTimeout(f"{cmd}: no answer from the probe in time")
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                raise ProbeError(f"{cmd}: the probe ended ({self._describe_end()})")
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line.decode("utf-8", "replace")

    def _describe_end(self) -> str:
        code = self._proc.poll()
        return f"exit code {code}; log: {self.log_path}" if code is not None else f"log: {self.log_path}"

    # -- commands

    def start(self, cmdline: str, cwd: Optional[str] = None, env: Optional[dict[str, str]] = None) -> int:
        """Starts a program with exactly this command line (and these
        variables added to its environment); returns its pid."""
        extra = {"env": "\n".join(f"{k}={v}" for k, v in env.items())} if env else {}
        pid = self.call("start", cmdline=cmdline, cwd=cwd, **extra)["pid"]
        self.started.append(pid)
        return pid

    def wait(self, pid: int, timeout: float = 30.0) -> int:
        """Waits for the process to end and returns its exit code."""
        return self.call("wait", wait=timeout, pid=pid, timeout_ms=int(timeout * 1000))["exit_code"]

    def exit_code(self, pid: int) -> Optional[int]:
        """The exit code, or None while the process runs."""
        try:
            return self.call("wait", pid=pid, timeout_ms=0)["exit_code"]
        except ProbeTimeout:
            return None

    def kill(self, pid: int) -> bool:
        """Ends a process; True when it was still running."""
        return self.call("kill", wait=10, pid=pid)["was_running"]

    def processes(self) -> list[dict]:
        return self.call("processes")["processes"]

    def windows(self, pid: Optional[int] = None, all: bool = False) -> list[dict]:
        return self.call("windows", pid=pid, all=all)["windows"]

    def wait_window(self, pid: Optional[int] = None, title: Optional[str] = None, cls: Optional[str] = None,
                    timeout: float = 30.0) -> dict:
        args = {"pid": pid, "title": title, "class": cls}
        return self.call("wait_window", wait=timeout, timeout_ms=int(timeout * 1000), **args)

    def wait_gone(self, hwnd: int, timeout: float = 30.0) -> None:
        self.call("wait_gone", wait=timeout, hwnd=hwnd, timeout_ms=int(timeout * 1000))

    def dump(self, hwnd: int) -> dict:
        return self.call("dump", hwnd=hwnd)

    def layout(self, hwnd: int, cells: tuple[int, ...] = (), grid: int = 4, dpi_change: Optional[int] = None) -> dict:
        """The window measured inside its own process (uiprobe_hook.cpp): its
        "dpi", "client" size and "dialog_unit", and per control its "rect"
        (in the window's client coordinates), "client" size, "font", text
        "extent" and the "room" the control gives its text; for the controls
        named in cells, the median colours of grid x grid "cells" of its pixels.
        dpi_change: first tell the window (WM_DPICHANGED) that it moved to a
        screen of that DPI."""
        return self.call("layout", hwnd=hwnd, cells=",".join(str(i) for i in cells) or None, grid=grid,
                         dpi_change=dpi_change)

    def click(self, hwnd: int, id: Optional[int] = None, caption: Optional[str] = None,
              method: Optional[str] = None, force: bool = False) -> dict:
        return self.call("click", hwnd=hwnd, id=id, caption=caption, method=method, force=force)

    def set_text(self, hwnd: int, text: str, id: Optional[int] = None) -> str:
        return self.call("set_text", hwnd=hwnd, id=id, text=text)["text"]

    def type_text(self, hwnd: int, text: str, id: Optional[int] = None) -> str:
        """Types into a control character by character (its limits apply);
        answers the control's text afterwards."""
        return self.call("type", hwnd=hwnd, id=id, text=text)["text"]

    def select(self, hwnd: int, id: int, index: int) -> str:
        """Selects a list box entry as a click would; answers its text."""
        return self.call("select", hwnd=hwnd, id=id, index=index)["text"]

    def text_within(self, hwnd: int, timeout_ms: int = 2000) -> dict:
        """WM_GETTEXT with a time limit: {"timed_out": bool, "text": str, "ms": int}."""
        return self.call("text", wait=timeout_ms / 1000 + 5, hwnd=hwnd, timeout_ms=timeout_ms)

    def clipboard(self) -> str:
        """The clipboard's text."""
        return self.call("clipboard")["text"]

    def close_window(self, hwnd: int) -> None:
        self.call("close", hwnd=hwnd)

    def reg(self, key: str, view: Optional[int] = None) -> Optional[dict]:
        """{"values": {name: RegValue}, "subkeys": [...]} of a key, or None when it does not exist."""
        try:
            answer = self.call("reg", key=key, view=view)
        except ProbeError as e:
            if e.answer.get("missing"):
                return None
            raise
        names = {1: "REG_SZ", 2: "REG_EXPAND_SZ", 3: "REG_BINARY", 4: "REG_DWORD", 7: "REG_MULTI_SZ", 11: "REG_QWORD"}
        values = {}
        for v in answer["values"]:
            data = v["data"]
            if v["type"] not in (1, 2, 4, 7, 11):
                data = bytes.fromhex(data)
            values[v["name"]] = RegValue(names.get(v["type"], f"REG_TYPE_{v['type']}"), data)
        return {"values": values, "subkeys": answer["subkeys"]}

    def message_box(self, pid: int, title: Optional[str] = PROGRAM_TITLE, timeout: float = 30.0) -> MessageBox:
        """Waits for a message box of the process and reads it."""
        window = self.wait_window(pid=pid, title=title, cls="#32770", timeout=timeout)
        return MessageBox.from_dump(self.dump(window["hwnd"]))

    def answer(self, box: MessageBox, button: int = IDOK, timeout: float = 30.0) -> None:
        """Presses a button of a message box and waits until the box has closed."""
        self.click(box.hwnd, id=button)
        self.wait_gone(box.hwnd, timeout=timeout)

    # -- the end

    def close(self) -> None:
        """Kills what the probe started and still runs, then ends the probe."""
        if self._proc.poll() is None:
            for pid in self.started:
                try:
                    self.kill(pid)
                except ProbeError:
                    pass
            try:
                self._proc.stdin.write(b'{"cmd":"quit"}\n')
                self._proc.stdin.close()
            except OSError:
                pass
            try:
                self._proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait(timeout=10)
        self._proc.stdout.close()
        self._log.close()

    def __enter__(self) -> "Probe":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# ------------------------------------------------------------------ screenshots


def screenshot(name: str, folder: Optional[Path] = None,
               area: Optional[tuple[int, int, int, int]] = None) -> Optional[Path]:
    """Saves the whole screen, or the area (left, top, right, bottom) of it,
    as <folder>/<name>.png, by default in $ORV_BUILD/e2e/artifacts/; None when
    it could not be taken (a screenshot is evidence, never a failure)."""
    display = os.environ.get("DISPLAY")
    if not display:
        return None
    target = Path(folder or artifacts_dir()) / f"{safe_name(name)}.png"
    target.parent.mkdir(parents=True, exist_ok=True)
    try:
        crop = []
        if area:
            left, top, right, bottom = (max(0, v) for v in area)
            crop = ["-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage"]
        result = subprocess.run(["import", "-window", "root", "-display", display, *crop, str(target)],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    except subprocess.TimeoutExpired:
        return None
    return target if result.returncode == 0 and target.is_file() else None


# ------------------------------------------------------------------ scenarios


class Scenario:
    """One test's Wine world in $ORV_BUILD/e2e/<name>/: a prefix copied from
    the template with its persistent server, and a probe started on demand.
    close() stops all of it and removes the folder unless it is to be kept."""

    def __init__(self, name: str, bits: int = 32, folder: Optional[Path] = None):
        self.name = safe_name(name)
        self.bits = bits
        self.folder = Path(folder) if folder else e2e_dir() / self.name
        self.prefix: Optional[WinePrefix] = None
        self._probe: Optional[Probe] = None
        self.timings: dict[str, float] = {}

    def open(self) -> "Scenario":
        if self.folder.exists():
            stale = WinePrefix(self.folder / "prefix", self.bits)
            if stale.path.exists():
                stale.stop_server()
            shutil.rmtree(self.folder)
        self.folder.mkdir(parents=True)
        started = time.monotonic()
        self.prefix = WinePrefix.create(self.folder / "prefix", self.bits)
        self.timings["copy"] = time.monotonic() - started
        started = time.monotonic()
        self.prefix.start_server()
        self.timings["server"] = time.monotonic() - started
        return self

    @property
    def probe(self) -> Probe:
        if self._probe is None:
            started = time.monotonic()
            self._probe = Probe(self.prefix, log=self.folder / "uiprobe.log")
            self.timings["probe"] = time.monotonic() - started
        return self._probe

    def screenshot(self, label: str, area: Optional[tuple[int, int, int, int]] = None) -> Optional[Path]:
        return screenshot(f"{self.name}-{label}", area=area)

    @contextlib.contextmanager
    def started(self, command_line: str, cwd: Optional[str] = None, label: str = "run",
                env: Optional[dict[str, str]] = None):
        """Starts a program through the probe and yields its pid. When the
        body fails, the screen is saved while the program's windows are still
        up; in every case a program that still runs is killed at the end."""
        probe = self.probe
        pid = probe.start(command_line, cwd=cwd, env=env)
        try:
            yield pid
        except BaseException:
            self.screenshot(label)
            raise
        finally:
            if probe.exit_code(pid) is None:
                probe.kill(pid)

    def close(self, keep: bool = False) -> None:
        try:
            if self._probe is not None:
                self._probe.close()
        finally:
            self._probe = None
            if self.prefix is not None:
                self.prefix.stop_server()
            if not keep and self.folder.exists():
                shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self) -> "Scenario":
        return self.open()

    def __exit__(self, exc_type, *rest) -> None:
        self.close(keep=exc_type is not None)
