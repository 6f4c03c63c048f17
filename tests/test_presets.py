"""Preset texts: names and aliases in any letter case; every other text runs solo.

From Python the preset a text selects shows only in what a run on it
produces, so each text's results over a few probe runs must equal those of
the preset it stands for; no text may fail a run. (The mapping itself is
checked exactly by the C++ test of the parser.)
"""

import functools

import pytest

import _zevra_sdk as z

# (task, turns) probes.
PROBES = [("t", 4), ("fix the login bug", 16)]

# Every accepted text with the preset it selects.
ACCEPTED = [
    ("solo", "solo"),
    ("langgraph", "langgraph"),
    ("crewai", "crewai"),
    ("crew", "crewai"),
    ("autogen", "autogen"),
    ("langchain", "langchain"),
    ("openai-swarm", "openai-swarm"),
    ("swarm", "openai-swarm"),
    ("semantic-kernel", "semantic-kernel"),
    ("sk", "semantic-kernel"),
    ("haystack", "haystack"),
    ("dspy", "dspy"),
    ("llamaindex", "llamaindex"),
    ("taskweaver", "taskweaver"),
    ("agno", "agno"),
    ("atomic-agents", "atomic-agents"),
    ("atomic", "atomic-agents"),
    ("bee-agent", "bee-agent"),
    ("bee", "bee-agent"),
    ("pydantic-ai", "pydantic-ai"),
    ("pydantic", "pydantic-ai"),
    ("claude-code", "claude-code"),
    ("claude", "claude-code"),
    ("aider", "aider"),
    ("cline", "cline"),
    ("continue", "continue"),
    ("vercel-ai", "vercel-ai"),
    ("vercel", "vercel-ai"),
    ("copilot", "copilot"),
    ("cursor", "cursor"),
    ("windsurf", "windsurf"),
    ("devin", "devin"),
    ("amazon-q", "amazon-q"),
    ("q", "amazon-q"),
    ("replit-agent", "replit-agent"),
    ("replit", "replit-agent"),
    ("pearai", "pearai"),
    ("pear", "pearai"),
    ("bolt-new", "bolt-new"),
    ("bolt", "bolt-new"),
    ("lovable", "lovable"),
    ("v0", "v0"),
    ("custom", "custom"),
]

# Letter case and characters whose lower-case form is ASCII.
OTHER_SPELLINGS = [
    ("CLAUDE-CODE", "claude-code"),
    ("Claude-Code", "claude-code"),
    ("CLAUDE", "claude-code"),
    ("SK", "semantic-kernel"),
    ("S\u212a", "semantic-kernel"),  # S + KELVIN SIGN
    ("Q", "amazon-q"),
    ("V0", "v0"),
    ("LangGraph", "langgraph"),
    ("OpenAI-Swarm", "openai-swarm"),
    ("CUSTOM", "custom"),
]

# Texts that no row accepts: they run solo.
REJECTED = [
    "",
    "claude_code",
    "claudecode",
    "claude code",
    "amazon",
    "openai",
    "llama-index",
    " langgraph",
    "langgraph ",
    "crewai\x00",
    "lang",
    "customs",
    "semantic-kernel-x",
    "\u212a",
    "\u0130",  # lower-cases to "i" + combining dot
    "cr\u00e9wai",
    "no-such-preset",
]


@functools.lru_cache(maxsize=None)
def signature(text):
    for task, turns in PROBES:
        r = z.quick_run(task, text, turns)
        assert r.agent_id == "py-agent" and r.success is True
    return tuple(tuple(z.quick_run(task, text, turns).to_dict().values()) for task, turns in PROBES)


def test_accepted_table_covers_every_preset():
    assert len(ACCEPTED) == 43
    assert sorted({p for _, p in ACCEPTED}) == sorted(z.list_presets())
    assert len({t for t, _ in ACCEPTED}) == len(ACCEPTED)


@pytest.mark.parametrize("text, preset", ACCEPTED + OTHER_SPELLINGS, ids=[t for t, _ in ACCEPTED + OTHER_SPELLINGS])
def test_accepted_texts_select_their_preset(text, preset):
    assert signature(text) == signature(preset)
    assert signature(text.upper()) == signature(preset)


@pytest.mark.parametrize("text", REJECTED, ids=[repr(t) for t in REJECTED])
def test_other_texts_run_solo(text):
    assert signature(text) == signature("solo")


def test_instance_text_is_parsed_when_the_run_starts():
    task, turns = PROBES[0]
    assert turns == 4
    for text, preset in [("LangGraph", "langgraph"), ("Claude", "claude-code"), ("not a preset", "solo")]:
        h = z.PyHarness(text)
        assert repr(h) == f"PyHarness(preset='{text}')"
        assert tuple(h.run(task).to_dict().values()) == signature(preset)[0]
