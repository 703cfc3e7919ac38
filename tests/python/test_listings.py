"""The small listing functions."""
import json

import brenvik


def test_list_components():
    kinds = json.loads(brenvik.list_components())
    assert len(kinds) == 31 and len(set(kinds)) == 31
    assert (kinds[0], kinds[-1]) == ("promptBuilder", "councilAggregate")
    assert brenvik.list_components() == json.dumps(kinds, separators=(",", ":"))
