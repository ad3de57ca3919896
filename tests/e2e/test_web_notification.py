"""The web notification at the end of an installation, seen by a loopback
server of the test's own: the address chosen by the outcome (a new
installation, then a reinstallation over it: a batch keeps a file in the
folder, which would otherwise go as empty, and the product finds it
through its previous-folder value), the product version encoded
into it, the request's method and headers."""

from __future__ import annotations

from loopback import LoopbackServer
from producthelp import batch_product_toml, pack_to_prefix, reg_add, run_to_exit


def test_installation_notifies_the_address_of_its_outcome(scenario, packer, engine, tmp_path):
    with LoopbackServer() as server:
        toml_text = batch_product_toml(
            "Notified", r"C:\Notified", ("uninstall_support",), batches={"post_install": "echo x> kept.txt"},
            product_extra='previous_folder_value = "\\\\HKLM\\\\Software\\\\Notified Test\\\\Folder"\n'
                          f'[product.notify]\ninstall = "{server.url("/new?v=%version%&p=x")}"\n'
                          f'reinstall = "{server.url("/again/%version%")}"\n')
        toml_text = toml_text.replace('version = "2.0"', 'version = "2.0 beta/3"')
        setup = pack_to_prefix(scenario, packer, engine, tmp_path, "notified", toml_text)
        assert run_to_exit(scenario, f'"{setup}" /a', "first") == 0
        # The installer waits for its notification before it ends.
        first = server.requests[:]
        assert [(r.method, r.path) for r in first] == [("GET", "/new?v=2.0%20beta%2F3&p=x")]
        assert first[0].header("User-Agent") == "Orvanta Setup"
        assert first[0].header("Accept") == "*/*"
        assert first[0].header("Cookie") is None

        # The earlier installation is found through the value the product
        # names for its folder.
        reg_add(scenario.prefix, r"HKLM\Software\Notified Test", "Folder", r"C:\Notified")
        assert run_to_exit(scenario, f'"{setup}" /a', "second") == 0
        assert [(r.method, r.path) for r in server.requests[1:]] == [("GET", "/again/2.0%20beta%2F3")]


def test_no_address_no_request(scenario, packer, engine, tmp_path):
    with LoopbackServer() as server:
        toml_text = batch_product_toml("Quiet", r"C:\Quiet",
                                       product_extra=f'[product.notify]\nupgrade = "{server.url("/up")}"\n')
        setup = pack_to_prefix(scenario, packer, engine, tmp_path, "quiet", toml_text)
        assert run_to_exit(scenario, f'"{setup}" /a', "quiet") == 0
        assert server.wait_for(1, timeout=1) == []
