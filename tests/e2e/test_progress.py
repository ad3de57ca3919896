"""The progress window under Wine, in its three layouts.

A product's Post-Installation batch waits for a file that the test creates,
so the progress window stays up while the test reads its controls and saves
a screenshot of each layout (kept under $ORV_BUILD/e2e/artifacts/). The
window's Cancel asks before it cancels; the product can disable it.
"""

from __future__ import annotations

import time

import pytest

import winehelp
from producthelp import FOLDER, message, pack_to_prefix, product_toml

RELEASE = r"C:\release.txt"
STARTED = r"C:\started.txt"
# A hidden batch that holds the installation until the test says go.
HOLD_BATCH = f"""[product.batches]
post_install = '''
:wait
if not exist {RELEASE} goto wait
'''
"""
LAYOUTS = {0: "plain", 1: "side-picture", 2: "header-band"}


def held_product(name: str, layout: int, flags: tuple[str, ...] = ()) -> str:
    return product_toml(
        name, "3.1", rf"C:\{name.replace(' ', '')}",
        ("progress_window", "no_greeting_page", "hide_post_install_batch") + flags,
        product_extra=HOLD_BATCH,
        extra=f'[pages]\nheader_title = "<product> Setup Header"\n[pages.layouts]\nprogress = "{LAYOUTS[layout]}"\n')


def open_held(scenario, packer, engine, tmp_path, name: str, layout: int, flags=()):
    return pack_to_prefix(scenario, packer, engine, tmp_path, f"progress{layout}", held_product(name, layout, flags))


def progress_window(probe, pid, product: str, layout: int) -> dict:
    # The caption is the page caption, or the setup caption on the band layout.
    title = message(65 if layout == 2 else 54, product)
    return probe.wait_window(pid=pid, title=title, cls="#32770", timeout=60)


def cancel_and_confirm(probe, pid, window: dict, product: str) -> None:
    """Cancel on the progress window, Yes to the question: the run ends with
    the cancel notice and exit code 1."""
    probe.click(window["hwnd"], id=1003)
    question = probe.message_box(pid, title=message(20, product), timeout=30)
    probe.answer(question, winehelp.IDYES)
    notice = probe.message_box(pid, title=message(65, product), timeout=30)
    assert notice.text == message(98, product)
    probe.answer(notice)
    assert probe.wait(pid, timeout=30) == 1


@pytest.mark.parametrize("layout", sorted(LAYOUTS), ids=[LAYOUTS[k] for k in sorted(LAYOUTS)])
def test_progress_window_layout(scenario, packer, engine, tmp_path, layout):
    product = "Wiz Progress"
    setup = open_held(scenario, packer, engine, tmp_path, product, layout)
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label=LAYOUTS[layout]) as pid:
        window = progress_window(probe, pid, product, layout)
        controls = {c["id"]: c for c in probe.dump(window["hwnd"])["controls"]}
        assert controls[1009]["text"] == message(39, product)
        assert controls[1003]["text"] == message(49, product)
        assert controls[1003]["enabled"]
        assert controls[1007]["class"].lower() == "msctls_progress32"
        assert 1011 in controls
        # The layout's own controls, and none of the others'.
        assert (1021 in controls) == (layout == 1)
        assert (66 in controls) == (layout == 1)
        assert all((i in controls) == (layout == 2) for i in (1032, 1034, 1035))
        if layout == 2:
            assert controls[1034]["text"] == f"{product} Setup Header"
            assert controls[1035]["text"] == message(54, product)
        # The picture is taken once the engine has shown its first status.
        deadline = time.monotonic() + 10
        while not controls[1011]["text"] and time.monotonic() < deadline:
            time.sleep(0.2)
            controls = {c["id"]: c for c in probe.dump(window["hwnd"])["controls"]}
        shot = scenario.screenshot(f"progress-{LAYOUTS[layout]}")
        assert shot is not None
        scenario.prefix.to_unix(RELEASE).write_text("go")
        probe.wait_gone(window["hwnd"], timeout=60)
        closing = probe.message_box(pid, title=message(43, product), timeout=60)
        probe.answer(closing)
        assert probe.wait(pid, timeout=30) == 0


def test_progress_cancel_asks_then_cancels(scenario, packer, engine, tmp_path):
    product = "Wiz Cancel"
    setup = open_held(scenario, packer, engine, tmp_path, product, 0)
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="cancel") as pid:
        window = progress_window(probe, pid, product, 0)
        probe.click(window["hwnd"], id=1003)
        question = probe.message_box(pid, title=message(20, product), timeout=30)
        assert question.text == message(28, product)
        probe.answer(question, winehelp.IDNO)
        # Answered No: the installation goes on; asked again, Yes cancels.
        cancel_and_confirm(probe, pid, window, product)


def test_progress_cancel_disabled_by_the_product(scenario, packer, engine, tmp_path):
    product = "Wiz NoCancel"
    setup = open_held(scenario, packer, engine, tmp_path, product, 0, flags=("disable_cancel",))
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="no-cancel") as pid:
        window = progress_window(probe, pid, product, 0)
        controls = {c["id"]: c for c in probe.dump(window["hwnd"])["controls"]}
        assert not controls[1003]["enabled"]
        scenario.prefix.to_unix(RELEASE).write_text("go")
        closing = probe.message_box(pid, title=message(43, product), timeout=60)
        probe.answer(closing)
        assert probe.wait(pid, timeout=30) == 0


def test_cancel_during_an_early_batch_ends_the_run_and_rolls_it_back(scenario, packer, engine, tmp_path):
    # Cancelled while the Pre-Installation batch runs: the wait for the batch
    # ends, no file step follows, and the run undoes what it changed (no
    # uninstall record is left) before it ends with the cancel notice.
    product = "Wiz EarlyCancel"
    install_dir = r"C:\WizEarlyCancel"
    toml_text = product_toml(
        product, "1.0", install_dir,
        ("progress_window", "no_greeting_page", "hide_pre_install_batch", "uninstall_support"),
        product_extra=HOLD_BATCH.replace("post_install", "pre_install").replace(":wait", f"echo >{STARTED}\n:wait"),
        extra='[[files]]\nsource = "payload.txt"\n')
    (tmp_path / "payload.txt").write_text("payload")
    setup = pack_to_prefix(scenario, packer, engine, tmp_path, "early-cancel", toml_text)
    probe = scenario.probe
    with scenario.started(f'"{setup}"', cwd=FOLDER, label="early-cancel") as pid:
        window = progress_window(probe, pid, product, 0)
        started = scenario.prefix.to_unix(STARTED)
        deadline = time.monotonic() + 30
        while not started.exists() and time.monotonic() < deadline:  # the batch runs: the target has changed
            time.sleep(0.05)
        assert started.exists(), "the Pre-Installation batch did not start"
        cancel_and_confirm(probe, pid, window, product)
    folder = scenario.prefix.to_unix(install_dir)
    assert not (folder / "Uninstall.DAT").exists(), "the cancelled run left an uninstall record"
    assert not (folder / "payload.txt").exists(), "files were installed after the cancel"
    scenario.prefix.to_unix(RELEASE).write_text("go")  # lets the batch that goes on by itself end
