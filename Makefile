# make run   - install dependencies, build, run the main job
# make test  - install dependencies, build, run every test through CTest
# make fuzz  - build the libFuzzer targets and run each FUZZ_TIME seconds (default 60)
# make mutants - take each driver mend out again and check that the driver suite catches it (not in CI)
PRESET ?= dev
JOBS ?= $(shell nproc)
FUZZ_TIME ?= 60
export XDG_RUNTIME_DIR ?= /tmp/runtime-$(shell id -u)

.PHONY: all deps configure build run test test-asan test-tsan bench fuzz driver-sys mutants clean install package

all: build

deps:
	@bash scripts/install-deps.sh
	@mkdir -p -m 0700 $(XDG_RUNTIME_DIR)

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@bash scripts/run-main.sh build/$(PRESET)

test: build
	ctest --preset $(PRESET)

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

bench:
	$(MAKE) build PRESET=release
	@for b in build/release/bench/*_bench; do $$b; done

fuzz: deps
	@FUZZ_TIME=$(FUZZ_TIME) JOBS=$(JOBS) bash scripts/fuzz.sh

driver-sys: configure
	cmake --build --preset $(PRESET) --target corvousbd_sys

mutants: deps
	@RUNS=$${RUNS:-2} JOBS=$(JOBS) bash scripts/mutants.sh

clean:
	rm -rf build

# Installs into PREFIX (default /usr/local); DESTDIR is honoured as usual.
PREFIX ?= /usr/local
install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX)

# The Debian package, in build/$(PRESET)/package/: only what it ships is built.
package: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target velarn-shipped
	cpack --config build/$(PRESET)/CPackConfig.cmake -B build/$(PRESET)/package
