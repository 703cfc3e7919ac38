"""The chat-completions adapter's own work per call, the network excluded. Ours (bench_openai.cpp,
built here against build/release): building and writing the request body of a typical agent turn,
and reading a 100 KB answer (decode, answer records, ChatResponse). Peer: the `openai` SDK on the
same input: its request serialisation (parameter transform and the httpx request with its JSON
body) and its ChatCompletion parsing (json.loads and the SDK's model construction, plus full
pydantic validation as a second row)."""
import json
import subprocess
import sys

from harness import build_cpp_bench, per_call, table



def build_ours():
    return build_cpp_bench("bench_openai", ("platform", "llm-gateway"))


def ours(exe):
    runs = [subprocess.run([exe, "300"], check=True, capture_output=True, text=True).stdout.split() for _ in range(3)]
    return [min(float(r[i]) for r in runs) for i in range(3)] + [int(runs[0][3]), int(runs[0][4])]


def peer(body_text, answer_text, plain_text):
    import httpx
    import openai
    from openai._models import FinalRequestOptions, construct_type
    from openai._utils import maybe_transform
    from openai.types.chat import ChatCompletion, completion_create_params

    client = openai.OpenAI(api_key="sk-bench", base_url="http://127.0.0.1:9/v1", http_client=httpx.Client())
    params = json.loads(body_text)

    def build():
        data = maybe_transform(params, completion_create_params.CompletionCreateParamsNonStreaming)
        request = client._build_request(FinalRequestOptions.construct(method="post", url="/chat/completions",
                                                                     json_data=data))
        return request.read()

    def parse_construct():
        return construct_type(type_=ChatCompletion, value=json.loads(answer_text))

    def parse_validate():
        return ChatCompletion.model_validate_json(answer_text)

    def parse_plain():
        return construct_type(type_=ChatCompletion, value=json.loads(plain_text))

    assert json.loads(build()) == params
    assert len(parse_validate().choices[0].message.content) > 80_000
    return (per_call(build, batch=200) * 1e9, per_call(parse_construct, batch=50) * 1e9,
            per_call(parse_validate, batch=50) * 1e9, per_call(parse_plain, batch=50) * 1e9)


def main():
    exe = build_ours()
    body_ns, answer_ns, plain_ns, body_bytes, answer_bytes = ours(exe)
    dumped = subprocess.run([exe, "dump"], check=True, capture_output=True, text=True).stdout.split("\n")
    build_ns, construct_ns, validate_ns, plain_peer_ns = peer(dumped[0], dumped[1], dumped[2])
    table("chat-completions body and answer (us per call, lower is better; ratio = peer/ours)", "us", [
        (f"request body ({body_bytes} B)", body_ns / 1e3, "openai SDK build_request", build_ns / 1e3),
        (f"read answer ({answer_bytes // 1024} KB)", answer_ns / 1e3, "SDK loads+construct", construct_ns / 1e3),
        (f"read answer ({answer_bytes // 1024} KB)", answer_ns / 1e3, "SDK model_validate_json", validate_ns / 1e3),
        ("read plain-text answer (100 KB)", plain_ns / 1e3, "SDK loads+construct", plain_peer_ns / 1e3),
        ("body + answer", (body_ns + answer_ns) / 1e3, "SDK build + construct", (build_ns + construct_ns) / 1e3),
    ])
    sys.stdout.flush()


if __name__ == "__main__":
    main()
