# The README's commands. Each one installs what it needs first.
.PHONY: bootstrap build build-asan run test test-asan bench fuzz clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default

build-asan: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

run: build
	cd data && ../build/default/picture-tool

test: build
	@ctest --preset default

test-asan: build-asan
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan

bench: build
	@for b in build/default/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# make fuzz FUZZ_TIME=<seconds> [FUZZ_TARGETS="jpeg_fuzz png_fuzz"] [FUZZ_JOBS=5]
FUZZ_TIME ?= 60
fuzz: bootstrap
	@scripts/fuzz $(FUZZ_TIME) $(FUZZ_TARGETS)

clean:
	rm -rf build
