import os

import pytest

PROVIDER_VARIABLES = (
    "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "MISTRAL_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
    "MINIMAX_API_KEY", "OPENROUTER_API_KEY", "HF_TOKEN", "BRENVIK_USE_OLLAMA", "BRENVIK_USE_LMSTUDIO",
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
    "http_proxy", "https_proxy", "all_proxy", "no_proxy",
)


@pytest.fixture(autouse=True)
def clean_provider_env(monkeypatch):
    """Every test starts with no provider key, switch or proxy in the environment."""
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    yield

