"""The chat-completions adapter's own work per call, the network excluded. Ours (bench_openai.cpp,
built here against build/release): building the request body of a typical agent turn from its
ChatRequest and writing it as compact JSON text, and reading a 100 KB answer (decode, answer
records, ChatResponse). Peers on the same input: orjson.dumps (and json.dumps) of the same body as
a ready Python dict, so theirs is serialisation alone; the `openai` SDK's ChatCompletion parsing
(json.loads and the SDK's model construction, and full pydantic validation as a second row)."""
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
    import orjson
    from openai._models import construct_type
    from openai.types.chat import ChatCompletion

    params = json.loads(body_text)

    def dumps_orjson():
        return orjson.dumps(params)

    def dumps_json():
        return json.dumps(params, separators=(",", ":"), ensure_ascii=False).encode()

    def parse_construct():
        return construct_type(type_=ChatCompletion, value=json.loads(answer_text))

    def parse_validate():
        return ChatCompletion.model_validate_json(answer_text)

    def parse_plain():
        return construct_type(type_=ChatCompletion, value=json.loads(plain_text))

    assert json.loads(dumps_orjson()) == params and dumps_json() == body_text.encode()
    assert len(parse_validate().choices[0].message.content) > 80_000
    return (per_call(dumps_orjson) * 1e9, per_call(dumps_json) * 1e9,
            per_call(parse_construct) * 1e9, per_call(parse_validate) * 1e9,
            per_call(parse_plain) * 1e9)


def main():
    exe = build_ours()
    body_ns, answer_ns, plain_ns, body_bytes, answer_bytes = ours(exe)
    dumped = subprocess.run([exe, "dump"], check=True, capture_output=True, text=True).stdout.split("\n")
    orjson_ns, json_ns, construct_ns, validate_ns, plain_peer_ns = peer(dumped[0], dumped[1], dumped[2])
    table("Chat-completions request body (us per call, lower is better; ratio = peer/ours).\n"
          "Ours: openai_request_body from the ChatRequest, then json::write; peers: the same body,\n"
          "already a Python dict, serialised to compact JSON bytes", "us", [
              (f"request body ({body_bytes} B)", body_ns / 1e3, "orjson.dumps(dict)", orjson_ns / 1e3),
              (f"request body ({body_bytes} B)", body_ns / 1e3, "json.dumps(dict)", json_ns / 1e3),
          ])
    table("Chat-completions answer read (us per call, lower is better; ratio = peer/ours).\n"
          "Ours: json::parse of the text, then openai_response_to_chat (ChatResponse); peer: the openai\n"
          "SDK's json.loads + construct_type(ChatCompletion), or ChatCompletion.model_validate_json", "us", [
              (f"answer, escaped ({answer_bytes // 1024} KB)", answer_ns / 1e3, "SDK loads+construct", construct_ns / 1e3),
              (f"answer, escaped ({answer_bytes // 1024} KB)", answer_ns / 1e3, "SDK model_validate_json", validate_ns / 1e3),
              ("answer, plain text (100 KB)", plain_ns / 1e3, "SDK loads+construct", plain_peer_ns / 1e3),
          ])
    sys.stdout.flush()


if __name__ == "__main__":
    main()
