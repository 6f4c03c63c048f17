"""Harness runs from Python: quick_run and the PyHarness run methods."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

import _zevra_sdk as z


def cycles_for(turns):
    """Pipeline cycles of a mock-agent run: one after every third counted event
    and after every tool-call end, plus the final one."""
    kinds = ["started"] + ["thinking_start", "tool_call_start", "tool_call_end", "thinking_end"] * turns
    cycles = sum(1 for n, kind in enumerate(kinds, 1) if n % 3 == 0 or kind == "tool_call_end")
    return cycles + 1


# turns -> pipeline cycles, worked out by hand from the event sequence
CYCLES = [(0, 1), (1, 3), (2, 6), (3, 7), (4, 9), (5, 12), (7, 15), (16, 33), (100, 201), (255, 511)]


def test_cycle_table_matches_the_event_rule():
    assert all(cycles_for(t) == c for t, c in CYCLES)


def test_quick_run_defaults():
    r = z.quick_run("fix the login bug")
    assert type(r) is z.HarnessRunResult
    assert r.agent_id == "py-agent"
    assert r.success is True
    assert r.observation_count == 9
    assert r.to_dict() == z.quick_run("fix the login bug", "solo", 4).to_dict()


@pytest.mark.parametrize("turns, cycles", CYCLES)
def test_counts_for_turn_counts(turns, cycles):
    for r in (z.quick_run("t", turns=turns), z.PyHarness("claude").run_with("t", "claude", turns)):
        assert r.agent_id == "py-agent" and r.success is True
        assert r.observation_count == cycles
        assert 0 <= r.intervention_count <= r.observation_count
        assert r.detection_count >= 0


def test_long_run_returns():
    # 4002 events: more than the runner's event channel holds at once.
    code = """
        import _zevra_sdk as z
        r = z.quick_run("t", turns=1000)
        print(r.observation_count, r.success)
    """
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == [str(cycles_for(1000)), "True"]


TASKS = ["", "t", "fix the login bug", "naïve — ünïcode ✓", "a\x00b", "x" * 10000]


@pytest.mark.parametrize("task", TASKS, ids=range(len(TASKS)))
def test_any_task_text_is_accepted(task):
    h = z.PyHarness("crewai")
    for r in (z.quick_run(task), h.run(task), h.dry_run(task), h.run_with(task, "crewai", 2)):
        assert r.agent_id == "py-agent" and r.success is True


PRESET_TEXTS = ["solo", "crewai", "claude-code", "LangGraph", "devin", "custom", "no-such-preset"]


@pytest.mark.parametrize("preset", PRESET_TEXTS)
def test_run_uses_the_instance_preset_and_four_turns(preset):
    assert z.PyHarness(preset).run("task").to_dict() == z.quick_run("task", preset, 4).to_dict()
    assert z.create_harness(preset).run("task").to_dict() == z.quick_run("task", preset).to_dict()


@pytest.mark.parametrize("preset", PRESET_TEXTS)
def test_dry_run_collects_no_interventions(preset):
    full = z.PyHarness(preset).run("task")
    dry = z.PyHarness(preset).dry_run("task")
    assert dry.intervention_count == 0
    assert dry.observation_count == full.observation_count == 9
    assert dry.detection_count == full.detection_count
    assert dry.agent_id == "py-agent" and dry.success is True


def test_run_with_ignores_the_instance_preset():
    h = z.PyHarness("crewai")
    assert h.run_with("t").to_dict() == z.quick_run("t").to_dict()
    assert h.run_with("t", "swarm", 2).to_dict() == z.quick_run("t", "swarm", 2).to_dict()
    assert h.run_with("t", turns=6).to_dict() == z.quick_run("t", "solo", 6).to_dict()
    assert repr(h) == "PyHarness(preset='crewai')"


def test_no_state_carries_over_between_calls():
    first = z.quick_run("fix the login bug", "claude-code", 16).to_dict()
    # Other runs in between, on every preset, including longer ones.
    for preset in z.list_presets():
        z.quick_run("other task", preset, 8)
        z.PyHarness(preset).dry_run("other")
    again = [z.quick_run("fix the login bug", "claude-code", 16).to_dict() for _ in range(3)]
    assert again == [first] * 3
    h = z.PyHarness("claude-code")
    assert [h.run("t").to_dict() for _ in range(3)] == [h.run("t").to_dict()] * 3


def test_results_are_independent_objects():
    a = z.quick_run("t")
    b = z.quick_run("t")
    assert a is not b and a != b
    assert a.to_dict() == b.to_dict()


def test_runtime_threads_end_with_each_call():
    code = """
        import os, time, _zevra_sdk as z
        def settled(base):
            # A joined thread can stay listed for a moment while the kernel reaps it.
            for _ in range(200):
                if len(os.listdir("/proc/self/task")) == base:
                    return True
                time.sleep(0.005)
            return False
        base = len(os.listdir("/proc/self/task"))
        for turns in (0, 4, 255):
            z.quick_run("t", turns=turns)
            z.PyHarness().dry_run("t")
            assert settled(base), os.listdir("/proc/self/task")
        print("ok")
    """
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"


def test_calls_keep_the_interpreter_lock():
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1

    old = sys.getswitchinterval()
    sys.setswitchinterval(1.0)  # only a voluntary release lets the other thread in
    t = threading.Thread(target=spin)
    try:
        t.start()
        while counter[0] == 0:
            pass
        before = counter[0]
        z.quick_run("t", turns=255)
        z.PyHarness().dry_run("t")
        after = counter[0]
    finally:
        stop.set()
        sys.setswitchinterval(old)
        t.join()
    assert after == before


def test_module_stays_usable_after_errors():
    for bad in (lambda: z.quick_run(None), lambda: z.quick_run("t", turns=-1), lambda: z.serve(port=-5)):
        with pytest.raises((TypeError, OverflowError)):
            bad()
    assert z.quick_run("t").observation_count == 9


def test_runs_print_nothing_before_serve():
    # Log events are discarded until serve() installs the console formatter.
    import subprocess
    import sys

    code = "import _zevra_sdk as z; z.quick_run('t', preset='claude-code', turns=3); z.PyHarness('x').dry_run('t')"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0
    assert done.stdout == ""
    assert done.stderr == ""


def test_ctrl_c_stops_a_long_run():
    # A run of a million turns takes many minutes; Ctrl+C (SIGINT) ends it
    # with KeyboardInterrupt within a second or so, although the call holds
    # the interpreter lock throughout.
    code = """
        import sys, _zevra_sdk as z
        print("running", flush=True)
        z.quick_run("x", turns=10**6)
        print("completed", flush=True)
    """
    import signal
    import time

    # The default disposition, as in a terminal, whatever the launcher of
    # these tests ignores: Python then installs its KeyboardInterrupt handler.
    proc = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    try:
        assert proc.stdout.readline().strip() == "running"
        time.sleep(1)  # let the run get well under way; a signal at any moment must stop it
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        took = time.monotonic() - sent
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert "completed" not in out
    assert err.rstrip().endswith("KeyboardInterrupt"), err
    assert took < 10, took


@pytest.fixture
def alarm():
    """Arms SIGALRM after a delay (then every `interval` seconds, when given)
    with the given handler; restores everything after."""
    import signal

    old = signal.getsignal(signal.SIGALRM)

    def arm(handler, delay=0.2, interval=0):
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, delay, interval)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, old)


# Runs of a minute or more when nothing stops them.
LONG_RUNS = [
    ("quick_run", lambda: z.quick_run("x", turns=50_000)),
    ("run_with", lambda: z.PyHarness("crewai").run_with("x", "claude-code", 50_000)),
]


@pytest.mark.parametrize("name,run", LONG_RUNS, ids=[n for n, _ in LONG_RUNS])
def test_signal_handler_that_raises_stops_the_run_and_the_harness_stays_usable(alarm, name, run):
    import signal
    import time

    alarm(signal.default_int_handler)  # raises KeyboardInterrupt, as Ctrl+C does
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        run()
    assert time.monotonic() - started < 10
    assert z.quick_run("t").observation_count == 9
    h = z.PyHarness("claude-code")
    assert h.run("t").to_dict() == z.quick_run("t", "claude-code").to_dict()
    assert h.dry_run("t").intervention_count == 0


def test_signal_handler_that_returns_lets_the_run_finish(alarm):
    # Handlers run while the call goes on, not after it; one that does not
    # raise leaves the run to complete with its usual result. A timer fires
    # every 20 ms through a run of a second or more: its handler runs again and
    # again during the run. Were handlers run only once the call has returned,
    # the signals that came meanwhile would make one run, and a slower machine
    # only makes the run longer.
    ran = []
    alarm(lambda *_: ran.append(1), delay=0.02, interval=0.02)
    result = z.quick_run("t", turns=1000)
    during = len(ran)
    assert result.observation_count == cycles_for(1000)
    assert during >= 3, during


def test_long_runs_keep_memory_bounded():
    # A cycle's observations are released once its detectors have run, so a
    # long run's memory does not grow with its number of cycles.
    import subprocess
    import sys

    # The peak of the run's own memory (VmHWM): the peak that getrusage
    # reports takes in the parent's, as the child was before its exec.
    code = (
        "import re, _zevra_sdk as z\n"
        "r = z.quick_run('t', preset='claude-code', turns=1000)\n"
        "assert r.observation_count == 2001, r\n"
        "print(re.search(r'VmHWM:\\s*(\\d+) kB', open('/proc/self/status').read()).group(1))\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    max_rss_kib = int(done.stdout.strip())
    assert max_rss_kib < 256 * 1024
