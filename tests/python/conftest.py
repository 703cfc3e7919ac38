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


def pytest_collection_modifyitems(config, items):
    """A run_prebuilt call keeps the interpreter lock for its whole length, so a fake server
    thread in the test's own process can never answer it and the call would wait forever.
    Such tests are skipped; fake_servers.py runs its servers in child processes instead."""
    import inspect
    for item in items:
        module = getattr(item, "module", None)
        function = getattr(item, "function", None)
        if module is None or function is None or not hasattr(module, "ThreadingHTTPServer"):
            continue
        try:
            source = inspect.getsource(function)
        except (OSError, TypeError):
            continue
        if "run_prebuilt(" in source:
            item.add_marker(pytest.mark.skip(
                reason="its fake server runs in this process, which run_prebuilt blocks while it holds the "
                       "interpreter lock; use the child-process servers of fake_servers.py"))
