"""Ctrl-C ends a call that waits on a server that never answers.

The call runs in a child interpreter, so this process stays free to serve and to send the
signal: the silent server is a thread here. The child's local provider (ollama) is reached
through http_proxy pointing at that server, which accepts every connection, reads what comes
and never writes a byte.
"""
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

CHILD = r"""
import json, os, signal, sys, brenvik
# A test command started in the background (`make test &`, nohup) hands down SIGINT ignored,
# and Python then installs no handler: put Python's own back, as in an interactive start.
signal.signal(signal.SIGINT, signal.default_int_handler)
print("calling", flush=True)
try:
    brenvik.run_prebuilt("summarizer", json.dumps({"text": "hi"}))
    print("returned", flush=True)
except BaseException as e:
    print("raised " + type(e).__name__, flush=True)
sys.stdin.readline()  # the test looks at the server's side first
for name in ("BRENVIK_USE_OLLAMA", "http_proxy"):
    os.environ.pop(name, None)
result = json.loads(brenvik.run_prebuilt("summarizer", "[1]"))
print("next " + result["status"] + " " + result["resolvedModel"]["provider"], flush=True)
"""


class SilentServer:
    """Accepts on an ephemeral 127.0.0.1 port and never answers; counts the connections."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.05)
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        self.accepted = threading.Event()
        self.held = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.held.append(conn)
            self.accepted.set()

    def closed_by_peer(self, timeout):
        """True when every held connection reads to its end within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        for conn in self.held:
            while True:
                conn.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    if not conn.recv(65536):
                        break
                except socket.timeout:
                    return False
        return True

    def close(self):
        self.stop.set()
        self.thread.join(5)
        for conn in self.held:
            conn.close()
        self.sock.close()


@pytest.fixture
def silent_server():
    server = SilentServer()
    yield server
    server.close()


def _lines(proc):
    """The child's stdout lines, read on a thread so every wait here is bounded."""
    q = queue.Queue()

    def pump():
        for line in proc.stdout:
            q.put(line.strip())
        q.put(None)

    threading.Thread(target=pump, daemon=True).start()
    return q


def test_ctrl_c_ends_a_call_that_waits_forever_and_the_next_call_works(silent_server):
    env = dict(os.environ, BRENVIK_USE_OLLAMA="1", http_proxy=silent_server.url)
    proc = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=env)
    try:
        lines = _lines(proc)
        assert lines.get(timeout=30) == "calling"
        started = time.monotonic()
        assert silent_server.accepted.wait(10), "the call never reached the silent server"
        time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
        assert proc.poll() is None, "the call ended without the signal"

        os.kill(proc.pid, signal.SIGINT)
        sent = time.monotonic()
        assert lines.get(timeout=10) == "raised KeyboardInterrupt"
        assert time.monotonic() - sent < 2.0
        # Dropped whole: the request's connection is closed, not left open for the process's life.
        assert silent_server.closed_by_peer(5)

        proc.stdin.write("go\n")
        proc.stdin.flush()
        assert lines.get(timeout=30) == "next completed mock"
        assert proc.wait(timeout=30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdin.close()
        proc.stdout.close()
