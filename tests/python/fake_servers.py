"""Local stand-ins for model providers, bound to 127.0.0.1 only and bounded in time.

- FakeChatServer: an OpenAI-compatible chat-completions server that records every request and
  answers from a script (the last reply repeats), for the local-provider ports.
- ConnectProxy: an HTTP proxy that records the target of every request (the CONNECT tunnel
  target for HTTPS) and refuses it, so nothing travels beyond loopback.

Each runs in a child process: the engine keeps the interpreter lock for a whole call, so a
server thread in the test's own process could never answer. Requests are recorded as JSON
lines in a scratch directory before the answer is sent, so they are readable once the call
returns. A child lives at most MAX_LIFETIME seconds.
"""
import json
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SOCKET_TIMEOUT = 5.0  # no child waits longer than this on a stalled peer
START_TIMEOUT = 10.0
MAX_LIFETIME = 120.0


def text_reply(text, prompt_tokens=3, completion_tokens=2):
    return {
        "choices": [{"message": {"role": "assistant", "content": text}, "finish_reason": "stop"}],
        "usage": {"prompt_tokens": prompt_tokens, "completion_tokens": completion_tokens},
    }


def tool_call_reply(name, arguments, call_id="call-1"):
    return {
        "choices": [{
            "message": {"role": "assistant", "content": "", "tool_calls": [{
                "id": call_id, "type": "function",
                "function": {"name": name, "arguments": json.dumps(arguments)},
            }]},
            "finish_reason": "tool_calls",
        }],
        "usage": {"prompt_tokens": 5, "completion_tokens": 1},
    }


# ---- child side -------------------------------------------------------------------------

def _record(workdir, entry):
    with open(os.path.join(workdir, "requests.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")
        f.flush()


class _ChatHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = SOCKET_TIMEOUT

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {"unreadable": raw.decode("utf-8", "replace")}
        workdir = self.server.workdir
        with self.server.lock:
            with open(os.path.join(workdir, "script.json")) as f:
                script = json.load(f)
            index = min(self.server.count, len(script) - 1)
            self.server.count += 1
            _record(workdir, {"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                              "body": body})
        data = json.dumps(script[index]).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class _ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(SOCKET_TIMEOUT)
        head = b""
        try:
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                head += chunk
        except OSError:
            pass
        parts = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        with self.server.lock:
            _record(self.server.workdir, [parts[0], parts[1] if len(parts) > 1 else ""])
        try:
            sock.sendall(b"HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\nconnection: close\r\n\r\n")
        except OSError:
            pass


class _ProxyServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def _serve(kind, port, workdir):
    try:
        if kind == "chat":
            server = ThreadingHTTPServer(("127.0.0.1", port), _ChatHandler)
        else:
            server = _ProxyServer(("127.0.0.1", port), _ProxyHandler)
    except OSError as e:
        print(f"taken {e}", flush=True)
        return
    server.daemon_threads = True
    server.workdir = workdir
    server.lock = threading.Lock()
    server.count = 0
    timer = threading.Timer(MAX_LIFETIME, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    print(f"ready {server.server_address[1]}", flush=True)
    server.serve_forever(poll_interval=0.05)


# ---- test side --------------------------------------------------------------------------

class _Child:
    def __init__(self, kind, port, script=None):
        self.workdir = tempfile.mkdtemp(prefix=f"brenvik-fake-{kind}-")
        if script is not None:
            self.set_script(script)
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), kind, str(port), self.workdir],
                                     stdout=subprocess.PIPE, text=True)
        line = self._first_line()
        if not line.startswith("ready "):
            self.close()
            import pytest
            pytest.skip(f"127.0.0.1:{port} is not usable ({line.strip() or 'no answer'}); "
                        f"this test needs that port for a fake {kind} server")
        self.port = int(line.split()[1])

    def _first_line(self):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.proc.stdout.readline()), daemon=True)
        reader.start()
        reader.join(START_TIMEOUT)
        return result[0] if result else ""

    def set_script(self, script):
        path = os.path.join(self.workdir, "script.json")
        with open(path + ".tmp", "w") as f:
            json.dump(list(script), f)
        os.replace(path + ".tmp", path)

    def _records(self):
        try:
            with open(os.path.join(self.workdir, "requests.jsonl")) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self.proc.stdout.close()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class FakeChatServer(_Child):
    """Serves `script` (a list of chat-completions answers) on 127.0.0.1:port."""

    def __init__(self, port, script):
        super().__init__("chat", port, list(script) or [text_reply("FINAL: ok")])

    @property
    def requests(self):
        return self._records()


class ConnectProxy(_Child):
    """A refusing proxy on an ephemeral 127.0.0.1 port; `url` is what the proxy variables take."""

    def __init__(self):
        super().__init__("proxy", 0)
        self.url = f"http://127.0.0.1:{self.port}"

    @property
    def targets(self):
        return [tuple(t) for t in self._records()]


if __name__ == "__main__":
    _serve(sys.argv[1], int(sys.argv[2]), sys.argv[3])
