"""Session saves that fail, seen from the console of a running `serve`.

The server runs in a subprocess with its own HOME and is stopped with SIGINT
(see test_server_http.py); every wait is bounded.
"""

import json

from test_server_http import Server, free_port_block, write_session


def test_sessions_not_saved_at_exit_are_counted_and_earlier_files_kept(tmp_path):
    home = tmp_path
    write_session(home, "kept-1", task="first")
    write_session(home, "kept-2", task="second")
    folder = home / ".zevra" / "sessions"
    s = Server(home, free_port_block()).wait_started()
    assert "Loaded 2 historical sessions" in s.lines

    # The sessions folder moves away and a regular file takes its place, so
    # the final save cannot write anything (permission bits would not stop
    # root).
    away = home / ".zevra" / "sessions.away"
    folder.rename(away)
    earlier = {p.name: p.read_bytes() for p in away.iterdir()}
    folder.write_text("not a folder")

    code, lines, err = s.stop()
    assert code == 0, err
    # The final save warns for each file, then the count comes before the
    # usual last line.
    at = lines.index("Saving sessions before exit...")
    assert lines[at - 1] == ""
    warnings = lines[at + 1 : -3]
    assert lines[-3:] == ["2 sessions could not be saved", "Shutdown complete.", "RETURNED None"]
    assert sorted(w.split(" Could not save session file ", 1)[1] for w in warnings) == [
        f"{folder / 'kept-1.json'}: Not a directory",
        f"{folder / 'kept-2.json'}: Not a directory",
    ]
    assert {p.name: p.read_bytes() for p in away.iterdir()} == earlier
    assert folder.read_text() == "not a folder"

    # With the folder back, the next run loads and saves them as before.
    folder.unlink()
    away.rename(folder)
    s = Server(home, free_port_block()).wait_started()
    code, lines, err = s.stop()
    assert code == 0, err
    assert "Loaded 2 historical sessions" in lines
    assert lines[-4:] == ["", "Saving sessions before exit...", "Shutdown complete.", "RETURNED None"]
    assert json.loads((folder / "kept-2.json").read_text())["task"] == "second"
