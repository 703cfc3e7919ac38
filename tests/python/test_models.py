"""resolve_model and available_providers: tiers, environment, overrides, check order."""
import inspect
import json
import os

import pytest

import brenvik

ALL = ["openai", "anthropic", "mistral", "ollama", "google", "minimax", "openrouter",
       "huggingface", "lmstudio", "mock"]
EXPECTED_PROVIDERS = "expected one of " + ", ".join(f"`{p}`" for p in ALL)

# Default model per (provider, tier) and the preference order of the registry.
TABLE = {
    "openai": ["gpt-4o", "gpt-4o", "gpt-4o-mini", "gpt-4o"],
    "anthropic": ["claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5", "claude-fable-5"],
    "mistral": ["mistral-large-latest", "mistral-medium-latest", "mistral-small-latest",
                "mistral-large-latest"],
    "ollama": ["mistral"] * 4,
    "google": ["gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash", "gemini-2.5-flash"],
    "minimax": ["MiniMax-Text-01"] * 4,
    "openrouter": ["openai/gpt-4o", "openai/gpt-4o-mini", "openai/gpt-4o-mini", "openai/gpt-4o"],
    "huggingface": ["meta-llama/Llama-3.3-70B-Instruct"] * 4,
    "lmstudio": ["local-model"] * 4,
}
TIERS = ["frontier", "balanced", "fast", "creative"]
PREFERENCE = ["anthropic", "openai", "google", "mistral", "openrouter", "minimax", "huggingface",
              "ollama", "lmstudio"]
# One environment setting that makes each provider available.
ENABLE = {
    "anthropic": ("ANTHROPIC_API_KEY", "sk-a"),
    "openai": ("OPENAI_API_KEY", "sk-o"),
    "google": ("GEMINI_API_KEY", "g"),
    "mistral": ("MISTRAL_API_KEY", "m"),
    "openrouter": ("OPENROUTER_API_KEY", "r"),
    "minimax": ("MINIMAX_API_KEY", "x"),
    "huggingface": ("HF_TOKEN", "h"),
    "ollama": ("BRENVIK_USE_OLLAMA", "1"),
    "lmstudio": ("BRENVIK_USE_LMSTUDIO", "1"),
}
MOCK = {"provider": "mock", "model": "mock-model", "recommended": False}


def choice(tier, available=None, override=None):
    return json.loads(brenvik.resolve_model(tier, available, override))


def error(*args):
    with pytest.raises(ValueError) as info:
        brenvik.resolve_model(*args)
    return info.value.args[0]


def test_surface():
    assert str(inspect.signature(brenvik.resolve_model)) == \
        "(tier, available_json=None, override_json=None)"
    assert brenvik.resolve_model.__doc__ == (
        "Resolve a capability tier to a concrete `{ provider, model, recommended }`\n"
        "(the `ModelChoice` JSON). See [`core::resolve_model`].")
    assert str(inspect.signature(brenvik.available_providers)) == "()"
    assert brenvik.available_providers.__doc__ == (
        "The providers usable in the current process env (a JSON array of provider\nstrings).")
    assert brenvik.resolve_model("fast", "[]") == \
        '{"provider":"mock","model":"mock-model","recommended":false}'


@pytest.mark.parametrize("tier", TIERS)
def test_no_keys_gives_the_mock(tier):
    assert brenvik.available_providers() == "[]"
    assert choice(tier) == MOCK


@pytest.mark.parametrize("provider", PREFERENCE)
@pytest.mark.parametrize("tier", TIERS)
def test_each_provider_alone(monkeypatch, provider, tier):
    monkeypatch.setenv(*ENABLE[provider])
    assert json.loads(brenvik.available_providers()) == [provider]
    expected = {"provider": provider, "model": TABLE[provider][TIERS.index(tier)],
                "recommended": True}
    assert choice(tier) == expected
    assert choice(tier, json.dumps([provider])) == expected


def test_several_providers(monkeypatch):
    for p in PREFERENCE:
        monkeypatch.setenv(*ENABLE[p])
    assert json.loads(brenvik.available_providers()) == PREFERENCE
    assert choice("fast") == {"provider": "anthropic", "model": "claude-haiku-4-5",
                              "recommended": True}
    # The caller's list replaces the environment; preference order beats list order.
    assert choice("frontier", '["lmstudio", "openai"]') == \
        {"provider": "openai", "model": "gpt-4o", "recommended": True}
    assert choice("balanced", '["mock", "huggingface", "mock"]')["provider"] == "huggingface"
    assert choice("balanced", '["mock"]') == MOCK
    assert choice("balanced", '[{"mock": null}, "mock"]') == MOCK
    assert choice("fast", "[]") == MOCK


@pytest.mark.parametrize("available, override, expected", [
    (None, '{"model": "m1"}', {"provider": "mock", "model": "m1", "recommended": False}),
    ('["openai"]', '{"model": ""}', {"provider": "openai", "model": "", "recommended": False}),
    ('["mock", "lmstudio"]', '{"model": "x"}',
     {"provider": "lmstudio", "model": "x", "recommended": False}),
    ('["openai"]', '{"provider": "ollama"}',
     {"provider": "ollama", "model": "mistral", "recommended": False}),
    ('["openai"]', '{"provider": "mock"}', MOCK),
    ('["anthropic"]', '{"provider": "google", "model": "g"}',
     {"provider": "google", "model": "g", "recommended": False}),
    ('["openai"]', '{"provider": null, "model": null, "other": 1}',
     {"provider": "openai", "model": "gpt-4o", "recommended": True}),
    ('["openai"]', "null", {"provider": "openai", "model": "gpt-4o", "recommended": True}),
    ('["openai"]', "{}", {"provider": "openai", "model": "gpt-4o", "recommended": True}),
])
def test_overrides(available, override, expected):
    assert choice("frontier", available, override) == expected


def test_override_with_keys_from_environment(monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "k")
    assert choice("fast", None, '{"model": "mine"}') == \
        {"provider": "openai", "model": "mine", "recommended": False}
    assert choice("fast", None, '{"provider": "anthropic"}') == \
        {"provider": "anthropic", "model": "claude-haiku-4-5", "recommended": False}


@pytest.mark.parametrize("args, message", [
    (("Fast",), "unknown model tier 'Fast'"),
    ((" fast",), "unknown model tier ' fast'"),
    (("",), "unknown model tier ''"),
    (("FAST", "{", "["), "unknown model tier 'FAST'"),
    (("fast", '["openai", "nope"]'),
     f"invalid available providers JSON: unknown variant `nope`, {EXPECTED_PROVIDERS}"
     " at line 1 column 17"),
    (("fast", '{"openai": null}'),
     "invalid available providers JSON: invalid type: map, expected a sequence at line 1 column 0"),
    (("fast", '["openai"'), "invalid available providers JSON: EOF while parsing a list at line 1 column 9"),
    (("fast", '["openai"] x'), "invalid available providers JSON: trailing characters at line 1 column 12"),
    (("fast", '[{"openai": 1}]'),
     "invalid available providers JSON: invalid type: integer `1`, expected unit at line 1 column 13"),
    (("fast", "[", "\"bad\""), "invalid available providers JSON: EOF while parsing a list at line 1 column 1"),
    (("fast", None, "{"), "invalid override JSON: EOF while parsing an object at line 1 column 1"),
    (("fast", None, "[]"), "override must be a JSON object"),
    (("fast", None, '"openai"'), "override must be a JSON object"),
    (("fast", None, "true"), "override must be a JSON object"),
    (("fast", None, '{"provider": 1}'), "override.provider must be a string"),
    (("fast", None, '{"provider": "OpenAI"}'), "unknown provider 'OpenAI'"),
    (("fast", None, '{"provider": null, "model": 5}'), "override.model must be a string"),
    (("fast", None, '{"provider": 1, "model": 5}'), "override.provider must be a string"),
    (("fast", None, '{"provider": "x", "model": 5}'), "unknown provider 'x'"),
])
def test_errors_and_check_order(args, message):
    assert error(*args) == message


def test_keyword_arguments_and_none():
    assert json.loads(brenvik.resolve_model(tier="fast", available_json=None, override_json="null")) == MOCK
    with pytest.raises(TypeError):
        brenvik.resolve_model()
    with pytest.raises(TypeError):
        brenvik.resolve_model(1)
    with pytest.raises(TypeError):
        brenvik.available_providers("x")


@pytest.mark.parametrize("env, expected", [
    ({"OPENAI_API_KEY": "sk"}, ["openai"]),
    ({"OPENAI_API_KEY": ""}, []),
    ({"OPENAI_API_KEY": " "}, ["openai"]),
    ({"OPENAI_API_KEY": b"\xff\xfe"}, []),
    ({"HF_TOKEN": b"ok\x80"}, []),
    ({"BRENVIK_USE_OLLAMA": "1"}, ["ollama"]),
    ({"BRENVIK_USE_OLLAMA": "true"}, []),
    ({"BRENVIK_USE_OLLAMA": " 1"}, []),
    ({"BRENVIK_USE_LMSTUDIO": "1 "}, []),
    ({"BRENVIK_USE_LMSTUDIO": "01"}, []),
    ({"BRENVIK_USE_LMSTUDIO": "1"}, ["lmstudio"]),
    ({"GEMINI_API_KEY": "g"}, ["google"]),
    ({"GOOGLE_API_KEY": "g"}, ["google"]),
    ({"GEMINI_API_KEY": "", "GOOGLE_API_KEY": "g"}, ["google"]),
    ({"GEMINI_API_KEY": b"\xff", "GOOGLE_API_KEY": "g"}, ["google"]),
    ({"GEMINI_API_KEY": "", "GOOGLE_API_KEY": ""}, []),
    ({"OPENAI_API_KEY": "a", "ANTHROPIC_API_KEY": "b", "BRENVIK_USE_LMSTUDIO": "1",
      "MISTRAL_API_KEY": "c"}, ["anthropic", "openai", "mistral", "lmstudio"]),
])
def test_available_providers_environment(monkeypatch, env, expected):
    for name, value in env.items():
        if isinstance(value, bytes):
            monkeypatch.setitem(os.environb, name.encode(), value)
        else:
            monkeypatch.setenv(name, value)
    assert json.loads(brenvik.available_providers()) == expected
    want = expected[0] if expected else "mock"
    assert choice("balanced")["provider"] == want


def test_environment_is_read_on_every_call(monkeypatch):
    assert brenvik.available_providers() == "[]"
    monkeypatch.setenv("MINIMAX_API_KEY", "k")
    assert brenvik.available_providers() == '["minimax"]'
    monkeypatch.delenv("MINIMAX_API_KEY")
    assert brenvik.available_providers() == "[]"


def test_no_key_value_in_any_result(monkeypatch):
    secret = "sk-very-secret-value"
    for p in PREFERENCE:
        name, _ = ENABLE[p]
        monkeypatch.setenv(name, "1" if name.startswith("BRENVIK") else secret)
    out = [brenvik.available_providers()] + [brenvik.resolve_model(t) for t in TIERS]
    for args in [("x",), ("fast", "[1]"), ("fast", None, "[]")]:
        with pytest.raises(ValueError) as info:
            brenvik.resolve_model(*args)
        out.append(str(info.value))
    assert all(secret not in text for text in out)
