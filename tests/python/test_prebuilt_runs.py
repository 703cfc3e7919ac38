"""run_prebuilt end to end: the mock stand-in, the check order, the adapter chosen from the
environment (local fake servers on the local-provider ports, hosted providers only through a
refusing local proxy), approval suspension, and calls in a row."""
import json

import pytest

import brenvik
from fake_servers import ConnectProxy, FakeChatServer, text_reply, tool_call_reply

NAMES = [d["name"] for d in json.loads(brenvik.list_prebuilt())]
OUTPUT = {d["name"]: d["outputChannel"] for d in json.loads(brenvik.list_prebuilt())}
MOCK_RESULT = {"approvalRequests": [], "reasoning": "thought:FINAL: done\nfinal:done",
               "requiresHumanReview": False, "usage": {"completionTokens": 0, "promptTokens": 0}}
REFUND_APPROVAL = [{"reason": "Tool 'refund' requires human approval before execution.", "subject": "tool:refund"}]


def run(name, input_json, options_json=None):
    return json.loads(brenvik.run_prebuilt(name, input_json, options_json))


@pytest.fixture
def proxy(monkeypatch):
    """Every proxy variable points at a refusing local proxy: no request leaves loopback."""
    with ConnectProxy() as p:
        for var in ("HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY"):
            monkeypatch.setenv(var, p.url)
        yield p


def test_summarizer_exact_result_on_the_mock():
    assert brenvik.run_prebuilt("summarizer", '{"text":"The cat sat."}') == (
        '{"channels":{"input":{"text":"The cat sat."},"summary":{"approvalRequests":[],'
        '"reasoning":"thought:FINAL: done\\nfinal:done","requiresHumanReview":false,'
        '"usage":{"completionTokens":0,"promptTokens":0}}},'
        '"resolvedModel":{"model":"mock-model","provider":"mock"},"status":"completed"}')


@pytest.mark.parametrize("name", NAMES)
def test_every_prebuilt_runs_to_completion_on_the_mock(name):
    result = run(name, '{"text":"hello"}')
    assert result == {"channels": {"input": {"text": "hello"}, OUTPUT[name]: MOCK_RESULT},
                      "resolvedModel": {"model": "mock-model", "provider": "mock"}, "status": "completed"}


@pytest.mark.parametrize("input_json, value", [("null", None), ("42", 42), ('"s"', "s"), ("[1,{}]", [1, {}])])
def test_any_json_input_is_kept_as_the_input_channel(input_json, value):
    assert run("classifier", input_json)["channels"]["input"] == value


def test_options_omitted_none_or_by_keyword_behave_alike():
    a = brenvik.run_prebuilt("titleGenerator", "{}")
    assert brenvik.run_prebuilt("titleGenerator", "{}", None) == a
    assert brenvik.run_prebuilt(name="titleGenerator", input_json="{}", options_json=None) == a
    assert brenvik.run_prebuilt("titleGenerator", "{}", "null") == a
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'input_json'"):
        brenvik.run_prebuilt("summarizer")


@pytest.mark.parametrize("name, input_json, options_json, message", [
    ("nope", "{", "[", "unknown prebuilt agent 'nope'"),
    ("Summarizer", "{}", None, "unknown prebuilt agent 'Summarizer'"),
    (" summarizer", "{}", None, "unknown prebuilt agent ' summarizer'"),
    ("", "{}", None, "unknown prebuilt agent ''"),
    ("summarizer", "{", "[", "invalid input JSON: "),
    ("summarizer", "", None, "invalid input JSON: "),
    ("summarizer", "{}", "{", "invalid override JSON: "),
    ("summarizer", "{}", "[]", "override must be a JSON object"),
    ("summarizer", "{}", '{"provider":"OpenAI"}', "unknown provider 'OpenAI'"),
    ("summarizer", "{}", '{"provider":null,"model":7}', "override.model must be a string"),
])
def test_checks_run_name_then_input_then_override(name, input_json, options_json, message):
    with pytest.raises(ValueError) as e:
        brenvik.run_prebuilt(name, input_json, options_json)
    text = e.value.args[0]
    assert text == message if not message.endswith(": ") else text.startswith(message) and len(text) > len(message)


def test_override_naming_a_provider_without_its_key_reports_it_but_runs_the_mock():
    result = run("summarizer", "{}", '{"provider":"openai"}')
    assert result["resolvedModel"]["provider"] == "openai"
    assert result["channels"]["summary"] == MOCK_RESULT
    assert result["status"] == "completed"
    # The model override alone keeps the mock provider when nothing is available.
    assert run("summarizer", "{}", '{"model":"m-1"}')["resolvedModel"] == {"model": "m-1", "provider": "mock"}


def expect_request_failed(result, provider_label):
    assert result["status"] == "completed"
    error = result["channels"]["summary"]["error"]
    assert error.startswith("provider error: "), error
    assert f"{provider_label} request failed: error sending request" in error, error
    return error


def test_empty_openai_key_builds_the_real_adapter(monkeypatch, proxy):
    monkeypatch.setenv("OPENAI_API_KEY", "")
    result = run("summarizer", "{}", '{"provider":"openai"}')
    assert result["resolvedModel"]["provider"] == "openai"
    expect_request_failed(result, "openai-compatible")
    assert proxy.targets == [("CONNECT", "api.openai.com:443")]


@pytest.mark.parametrize("variables, provider, label, target", [
    ({"ANTHROPIC_API_KEY": "sk-test-secret"}, "anthropic", "anthropic", "api.anthropic.com:443"),
    ({"GEMINI_API_KEY": "sk-test-secret"}, "google", "gemini", "generativelanguage.googleapis.com:443"),
    ({"GOOGLE_API_KEY": "sk-test-secret"}, "google", "gemini", "generativelanguage.googleapis.com:443"),
    # An empty GEMINI_API_KEY is set, so the adapter takes it although GOOGLE_API_KEY made google available.
    ({"GEMINI_API_KEY": "", "GOOGLE_API_KEY": "sk-test-secret"}, "google", "gemini",
     "generativelanguage.googleapis.com:443"),
])
def test_hosted_providers_reached_only_through_the_proxy(monkeypatch, proxy, variables, provider, label, target):
    for k, v in variables.items():
        monkeypatch.setenv(k, v)
    text = brenvik.run_prebuilt("summarizer", '{"text":"x"}')
    assert "sk-test-secret" not in text
    result = json.loads(text)
    assert result["resolvedModel"]["provider"] == provider
    expect_request_failed(result, label)
    assert proxy.targets == [("CONNECT", target)]


@pytest.fixture
def ollama(monkeypatch):
    with FakeChatServer(11434, [text_reply("FINAL: local answer")]) as server:
        yield server


def test_ollama_switch_sends_the_request_and_takes_the_final_answer(monkeypatch, ollama):
    monkeypatch.setenv("BRENVIK_USE_OLLAMA", "1")
    result = run("summarizer", '{"text":"hello"}')
    assert result["resolvedModel"] == {"model": "mistral", "provider": "ollama"}
    assert result["status"] == "completed"
    out = result["channels"]["summary"]
    assert out["reasoning"] == "thought:FINAL: local answer\nfinal:local answer"
    assert out["usage"] == {"completionTokens": 2, "promptTokens": 3}
    [request] = ollama.requests
    assert request["path"] == "/v1/chat/completions"
    assert "authorization" not in request["headers"]
    body = request["body"]
    assert body["model"] == "mistral"
    system = next(d["systemPrompt"] for d in json.loads(brenvik.list_prebuilt()) if d["name"] == "summarizer")
    assert body["messages"] == [{"role": "system", "content": system},
                                {"role": "user", "content": 'Input: null\nState: {"input":{"text":"hello"},"summary":null}'}]
    assert "tools" not in body


def test_refund_tool_call_suspends_with_the_approval_request(monkeypatch, ollama):
    monkeypatch.setenv("BRENVIK_USE_OLLAMA", "1")
    ollama.set_script([tool_call_reply("refund", {"orderId": "A1", "amount": 5}), text_reply("FINAL: refunded")])
    result = run("refundApprover", '{"orderId":"A1"}')
    assert result["status"] == "suspended"
    assert result["resolvedModel"] == {"model": "mistral", "provider": "ollama"}
    decision = result["channels"]["refundDecision"]
    assert decision["approvalRequests"] == REFUND_APPROVAL
    assert decision["requiresHumanReview"] is True
    assert result["channels"]["input"] == {"orderId": "A1"}
    [request] = ollama.requests  # held back: the model is not asked again
    assert request["body"]["tools"] == [{"type": "function", "function": {
        "name": "refund", "description": "Tool 'refund'.", "parameters": {"type": "object"}}}]


@pytest.mark.parametrize("value", ["true", " 1", "1 ", "01", ""])
def test_ollama_switch_must_be_exactly_one(monkeypatch, ollama, value):
    monkeypatch.setenv("BRENVIK_USE_OLLAMA", value)
    assert run("summarizer", "{}")["resolvedModel"] == {"model": "mock-model", "provider": "mock"}
    # Named by the override, the provider is reported, but the mock still answers.
    result = run("summarizer", "{}", '{"provider":"ollama"}')
    assert result["resolvedModel"] == {"model": "mistral", "provider": "ollama"}
    assert result["channels"]["summary"] == MOCK_RESULT
    assert ollama.requests == []


def test_lmstudio_switch_reaches_its_local_port(monkeypatch):
    with FakeChatServer(1234, [text_reply("FINAL: studio")]) as server:
        monkeypatch.setenv("BRENVIK_USE_LMSTUDIO", "1")
        result = run("copyEditor", '"fix this"')
        assert result["resolvedModel"]["provider"] == "lmstudio"
        assert result["channels"]["edited"]["reasoning"] == "thought:FINAL: studio\nfinal:studio"
        [request] = server.requests
        assert request["path"] == "/v1/chat/completions"
        assert request["body"]["model"] == result["resolvedModel"]["model"]


def test_two_calls_in_a_row_read_the_environment_afresh(monkeypatch, ollama):
    first = run("summarizer", "{}")
    assert first["resolvedModel"]["provider"] == "mock"
    monkeypatch.setenv("BRENVIK_USE_OLLAMA", "1")
    second = run("summarizer", "{}")
    assert second["resolvedModel"]["provider"] == "ollama"
    assert second["channels"]["summary"]["reasoning"].endswith("final:local answer")
    monkeypatch.delenv("BRENVIK_USE_OLLAMA")
    assert run("summarizer", "{}") == first
    assert len(ollama.requests) == 1
