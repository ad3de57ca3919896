"""The engine's command line, end to end: a bad command line shows the usage
text in a real message box captioned "Orvanta Setup", and the process ends
with exit code 1 once the box is answered.

The engine parses the verbatim command line, quotes included, so every case
is started through the probe with an exact command line (wine's own argument
handling would re-quote it). All cases share one prefix and one probe.

The box text is compared exactly as the box's text control (id 0xFFFF) holds
it: under Wine 8, GetWindowText from another process and WM_GETTEXT both
return the text the engine passed, its "\\r\\n" line breaks and the bare
"\\n" after the message's first line included; nothing is normalised.
"""

from __future__ import annotations

import pytest

import winehelp
from producthelp import FOLDER, NO_INSTALLATION_DATA, expect_box

# The engine's usage text; the first %s is the message, the second the file
# name of the engine's executable.
USAGE_FORMAT = (
    "%s\r\n\r\nUsage:\r\n"
    '%s [/a] [/b1:"commands"] [/b2:"commands"] [/b3:"commands"] [/d:"dir"] [/n:"name"] [/u:"name"] [/r:"program"]'
    "\r\n\r\n"
    "/a" + " " * 18 + "\tAutomatic mode.\r\n"
    '/d:"dir"' + " " * 8 + "\tOverride installation directory.\r\n"
    '/b1:"commands"\tAdd commands to the end of the Pre-Installation Batch.\r\n'
    '/b2:"commands"\tAdd commands to the end of the Post-Installation Batch.\r\n'
    '/b3:"commands"\tAdd commands to the end of the Installation-Exit Batch.\r\n'
    '/n:"name"\tOverride product name.\r\n'
    '/u:"name"\tUninstall product by name.\r\n'
    '/r:"program"\tRun the specified program after a successful installation.'
)

# What an engine without a setup archive says when the command line gets
# past the parser (no installer is packed in these tests).
NO_ARCHIVE = NO_INSTALLATION_DATA


def usage(message: str, program_file: str = "OrvantaSetup.exe") -> str:
    head, middle, tail = USAGE_FORMAT.split("%s")
    return head + message + middle + program_file + tail


# (case id, arguments after the program path, expected box text)
CASES = [
    ("missing-slash", "abc", usage("Unexpected command line parameter:\nabc")),
    ("illegal-atom", "/x", usage("Illegal command line atom:\nx")),
    ("dash-marks-a-switch-too", "-x", usage("Illegal command line atom:\nx")),
    ("longer-atom-than-a", "/ab", usage("Illegal command line atom:\nab")),
    ("uninstall-without-name", "/u", usage("Product name required")),
    ("uninstall-word-without-name", "/uninstall", usage("Product name required")),
    ("run-without-opening-quote", "/r:program.exe", usage("Illegal command line atom:\nr:program.exe")),
    ("unquoted-folder-with-blank", r"/D:C:\My Apps", usage("Unexpected command line parameter:\nApps")),
    # A quoted section keeps its blanks and its quotes inside the atom.
    ("quoted-section-stays-in-atom", '/x"a b"', usage('Illegal command line atom:\nx"a b"')),
    # Valid switches, one with a quoted folder that holds a blank, are
    # consumed before the bad atom is reached.
    ("valid-switches-then-bad-atom", r'/a /d:"C:\My Apps" /min /n:"My Product" abc',
     usage("Unexpected command line parameter:\nabc")),
    # Blanks of every kind separate atoms.
    ("tab-separates-atoms", "/a\tabc", usage("Unexpected command line parameter:\nabc")),
    # Only 19 atoms are read: a bad 20th atom is never looked at, and the
    # engine goes on to look for its setup archive.
    ("twentieth-atom-ignored", " ".join(["/a"] * 19 + ["abc"]), NO_ARCHIVE),
    ("nineteenth-atom-read", " ".join(["/a"] * 18 + ["abc"]), usage("Unexpected command line parameter:\nabc")),
]


@pytest.fixture(scope="module")
def installed(module_scenario, engine):
    """The engine inside the shared prefix, under its own name and under a
    product's name."""
    prefix = module_scenario.prefix
    return {
        "engine": prefix.install(engine, FOLDER),
        "renamed": prefix.install(engine, FOLDER, name="Product Setup 2.exe"),
    }


def check_usage_box(scenario, command_line: str, expected: str, label: str) -> None:
    expect_box(scenario, command_line, expected, label, caption=winehelp.PROGRAM_TITLE,
               buttons={winehelp.IDOK: "OK"})


@pytest.mark.parametrize("arguments, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_command_line_shows_usage_and_exits_1(module_scenario, installed, arguments, expected, request):
    check_usage_box(module_scenario, f'"{installed["engine"]}" {arguments}', expected,
                    winehelp.safe_name(request.node.name))


def test_usage_names_the_running_file(module_scenario, installed, request):
    # The usage line shows the file name the engine runs under, whatever it is.
    check_usage_box(module_scenario, f'"{installed["renamed"]}" /x',
                    usage("Illegal command line atom:\nx", program_file="Product Setup 2.exe"),
                    winehelp.safe_name(request.node.name))
