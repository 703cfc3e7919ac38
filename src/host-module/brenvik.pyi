"""The native `brenvik` extension module: nine functions, text in and text out.

Every argument and result is a `str` (JSON text for records, YAML for graph definitions).
Engine failures raise `ValueError` with the engine's message; a missing or non-`str`
argument raises `TypeError`; a failure the engine treats as impossible raises `EnginePanic`.
"""

__all__ = [
    "engine_version",
    "validate_graph_json",
    "compile_graph_yaml",
    "resolve_model",
    "available_providers",
    "list_components",
    "list_prebuilt",
    "run_component",
    "run_prebuilt",
]

# Raised when the engine meets a failure it treats as impossible. It derives from
# BaseException, so `except Exception` does not catch it; `except brenvik.EnginePanic` does.
# A module attribute, but not in `__all__` (which lists the functions).
class EnginePanic(BaseException):
    """A failure the native engine treats as impossible."""

def engine_version() -> str:
    """The version of the bound native engine."""

def validate_graph_json(definition_json: str) -> str:
    """Validate a graph definition (JSON string)."""

def compile_graph_yaml(yaml: str) -> str:
    """Compile graph DSL YAML into a validated `GraphDefinition` (JSON string)."""

def resolve_model(tier: str, available_json: str | None = None, override_json: str | None = None) -> str:
    """Resolve a capability tier to a concrete `{ provider, model, recommended }` (the `ModelChoice` JSON)."""

def available_providers() -> str:
    """The providers usable in the current process env (a JSON array of provider strings)."""

def list_components() -> str:
    """The component kinds the registry knows how to build (JSON array of strings)."""

def list_prebuilt() -> str:
    """Every prebuilt micro-agent definition (JSON array, camelCase)."""

def run_component(kind: str, params_json: str, channels_json: str) -> str:
    """Run a single component handler entirely inside the native engine."""

def run_prebuilt(name: str, input_json: str, options_json: str | None = None) -> str:
    """Run a prebuilt micro-agent entirely inside the native engine."""
