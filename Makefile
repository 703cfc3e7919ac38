# The README's commands. Each sets up what is missing first: `make demo` only what building and
# running the module needs, the others also the test tools.
.PHONY: setup demo test wheel bench clean

setup:
	@scripts/setup.sh test

demo:
	@scripts/setup.sh demo
	@scripts/demo.sh

test: setup
	@scripts/test.sh

wheel: setup
	@scripts/wheel.sh

bench: setup
	@bench/run.sh

clean:
	rm -rf build

# Open-ended exploration of every fuzz target, FUZZ_SECONDS each (FUZZ_TARGETS picks some);
# not part of `make test`.
.PHONY: fuzz
fuzz: setup
	@scripts/fuzz.sh explore
