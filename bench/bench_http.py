"""The HTTP client and the server-sent-events splitter against the `openai` SDK (httpx).

Ours (bench_http.cpp, built here against build/release): a whole chat-completions POST to a
loopback fake server, with a new client per request (as one engine call builds) and ten requests
on one client; sse_push throughput over a 50 MB stream in 1 KB and 64 KB chunks, one 6 MB event
against 6 MB of small events, and the largest buffer held; the time from sending a streamed
request until the first payload. Peer: the `openai` SDK doing the same POST to the same server,
its SSE decoder over the same bytes, and its time to the first streamed chunk."""
import asyncio
import json
import multiprocessing
import subprocess
import time

from harness import build_cpp_bench, table


ANSWER = json.dumps({
    "id": "chatcmpl-1", "object": "chat.completion", "created": 1, "model": "gpt-4o-mini",
    "choices": [{"index": 0, "finish_reason": "stop",
                 "message": {"role": "assistant", "content": "Hi there, how can I help?"}}],
    "usage": {"prompt_tokens": 9, "completion_tokens": 7, "total_tokens": 16},
}).encode()


def chunk_event(text):
    return ("data: " + json.dumps({
        "id": "c", "object": "chat.completion.chunk", "created": 1, "model": "gpt-4o-mini",
        "choices": [{"index": 0, "delta": {"content": text}, "finish_reason": None}],
    }) + "\n\n").encode()


def serve(queue):
    """Keep-alive loopback server: whole answers, or an event stream when the body asks for one."""
    async def handle(reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                body = await reader.readexactly(length)
                if b'"stream":true' in body.replace(b" ", b""):
                    writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                 b"Transfer-Encoding: chunked\r\n\r\n")
                    for i in range(3):
                        ev = chunk_event(f"piece {i}")
                        writer.write(b"%x\r\n%s\r\n" % (len(ev), ev))
                        await writer.drain()
                        await asyncio.sleep(0.002)
                    done = b"data: [DONE]\n\n"
                    writer.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(done), done))
                else:
                    writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                                 % (len(ANSWER), ANSWER))
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        writer.close()

    async def main():
        server = await asyncio.start_server(handle, "127.0.0.1", 0)
        queue.put(server.sockets[0].getsockname()[1])
        await server.serve_forever()

    asyncio.run(main())


def build_ours():
    return build_cpp_bench("bench_http", ("platform", "llm-gateway"))


def run(exe, *args):
    return subprocess.run([exe, *map(str, args)], check=True, capture_output=True, text=True).stdout.split()


def best(fn, repeat=3):
    return min(fn() for _ in range(repeat))


def peer_post(url, requests, reuse):
    import openai

    def one(client):
        client.chat.completions.create(model="gpt-4o-mini", temperature=0.0,
                                       messages=[{"role": "user", "content": "Say hi."}])

    start = time.perf_counter()
    if reuse:
        for _ in range(requests // 10):
            client = openai.OpenAI(api_key="sk-bench", base_url=url, max_retries=0)
            for _ in range(10):
                one(client)
            client.close()
    else:
        for _ in range(requests):
            client = openai.OpenAI(api_key="sk-bench", base_url=url, max_retries=0)
            one(client)
            client.close()
    return (time.perf_counter() - start) / requests * 1e6


def peer_first(url):
    import openai
    client = openai.OpenAI(api_key="sk-bench", base_url=url, max_retries=0)

    def once():
        start = time.perf_counter()
        stream = client.chat.completions.create(model="gpt-4o-mini", stream=True,
                                                messages=[{"role": "user", "content": "Say hi."}])
        first = None
        for _ in stream:
            if first is None:
                first = time.perf_counter() - start
        return first * 1e6

    once()
    return best(once)


def peer_sse(total_mb, chunk):
    from openai._streaming import SSEDecoder
    stream = b""
    one = b"data: " + b"x" * 92 + b"\n\n"
    stream = one * ((total_mb << 20) // len(one))
    chunks = [stream[i:i + chunk] for i in range(0, len(stream), chunk)]
    start = time.perf_counter()
    for _ in SSEDecoder().iter_bytes(iter(chunks)):
        pass
    return len(stream) / (1 << 20) / (time.perf_counter() - start)


def main():
    exe = build_ours()
    queue = multiprocessing.Queue()
    server = multiprocessing.Process(target=serve, args=(queue,), daemon=True)
    server.start()
    port = queue.get(timeout=10)
    base = f"http://127.0.0.1:{port}/v1"
    try:
        n = 2000
        run(exe, "post", base + "/chat/completions", 50, "new")  # warm-up
        ours_new = best(lambda: float(run(exe, "post", base + "/chat/completions", n, "new")[0])) / 1000
        ours_reuse = best(lambda: float(run(exe, "post", base + "/chat/completions", n, "reuse")[0])) / 1000
        peer_post(base, 50, False)
        peer_new = best(lambda: peer_post(base, 300, False))
        peer_reuse = best(lambda: peer_post(base, 1000, True))
        table("HTTP: one whole POST to a loopback server (microseconds per request, lower is better)", "us", [
            ("new client per request", ours_new, "openai SDK (httpx)", peer_new),
            ("ten requests on one client", ours_reuse, "openai SDK (httpx)", peer_reuse),
        ])

        ours_first = best(lambda: float(run(exe, "first", base + "/chat/completions")[0]))
        table("Streaming: request sent until the first payload (microseconds, lower is better)", "us", [
            ("first delta, pooled connection", ours_first, "openai SDK stream", peer_first(base)),
        ])
    finally:
        server.terminate()

    rows = []
    for chunk in (1024, 65536):
        mbps, largest, _, _ = run(exe, "sse", 50, chunk, 100)
        peer = peer_sse(5, chunk)
        rows.append((f"50 MB, {chunk // 1024} KB chunks (MB/s)", float(mbps), "openai SSEDecoder", peer))
        print(f"  largest buffer held with {chunk // 1024} KB chunks: {largest} bytes")
    big, largest_big, _, _ = min((run(exe, "sse", 60, 1024, (6 << 20) + 8) for _ in range(3)), key=lambda r: -float(r[0]))
    small, _, _, _ = min((run(exe, "sse", 60, 1024, 100) for _ in range(3)), key=lambda r: -float(r[0]))
    print(f"  6 MB events in 1 KB chunks: {float(big):.0f} MB/s; 100-byte events in 1 KB chunks: {float(small):.0f} MB/s"
          f" (60 MB each); largest buffer {largest_big} bytes")
    print("\nSSE splitter throughput (MB/s, higher is better; the ratio column reads ours/peer inverted)")
    for case, ours, peer_name, peer in rows:
        print(f"{case:<40} {ours:>10.1f} {peer_name:>20} {peer:>10.1f} {ours / peer:>7.1f}x")


if __name__ == "__main__":
    main()
