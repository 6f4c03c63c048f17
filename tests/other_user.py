"""Programs run as another user of the machine, `nobody` (or, where a test
needs a third user, another account), for the tests of what the server and
the hook script do about other users' programs. Needs root."""

import os
import pwd
import shutil
import subprocess

import pytest

SYSTEM_PYTHON = shutil.which("python3", path="/usr/local/bin:/usr/bin:/bin")


def account(name):
    """The password entry of user `name`; skips the test unless this process
    may run programs as that user."""
    if os.geteuid() != 0:
        pytest.skip(f"needs root, to run a program as another user ({name})")
    try:
        return pwd.getpwnam(name)
    except KeyError:
        pytest.skip(f"this system has no user {name}")


def nobody():
    """The password entry of `nobody` (see account)."""
    return account("nobody")


def as_user(user):
    """Keyword arguments of subprocess that run a program as `user`, in the
    root folder (the test's own folder may be out of that user's reach)."""
    return {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": [], "cwd": "/"}


def first_runnable(user, commands, why):
    """The first of `commands` (argument lists; a None program is passed
    over) that `user` runs to a successful end; skips the test with `why`
    when there is none."""
    for command in commands:
        if not command[0]:
            continue
        try:
            probe = subprocess.run(command, **as_user(user), capture_output=True, timeout=60)
        except OSError:
            continue
        if probe.returncode == 0:
            return command
    pytest.skip(why)
