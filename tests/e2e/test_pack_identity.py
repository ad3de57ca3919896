"""The installer's identity and orvanta-pack's sign and extract commands,
each checked with a client of its own: python3-pefile reads the version
information, icoutils' wrestool takes the icon group out, osslsigncode
verifies the signature (with a time stamp from a server of the test's own
on 127.0.0.1), and extract gives the example product's files back. Only the
last test runs an installer (under Wine); the others need the packer and
the engine built, not Wine.

The signing keys are made by openssl for each run; their passwords reach
openssl and orvanta-pack through environment variables and files only.
"""

from __future__ import annotations

import http.server
import os
import re
import shutil
import struct
import subprocess
import threading
import zlib
from datetime import datetime, timezone
from pathlib import Path

import pytest

from producthelp import QUIET_FLAGS, REPO, pack, product_toml, run_silent, write

HELLO = REPO / "examples" / "hello"


def run(*args, env: dict | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120,
                          env=None if env is None else {**os.environ, **env})


def build_hello(packer: Path, engine: Path, out: Path, product: Path = HELLO / "product.toml") -> Path:
    done = run(packer, "build", product, "-o", out, "--engine", engine)
    assert done.returncode == 0, done.stderr
    return out


# ------------------------------------------------------------------ icons


def bitmap_image(size: int, seed: int) -> bytes:
    """A 32-bit icon image: the bitmap header (twice the height, for the
    mask), the pixels and the mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes((seed + i) % 256 for i in range(size * size * 4))
    return header + pixels + bytes(((size + 31) // 32 * 4) * size)


def png_image(size: int) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((x * 7 + y) % 256 for x in range(size * 4)) for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def icon_file(images: list[tuple[int, bytes]]) -> bytes:
    """An .ico file of (size, image) pairs, 32 bits each."""
    table, data = b"", b""
    offset = 6 + 16 * len(images)
    for size, image in images:
        table += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return struct.pack("<HHH", 0, 1, len(images)) + table + data


def icon_images(data: bytes) -> list[tuple]:
    """The entries of an .ico file (without their offsets) and their images."""
    reserved, kind, count = struct.unpack_from("<HHH", data)
    assert (reserved, kind) == (0, 1)
    out = []
    for i in range(count):
        *fields, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        out.append((*fields, data[offset:offset + size]))
    return out


# ------------------------------------------------------------------ version information


def project_version() -> tuple[int, int, int, int]:
    text = (REPO / "CMakeLists.txt").read_text()
    numbers = [int(n) for n in re.search(r"project\(\S+ VERSION ([0-9.]+)", text).group(1).split(".")]
    return tuple(numbers + [0] * (4 - len(numbers)))


def version_information(path: Path) -> tuple[dict[str, str], tuple, list[str]]:
    """The strings, the fixed file and product versions and pefile's
    warnings of a file."""
    import pefile
    pe = pefile.PE(str(path))
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
    fixed = pe.VS_FIXEDFILEINFO[0]
    split = lambda high, low: (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)  # noqa: E731
    versions = (split(fixed.FileVersionMS, fixed.FileVersionLS), split(fixed.ProductVersionMS, fixed.ProductVersionLS))
    return strings, versions, pe.get_warnings()


def test_version_information_reads_with_pefile(packer, engine, tmp_path):
    pytest.importorskip("pefile", reason="python3-pefile is not installed (scripts/install-deps.sh)")
    # The bare engine gives its own version.
    strings, versions, warnings = version_information(engine)
    version = project_version()
    assert warnings == []
    assert versions == (version, version)
    assert strings["FileVersion"] == strings["ProductVersion"] == ".".join(map(str, version))
    assert strings["ProductName"] == "Orvanta Setup"

    # An installer: what [product] says, by default.
    strings, versions, warnings = version_information(build_hello(packer, engine, tmp_path / "hello-setup.exe"))
    assert warnings == []
    assert versions == ((1, 0, 0, 0), (1, 0, 0, 0))
    assert strings == {"CompanyName": "Orvanta Samples", "FileDescription": "Hello Setup", "FileVersion": "1.0.0.0",
                       "OriginalFilename": "hello-setup.exe", "ProductName": "Hello", "ProductVersion": "1.0.0"}

    # What [installer] says, in any language.
    setup = pack(packer, engine, tmp_path, "werkzeug", product_toml("Werkzeug", "4.3-beta") + """
[installer]
file_version = "4.3.2.1"
company = "Müller & Søn GmbH"
description = "Werkzeug – Installation"
copyright = "© 2025 Müller & Søn"
original_file_name = "werkzeug-4.3.exe"
""")
    strings, versions, warnings = version_information(setup)
    assert warnings == []
    assert versions == ((4, 3, 2, 1), (4, 3, 0, 0))
    assert strings == {"CompanyName": "Müller & Søn GmbH", "FileDescription": "Werkzeug – Installation",
                       "FileVersion": "4.3.2.1", "LegalCopyright": "© 2025 Müller & Søn",
                       "OriginalFilename": "werkzeug-4.3.exe", "ProductName": "Werkzeug",
                       "ProductVersion": "4.3-beta"}
    inspect = run(packer, "inspect", setup)
    assert inspect.returncode == 0 and 'CompanyName                  "Müller & Søn GmbH"' in inspect.stdout


def test_icon_group_extracts_with_wrestool(packer, engine, tmp_path):
    if shutil.which("wrestool") is None:
        pytest.skip("icoutils is not installed (scripts/install-deps.sh)")
    # Large enough that the engine's resources grow past their room and the
    # relocations behind them move.
    icon = icon_file([(16, bitmap_image(16, 1)), (32, bitmap_image(32, 2)), (48, bitmap_image(48, 3)),
                      (256, png_image(256))])
    write(tmp_path / "vendor.ico", icon)
    setup = pack(packer, engine, tmp_path, "vendor", product_toml("Vendor", product_extra='icon = "vendor.ico"'))
    group = tmp_path / "group.ico"
    done = run("wrestool", "-x", "--type=14", "--name=1", "-o", group, setup)
    assert done.returncode == 0 and group.is_file(), done.stderr
    assert icon_images(group.read_bytes()) == icon_images(icon)
    assert run(packer, "verify", setup).returncode == 0
    inspect = run(packer, "inspect", setup)
    assert "icon                         16x16 32-bit, 32x32 32-bit, 48x48 32-bit, 256x256 PNG" in inspect.stdout


# ------------------------------------------------------------------ signing


class TimeStampServer:
    """An RFC 3161 time-stamp authority on 127.0.0.1: openssl ts answers
    each query; the content types of the queries are kept."""

    CONFIG = """
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/serial
crypto_device = builtin
signer_cert = {folder}/tsa.crt
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha1
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Orvanta Test Time Stamps", "-addext", "extendedKeyUsage=critical,timeStamping",
                        "-keyout", str(folder / "tsa.key"), "-out", str(folder / "tsa.crt")],
                       check=True, capture_output=True, timeout=60)
        (folder / "serial").write_text("01\n")
        config = folder / "tsa.cnf"
        config.write_text(self.CONFIG.format(folder=folder))
        self.certificate = folder / "tsa.crt"
        self.content_types: list[str] = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = folder / "query.tsq"
                query.write_bytes(self.rfile.read(int(self.headers["Content-Length"])))
                server.content_types.append(self.headers["Content-Type"])
                reply = folder / "reply.tsr"
                subprocess.run(["openssl", "ts", "-reply", "-config", str(config), "-queryfile", str(query),
                                "-out", str(reply)], check=True, capture_output=True, timeout=60)
                data = reply.read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def signing_keys(folder: Path, password: str) -> dict[str, Path]:
    """A throw-away vendor certificate: its key under a password, the same
    as PKCS#12, and the password in a file. openssl takes the password from
    the environment."""
    folder.mkdir(parents=True, exist_ok=True)
    env = {"ORV_TEST_KEY_PASSWORD": password}
    keys = {"key": folder / "vendor.key", "certificate": folder / "vendor.crt", "pkcs12": folder / "vendor.p12",
            "password_file": folder / "password.txt"}
    for command in (["req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-subj", "/CN=Orvanta Test Vendor",
                     "-passout", "env:ORV_TEST_KEY_PASSWORD", "-keyout", keys["key"], "-out", keys["certificate"]],
                    ["pkcs12", "-export", "-inkey", keys["key"], "-in", keys["certificate"],
                     "-passin", "env:ORV_TEST_KEY_PASSWORD", "-passout", "env:ORV_TEST_KEY_PASSWORD",
                     "-out", keys["pkcs12"]]):
        done = run("openssl", *command, env=env)
        assert done.returncode == 0, done.stderr
    keys["password_file"].write_text(password + "\n")
    return keys


def recording_osslsigncode(folder: Path) -> tuple[dict[str, str], Path]:
    """An osslsigncode first on PATH that writes down its arguments and then
    runs the real one: the environment to run orvanta-pack in, and the log."""
    real = shutil.which("osslsigncode")
    folder.mkdir(parents=True, exist_ok=True)
    log = folder / "arguments.log"
    wrapper = folder / "osslsigncode"
    wrapper.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{log}"\nexec "{real}" "$@"\n')
    wrapper.chmod(0o755)
    return {"PATH": f"{folder}:{os.environ['PATH']}"}, log


@pytest.fixture
def signing(tmp_path):
    for tool in ("osslsigncode", "openssl"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed (scripts/install-deps.sh)")
    password = "pw-" + os.urandom(8).hex()
    keys = signing_keys(tmp_path / "keys", password)
    tsa = TimeStampServer(tmp_path / "tsa")
    trusted = tmp_path / "keys" / "trusted.pem"
    trusted.write_text(keys["certificate"].read_text() + tsa.certificate.read_text())
    yield {"keys": keys, "password": password, "tsa": tsa, "trusted": trusted}
    tsa.close()


def osslsigncode_verifies(path: Path, trusted: Path) -> str:
    done = run("osslsigncode", "verify", "-CAfile", trusted, "-TSA-CAfile", trusted, "-in", path)
    assert done.returncode == 0 and "Signature verification: ok" in done.stdout, done.stdout + done.stderr
    return done.stdout


def test_signed_installer_verifies_with_osslsigncode(packer, engine, tmp_path, signing):
    keys, password, tsa, trusted = signing["keys"], signing["password"], signing["tsa"], signing["trusted"]
    path_env, arguments = recording_osslsigncode(tmp_path / "bin")
    unsigned = build_hello(packer, engine, tmp_path / "hello.exe")

    # sign: PKCS#12, the password from the environment, a time stamp.
    signed = tmp_path / "hello-signed.exe"
    done = run(packer, "sign", unsigned, "--pkcs12", keys["pkcs12"], "--password-env", "VENDOR_SIGN_PASSWORD",
               "--timestamp", tsa.url, "--ca", trusted, "-o", signed,
               env={**path_env, "VENDOR_SIGN_PASSWORD": password})
    assert done.returncode == 0, done.stderr
    report = osslsigncode_verifies(signed, trusted)
    assert "Timestamp Server Signature verification: ok" in report
    assert "Hello Setup" in report  # the program name, from the version information
    assert tsa.content_types == ["application/timestamp-query"]
    assert run(packer, "verify", signed).returncode == 0

    # No key is a usage error; a wrong password is refused; neither writes anything.
    assert run(packer, "sign", unsigned, "-o", tmp_path / "refused.exe").returncode == 2
    refused = tmp_path / "refused.exe"
    done = run(packer, "sign", unsigned, "--pkcs12", keys["pkcs12"], "--password-env", "VENDOR_SIGN_PASSWORD",
               "--ca", trusted, "-o", refused, env={**path_env, "VENDOR_SIGN_PASSWORD": password + "x"})
    assert done.returncode == 1 and "could not sign" in done.stderr
    assert not list(tmp_path.glob("refused*"))

    # build with [sign]: a certificate and a key, the password from a file.
    product = tmp_path / "hello" / "product.toml"
    shutil.copytree(HELLO, product.parent)
    with product.open("a", encoding="utf-8") as f:
        f.write(f'\n[sign]\ncertificate = "{keys["certificate"]}"\nkey = "{keys["key"]}"\n'
                f'password_file = "{keys["password_file"]}"\nca = "{trusted}"\n')
    built = tmp_path / "hello-built.exe"
    done = run(packer, "build", product, "-o", built, "--engine", engine, env=path_env)
    assert done.returncode == 0, done.stderr
    osslsigncode_verifies(built, trusted)
    assert run(packer, "verify", built).returncode == 0
    assert not list(tmp_path.glob("*.part"))

    # The password was never an argument.
    logged = arguments.read_text()
    assert sum(line.startswith("sign ") for line in logged.splitlines()) == 3
    assert password not in logged


def test_signed_installer_installs(scenario, packer, engine, tmp_path, signing):
    keys, trusted = signing["keys"], signing["trusted"]
    write(tmp_path / "app" / "tool.txt", "signed and installed\r\n")
    write(tmp_path / "app" / "sub" / "data.bin", os.urandom(40000))
    setup = pack(packer, engine, tmp_path, "signed", product_toml(
        "Signed Product", install_dir=r"C:\SignedProduct", flags=QUIET_FLAGS) + f"""
[[files]]
source = "app"

[sign]
pkcs12 = "{keys['pkcs12']}"
password_file = "{keys['password_file']}"
ca = "{trusted}"
""")
    osslsigncode_verifies(setup, trusted)
    assert run_silent(scenario, setup) == 0
    target = scenario.prefix.to_unix(r"C:\SignedProduct")
    for name in ("tool.txt", "sub/data.bin"):
        assert (target / name).read_bytes() == (tmp_path / "app" / name).read_bytes(), name


# ------------------------------------------------------------------ extract


def tree(folder: Path) -> dict[str, Path]:
    return {p.relative_to(folder).as_posix(): p for p in sorted(folder.rglob("*")) if p.is_file()}


def utc_text(path: Path) -> str:
    return datetime.fromtimestamp(int(path.stat().st_mtime), timezone.utc).strftime("%Y-%m-%d %H:%M:%S")


def test_extract_gives_back_the_source_tree(packer, engine, tmp_path):
    setup = build_hello(packer, engine, tmp_path / "hello.exe")
    out = tmp_path / "out"
    done = run(packer, "extract", setup, out)
    assert done.returncode == 0, done.stderr
    source = tree(HELLO / "files")
    extracted = tree(out)
    assert sorted(extracted) == sorted("InstallDir/" + name for name in source)
    for name, path in source.items():
        copy = extracted["InstallDir/" + name]
        assert copy.read_bytes() == path.read_bytes(), name
        assert int(copy.stat().st_mtime) == int(path.stat().st_mtime), name

    listed = run(packer, "extract", "--list", setup)
    assert listed.returncode == 0
    assert listed.stdout.splitlines() == [
        f"{path.stat().st_size:12d}  {utc_text(path):19}  InstallDir/{name}" for name, path in source.items()]

    # A destination that would climb out of the folder: the packer refuses
    # it as the engine would (a damaged record), so no such installer is made.
    write(tmp_path / "evil.txt", "evil")
    product = tmp_path / "evil.toml"
    product.write_text(product_toml("Evil") + """
[[files]]
source = "evil.txt"
destination = "x\\\\..\\\\..\\\\..\\\\evil.txt"
""", encoding="utf-8")
    done = run(packer, "build", product, "-o", tmp_path / "evil.exe", "--engine", engine)
    assert done.returncode != 0 and "leaves its folder" in done.stderr + done.stdout, done.stderr
    assert not (tmp_path / "evil.exe").exists()
