# The two commands of the README: `make demo` and `make test`. Both set up what is missing.
.PHONY: setup demo test bench clean

setup:
	@scripts/setup.sh

demo: setup
	@scripts/demo.sh

test: setup
	@scripts/test.sh

bench: setup
	@bench/run.sh

clean:
	rm -rf build

# Open-ended exploration of every fuzz target, FUZZ_SECONDS each (FUZZ_TARGETS picks some);
# not part of `make test`.
.PHONY: fuzz
fuzz: setup
	@scripts/fuzz.sh explore
