"""End to end with a local OpenAI-compatible server: BRENVIK_USE_OLLAMA=1 and a fake server on
127.0.0.1:11434, the address the ollama adapter posts to. The server runs in a child process,
since a call holds the interpreter lock throughout."""
import json

import pytest

import brenvik
from fake_servers import FakeChatServer, text_reply

OLLAMA_PORT = 11434


@pytest.fixture
def ollama_server(monkeypatch):
    with FakeChatServer(OLLAMA_PORT, [text_reply("FINAL: local answer")]) as server:
        monkeypatch.setenv("BRENVIK_USE_OLLAMA", "1")
        yield server


def test_resolve_model_chooses_the_local_server(ollama_server):
    assert json.loads(brenvik.available_providers()) == ["ollama"]
    for tier in ("frontier", "balanced", "fast", "creative"):
        assert json.loads(brenvik.resolve_model(tier)) == {
            "provider": "ollama", "model": "mistral", "recommended": True}
    assert ollama_server.requests == []  # resolving never touches the network


def test_run_prebuilt_reaches_the_local_server(ollama_server):
    name = json.loads(brenvik.list_prebuilt())[0]["name"]
    result = json.loads(brenvik.run_prebuilt(name, json.dumps({"text": "hello"})))
    assert result["resolvedModel"] == {"model": "mistral", "provider": "ollama"}
    assert result["status"] == "completed"
    requests = ollama_server.requests
    assert requests, "the agent never called the local server"
    first = requests[0]
    assert first["path"] == "/v1/chat/completions"
    assert "authorization" not in first["headers"]
    assert first["body"]["model"] == "mistral"
    assert first["body"]["messages"][0]["role"] == "system"
