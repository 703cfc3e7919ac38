"""list_prebuilt: the sixteen definitions, their key order and exact texts."""
import json

import brenvik

NAMES = ["summarizer", "classifier", "extractor", "sqlGenerator", "ragAnswerer", "refundApprover",
         "translator", "sentimentAnalyzer", "entityExtractor", "piiRedactor", "intentClassifier",
         "titleGenerator", "keywordExtractor", "questionAnswerer", "codeReviewer", "copyEditor"]
# (tier, outputChannel, description length, systemPrompt length)
FACTS = {
    "summarizer": ("fast", "summary", 52, 209), "classifier": ("fast", "label", 56, 227),
    "extractor": ("fast", "extracted", 58, 316), "sqlGenerator": ("balanced", "sql", 65, 318),
    "ragAnswerer": ("balanced", "answer", 241, 289), "refundApprover": ("balanced", "refundDecision", 119, 296),
    "translator": ("fast", "translation", 69, 245), "sentimentAnalyzer": ("fast", "sentiment", 48, 226),
    "entityExtractor": ("fast", "entities", 50, 306), "piiRedactor": ("fast", "redacted", 64, 316),
    "intentClassifier": ("fast", "intent", 55, 235), "titleGenerator": ("fast", "title", 56, 224),
    "keywordExtractor": ("fast", "keywords", 59, 252), "questionAnswerer": ("balanced", "answer", 65, 201),
    "codeReviewer": ("frontier", "review", 70, 352), "copyEditor": ("creative", "edited", 52, 233),
}
KEYS = ["name", "description", "tier", "systemPrompt", "toolNames", "suspendForApproval", "outputChannel"]


def test_catalogue_order_keys_and_texts():
    text = brenvik.list_prebuilt()
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    assert [dict(p)["name"] for p in pairs] == NAMES
    for p in pairs:
        assert [k for k, _ in p] == KEYS
        d = dict(p)
        tier, channel, dlen, slen = FACTS[d["name"]]
        assert (d["tier"], d["outputChannel"], len(d["description"]), len(d["systemPrompt"])) == \
            (tier, channel, dlen, slen)
        if d["name"] == "refundApprover":
            assert (d["toolNames"], d["suspendForApproval"]) == (["refund"], True)
        else:
            assert (d["toolNames"], d["suspendForApproval"]) == ([], False)
    # Compact, and inner quotes escaped.
    assert '\\"positive\\"' in text
    assert json.loads(text)[0]["systemPrompt"].startswith("You are a precise summarizer.")
