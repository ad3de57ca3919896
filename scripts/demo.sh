#!/usr/bin/env bash
# demo.sh: shows the engine at work under Wine, stage by stage. Run it as
# "make demo", which builds what it needs and wraps it in
# tests/harness/with-wine (the display and the template prefix come from
# there).
#
# Stages:
#   1. command line  the engine started with a bad argument and with "/?":
#                    the box it shows (title and text, read back from the
#                    window) and its exit code
#   2. pack          pack the example product with orvanta-pack and show
#                    what the installer holds (orvanta-pack inspect)
#   3. install       install the packed product silently (/a) in a fresh
#                    prefix and print the installed tree, Install.LOG and
#                    Uninstall.DAT
#   4. list          what the system lists as installed (Wine's
#                    "uninstaller --list") and the product's Uninstall key
#   5. uninstall     run the registered QuietUninstallString verbatim, as a
#                    deployment tool would, and show that nothing is left:
#                    no folder (the uninstaller removed itself), no key, no
#                    entry in the list
#   6. test          orvanta-pack test of the packed product: installed and
#                    uninstalled in a throw-away prefix, and its report of
#                    what the installation made and what it left behind
#
# Everything lands in $ORV_BUILD/demo/: the prefix while the demo runs, and a
# screenshot of each box. The prefix is removed at the end unless a stage
# failed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD:-$repo/build}
export ORV_BUILD=$build
demo=$build/demo
engine=$build/win32/app/OrvantaSetup.exe
uiprobe=$build/win32/tests/tools/uiprobe.exe
packer=$build/host-release/packer/orvanta-pack

say() { printf '%s\n' "$*"; }

if [ -z "${ORV_WINE_TEMPLATE:-}" ]; then
  say "demo: run through tests/harness/with-wine (make demo does)" >&2
  exit 2
fi
for program in "$engine" "$uiprobe"; do
  if [ ! -f "$program" ]; then
    say "demo: $program is not built; run make win32 BUILD=${build#"$repo"/}" >&2
    exit 1
  fi
done

# Runs the engine once per argument text in one prefix and prints what it
# showed. The arguments go to the engine verbatim (through the probe).
show_command_lines() {
  PYTHONPATH=$repo/tests/e2e /usr/bin/python3 - "$engine" "$demo" "$@" <<'PYTHON'
import sys
from pathlib import Path

import winehelp

engine, demo, arguments = sys.argv[1], Path(sys.argv[2]), sys.argv[3:]
failed = False
scenario = winehelp.Scenario("demo", folder=demo / "command-line").open()
try:
    exe = scenario.prefix.install(Path(engine), r"C:\demo")
    probe = scenario.probe
    for number, args in enumerate(arguments, 1):
        command_line = f'"{exe}" {args}'
        print(f"\n$ {command_line}")
        pid = probe.start(command_line, cwd=r"C:\demo")
        try:
            box = probe.message_box(pid, title=None, timeout=60)
            shot = winehelp.screenshot(f"command-line-{number}", folder=demo)
            print(f'  a box titled "{box.title}" with the buttons {sorted(box.buttons.values())} says:')
            for line in box.text.replace("\r\n", "\n").split("\n"):
                print(f"  | {line}")
            if shot:
                print(f"  (screenshot: {shot})")
            probe.answer(box, winehelp.IDOK)
            print(f"  after OK the engine ended with exit code {probe.wait(pid, timeout=30)}")
        except winehelp.ProbeError as e:
            failed = True
            print(f"  FAILED: {e}")
            if probe.exit_code(pid) is None:
                probe.kill(pid)
finally:
    scenario.close(keep=failed)
sys.exit(1 if failed else 0)
PYTHON
}

# Hook: pack the example product into an installer once the packaging tool
# and the example exist; the installer goes to $demo/.
pack_example() {
  if [ ! -x "$packer" ]; then
    say "  skipped: the packaging tool is not built ($packer; make release)"
    return 0
  fi
  local product=$repo/examples/hello/product.toml
  say "  \$ orvanta-pack build examples/hello/product.toml -o hello-setup.exe"
  "$packer" build "$product" -o "$demo/hello-setup.exe" --engine "$engine" --quiet
  say "  wrote $demo/hello-setup.exe ($(stat -c %s "$demo/hello-setup.exe") bytes); what it holds:"
  "$packer" inspect "$demo/hello-setup.exe" | sed 's/^/  | /'
}

# Installs the packed example silently in a fresh prefix and prints the
# installed tree, Install.LOG and Uninstall.DAT.
install_example() {
  if [ ! -f "$demo/hello-setup.exe" ]; then
    say "  skipped: there is no packed installer"
    return 0
  fi
  PYTHONPATH=$repo/tests/e2e /usr/bin/python3 - "$demo/hello-setup.exe" "$demo" <<'PYTHON'
import sys
import time
from pathlib import Path

import winehelp

setup, demo = Path(sys.argv[1]), Path(sys.argv[2])
scenario = winehelp.Scenario("demo-install", folder=demo / "install").open()
failed = False
try:
    exe = scenario.prefix.install(setup, r"C:\downloads")
    probe = scenario.probe
    command_line = f'"{exe}" /a'
    print(f"  $ {command_line}")
    pid = probe.start(command_line, cwd=r"C:\downloads")
    code = probe.wait(pid, timeout=120)
    print(f"  the installer ended with exit code {code}")
    drive_c = scenario.prefix.drive_c
    target = drive_c / "Program Files" / "Orvanta Samples" / "Hello"
    if not target.is_dir():
        failed = True
        print(f"  FAILED: {target} was not created")
    else:
        print(f"  installed tree under C:\\Program Files\\Orvanta Samples\\Hello:")
        for path in sorted(target.rglob("*")):
            rel = path.relative_to(target)
            size = "" if path.is_dir() else f"  ({path.stat().st_size} bytes)"
            print(f"  | {rel}{'/' if path.is_dir() else ''}{size}")
        for name in ("Install.LOG", "Uninstall.DAT"):
            found = sorted(target.rglob(name))
            for f in found:
                print(f"  {f.relative_to(target)}:")
                for line in f.read_bytes().decode("latin-1").splitlines():
                    print(f"  | {line}")
            if not found:
                print(f"  ({name} not written)")
    failed = failed or code != 0

    print("\n-- 4. What the system lists as installed")
    listed = scenario.prefix.run(["uninstaller", "--list"], timeout=60).stdout
    for line in listed.splitlines():
        print(f"  | {line}")
    key_path = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Hello"
    key = probe.reg(key_path)
    if key is None:
        failed = True
        print(f"  FAILED: {key_path} does not exist")
    else:
        print(f"  {key_path}:")
        for name in ("DisplayName", "DisplayVersion", "Publisher", "InstallLocation", "InstallDate",
                     "UninstallString", "QuietUninstallString", "UninstallDataSHA256"):
            value = key["values"].get(name)
            print(f"  | {name} = {value.data if value else '(missing)'}")

        print("\n-- 5. Uninstalling it with the registered QuietUninstallString")
        quiet = key["values"]["QuietUninstallString"].data
        print(f"  $ {quiet}")
        pid = probe.start(quiet, cwd="C:\\")
        code = probe.wait(pid, timeout=120)
        print(f"  the uninstaller ended with exit code {code}")
        failed = failed or code != 0
        deadline = time.monotonic() + 30
        while target.exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        left = sorted(str(p.relative_to(target)) for p in target.rglob("*")) if target.exists() else []
        print(f"  {target.relative_to(drive_c)}: {'still there: ' + ', '.join(left) if target.exists() else 'gone'}")
        vendor = target.parent
        print(f"  {vendor.relative_to(drive_c)} (made by the installation, now empty): "
              f"{'still there' if vendor.exists() else 'gone'}")
        print(f"  Uninstall key: {'still there' if probe.reg(key_path) else 'gone'}")
        listed = scenario.prefix.run(["uninstaller", "--list"], timeout=60).stdout
        print(f"  listed as installed: {'yes' if 'Hello' in listed else 'no'}")
        failed = failed or target.exists() or probe.reg(key_path) is not None or "Hello" in listed
except winehelp.ProbeError as e:
    failed = True
    print(f"  FAILED: {e}")
finally:
    scenario.close(keep=failed)
sys.exit(1 if failed else 0)
PYTHON
}

# orvanta-pack test of the packed example, with its report. A report that
# finds leftovers (exit code 1) is what the demo shows, not a failure of the
# demo; a usage error or a missing tool (2) or an interruption is.
test_example() {
  if [ ! -f "$demo/hello-setup.exe" ] || [ ! -x "$packer" ]; then
    say "  skipped: there is no packed installer"
    return 0
  fi
  say "  \$ orvanta-pack test hello-setup.exe --json test-report.json --timeout 120"
  local code
  set +e
  ORVANTA_PACK_TEST_PREFIX=$ORV_WINE_TEMPLATE "$packer" test "$demo/hello-setup.exe" \
    --json "$demo/test-report.json" --timeout 120 2>&1 | sed 's/^/  | /'
  code=${PIPESTATUS[0]}
  set -e
  say "  orvanta-pack test ended with exit code $code (0 passed, 1 the report says why); JSON: $demo/test-report.json"
  [ "$code" -le 1 ]
}

rm -rf "$demo"
mkdir -p "$demo"
status=0
say "== Orvanta Setup demo (build: $build)"
say ""
say "-- 1. The engine refuses a bad command line and shows its usage"
show_command_lines 'abc' '/?' || status=1
say ""
say "-- 2. Packing the example product"
pack_example || status=1
say ""
say "-- 3. Installing it, listing it and uninstalling it"
install_example || status=1
say ""
say "-- 4. Testing it: installed and removed again, and what was left"
test_example || status=1
say ""
if [ "$status" -eq 0 ]; then
  say "== demo done; screenshots in $demo/"
else
  say "== demo FAILED; see $demo/"
fi
exit "$status"
