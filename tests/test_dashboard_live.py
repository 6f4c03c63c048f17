"""The dashboard against a real server whose session came in through the
installed hook script: every page, every analysis tab, the report download
and the improvement cycle, in headless Chromium, with no console error, no
request to another host and no "undefined" or "NaN" on the page.
"""

import os
import subprocess
import time

import pytest

sync_api = pytest.importorskip(
    "playwright.sync_api", reason="Playwright is not installed (scripts/setup.sh installs it into .venv)"
)

from test_dashboard_browser import CHROMIUM, SCREENSHOTS, Server  # noqa: E402
from test_hooks_e2e import FIXTURE, SESSION_ID  # noqa: E402

if not os.path.exists(CHROMIUM):
    pytest.skip(f"{CHROMIUM} is not installed", allow_module_level=True)

WAIT_MS = 5000


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """A server whose one session was posted by the installed Node.js hook."""
    home = tmp_path_factory.mktemp("home")
    server = Server(home)
    port = server.url.rsplit(":", 1)[1]
    env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for line in FIXTURE.read_bytes().decode("utf-8").split("\n"):
        if line:
            proc = subprocess.run(["node", str(home / ".zevra" / "observe_hook.mjs"), "--port", port],
                                  input=line.encode("utf-8"), env=env, capture_output=True, timeout=20)
            assert proc.returncode == 0
    yield server
    server.stop()


def test_every_page_with_a_recorded_session(recorded, tmp_path):
    errors, urls, dialogs = [], [], []
    with sync_api.sync_playwright() as pw:
        browser = pw.chromium.launch(executable_path=CHROMIUM, headless=True)
        context = browser.new_context(viewport={"width": 1280, "height": 900}, accept_downloads=True)
        page = context.new_page()
        page.on("console", lambda m: m.type == "error" and errors.append(m.text))
        page.on("pageerror", lambda e: errors.append(str(e)))
        page.on("request", lambda r: urls.append(r.url))
        page.on("dialog", lambda d: (dialogs.append(d.message), d.accept()))
        content = page.locator("#content")

        def shot(name):
            SCREENSHOTS.mkdir(parents=True, exist_ok=True)
            page.screenshot(path=str(SCREENSHOTS / f"live-{name}.png"), full_page=True)

        def clean():
            text = page.locator("body").inner_text()
            for bad in ("undefined", "NaN", "[object Object]"):
                assert bad not in text, bad

        def nav(label):
            page.locator("#nav-tabs a", has_text=label).click()

        page.goto(recorded.url + "/")
        page.wait_for_function("document.querySelector('#content').innerText.length > 0", timeout=WAIT_MS)
        shot("monitor")
        clean()

        nav("Sessions")
        page.locator(f"[data-action='analysis'][data-id='{SESSION_ID}']").first.wait_for(timeout=WAIT_MS)
        assert "fix the failing login test" in content.inner_text()
        shot("sessions")
        clean()

        page.locator(f"[data-action='analysis'][data-id='{SESSION_ID}']").first.click()
        tabs = page.locator("[data-action='tab']")
        tabs.first.wait_for(timeout=WAIT_MS)
        assert tabs.count() == 5
        for i in range(5):
            tab = tabs.nth(i)
            name = tab.get_attribute("data-tab")
            tab.click()
            page.wait_for_timeout(100)
            shot(f"analysis-{name}")
            clean()
            if name == "overview":
                assert "claude-opus-4-6" in content.inner_text()

        with page.expect_download(timeout=WAIT_MS) as download:
            page.locator("[data-action='report']").click()
        assert download.value.suggested_filename == f"zevra-report-{SESSION_ID[:8]}.md"
        report = tmp_path / "report.md"
        download.value.save_as(report)
        text = report.read_text(encoding="utf-8")
        assert text.startswith("# Zevra Harness Report") and "fix the failing login test" in text
        for bad in ("undefined", "NaN", "[object Object]"):
            assert bad not in text, bad

        for label, name in (("Audit", "audit"), ("Analytics", "analytics"), ("Meta", "meta"),
                            ("Settings", "settings"), ("Monitor", "monitor-again")):
            nav(label)
            page.wait_for_timeout(400)
            shot(name)
            clean()

        nav("Meta")
        button = page.get_by_role("button", name="Run Improvement Cycle")
        button.wait_for(timeout=WAIT_MS)
        button.click()
        deadline = time.monotonic() + WAIT_MS / 1000
        while not dialogs and time.monotonic() < deadline:
            page.wait_for_timeout(50)
        assert dialogs and "Analyzed 1 sessions" in dialogs[0], dialogs
        context.close()
        browser.close()

    assert errors == [], errors
    host = recorded.url.split("//", 1)[1]
    foreign = [u for u in urls if u.split("//", 1)[-1].split("/", 1)[0] != host and not u.startswith("blob:")]
    assert foreign == [], foreign
