"""The wizard's pages under Wine, driven as a user drives them.

The fixture product's messages read "M<n>" (its second language "Z<n>"), so
a page that shows a wrong message number shows it at once. Every page is
read control by control in each of the three layouts, screenshots of every
page are kept under $ORV_BUILD/e2e/artifacts/ (docs/pages/ shows them), and
the checks of the folder, Start-menu and password pages are driven with
wrong and right input. At 96, 144 and 192 DPI every page in each layout is
measured from inside the installer (uiprobe's layout): inside its window,
its texts within their controls, its pictures filling their controls.
"""

from __future__ import annotations

import functools
import os
import time

import pytest

import winehelp
from producthelp import FOLDER, pack_to_prefix, product_toml, toml_string, write

LAYOUTS = {0: "plain", 1: "side-picture", 2: "header-band"}
PASSWORD = "Abc-Sesam-0pen"
HEADER = "<product> header"
# The look of a vendor's product behind the pages.
BACKGROUND = """[background]
title_position = 1
title_color = 0xFFFFFF
title_shadow = 2
title_size = 1.0
top_color = 0x6A3A12
bottom_color = 0xD8A868
[background.copyright]
position = 6
size = 1.0
text = "Copyright M-Fixture"
"""
# A batch that writes down the Start-menu folder the installation uses.
MENU_BATCH = rf"echo %StartMenuChosen%> {FOLDER}\menu.txt"


def table(tmp_path, prefix: str, language: str, empty: tuple[int, ...] = ()) -> str:
    """A message table whose message n reads <prefix><n> (the empty ones
    are empty); answers its path."""
    lines = [f"language = {toml_string(language)}", "", "[messages]"]
    lines += [f"{n} = {toml_string('' if n in empty else prefix + str(n))}" for n in range(105)]
    path = write(tmp_path / f"{prefix}.toml", "\n".join(lines) + "\n")
    return str(path)


def pages_product(tmp_path, name: str, layout: int, flags=(), product_extra: str = "", extra: str = "",
                  languages: int = 2, empty: tuple[int, ...] = (), flags2=()) -> str:
    m_table = table(tmp_path, "M", "English", empty)
    z_table = table(tmp_path, "Z", "Deutsch")
    langs = [f"[[languages]]\nmessages = {toml_string(m_table)}\n"]
    if languages > 1:
        langs.append(f"[[languages]]\nmessages = {toml_string(z_table)}\n")
    text = product_toml(name, "1.0", rf"C:\{name.replace(' ', '')}", flags, flags2, product_extra=product_extra,
                        extra=f"[pages]\nlayout = \"{LAYOUTS[layout]}\"\nheader_title = \"{HEADER}\"\n{extra}\n"
                              f"{BACKGROUND}")
    # The fixture's languages replace the default English one.
    return text.replace('[[languages]]\nmessages = "en"\n', "".join(langs))


def expand(text: str, product: str) -> str:
    return text.replace("<product>", product)


class Page:
    """A page as the probe read it: its caption and its controls by id."""

    def __init__(self, dump: dict):
        self.hwnd = dump["hwnd"]
        self.caption = dump["title"]
        self.controls = {c["id"]: c for c in dump["controls"] if c["parent"] == dump["hwnd"]}

    def text(self, id: int) -> str:
        return self.controls[id]["text"]

    def texts(self, *ids: int) -> list[str]:
        return [self.text(i) for i in ids]


def wait_page(probe, pid: int, caption: str, has: int | None = None, timeout: float = 60) -> Page:
    """The page with that caption (and control), once it has set itself up.
    The header-band pages share their caption with the progress window, so
    a page may be told apart by one of its controls."""
    deadline = time.monotonic() + timeout
    while True:
        window = probe.wait_window(pid=pid, title=caption, cls="#32770", timeout=max(1.0, deadline - time.monotonic()))
        time.sleep(0.3)  # the page finishes its set-up (texts, layout) in WM_INITDIALOG
        try:
            page = Page(probe.dump(window["hwnd"]))
        except winehelp.ProbeError:
            page = None  # gone meanwhile
        if page and (has is None or has in page.controls):
            return page
        if time.monotonic() > deadline:
            raise winehelp.ProbeTimeout(f"no page {caption!r} with control {has}")
        time.sleep(0.2)


def caption_and_band(page: Page, layout: int, caption: str, product: str) -> None:
    """The page's caption, or on the header band the setup caption with the
    header title and the page caption on the band."""
    if layout == 2:
        assert page.caption == "M65"
        assert page.texts(1034, 1035) == [expand(HEADER, product), caption]
        assert 1021 not in page.controls
    else:
        assert page.caption == caption
        assert 1034 not in page.controls and 1035 not in page.controls
        assert (1021 in page.controls) == (layout == 1)


def forward(probe, page: Page) -> None:
    probe.click(page.hwnd, id=1001)
    probe.wait_gone(page.hwnd, timeout=30)


LICENCE = "Licence of <product>\r\nZeile zwei: \u00e4\u00f6\u00fc \u20ac"
README = "Read me, <product>: d\u00e9j\u00e0 vu"


@pytest.mark.parametrize("layout", sorted(LAYOUTS), ids=[LAYOUTS[k] for k in sorted(LAYOUTS)])
def test_every_page_in_each_layout(scenario, packer, engine, tmp_path, layout):
    product = f"Pages {LAYOUTS[layout]}"
    folder = rf"C:\Pages{layout}"
    files = tmp_path / "texts"
    # The licence as big-endian UTF-16 with its mark, the read-me as UTF-8
    # with its mark: both show their accents and their placeholder replaced.
    write(files / "licence.txt", b"\xfe\xff" + LICENCE.encode("utf-16-be"))
    write(files / "readme.txt", b"\xef\xbb\xbf" + README.encode("utf-8"))
    extra = f'licence = ["texts/licence.txt"]\nreadme = ["texts/readme.txt"]\n'
    toml_text = pages_product(
        tmp_path, product, layout,
        flags=("show_folder_page", "show_start_menu_page", "progress_window", "offer_view_log", "log_after_success"),
        product_extra=f'password = "{PASSWORD}"\n[product.finish]\napplication = "notepad.exe"\n'
                      f'[product.batches]\npost_install = {toml_string(MENU_BATCH)}\n',
        extra=extra)
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, f"pages{layout}", toml_text)
    probe = scenario.probe
    shot = lambda label: scenario.screenshot(f"{LAYOUTS[layout]}-{label}")
    with scenario.started(f'"{setup}" /d:"{folder}"', cwd=FOLDER, label="pages") as pid:
        # Language: both names, English chosen first; choosing the other
        # language turns the page's texts at once.
        page = wait_page(probe, pid, "M65" if layout == 2 else "M94")
        caption_and_band(page, layout, "M94", product)
        assert page.texts(1009, 1001, 1003) == ["M82", "M48", "M49"]
        shot("language")
        assert probe.select(page.hwnd, 1017, 1) == "\tDeutsch"
        time.sleep(0.3)
        german = Page(probe.dump(page.hwnd))
        assert german.texts(1009, 1001, 1003) == ["Z82", "Z48", "Z49"]
        if layout == 2:
            assert german.text(1035) == "Z94"
        else:
            assert german.caption == "Z94"
        assert probe.select(page.hwnd, 1017, 0) == "\tEnglish"
        time.sleep(0.3)
        assert Page(probe.dump(page.hwnd)).text(1009) == "M82"
        forward(probe, page)

        # Greeting: a message box in the plain layout, a page otherwise.
        if layout == 0:
            box = probe.message_box(pid, title="M65")
            assert box.text == "M1" and set(box.buttons) == {winehelp.IDOK, winehelp.IDCANCEL}
            shot("greeting")
            probe.answer(box)
        else:
            page = wait_page(probe, pid, "M65")
            caption_and_band(page, layout, "M103" if layout == 2 else "M65", product)
            assert page.text(1009) == ("\r\n\r\nM1" if layout == 2 else "M1")
            assert page.texts(1001, 1003) == ["M48", "M49"]
            shot("greeting")
            forward(probe, page)

        # Password: one layout only.
        page = wait_page(probe, pid, "M75")
        assert page.texts(1009, 1001, 1003) == ["M76", "OK", "M49"]
        assert "M" not in page.text(1019)
        probe.type_text(page.hwnd, PASSWORD, id=1019)
        shot("password")
        forward(probe, page)

        # Licence and read-me pages: message 63 (64) first, then the files
        # (big-endian UTF-16 and UTF-8).
        for caption, label, buttons, texts in (("M44", "M47", ["M45", "M46"], ["M63", LICENCE]),
                                               ("M50", "M51", ["M48", "M49"], ["M64", README])):
            for text in texts:
                page = wait_page(probe, pid, "M65" if layout == 2 else caption)
                caption_and_band(page, layout, caption, product)
                assert page.text(1009) == label
                assert page.texts(1001, 1003) == buttons
                assert page.text(1005) == expand(text, product)
                if text != texts[0]:
                    shot("licence" if caption == "M44" else "readme")
                forward(probe, page)

        # Installation folder: the folder of /d:, the space lines.
        page = wait_page(probe, pid, "M65" if layout == 2 else "M24")
        caption_and_band(page, layout, "M24", product)
        assert page.texts(1009, 1015, 1013) == ["M11", folder, "M52"]
        assert page.texts(1001, 1003) == ["M48", "M49"]  # the Start-menu page follows
        assert page.text(1036) == "M92 0 bytes"
        assert page.text(1037).startswith("M93 ") and page.text(1037).endswith(("KB", "MB", "GB", "TB"))
        shot("folder")
        forward(probe, page)

        # Start menu: the rule decides whether the forward button works.
        page = wait_page(probe, pid, "M65" if layout == 2 else "M89")
        caption_and_band(page, layout, "M89", product)
        assert page.texts(1009, 1015, 1013, 1001, 1003) == ["M88", product, "M52", "M90", "M49"]
        for name, allowed in (("\\Starts with a backslash", False), ("Two\\\\backslashes", False),
                              ("..\\Outside", False), ("   ", False), ("Colon:", False),
                              ("Ends with a backslash\\", True), (f"{product} Group\\Tools", True)):
            probe.set_text(page.hwnd, name, id=1015)
            assert Page(probe.dump(page.hwnd)).controls[1001]["enabled"] == allowed, name
        shot("start-menu")
        forward(probe, page)

        # Summary: the application box, and the view-log box the product offers.
        page = wait_page(probe, pid, "M65" if layout == 2 else "M43", has=1025, timeout=90)
        caption_and_band(page, layout, "M43", product)
        assert page.texts(1009, 1001) == ["M42", "M95"]
        assert 1003 not in page.controls
        shown = {i: c["text"] for i, c in page.controls.items() if i in (1023, 1025, 1027, 1029) and c["visible"]}
        assert shown == {1025: "M84", 1027: "M85"}
        shot("summary")
        forward(probe, page)
        assert probe.wait(pid, timeout=60) == 0
    # The Start-menu name typed on the page reached the later steps.
    seen = scenario.prefix.to_unix(rf"{FOLDER}\menu.txt").read_bytes().decode("cp1252").strip()
    assert seen.endswith(f"\\{product} Group\\Tools"), seen


def test_background_window_shows_title_and_picture(scenario, packer, engine, tmp_path):
    product = "Pages Background"
    picture = tmp_path / "picture.bmp"
    # A 4 x 2 palette picture: index 1 is transparent.
    rows = bytes([0x01, 0x10, 0, 0]) * 2
    palette = bytes([0, 0, 255, 0]) + bytes([0, 255, 0, 0]) + bytes(4 * 254)
    info = (40).to_bytes(4, "little") + (4).to_bytes(4, "little") + (2).to_bytes(4, "little") + \
        (1).to_bytes(2, "little") + (4).to_bytes(2, "little") + bytes(24)
    dib = info + palette[:64] + rows
    picture.write_bytes(b"BM" + (14 + len(dib)).to_bytes(4, "little") + bytes(4) +
                        (14 + 40 + 64).to_bytes(4, "little") + dib)
    background = ('[background]\ntitle = "Orvanta Pages on the background"\ntitle_position = 2\ntitle_size = 1.5\n'
                  'title_color = 0xFFFFFF\ntitle_shadow = 2\n'
                  'top_color = 0x502010\nbottom_color = 0xE0B060\npicture = "picture.bmp"\npicture_tpi = 1\n'
                  'bitmap_size = 40\nstretch_mode = 1\n'
                  '[background.copyright]\nposition = 5\ntext = "(c) Orvanta\\nSecond line"\n')
    toml_text = product_toml(product, flags=("background_full_screen",), extra=background)
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "background", toml_text)
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER) as pid:
        box = probe.message_box(pid, title=f"{product} Setup")
        windows = probe.windows(pid=pid)
        back = [w for w in windows if w["class"] == "RAZ Window Class"]
        assert len(back) == 1 and back[0]["visible"]
        time.sleep(0.5)
        shot = scenario.screenshot("background")
        if shot:
            # The picture fills 40 % of the 1280 x 1024 screen in its own
            # shape: columns 384 to 896, rows 384 to 640, each of its four
            # pixels 128 wide. Index 0 is red; index 1 lets the gradient
            # through.
            assert background_pixel(shot, 420, 620) == (255, 0, 0)
            r, g, b = background_pixel(shot, 600, 620)
            assert b > r and (r, g, b) != (0, 255, 0), (r, g, b)
        probe.answer(box, winehelp.IDCANCEL)
        assert probe.wait(pid, timeout=30) == 1


def background_pixel(path, x: int, y: int) -> tuple[int, int, int]:
    import subprocess
    out = subprocess.run(["convert", str(path), "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                          f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    return tuple(int(v) for v in out.split(","))


def quick_product(tmp_path, name: str, flags=(), product_extra: str = "", extra: str = "", flags2=()) -> str:
    """A fixture product without greeting, closing message and the table's
    own licence and read-me texts, in one language."""
    return pages_product(tmp_path, name, 1, flags=("no_greeting_page", "no_closing_message") + tuple(flags),
                         product_extra=product_extra, extra=extra, languages=1, empty=(63, 64), flags2=flags2)


def error_box(probe, pid: int) -> winehelp.MessageBox:
    return probe.message_box(pid, title="M21", timeout=30)


def test_folder_page_checks_send_the_user_back(scenario, packer, engine, tmp_path):
    product = "Pages Folder"
    # 2 to the 50th bytes more than any drive has.
    # With button pictures: each caption gets a blank before it.
    toml_text = quick_product(tmp_path, product, ("show_folder_page",), flags2=("button_pictures",),
                              product_extra="extra_disk_space = 1125899906842624")
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "folder", toml_text)
    blocker = r"C:\Blocker"
    write(scenario.prefix.to_unix(blocker), "a file where the folder should be")
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="folder") as pid:
        def page_with(text: str) -> Page:
            page = wait_page(probe, pid, "M24")
            probe.set_text(page.hwnd, text, id=1015)
            forward(probe, page)
            return page

        for typed, expected in ((r"C:\bad|name", "M14\r\n\r\n" + r"C:\bad|name"), ("relative", "M14\r\n\r\nrelative"),
                                (r"C:\ ", "M17")):
            page_with(typed)
            box = error_box(probe, pid)
            assert box.text == expected
            probe.answer(box)
        # Not enough space: the question, No goes back to the page, which
        # still shows what was typed.
        page_with(r"C:\Pages Folder")
        question = probe.message_box(pid, title="M20", timeout=30)
        assert question.text == "M19"
        probe.answer(question, winehelp.IDNO)
        page = wait_page(probe, pid, "M24")
        assert page.text(1015) == r"C:\Pages Folder"
        assert page.text(1036) == "M92 1024.00 TB"
        assert page.texts(1001, 1003, 1013) == [" M90", " M49", " M52"]
        scenario.screenshot("folder-again")
        # A file where the folder should be: the folder cannot be made.
        probe.set_text(page.hwnd, blocker + r"\Sub", id=1015)
        forward(probe, page)
        probe.answer(probe.message_box(pid, title="M20", timeout=30), winehelp.IDYES)
        box = error_box(probe, pid)
        assert box.text.startswith("M25\r\n" + blocker + "\\Sub\r\n\r\n"), box.text
        probe.answer(box)
        # Cancel on the page: the cancel notice, exit code 1.
        page = wait_page(probe, pid, "M24")
        probe.click(page.hwnd, id=1003)
        notice = probe.message_box(pid, title="M65", timeout=30)
        assert notice.text == "M98"
        probe.answer(notice)
        assert probe.wait(pid, timeout=30) == 1
    assert not scenario.prefix.to_unix(r"C:\Pages Folder").exists()


LONG_PASSWORD = "Along-" + "\u00e9" * 60 + "-end"  # 70 characters, all in code page 1252


@pytest.mark.parametrize("password", [PASSWORD, LONG_PASSWORD], ids=["short", "long"])
def test_password_page(scenario, packer, engine, tmp_path, password):
    product = "Pages Password"
    folder = r"C:\PagesPassword"
    toml_text = quick_product(tmp_path, product, ("uninstall_support", "log_after_success"),
                              product_extra=f"password = {toml_string(password)}")
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "password", toml_text)
    probe = scenario.probe
    with scenario.started(f'"{setup}" /d:"{folder}"', cwd=FOLDER, label="password") as pid:
        page = wait_page(probe, pid, "M75")
        # Wrong: the wrong-password box belongs to the page, which stays. The
        # last one differs by a letter that code page 1252 lacks and would
        # "best fit" to the password's own first letter.
        for wrong in (password[:-1], password.upper(), password + "x", "\u0100" + password[1:]):
            probe.set_text(page.hwnd, wrong, id=1019)
            probe.click(page.hwnd, id=1001)
            box = error_box(probe, pid)
            assert box.text == "M102"
            probe.answer(box)
        # Typed key by key: the edit takes the whole password, however long.
        probe.set_text(page.hwnd, "", id=1019)
        assert len(probe.type_text(page.hwnd, password, id=1019)) == len(password)
        forward(probe, page)
        assert probe.wait(pid, timeout=60) == 0
    # The password is in none of the run's records.
    needles = [password.encode(enc) for enc in ("cp1252", "utf-16-le", "utf-8")]
    for path in (rf"{folder}\Install.LOG", rf"{folder}\Uninstall.DAT"):
        data = scenario.prefix.to_unix(path).read_bytes()
        assert not any(n in data for n in needles), path
    for hive in ("system.reg", "user.reg"):
        text = (scenario.prefix.path / hive).read_bytes()
        assert not any(n in text for n in needles), hive
    # Cancel: the cancel notice, exit code 1.
    with scenario.started(f'"{setup}" /a', cwd=FOLDER, label="password-cancel") as pid:
        page = wait_page(probe, pid, "M75")  # also in automatic mode
        probe.click(page.hwnd, id=1003)
        assert probe.wait(pid, timeout=30) == 1  # automatic mode: no notice


def test_progress_window_answers_while_a_big_file_is_written(scenario, packer, engine, tmp_path):
    product = "Pages Busy"
    files = tmp_path / "files"
    files.mkdir()
    # 1 GiB of zeros: a small installer that still takes the engine a few
    # seconds to write, long enough to ask the window and to cancel.
    with open(files / "big.bin", "wb") as f:
        f.truncate(1 << 30)
    toml_text = quick_product(tmp_path, product, ("progress_window",), extra='\n[[files]]\nsource = "files"\n')
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "busy", toml_text)
    probe = scenario.probe
    folder = r"C:\PagesBusy"
    with scenario.started(f'"{setup}" /d:"{folder}"', cwd=FOLDER, label="busy") as pid:
        window = probe.wait_window(pid=pid, title="M54", cls="#32770", timeout=60)
        answers, slowest = 0, 0
        while probe.exit_code(pid) is None:
            try:
                got = probe.text_within(window["hwnd"], 2000)
            except winehelp.ProbeError:
                break  # the window went at the end of the run
            assert not got["timed_out"], f"no answer within 2 s after {answers} answers"
            answers += 1
            slowest = max(slowest, got["ms"])
            time.sleep(0.1)
        assert probe.wait(pid, timeout=120) == 0
    assert scenario.prefix.to_unix(rf"{folder}\big.bin").stat().st_size == 1 << 30
    # However fast the file goes, the window was asked at least once while
    # it was written, and never failed to answer within 2 s.
    assert answers >= 1, answers
    print(f"progress window: {answers} answers, slowest {slowest} ms")

    # Cancel while the file is written: the run ends at once.
    with scenario.started(f'"{setup}" /d:"{folder}2"', cwd=FOLDER, label="busy-cancel") as pid:
        window = probe.wait_window(pid=pid, title="M54", cls="#32770", timeout=60)
        # A new file is made under its own name as its writing begins: seen
        # from this side of the prefix at once, where asking the window
        # for its status line could take longer than the whole file (about
        # a second).
        target = scenario.prefix.to_unix(rf"{folder}2\big.bin")
        deadline = time.monotonic() + 60
        while not target.exists() and time.monotonic() < deadline:
            time.sleep(0.005)
        assert target.exists(), "the file stage never began"
        probe.click(window["hwnd"], id=1003)
        question = probe.message_box(pid, title="M20", timeout=30)
        assert question.text == "M28"
        probe.answer(question, winehelp.IDYES)
        answered = time.monotonic()
        notice = probe.message_box(pid, title="M65", timeout=30)
        assert notice.text == "M98"
        assert time.monotonic() - answered < 10
        probe.answer(notice)
        assert probe.wait(pid, timeout=30) == 1


# --- the pages at the screen's scale ------------------------------------------------

PICTURES = {1021: "side.bmp", 1032: "band.bmp"}  # picture control -> its resource file
PICTURE_FOLDER = winehelp.REPO / "ui" / "resources" / "pictures"
GRID = 4


def dialog_font_height(dpi: int) -> int:
    """The LOGFONT height of the pages' 10-point font at dpi, as the dialog
    manager makes it (MulDiv rounds)."""
    return -((10 * dpi + 36) // 72)


@functools.lru_cache(maxsize=None)
def picture_cells(name: str, grid: int = GRID) -> list[tuple[int, int, int]]:
    """The median colours (per channel) of grid x grid cells of a picture
    resource (a bottom-up 24-bit bitmap), row by row from the top."""
    data = (PICTURE_FOLDER / name).read_bytes()
    offset, width, height = (int.from_bytes(data[10:14], "little"), int.from_bytes(data[18:22], "little"),
                             int.from_bytes(data[22:26], "little"))
    row_bytes = (width * 3 + 3) & ~3
    cells = []
    for gy in range(grid):
        for gx in range(grid):
            channels = ([], [], [])
            for y in range(gy * height // grid, (gy + 1) * height // grid):
                row = offset + (height - 1 - y) * row_bytes
                for x in range(gx * width // grid, (gx + 1) * width // grid):
                    for i, v in enumerate(reversed(data[row + 3 * x:row + 3 * x + 3])):
                        channels[i].append(v)
            cells.append(tuple(sorted(c)[len(c) // 2] for c in channels))
    return cells


def laid_out(probe, hwnd: int, dpi: int, what: str, dialog: bool = True, moved_to: int | None = None) -> dict:
    """Measures a window inside its process and checks it against the scale:
    it reports the DPI, its controls lie inside it, the page font is sized
    for the DPI (dialog=False for the system's message boxes), every text
    fits its control measured with the control's own font, and the pictures
    fill their controls (the colours of each cell are the picture's,
    stretched). moved_to: the window is first told that it moved to a screen
    of that DPI, and its font must have grown with it. Answers the layout."""
    layout = probe.layout(hwnd, cells=tuple(PICTURES), grid=GRID, dpi_change=moved_to)
    assert layout["dpi"] == dpi, what
    font_height = dialog_font_height(dpi)
    if moved_to:  # the font made at dpi, scaled to the new DPI
        font_height = -((-font_height * moved_to + dpi // 2) // dpi)
    width, height = layout["client"]
    problems = []
    for c in layout["controls"]:
        if not c["visible"]:
            continue
        name = f"{what}: {c['class']} {c['id']} {c['text']!r}"
        left, top, right, bottom = c["rect"]
        if left < 0 or top < 0 or right > width or bottom > height:
            problems.append(f"{name} at {c['rect']} lies outside the client area {width} x {height}")
        if dialog and c["font"]["height"] != font_height:
            problems.append(f"{name} has a font of height {c['font']['height']}")
        if "extent" in c and (c["extent"][0] > c["room"][0] or c["extent"][1] > c["room"][1]):
            problems.append(f"{name} needs {c['extent']} for its text and has {c['room']}")
        if c["id"] in PICTURES:
            cells = [tuple(v) for v in c.get("cells", [])]
            expected = picture_cells(PICTURES[c["id"]])
            if len(cells) != len(expected) or any(abs(a - b) > 24 for got, want in zip(cells, expected)
                                                  for a, b in zip(got, want)):
                problems.append(f"{name} does not show its picture stretched over {c['client']}: cells {cells}, "
                                f"expected about {expected}")
    assert not problems, "\n".join(problems)
    return layout


def shot_of(scenario, label: str, layout: dict, margin: int = 12):
    left, top, right, bottom = layout["window"]
    return scenario.screenshot(label, area=(left - margin, top - margin, right + margin, bottom + margin))


def set_screen_dpi(prefix: winehelp.WinePrefix, dpi: int) -> None:
    """The screen scaling of the prefix's user, read by every program that
    starts afterwards."""
    done = prefix.run(["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                       "/d", str(dpi), "/f"])
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("dpi", [96, 144, 192])
@pytest.mark.parametrize("layout", sorted(LAYOUTS), ids=[LAYOUTS[k] for k in sorted(LAYOUTS)])
def test_pages_are_laid_out_for_the_screen_scale(scenario, packer, engine, tmp_path, layout, dpi):
    product = f"Scaled {LAYOUTS[layout]}"
    write(tmp_path / "texts" / "licence.txt", LICENCE)
    toml_text = pages_product(
        tmp_path, product, layout,
        flags=("show_folder_page", "show_start_menu_page", "progress_window", "offer_view_log", "log_after_success"),
        flags2=("button_pictures",),
        product_extra=f'password = "{PASSWORD}"\n[product.finish]\napplication = "notepad.exe"\n',
        extra='licence = ["texts/licence.txt"]\n[progress]\nstep_delay = 1000\n', empty=(63, 64))
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "scaled", toml_text)
    set_screen_dpi(scenario.prefix, dpi)
    probe = scenario.probe
    label = f"{dpi}dpi-{LAYOUTS[layout]}"
    band = "M65" if layout == 2 else None
    with scenario.started(f'"{setup}" /d:"C:\\Scaled{layout}"', cwd=FOLDER, label=label) as pid:
        page = wait_page(probe, pid, band or "M94")
        laid_out(probe, page.hwnd, dpi, "language page")
        forward(probe, page)
        if layout == 0:
            box = probe.message_box(pid, title="M65")
            laid_out(probe, box.hwnd, dpi, "greeting box", dialog=False)
            probe.answer(box)
        else:
            page = wait_page(probe, pid, "M65")
            laid_out(probe, page.hwnd, dpi, "greeting page")
            forward(probe, page)
        page = wait_page(probe, pid, "M75")
        laid_out(probe, page.hwnd, dpi, "password page")
        probe.set_text(page.hwnd, PASSWORD, id=1019)
        forward(probe, page)
        page = wait_page(probe, pid, band or "M44", has=1005)
        laid_out(probe, page.hwnd, dpi, "licence page")
        forward(probe, page)
        page = wait_page(probe, pid, band or "M24", has=1036)
        shot_of(scenario, f"{label}-folder", laid_out(probe, page.hwnd, dpi, "folder page"))
        forward(probe, page)
        page = wait_page(probe, pid, band or "M89", has=1013)
        laid_out(probe, page.hwnd, dpi, "start-menu page")
        forward(probe, page)
        # The step delay holds the progress window on the screen.
        progress = wait_page(probe, pid, "M65" if layout == 2 else "M54", has=1007)
        shot_of(scenario, f"{label}-progress", laid_out(probe, progress.hwnd, dpi, "progress window"))
        page = wait_page(probe, pid, band or "M43", has=1025, timeout=90)
        laid_out(probe, page.hwnd, dpi, "summary page")
        forward(probe, page)
        assert probe.wait(pid, timeout=60) == 0


def test_a_page_follows_a_move_to_a_screen_of_another_scale(scenario, packer, engine, tmp_path):
    # Wine gives every screen one scale and never sends WM_DPICHANGED; the
    # probe sends it from inside the installer, as Windows does when a window
    # reaches a monitor of another scale.
    toml_text = quick_product(tmp_path, "Pages Moved", ("show_folder_page",), flags2=("button_pictures",))
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "moved", toml_text)
    probe = scenario.probe
    with scenario.started(f'"{setup}" /d:"C:\\Moved"', cwd=FOLDER, label="moved") as pid:
        page = wait_page(probe, pid, "M24")
        before = laid_out(probe, page.hwnd, 96, "folder page")
        moved = laid_out(probe, page.hwnd, 96, "folder page moved to 192 DPI", moved_to=192)
        # The window took the suggested rectangle, twice its size (the
        # frame, which Wine does not scale, adds a little to the client area).
        assert all(1.95 <= m / b <= 2.15 for m, b in zip(moved["client"], before["client"])), moved["client"]
        old = {c["id"]: c for c in before["controls"]}
        new = {c["id"]: c for c in moved["controls"]}
        for id in (1001, 1003, 1013):  # the button pictures, made again at their new size
            assert new[id]["picture"] == [2 * v for v in old[id]["picture"]], (old[id], new[id])
        back = laid_out(probe, page.hwnd, 96, "folder page back at 96 DPI", moved_to=96)
        assert back["client"] == before["client"]
        assert [c["rect"] for c in back["controls"]] == [c["rect"] for c in before["controls"]]
        forward(probe, page)
        assert probe.wait(pid, timeout=60) == 0


@pytest.mark.parametrize("language", ["en", "de", "fr"])
def test_the_default_texts_fit_the_greeting_and_the_folder_page(scenario, packer, engine, tmp_path, language):
    """The engine's own message tables, as a product that brings no texts of
    its own shows them: in every layout the greeting (a page, or a box in
    the plain layout) and the folder page hold their texts uncut."""
    probe = scenario.probe
    for layout in sorted(LAYOUTS):
        name = f"Fit {LAYOUTS[layout]}"
        toml_text = product_toml(name, "1.0", rf"C:\Fit{layout}", ("show_folder_page",),
                                 extra=f'[pages]\nlayout = "{LAYOUTS[layout]}"\n')
        toml_text = toml_text.replace('[[languages]]\nmessages = "en"\n', f'[[languages]]\nmessages = "{language}"\n')
        setup = pack_to_prefix(scenario, packer, engine, tmp_path / str(layout), f"fit{layout}", toml_text)
        with scenario.started(f'"{setup}"', cwd=FOLDER, label=f"{language}-{LAYOUTS[layout]}") as pid:
            while True:
                window = probe.wait_window(pid=pid, cls="#32770", timeout=60)
                time.sleep(0.3)
                page = Page(probe.dump(window["hwnd"]))
                what = f"{language} {LAYOUTS[layout]}: {page.caption}"
                if 1001 not in page.controls:  # the greeting box
                    laid_out(probe, page.hwnd, 96, what, dialog=False)
                    probe.click(page.hwnd, id=winehelp.IDOK)
                    probe.wait_gone(page.hwnd, timeout=30)
                    continue
                laid_out(probe, page.hwnd, 96, what)
                if 1036 in page.controls:
                    break
                forward(probe, page)
            probe.kill(pid)
