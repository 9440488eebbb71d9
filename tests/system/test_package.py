"""The Debian package: built from the build folder by scripts/package, checked by lintian, unpacked
into a scratch root and run from there, so the program finds its web view module in its private
library folder rather than beside an executable in the build folder."""

import os
import stat
import subprocess

import pytest

from helpers.program import RETURNING_USER_PROBE
from helpers.window import Screen, wait_probe, write_probe

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PACKAGE = "ve-zirezuzira_1.0.0_amd64.deb"
MODULE = "usr/lib/ve-zirezuzira/ve-zirezuzira-webview.so"
DESKTOP_ENTRY = "usr/share/applications/ve-zirezuzira.desktop"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
TITLE = "VE Zirezuzira"

# Every file the package holds, with its mode; folders are 0755 throughout.
FILES = {
    "usr/bin/ve-zirezuzira": 0o755,
    MODULE: 0o644,
    DESKTOP_ENTRY: 0o644,
    "usr/share/doc/ve-zirezuzira/changelog.gz": 0o644,
    "usr/share/doc/ve-zirezuzira/copyright": 0o644,
    "usr/share/man/man1/ve-zirezuzira.1.gz": 0o644,
    **{f"usr/share/icons/hicolor/{n}x{n}/apps/ve-zirezuzira.png": 0o644 for n in ICON_SIZES},
}


def build_dir():
    return os.environ.get("VEZ_BUILD_DIR") or os.path.join(ROOT, "build")


@pytest.fixture(scope="module")
def package():
    env = {**os.environ, "VEZ_BUILD_DIR": build_dir()}
    result = subprocess.run([os.path.join(ROOT, "scripts", "package")], env=env,
                            capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, f"scripts/package failed:\n{result.stdout}\n{result.stderr}"
    path = os.path.join(build_dir(), PACKAGE)
    assert os.path.isfile(path), f"scripts/package made no {path}:\n{result.stdout}"
    return path


@pytest.fixture(scope="module")
def unpacked(package, tmp_path_factory):
    root = tmp_path_factory.mktemp("package-root")
    subprocess.run(["dpkg-deb", "-x", package, str(root)], check=True)
    return str(root)


@pytest.fixture(scope="module")
def program_path(unpacked):
    """The unpacked executable, for the start_program fixture."""
    return os.path.join(unpacked, "usr", "bin", "ve-zirezuzira")


# CPack's DEB generator has every package with a shared object under /usr/lib call ldconfig after
# installing and removing it; the web view module is loaded by path, from a folder ldconfig never
# reads, so the calls change nothing.
ACCEPTED_TAGS = ["maintscript-calls-ldconfig"]


def test_lintian_finds_nothing(package):
    result = subprocess.run(["lintian", "--fail-on", "error,warning",
                             "--suppress-tags", ",".join(ACCEPTED_TAGS), package],
                            capture_output=True, text=True, timeout=600)
    findings = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert findings == [] and result.returncode == 0, result.stdout + result.stderr


def test_package_holds_the_install_layout(package):
    listing = subprocess.run(["dpkg-deb", "-c", package], capture_output=True, text=True,
                             check=True).stdout
    files, folders = {}, set()
    for line in listing.splitlines():
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        assert owner == "root/root", line
        name = name.removeprefix("./").rstrip("/")
        if mode.startswith("d"):
            assert mode == "drwxr-xr-x", line
            folders.add(name)
        else:
            assert mode[0] == "-", line
            files[name] = _mode_bits(mode[1:])
    assert files == FILES
    assert {os.path.dirname(f) for f in FILES} <= folders

    fields = subprocess.run(["dpkg-deb", "-f", package, "Package", "Version", "Architecture",
                             "Maintainer", "Depends"], capture_output=True, text=True,
                            check=True).stdout
    control = dict(line.split(": ", 1) for line in fields.splitlines())
    assert (control["Package"], control["Version"], control["Architecture"]) == (
        "ve-zirezuzira", "1.0.0", "amd64")
    assert control["Maintainer"]
    # Worked out from the binaries: the window toolkit for the program, the web engine for the
    # module.
    depends = {d.split()[0] for d in control["Depends"].split(", ")}
    assert {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0"} <= depends, control["Depends"]


def _mode_bits(text):
    bits = 0
    for flag, bit in zip(text, (stat.S_IRUSR, stat.S_IWUSR, stat.S_IXUSR, stat.S_IRGRP,
                                stat.S_IWGRP, stat.S_IXGRP, stat.S_IROTH, stat.S_IWOTH,
                                stat.S_IXOTH)):
        if flag != "-":
            bits |= bit
    return bits


def test_unpacked_desktop_entry_is_valid(unpacked):
    result = subprocess.run(["desktop-file-validate", os.path.join(unpacked, DESKTOP_ENTRY)],
                            capture_output=True, text=True)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")


def test_unpacked_program_opens_its_window_and_serves_its_page(start_program, unpacked, lab,
                                                              tmp_path):
    # The page as a returning user has it, so its documentation does not keep the cores busy.
    env, result = write_probe(str(tmp_path), f"""
const returning = await (async () => {{ {RETURNING_USER_PROBE} }})();
return {{ ...returning, href: location.href, title: document.title }};
""")
    prog = start_program(config={"active_interface": lab.host_if, "channel_names": {}}, env=env)
    prog.wait_log(level="INFO", message="VE Zirezuzira ready", timeout=30)
    screen = Screen(prog.display.display)
    try:
        screen.wait_window(TITLE, timeout=30)
    finally:
        screen.close()
    assert wait_probe(prog, result) == {"documentationOpen": False, "title": TITLE,
                                        "href": "vez://localhost/index.html"}
    with open(f"/proc/{prog.pid}/maps") as f:
        assert os.path.join(unpacked, MODULE) in f.read(), "the web view module came from elsewhere"

    assert prog.wait_http(timeout=10)
    page = prog.rest().get("/")
    assert page.status == 200
    assert page.header("Content-Type").startswith("text/html")
    assert f"<title>{TITLE}</title>" in page.text
