"""The HTTP client, the chat-completions adapter and the server-sent-events splitter against
the `openai` SDK and the raw HTTP clients under it, every side on one kept client.

Ours (bench_http.cpp, built here against build/release), against a loopback keep-alive fake
server: a whole POST of a fixed body with the answer read whole; a whole chat completion through
the adapter (body built, POST, answer read and mapped to a ChatResponse); the time from a
streamed request until its first text delta; sse_push throughput over the same bytes as the
peer's decoder. Peers: httpx.Client and httpx2.Client (the SDK's own transport) posting the same
bytes and reading the answer; the `openai` SDK's client.chat.completions.create, whole and
streamed; its SSEDecoder. The SDK client and the raw clients are built once, outside the timing,
and warmed like ours; our figure with a new client per request (what one engine call builds) is
printed beside the table without a peer."""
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


BODY = b'{"messages":[{"content":"Say hi.","role":"user"}],"model":"gpt-4o-mini","temperature":0.0}'
HEADERS = {"content-type": "application/json", "authorization": "Bearer sk-bench"}


def per_request(fn, requests):
    fn()  # warm: the connection is open before the timing
    start = time.perf_counter()
    for _ in range(requests):
        fn()
    return (time.perf_counter() - start) / requests * 1e6


def peer_raw(module, url, requests):
    """Microseconds per POST of BODY on one kept `module`.Client, the answer read whole."""
    with module.Client() as client:
        return per_request(lambda: client.post(url, content=BODY, headers=HEADERS).read(), requests)


def peer_sdk(url, requests):
    """Microseconds per chat.completions.create on one kept OpenAI client."""
    import openai
    with openai.OpenAI(api_key="sk-bench", base_url=url, max_retries=0) as client:
        return per_request(lambda: client.chat.completions.create(
            model="gpt-4o-mini", temperature=0.0, messages=[{"role": "user", "content": "Say hi."}]), requests)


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
        post_url = base + "/chat/completions"
        run(exe, "post", post_url, 50, "kept")  # warm-up
        ours_new = best(lambda: float(run(exe, "post", post_url, n, "new")[0])) / 1000
        ours_kept = best(lambda: float(run(exe, "post", post_url, n, "kept")[0])) / 1000
        ours_chat = best(lambda: float(run(exe, "chat", base, n)[0])) / 1000
        import httpx
        import httpx2
        table("HTTP: one whole POST on one kept client to a loopback keep-alive server (microseconds per\n"
              "request, lower is better). Ours: http::Client POST of a fixed body, answer read whole;\n"
              "peers: Client.post of the same bytes and headers, answer read whole", "us", [
                  ("POST + read answer", ours_kept, f"httpx {httpx.__version__}", best(lambda: peer_raw(httpx, post_url, 1000))),
                  ("POST + read answer", ours_kept, f"httpx2 {httpx2.__version__}", best(lambda: peer_raw(httpx2, post_url, 1000))),
              ])
        print(f"  ours with a new client per request (as one engine call builds): {ours_new:.1f} us")
        import openai
        table("Chat completion on one kept client, same server (microseconds per request, lower is better).\n"
              "Ours: OpenAiCompatibleAdapter::complete (body built and written, POST, answer read, ChatResponse);\n"
              "peer: OpenAI client.chat.completions.create (body built, POST, answer parsed into ChatCompletion)", "us", [
                  ("whole chat completion", ours_chat, f"openai SDK {openai.__version__}", best(lambda: peer_sdk(base, 1000))),
              ])

        ours_first = best(lambda: float(run(exe, "first", base)[0]))
        table("Streaming: request sent until the first text delta, warm kept connection (microseconds,\n"
              "lower is better). Ours: OpenAiCompatibleAdapter::stream, its first delta callback;\n"
              "peer: chat.completions.create(stream=True) on a kept OpenAI client, its first chunk", "us", [
                  ("first delta", ours_first, "openai SDK stream", peer_first(base)),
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
    print("\nSSE splitting throughput over 100-byte events (MB/s, higher is better; ratio = ours/peer).\n"
          "Ours: sse_push_each over 50 MB; peer: openai SSEDecoder.iter_bytes over 5 MB of the same events")
    for case, ours, peer_name, peer in rows:
        print(f"{case:<40} {ours:>10.1f} {peer_name:>20} {peer:>10.1f} {ours / peer:>7.1f}x")


if __name__ == "__main__":
    main()
