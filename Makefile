# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
PREFIX     ?= $(HOME)/.local

# The project's own builds: warnings are errors here, not in a user's plain
# cmake build.
CONFIGURE = cmake -S . -DQUILLOK_WERROR=ON

.PHONY: run test deps-run deps-test deps-fuzz program build build-asan bench fuzz install clean

deps-run:
	@sh scripts/install-deps.sh run

deps-test:
	@sh scripts/install-deps.sh test

deps-fuzz:
	@sh scripts/install-deps.sh fuzz

# The program alone, in the same build directory as the tests: without
# them, so that neither GoogleTest nor libvterm is needed; a later `make
# test` adds them and rebuilds nothing of the program.
program: deps-run
	@$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOK_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target quillok

build: deps-test
	@$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOK_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps-test
	@$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLOK_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

run: program
	@$(BUILD)/bin/quillok

test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@sh bench/run.sh $(BUILD)

fuzz: deps-fuzz
	@sh fuzz/run.sh

install: program
	cmake --install $(BUILD) --prefix $(PREFIX)
	mkdir -p $(PREFIX)/bin
	ln -sf ../libexec/quillok/quillok $(PREFIX)/bin/quillok

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
