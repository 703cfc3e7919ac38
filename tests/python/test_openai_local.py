"""End to end with a local OpenAI-compatible server: BRENVIK_USE_OLLAMA=1 and a fake server on
127.0.0.1:11434, the address the ollama adapter posts to."""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import brenvik

OLLAMA_PORT = 11434


class FakeChatServer(BaseHTTPRequestHandler):
    """Answers every chat-completions POST with a final answer, whole or streamed."""
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        self.server.requests.append((self.path, dict(self.headers), body))
        text = "FINAL: local answer"
        if body.get("stream"):
            events = [
                {"choices": [{"delta": {"content": text}}]},
                {"choices": [{"delta": {}, "finish_reason": "stop"}]},
                {"choices": [], "usage": {"prompt_tokens": 3, "completion_tokens": 2}},
            ]
            payload = "".join(f"data: {json.dumps(e)}\n\n" for e in events) + "data: [DONE]\n\n"
            content_type = "text/event-stream"
        else:
            payload = json.dumps({
                "choices": [{"message": {"role": "assistant", "content": text}, "finish_reason": "stop"}],
                "usage": {"prompt_tokens": 3, "completion_tokens": 2},
            })
            content_type = "application/json"
        data = payload.encode()
        self.send_response(200)
        self.send_header("content-type", content_type)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


@pytest.fixture
def ollama_server(monkeypatch):
    try:
        server = ThreadingHTTPServer(("127.0.0.1", OLLAMA_PORT), FakeChatServer)
    except OSError as e:
        pytest.skip(f"127.0.0.1:{OLLAMA_PORT} is taken ({e}); the local-provider test needs that port")
    server.requests = []
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    monkeypatch.setenv("BRENVIK_USE_OLLAMA", "1")
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=5)


def test_resolve_model_chooses_the_local_server(ollama_server):
    assert json.loads(brenvik.available_providers()) == ["ollama"]
    for tier in ("frontier", "balanced", "fast", "creative"):
        assert json.loads(brenvik.resolve_model(tier)) == {
            "provider": "ollama", "model": "mistral", "recommended": True}
    assert ollama_server.requests == []  # resolving never touches the network


@pytest.mark.skipif(not hasattr(brenvik, "run_prebuilt"), reason="run_prebuilt is not in the module yet")
def test_run_prebuilt_reaches_the_local_server(ollama_server):
    name = json.loads(brenvik.list_prebuilt())[0]["name"]
    result = json.loads(brenvik.run_prebuilt(name, json.dumps({"text": "hello"})))
    assert result["resolvedModel"] == {"model": "mistral", "provider": "ollama"}
    assert ollama_server.requests, "the agent never called the local server"
    path, headers, body = ollama_server.requests[0]
    assert path == "/v1/chat/completions"
    assert "authorization" not in {k.lower() for k in headers}
    assert body["model"] == "mistral"
    assert body["messages"][0]["role"] == "system"
