"""What the packer's choices mean on the target: a product whose folder
source holds links (to a file, to a folder, out of the tree) and whose files
carry a plain day as their date, packed and installed in automatic mode.
Every installed file must be byte-identical to what the link pointed to,
under the link's own name, and a plain day must give midnight UTC of that
day (not the time of the installation).
"""

from __future__ import annotations

import os

from producthelp import file_date, pack, run_silent, write

INSTALL = r"C:\PackLinks"

PRODUCT = """
    [product]
    name = "PackLinks"
    install_dir = 'C:\\PackLinks'

    [flags]
    no_greeting_page = true
    no_closing_message = true
    no_background_window = true

    [[languages]]
    messages = "en"

    [[files]]
    source = "src"
    date = 2020-01-01
"""


def test_links_install_under_their_own_names_and_a_day_is_midnight_utc(scenario, packer, engine, tmp_path):
    src = tmp_path / "product" / "src"
    write(src / "real.txt", "the real file")
    write(src / "real" / "inside.bin", bytes(range(256)) * 40)
    write(tmp_path / "product" / "outside" / "far.txt", "from outside the tree")
    os.symlink("real.txt", src / "link.txt")
    os.symlink("real", src / "linkdir")
    os.symlink("../outside/far.txt", src / "far.txt")
    setup = pack(packer, engine, tmp_path / "product", "setup", PRODUCT)

    assert run_silent(scenario, setup) == 0
    installed = scenario.prefix.to_unix(INSTALL)
    expected = {
        "real.txt": src / "real.txt",
        "link.txt": src / "real.txt",
        "far.txt": tmp_path / "product" / "outside" / "far.txt",
        "real/inside.bin": src / "real" / "inside.bin",
        "linkdir/inside.bin": src / "real" / "inside.bin",
    }
    found = sorted(str(p.relative_to(installed)) for p in installed.rglob("*") if p.is_file() and p.name != "Install.LOG")
    assert found == sorted(expected)
    for name, source in expected.items():
        assert (installed / name).read_bytes() == source.read_bytes(), name
        assert file_date(installed / name) == "2020-01-01T00:00:00", name
