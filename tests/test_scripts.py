"""The set-up and install scripts, run from a copy of scripts/ with stand-ins
for apt, dpkg and the build, so that nothing is installed or compiled; and the
main job's script, run with the built module."""

import contextlib
import os
import shutil
import signal
import stat
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from other_user import nobody
from serve_process import ServeProcess

SCRIPTS = Path(__file__).resolve().parent.parent / "scripts"
BASH = shutil.which("bash")


def write_exe(path, text):
    path.write_text(textwrap.dedent(text).lstrip())
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


@pytest.fixture
def repo(tmp_path):
    """A checkout holding only scripts/: what the scripts write lands here."""
    root = tmp_path / "repo"
    shutil.copytree(SCRIPTS, root / "scripts")
    return root


@pytest.fixture
def package_tools(tmp_path):
    """Stand-ins for apt-get, apt-cache, dpkg-query and sudo that log each call
    to calls.log: dpkg-query reports every package installed, `apt-get
    install` fails (so a script stops at its first install), anything else
    succeeds."""
    shim = tmp_path / "package-tools"
    shim.mkdir()
    log = tmp_path / "calls.log"
    log.touch()
    for name, body in {
        "apt-get": 'case "$*" in *install*) exit 1;; esac',
        "apt-cache": "exit 1",
        "dpkg-query": "echo 'install ok installed'",
        "sudo": 'exec "$@"',
    }.items():
        write_exe(shim / name, f'#!/bin/sh\necho "{name} $*" >>"{log}"\n{body}\n')
    return shim, log


def path_without(tmp_path, prefixes):
    """A folder of links to every command on PATH except those whose names
    start with one of `prefixes`: a machine without, say, python3 or node."""
    folder = tmp_path / "bin-without"
    folder.mkdir()
    for d in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(d):
            continue
        for name in os.listdir(d):
            target = os.path.join(d, name)
            if name.startswith(prefixes) or (folder / name).exists() or not os.access(target, os.X_OK):
                continue
            if os.path.isfile(target):
                (folder / name).symlink_to(target)
    return folder


def run_setup(repo, path, extra_env=(), args=()):
    env = {"PATH": path, "HOME": str(repo.parent), **dict(extra_env)}
    return subprocess.run(
        [BASH, str(repo / "scripts" / "setup.sh"), *args], env=env, capture_output=True, text=True, timeout=120
    )


def logged(log, command):
    """The arguments of each logged call that starts with `command`."""
    return [line.split()[len(command.split()):] for line in log.read_text().splitlines() if line.startswith(command)]


# ---------------------------------------------------------------- setup.sh


@pytest.mark.parametrize("python", ["/nonexistent", "/bin/true", "no-such-python-here"])
def test_setup_stops_on_a_python_that_is_not_an_interpreter(repo, package_tools, python):
    shim, log = package_tools
    done = run_setup(repo, f"{shim}{os.pathsep}{os.environ['PATH']}", {"PYTHON": python})
    assert done.returncode != 0
    assert f"PYTHON is set to '{python}', which is not a Python 3 interpreter" in done.stderr
    assert log.read_text() == ""  # nothing looked up, nothing installed
    assert not (repo / ".venv").exists()


def test_setup_installs_python_and_node_where_there_are_none(tmp_path, repo, package_tools):
    shim, log = package_tools
    bare = path_without(tmp_path, ("python", "node", "apt-get", "apt-cache", "dpkg-query", "sudo"))
    done = run_setup(repo, f"{shim}{os.pathsep}{bare}")
    assert done.returncode != 0  # the stand-in apt-get refuses to install
    installs = [line.split() for line in log.read_text().splitlines() if line.startswith("apt-get install")]
    assert len(installs) == 1, log.read_text()
    assert {"python3", "python3-venv", "nodejs"} <= set(installs[0])
    assert "setup: installing" in done.stdout


@pytest.mark.parametrize("debian_has_dev", [True, False])
def test_setup_installs_the_c_headers_of_an_interpreter_without_them(tmp_path, repo, package_tools, debian_has_dev):
    # An environment already made, from an interpreter whose headers are missing.
    shim, log = package_tools
    fake_venv_python = repo / ".venv" / "bin" / "python"
    fake_venv_python.parent.mkdir(parents=True)
    write_exe(fake_venv_python, '#!/bin/sh\ncase "$*" in *Python.h*) exit 1;; esac\nexit 0\n')
    apt = tmp_path / "apt-with-dev"
    apt.mkdir()
    write_exe(apt / "apt-cache", f'#!/bin/sh\necho "apt-cache $*" >>"{log}"\nexit {0 if debian_has_dev else 1}\n')
    write_exe(apt / "dpkg-query", '#!/bin/sh\ncase "$*" in *python3*-dev*) echo unknown;; *) echo "install ok installed";; esac\n')
    done = run_setup(repo, os.pathsep.join([str(apt), str(shim), os.environ["PATH"]]))
    assert done.returncode != 0
    installs = [line.split() for line in log.read_text().splitlines() if line.startswith("apt-get install")]
    if debian_has_dev:
        assert len(installs) == 1 and "python3-dev" in installs[0], log.read_text()
    else:
        assert installs == []
        assert "setup: no C headers (Python.h) for" in done.stderr


# What only the tests use; running needs none of it.
TEST_ONLY_DEBIAN = {"libgtest-dev", "libgmock-dev", "libbenchmark-dev", "chromium"}
TEST_ONLY_PYPI = {"pytest", "hypothesis", "requests", "websocket-client", "playwright"}


@pytest.mark.parametrize("args", [(), ("--test",)], ids=["run", "test"])
def test_setup_installs_what_testing_needs_only_for_the_test_command(tmp_path, repo, args):
    # Nothing installed, every install works, and a Python environment
    # without any module: what apt-get and pip are asked for.
    tools = tmp_path / "tools"
    tools.mkdir()
    log = tmp_path / "calls.log"
    for name, body in {"apt-get": "exit 0", "apt-cache": "exit 1", "dpkg-query": "echo unknown"}.items():
        write_exe(tools / name, f'#!/bin/sh\necho "{name} $*" >>"{log}"\n{body}\n')
    venv_python = repo / ".venv" / "bin" / "python"
    venv_python.parent.mkdir(parents=True)
    write_exe(venv_python, f"""\
        #!/bin/sh
        case "$*" in
          *Python.h*|*"import pip"*) exit 0;;
          *"-m pip install"*) echo "pip-install $*" >>"{log}"; exit 0;;
          *import*) exit 1;;
        esac
        """)
    done = run_setup(repo, os.pathsep.join([str(tools), os.environ["PATH"]]), args=args)
    assert done.returncode == 0, done.stderr
    [debian] = logged(log, "apt-get install")
    assert {"g++", "libicu-dev", "ca-certificates", "--no-install-recommends"} <= set(debian)
    assert (TEST_ONLY_DEBIAN & set(debian)) == (TEST_ONLY_DEBIAN if args else set())
    [pypi] = logged(log, "pip-install")
    assert "scikit-build-core>=0.10" in pypi
    assert (TEST_ONLY_PYPI & set(pypi)) == (TEST_ONLY_PYPI if args else set())


def test_setup_without_root_or_sudo_names_what_is_missing(tmp_path, repo, package_tools):
    shim, log = package_tools
    user = tmp_path / "user"
    user.mkdir()
    write_exe(user / "id", '#!/bin/sh\ncase "$*" in -u) echo 1000;; *) exit 1;; esac\n')
    write_exe(user / "dpkg-query", '#!/bin/sh\ncase "$*" in *libicu-dev*|*ccache) echo unknown;; *) echo "install ok installed";; esac\n')
    for name in ("apt-get", "apt-cache"):
        (user / name).symlink_to(shim / name)
    bare = path_without(tmp_path, ("sudo", "id", "dpkg-query", "apt-get", "apt-cache"))
    done = run_setup(repo, os.pathsep.join([str(user), str(bare)]))
    assert done.returncode == 1
    assert "command not found" not in done.stderr
    # The root step comes last, on a line of its own, so that it can be pasted as it stands.
    assert done.stderr.splitlines()[-3:] == [
        "setup: missing Debian packages: libicu-dev ccache; installing them needs root.",
        "setup: first run the line below as root, then run this same command again:",
        "  apt-get update && apt-get install -y --no-install-recommends libicu-dev ccache",
    ]
    assert logged(log, "apt-get") == []  # neither updated nor installed


# /etc/os-release as each release ships it; testing has no VERSION_ID.
OS_RELEASE = {
    "debian-12": 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nVERSION_ID="12"\n'
                 'VERSION="12 (bookworm)"\nVERSION_CODENAME=bookworm\nID=debian\n',
    "debian-13": 'PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\nNAME="Debian GNU/Linux"\nVERSION_ID="13"\n'
                 'VERSION="13 (trixie)"\nVERSION_CODENAME=trixie\nDEBIAN_VERSION_FULL=13.1\nID=debian\n',
    "testing": 'PRETTY_NAME="Debian GNU/Linux forky/sid"\nNAME="Debian GNU/Linux"\nVERSION_CODENAME=forky\nID=debian\n',
}


@pytest.mark.parametrize("release, boost, not_boost", [
    ("debian-12", "libboost1.81-dev", "libboost-dev"),
    ("debian-13", "libboost-dev", "libboost1.81-dev"),
    ("testing", "libboost-dev", "libboost1.81-dev"),
])
def test_setup_without_root_on_empty_package_lists_names_boost_by_release(tmp_path, repo, package_tools,
                                                                          release, boost, not_boost):
    # A fresh image: no Boost, and empty package lists, from which apt-cache
    # knows no package that is not installed (`policy` says nothing, `show`
    # finds nothing). The root step it gives must work there as pasted.
    shim, log = package_tools
    user = tmp_path / "user"
    user.mkdir()
    write_exe(user / "id", '#!/bin/sh\ncase "$*" in -u) echo 1000;; *) exit 1;; esac\n')
    write_exe(user / "apt-cache", f'#!/bin/sh\necho "apt-cache $*" >>"{log}"\n[ "$1" = policy ] || exit 100\n')
    for name in ("apt-get", "dpkg-query"):
        (user / name).symlink_to(shim / name)
    os_release = tmp_path / "os-release"
    os_release.write_text(OS_RELEASE[release])
    bare = path_without(tmp_path, ("sudo", "id", "dpkg-query", "apt-get", "apt-cache"))
    done = run_setup(repo, os.pathsep.join([str(user), str(bare)]),
                     {"SETUP_OS_RELEASE": str(os_release), "SETUP_BOOST_VERSION_HPP": str(tmp_path / "no-boost.hpp")})
    assert done.returncode == 1, done.stderr
    assert logged(log, "apt-cache policy") == [["libboost-dev"]]  # apt was asked first
    named = done.stderr.split("setup: missing Debian packages: ", 1)[1].split(";", 1)[0].split()
    assert boost in named and not_boost not in named, done.stderr
    root_step = "  apt-get update && apt-get install -y --no-install-recommends " + " ".join(named)
    assert root_step in done.stderr.splitlines(), done.stderr
    assert logged(log, "apt-get") == []


# A Debian machine whose python3 packages are those listed in $STATE/installed
# (every other package is installed): dpkg-query says so, the interpreter
# (once python3 is installed) has ensurepip only with python3-venv and its C
# headers only with python3-dev, and an environment it makes does the same.
# Debian has every python3 package (apt-cache show succeeds).
MACHINE_DPKG_QUERY = """\
    #!/bin/sh
    for last; do :; done
    case "$last" in
      python3*) grep -qxF "$last" "$STATE/installed" && echo "install ok installed" || echo unknown;;
      *) echo "install ok installed";;
    esac
    """
MACHINE_PYTHON = """\
    #!/bin/sh
    has() {{ grep -qxF "$1" "$STATE/installed"; }}
    case "$*" in
      *ensurepip*) has python3-venv;  exit;;
      *Python.h*) has python3-dev; exit;;
      "-m venv .venv") has python3-venv || exit 1; mkdir -p .venv/bin; cp "$0" .venv/bin/python; exit 0;;
      *"import pip"*|*"-m pip install"*) exit 0;;
    esac
    exec {python} "$@"
    """


@pytest.mark.parametrize("first", [[], ["python3"]], ids=["no-python3", "python3-alone"])
def test_setup_without_root_names_every_missing_package_at_once(tmp_path, repo, first):
    # Without root and sudo, the first run names what is missing; once a root
    # step has installed just that, the next run asks for nothing more.
    state = tmp_path / "state"
    state.mkdir()
    (state / "installed").write_text("".join(p + "\n" for p in first))
    tools = tmp_path / "tools"
    tools.mkdir()
    log = tmp_path / "calls.log"
    log.touch()
    write_exe(tools / "id", '#!/bin/sh\ncase "$*" in -u) echo 1000;; *) exit 1;; esac\n')
    write_exe(tools / "dpkg-query", MACHINE_DPKG_QUERY)
    write_exe(tools / "apt-cache", "#!/bin/sh\nexit 0\n")
    write_exe(tools / "apt-get", f'#!/bin/sh\necho "apt-get $*" >>"{log}"\nexit 1\n')
    python = tmp_path / "python-once-installed"
    python.mkdir()
    write_exe(python / "python3", MACHINE_PYTHON.format(python=sys.executable))
    bare = path_without(tmp_path, ("python", "sudo", "id", "dpkg-query", "apt-get", "apt-cache"))

    def run():
        has_python = "python3" in (state / "installed").read_text().split()
        path = [str(tools)] + ([str(python)] if has_python else []) + [str(bare)]
        return run_setup(repo, os.pathsep.join(path), {"STATE": str(state)})

    done = run()
    assert done.returncode == 1, done.stderr
    assert "setup: missing Debian packages: " in done.stderr, done.stderr
    named = done.stderr.split("setup: missing Debian packages: ", 1)[1].split(";", 1)[0].split()
    assert {"python3-venv", "python3-dev"} <= set(named)
    assert ("python3" in named) == (first == [])
    with open(state / "installed", "a") as f:
        f.write("".join(p + "\n" for p in named))  # the root step

    done = run()
    assert "missing Debian packages" not in done.stderr, done.stderr
    assert done.returncode == 0, done.stderr
    assert log.read_text() == ""  # neither updated nor installed


# ---------------------------------------------------------------- install_module.sh

FAKE_PYTHON = """
#!{python}
# Stands in for `python`: `-m pip install` is a build as FAKE_BUILD says;
# anything else goes to the real interpreter.
import os, subprocess, sys
if sys.argv[1:3] != ["-m", "pip"]:
    os.execv({python!r}, [{python!r}] + sys.argv[1:])
if os.environ["FAKE_BUILD"] == "ok":
    print("[1/1] Linking CXX shared module _zevra_sdk.abi3.so", flush=True)
    sys.exit(0)
if os.environ["FAKE_BUILD"] == "up-to-date":
    print("[0/2] Re-checking globbed directories...", flush=True)
    print("ninja: no work to do.", flush=True)
    sys.exit(0)
# A build that goes on until it is stopped, with a compiler of its own.
child = subprocess.Popen(["sleep", "300"])
with open(os.environ["FAKE_PIDS"], "w") as f:
    f.write(f"{{os.getpid()}} {{child.pid}}")
print("[1/9] Building CXX object a.o", flush=True)
child.wait()
"""


@pytest.fixture
def fake_build(tmp_path):
    shim = tmp_path / "fake-build"
    shim.mkdir()
    write_exe(shim / "python", FAKE_PYTHON.format(python=sys.executable))
    env = dict(os.environ, PATH=f"{shim}{os.pathsep}{os.environ['PATH']}", FAKE_PIDS=str(tmp_path / "pids"))
    return env, tmp_path / "pids"


def test_install_stops_when_the_built_module_does_not_import(tmp_path, repo, fake_build):
    env, _ = fake_build
    for name, body, code, says in [
        ("broken", "raise ImportError('undefined symbol: _ZN5zevra4oops')", 1, None),
        ("fine", "def get_version():\n    return '9.9.9'\n", 0, "Installed _zevra_sdk 9.9.9 into "),
    ]:
        site = tmp_path / name
        site.mkdir()
        (site / "_zevra_sdk.py").write_text(body)
        done = subprocess.run(
            [BASH, str(repo / "scripts" / "install_module.sh")],
            env=dict(env, FAKE_BUILD="ok", PYTHONPATH=str(site)),
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert done.returncode == code, (name, done.stdout, done.stderr)
        if says:
            assert says in done.stdout
        else:
            assert "Installed" not in done.stdout
            assert "undefined symbol: _ZN5zevra4oops" in done.stderr
            assert "does not import" in done.stderr


@pytest.mark.parametrize("build, compiles", [("ok", True), ("up-to-date", False)])
def test_install_says_a_build_takes_minutes_only_when_it_compiles(tmp_path, repo, fake_build, build, compiles):
    env, _ = fake_build
    (tmp_path / "_zevra_sdk.py").write_text("def get_version():\n    return '9.9.9'\n")
    done = subprocess.run(
        [BASH, str(repo / "scripts" / "install_module.sh")],
        env=dict(env, FAKE_BUILD=build, PYTHONPATH=str(tmp_path)),
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    assert ("takes a few minutes" in done.stdout) == compiles, done.stdout
    assert ("[1/1] Linking CXX shared module" in done.stdout) == compiles
    assert "Installed _zevra_sdk 9.9.9 into " in done.stdout


def gone(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] == "Z"
    except (FileNotFoundError, IndexError):
        return True


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def default_sigint():
    """For preexec_fn: a child started from a launcher that ignores SIGINT (a
    script's background job) would inherit that, and bash cannot trap a
    signal ignored on entry; Ctrl+C in a terminal reaches it with the default."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


# Ctrl+C in a terminal signals the whole foreground process group; a kill of
# the script alone must stop the build as well.
@pytest.mark.parametrize("whole_group", [True, False], ids=["terminal-ctrl-c", "script-only"])
def test_ctrl_c_stops_the_whole_build(repo, fake_build, whole_group):
    env, pids_file = fake_build
    proc = subprocess.Popen(
        [BASH, str(repo / "scripts" / "install_module.sh")],
        env=dict(env, FAKE_BUILD="hang"),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
        preexec_fn=default_sigint,
    )
    pids = []
    try:
        while "Building CXX object a.o" not in proc.stdout.readline():
            assert proc.poll() is None, proc.stderr.read()
        pids = [int(p) for p in pids_file.read_text().split()]
        if whole_group:
            os.killpg(proc.pid, signal.SIGINT)
        else:
            proc.send_signal(signal.SIGINT)
        proc.wait(timeout=30)
        assert proc.returncode != 0
        assert wait_until(lambda: all(gone(p) for p in pids), 10), "the build is still running"
    finally:
        for pid in [proc.pid] + pids:
            if not gone(pid):
                os.kill(pid, signal.SIGKILL)
        proc.wait()


# ---------------------------------------------------------------- main.py

# Runs the program in its arguments after making its network namespace (one
# of its own) refuse the server every port it tries: all of 3000 to 3100 held
# here ("ports-taken"), or the loopback up without its address 127.0.0.1
# ("no-loopback-address", with the ioctls SIOCGIFFLAGS, SIOCSIFFLAGS and
# SIOCSIFADDR 0.0.0.0, which removes it).
REFUSING_NETWORK = """
import fcntl, os, socket, struct, sys
held = []
if sys.argv[1] == "ports-taken":
    for port in range(3000, 3101):
        s = socket.socket()
        s.bind(("127.0.0.1", port))
        s.listen()
        s.set_inheritable(True)
        held.append(s)
else:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ifreq = lambda tail: (b"lo".ljust(16, b"\\0") + tail).ljust(40, b"\\0")
    flags = struct.unpack_from("H", fcntl.ioctl(s, 0x8913, ifreq(b"")), 16)[0]
    fcntl.ioctl(s, 0x8914, ifreq(struct.pack("H", flags | 1)))
    fcntl.ioctl(s, 0x8916, ifreq(struct.pack("H2x4s", socket.AF_INET, bytes(4))))
os.execv(sys.argv[2], sys.argv[2:])
"""


def network_namespace():
    """The command that runs a program in a network namespace of its own;
    skips the test where none can be made."""
    command = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    if shutil.which("unshare") is None or subprocess.run(command + ["true"], capture_output=True).returncode != 0:
        pytest.skip("no network namespace of its own can be made here (unshare -n)")
    return command


@pytest.mark.parametrize("refusal", ["home-held", "home-of-another-user", "ports-taken", "no-loopback-address"])
def test_main_ends_a_refused_start_with_the_message_alone(tmp_path, refusal):
    home = tmp_path / "home"
    home.mkdir()
    wrapper = []
    with contextlib.ExitStack() as cleanup:
        if refusal == "home-held":
            other = ServeProcess(home)
            cleanup.callback(other.stop)
            assert other.url, other.lines
            message = f"A Zevra server is already running for this home at {other.url}"
        elif refusal == "home-of-another-user":
            user = nobody()
            os.chown(home, user.pw_uid, user.pw_gid)
            message = f"Not starting: running as root with the home folder {home} of "
        else:
            wrapper = network_namespace() + [sys.executable, "-c", REFUSING_NETWORK, refusal]
            message = {"ports-taken": "No free port found between 3000 and ",
                       "no-loopback-address": "Failed to bind to port 3000: "}[refusal]
        done = subprocess.run(wrapper + [sys.executable, str(SCRIPTS / "main.py")],
                              env=dict(os.environ, HOME=str(home), NO_COLOR="1"), cwd=tmp_path,
                              capture_output=True, text=True, timeout=120)
    output = done.stdout + done.stderr
    assert done.returncode == 1, output
    assert "Traceback" not in output
    assert output.count(message) == 1 and message in done.stderr, output
